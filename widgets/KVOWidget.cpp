#include "KVOWidget.h"

#include <QFile>
#include <QWheelEvent>

KVOWidget::KVOWidget(QWidget *parent)
    : QFrame(parent)
{
}

KVOWidget::~KVOWidget() = default;

void KVOWidget::wheelEvent(QWheelEvent *e)
{
    emit signalMouseWheelEvent(e);
    // QWidget's handler ignores the event, so it still travels on to the parent.
    QWidget::wheelEvent(e);
}

QString KVOWidget::getCSSUri()
{
    return m_cssUri;
}

void KVOWidget::loadCSSFile()
{
    const QString uri = getCSSUri();
    if (uri.isEmpty())
        return;
    QFile file(uri);
    // A sheet that cannot be opened leaves the current style untouched.
    if (!file.open(QIODevice::ReadOnly))
        return;
    setStyleSheet(QString::fromUtf8(file.readAll()));
    file.close();
}
