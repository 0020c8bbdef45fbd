/*
 * Lays out a fixed-size modal window and lets callers wait for its answer in a nested event loop.
 * showDialog shows the window and blocks in m_eventLoop; the button handlers and closeEvent end
 * that loop with a code, and showDialog then closes the window and returns the answer. Geometry is
 * settled once in the constructor, so content given to setContent is fitted to a size that is
 * already known.
 */
#include "KVOChildWindow.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

KVOChildWindow::KVOChildWindow(QWidget *parent)
    : KVOWidget(parent)
{
    loadCSSFile();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    // showDialog's loop keeps handling events for the whole application, so it is this modality
    // that keeps input from the other windows meanwhile.
    setWindowModality(Qt::ApplicationModal);

    // Root and content are fixed to the size the window has now; the window itself
    // is never resized here.
    m_root = new QWidget(this);
    m_root->setObjectName(QStringLiteral("QWidgetRoot"));
    m_root->setFixedSize(size());

    m_title = new QLabel(m_root);
    m_title->setObjectName(QStringLiteral("QLabelTitle"));
    m_title->setText(tr("ChildWindowTitle"));
    // A fixed height takes effect at once, so the content size can be worked out from it below
    // before any layout has run.
    m_title->setFixedHeight(50);

    m_content = new QWidget(m_root);
    m_content->setObjectName(QStringLiteral("QWidgetContent"));

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    m_okButton = new QPushButton(m_root);
    m_okButton->setObjectName(QStringLiteral("QPushButtonOK"));
    m_okButton->setText(tr("KVOChildWindow_QPushButtonOK"));
    m_okButton->setFixedHeight(45);
    buttons->addWidget(m_okButton);
    m_cancelButton = new QPushButton(m_root);
    m_cancelButton->setObjectName(QStringLiteral("QPushButtonCancel"));
    m_cancelButton->setText(tr("KVOChildWindow_QPushButtonCancel"));
    m_cancelButton->setFixedHeight(45);
    buttons->addWidget(m_cancelButton);

    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_title, 0, Qt::AlignCenter | Qt::AlignTop);
    layout->addWidget(createSeparator(m_root), 0, Qt::AlignTop);
    layout->addWidget(m_content, 0, Qt::AlignCenter);
    layout->addLayout(buttons, 0);

    m_content->setFixedSize(width(), height() - m_title->height() - m_okButton->height());
    m_root->setLayout(layout);

    connect(m_okButton, &QPushButton::clicked, this, &KVOChildWindow::okButtonClickEventHandler);
    connect(m_cancelButton, &QPushButton::clicked, this, &KVOChildWindow::cancelButtonClickEventHandler);
}

KVOChildWindow::~KVOChildWindow() = default;

void KVOChildWindow::setTitle(const QString &title)
{
    m_title->setText(title);
}

void KVOChildWindow::setContent(QWidget *w)
{
    if (!w)
        return;
    w->setFixedSize(m_content->size());
    w->setParent(m_content);
    w->move(0, 0);
    // Reparenting hides a widget in Qt, so show has to come after setParent.
    w->show();
}

QDialog::DialogCode KVOChildWindow::showDialog()
{
    show();
    m_result = m_eventLoop.exec(QEventLoop::AllEvents);
    // The loop has ended by now, so the closeEvent this triggers skips its exit call and cannot
    // turn an OK into a Rejected; m_result is already stored as well.
    close();
    return m_result == QDialog::Accepted ? QDialog::Accepted : QDialog::Rejected;
}

QString KVOChildWindow::getCSSUri()
{
    return QStringLiteral(":/KVOWidgets/styles/KVOChildWindow.css");
}

void KVOChildWindow::changeEvent(QEvent *e)
{
    QFrame::changeEvent(e);
    if (e->type() == QEvent::LanguageChange)
        retranslateUi();
}

void KVOChildWindow::closeEvent(QCloseEvent *e)
{
    // Closed by the system rather than a button: answer as Cancel, so showDialog
    // never waits on a window nobody can see.
    if (m_eventLoop.isRunning())
        m_eventLoop.exit(QDialog::Rejected);
    KVOWidget::closeEvent(e);
}

QWidget *KVOChildWindow::createSeparator(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("QWidgetSeparator"));
    line->setFixedSize(width(), 1);
    return line;
}

void KVOChildWindow::retranslateUi()
{
    // Callers set every visible text themselves; nothing to redo.
}

void KVOChildWindow::okButtonClickEventHandler()
{
    // Only ends the wait; the window is closed by showDialog once exec returns. Without a running
    // loop a click has no effect.
    m_eventLoop.exit(QDialog::Accepted);
}

void KVOChildWindow::cancelButtonClickEventHandler()
{
    m_eventLoop.exit(QDialog::Rejected);
}
