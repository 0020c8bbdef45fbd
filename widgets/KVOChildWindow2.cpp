#include "KVOChildWindow2.h"

#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

KVOChildWindow2::KVOChildWindow2(QWidget *parent, int titleBarHeight)
    : KVOWidget(parent)
{
    loadCSSFile();
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    resize(1177, 632);

    m_root = new QWidget(this);
    m_root->setObjectName(QStringLiteral("QWidgetRoot"));
    m_root->setFixedSize(size());

    // The title bar is in no layout: it sits at the top-left corner of root.
    auto *titleBar = new QWidget(m_root);
    titleBar->setObjectName(QStringLiteral("QWidgetTitle"));
    titleBar->setFixedSize(width(), titleBarHeight);

    m_title = new QLabel(titleBar);
    m_title->setObjectName(QStringLiteral("QLabelTitle"));
    m_title->setText(tr("ChildWindowTitle"));
    m_title->setFixedHeight(45);
    m_title->setAlignment(Qt::AlignLeft);

    m_closeButton = new QPushButton(titleBar);
    m_closeButton->setObjectName(QStringLiteral("QPushButtonClose"));
    m_closeButton->setFixedHeight(45);
    m_closeButton->setFixedSize(26, 26);
    m_closeButton->setToolTip(tr("CloseWindow"));

    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->addWidget(m_title, 0);
    titleLayout->addWidget(m_closeButton, 0);
    titleLayout->setStretch(0, 9);
    titleLayout->setStretch(1, 1);

    m_content = new QWidget(m_root);
    m_content->setObjectName(QStringLiteral("QWidgetContent"));

    // Below the title bar the separator, then the content to the window's edges: the
    // content lies over neither the title (a later sibling would cover it) nor the
    // window's border.
    auto *layout = new QVBoxLayout;
    layout->setContentsMargins(0, titleBarHeight, 0, 0);
    layout->setSpacing(0);
    QWidget *separator = createSeparator(m_root);
    layout->addWidget(separator, 0, Qt::AlignTop);
    layout->addWidget(m_content, 0, Qt::AlignTop);
    layout->addStretch(1);

    m_content->setFixedSize(width(), height() - titleBarHeight - separator->height());
    m_root->setLayout(layout);

    connect(m_closeButton, &QPushButton::clicked, this, &KVOChildWindow2::closeButtonClickEventHandler);
}

KVOChildWindow2::~KVOChildWindow2() = default;

void KVOChildWindow2::setTitle(const QString &title)
{
    m_title->setText(title);
}

void KVOChildWindow2::setContent(QWidget *w)
{
    if (!w)
        return;
    w->setFixedSize(m_content->size());
    w->setParent(m_content);
    w->move(0, 0);
    w->show();
}

QDialog::DialogCode KVOChildWindow2::showDialog()
{
    show();
    m_result = m_eventLoop.exec(QEventLoop::AllEvents);
    close();
    return m_result == QDialog::Accepted ? QDialog::Accepted : QDialog::Rejected;
}

QLabel *KVOChildWindow2::getLabelTitle()
{
    return m_title;
}

QString KVOChildWindow2::getCSSUri()
{
    return QStringLiteral(":/css/KVOChildWindow2.KVO.css");
}

void KVOChildWindow2::changeEvent(QEvent *e)
{
    QFrame::changeEvent(e);
    if (e->type() == QEvent::LanguageChange)
        retranslateUi();
}

void KVOChildWindow2::closeEvent(QCloseEvent *e)
{
    // Closed by the system rather than the close button: answer as the close button
    // does, so showDialog never waits on a window nobody can see.
    if (m_eventLoop.isRunning())
        closeButtonClickEventHandler();
    KVOWidget::closeEvent(e);
}

void KVOChildWindow2::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_pressPos = e->pos();
}

void KVOChildWindow2::mouseMoveEvent(QMouseEvent *e)
{
    if (m_dragging)
        move(pos() + (e->pos() - m_pressPos));
}

void KVOChildWindow2::mouseReleaseEvent(QMouseEvent *)
{
    m_dragging = false;
}

QWidget *KVOChildWindow2::createSeparator(QWidget *parent)
{
    auto *line = new QWidget(parent);
    line->setObjectName(QStringLiteral("QWidgetSeparator"));
    line->setFixedSize(width(), 1);
    return line;
}

void KVOChildWindow2::retranslateUi()
{
    // Callers set every visible text themselves; nothing to redo.
}

void KVOChildWindow2::okButtonClickEventHandler()
{
    m_eventLoop.exit(QDialog::Accepted);
}

void KVOChildWindow2::cancelButtonClickEventHandler()
{
    m_eventLoop.exit(QDialog::Rejected);
}

void KVOChildWindow2::closeButtonClickEventHandler()
{
    emit sig_KvoChildWindowsClose();
    m_eventLoop.exit(QDialog::Accepted);
}
