/*
 * Builds a title label above a content label inside a translucent window, and paints the rounded
 * dark panel behind them. The setters only pass text to the labels; the frame keeps its fixed size
 * whatever they are given.
 */
#include "KVOToolTip.h"

#include "kvowidgets_paint.h"

#include <QLabel>
#include <QVBoxLayout>

KVOToolTip::KVOToolTip(QWidget *parent)
    : QFrame(parent)
{
    // Without this the corners outside the rounded panel would be opaque.
    setAttribute(Qt::WA_TranslucentBackground);
    // A tool-tip window: no window manager places, decorates or focuses it, and it
    // never takes the keyboard from the window it explains.
    setWindowFlags(Qt::FramelessWindowHint | Qt::ToolTip);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setObjectName(QStringLiteral("KVOToolTip"));
    setFixedSize(240, 63);

    m_layout = new QVBoxLayout(this);
    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("QLabelTitle"));
    m_layout->addWidget(m_title);
    m_content = new QLabel(this);
    m_content->setObjectName(QStringLiteral("QLabelContent"));
    m_content->setAlignment(Qt::AlignTop);
    m_content->setWordWrap(true);
    m_layout->addWidget(m_content);

    m_layout->setSpacing(0);
    // Leaves 220 x 43 pixels of the 240 x 63 frame for both labels; the content takes the height
    // the title does not need.
    m_layout->setContentsMargins(10, 10, 10, 10);
    m_layout->setStretch(0, 0);
    m_layout->setStretch(1, 1);
}

KVOToolTip::~KVOToolTip() = default;

void KVOToolTip::setTitle(const QString &title)
{
    m_title->setText(title);
}

void KVOToolTip::setContent(const QString &content)
{
    m_content->setText(content);
}

void KVOToolTip::paintEvent(QPaintEvent *event)
{
    kvowidgets::paintDarkPanel(this);
    QWidget::paintEvent(event);
}
