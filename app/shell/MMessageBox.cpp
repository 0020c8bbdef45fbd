#include "shell/MMessageBox.h"

#include <cmath>

#include <QApplication>
#include <QChildEvent>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextOption>
#include <QTimer>
#include <QVBoxLayout>

#include "core/FunctionTrace.h"

MMessageBox::MMessageBox(QWidget *parent)
    : QFrame(parent)
{
    FunctionTrace trace(QStringLiteral("MMessageBox::MMessageBox"));
    setObjectName(QStringLiteral("msg_shadow_window_"));
    // Clicks on the see-through cover stay with the box instead of reaching the parent.
    setAttribute(Qt::WA_NoMousePropagation);
    // The box covers its parent as it is now; a later resize of the parent is not followed.
    if (parent)
        setFixedSize(parent->size());

    m_panel = new QFrame;
    m_panel->setObjectName(QStringLiteral("msg_window_"));
    m_panel->setFixedSize(304, 180);

    m_closeButton = new QPushButton(m_panel);
    m_closeButton->setObjectName(QStringLiteral("msg_close_btn_"));
    m_closeButton->setFixedSize(25, 25);
    m_closeButton->move(268, 6);
    m_closeButton->setToolTip(tr("WindowClose"));

    m_head = new QLabel(m_panel);
    m_head->setObjectName(QStringLiteral("msg_head_"));
    m_head->setFixedHeight(44);

    QFrame *firstLine = makeLine(m_panel);

    m_body = new QTextEdit(m_panel);
    m_body->setObjectName(QStringLiteral("msg_body_"));
    m_body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body->setFixedHeight(74);
    m_body->setFixedWidth(252);
    m_body->setAlignment(Qt::AlignHCenter);
    // setText starts a new document; the default option keeps every text centred.
    m_body->document()->setDefaultTextOption(QTextOption(Qt::AlignHCenter));
    m_body->setReadOnly(true);
    m_body->setContextMenuPolicy(Qt::NoContextMenu);

    QFrame *secondLine = makeLine(m_panel);

    m_okButton = new QPushButton(m_panel);
    m_okButton->setObjectName(QStringLiteral("msg_ok_btn_"));
    m_okButton->setFixedHeight(45);
    m_okButton->setText(tr("OK"));
    m_okButton->setCheckable(true);
    m_okButton->setChecked(true);

    m_cancelButton = new QPushButton(m_panel);
    m_cancelButton->setObjectName(QStringLiteral("msg_cancel_btn_"));
    m_cancelButton->setFixedHeight(45);
    m_cancelButton->setText(tr("Cancel"));
    m_cancelButton->setCheckable(true);
    m_cancelButton->setChecked(false);

    auto *panelLayout = new QVBoxLayout(m_panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->setSpacing(0);
    panelLayout->addWidget(m_head, 0, Qt::AlignCenter);
    panelLayout->addWidget(firstLine);
    panelLayout->addSpacing(16);
    panelLayout->addWidget(m_body, 0, Qt::AlignCenter);
    panelLayout->addWidget(secondLine);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addWidget(m_okButton);
    buttons->addWidget(m_cancelButton);
    panelLayout->addLayout(buttons);

    auto *boxLayout = new QVBoxLayout(this);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(0);
    boxLayout->addWidget(m_panel, 0, Qt::AlignCenter);

    connect(m_closeButton, &QPushButton::clicked, this, [this] { finish(0); });
    connect(m_okButton, &QPushButton::clicked, this, [this] { finish(1); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { finish(0); });

    hide();
}

MMessageBox::~MMessageBox()
{
    // Destroyed while exec waits (its parent went away): end the wait and leave the
    // loop to exec, which still runs it and frees it.
    if (m_loop) {
        m_loop->exit(0);
        m_loop->setParent(nullptr);
        m_loop = nullptr;
    }
}

QFrame *MMessageBox::makeLine(QWidget *panel)
{
    auto *line = new QFrame(panel);
    line->setObjectName(QStringLiteral("msg_hort_line"));
    line->setFixedHeight(1);
    line->setFixedWidth(304);
    return line;
}

void MMessageBox::finish(int code)
{
    // A button pressed while no exec waits does nothing.
    if (!m_loop)
        return;
    m_answered = true;
    m_loop->exit(code);
    close();
}

void MMessageBox::keyPressEvent(QKeyEvent *event)
{
    // Escape answers as Cancel does; Enter answers the focused button, OK unless the
    // user moved to Cancel.
    switch (event->key()) {
    case Qt::Key_Escape:
        finish(0);
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        finish(m_cancelButton->isVisible() && m_cancelButton->hasFocus() ? 0 : 1);
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

bool MMessageBox::eventFilter(QObject *watched, QEvent *event)
{
    // A page or a tile made over the parent while the box waits is stacked above it
    // (a notice given at start-up, before the camera page exists): it stays on top.
    // Raised once the new child is whole: raising in the middle of its construction
    // leaves what lies under the box unpainted.
    if (watched == parentWidget() && event->type() == QEvent::ChildAdded && m_loop
        && static_cast<QChildEvent *>(event)->child() != this)
        QTimer::singleShot(0, this, [this] {
            if (m_loop)
                raise();
        });
    return QFrame::eventFilter(watched, event);
}

void MMessageBox::fitBodyToText()
{
    // The body keeps its 252 x 74 for short texts; a longer one (some translations run to
    // four lines) grows the body and the panel so its last line, often the question the
    // buttons answer, is not cut off. Never taller than the parent it covers.
    constexpr int kBodyHeight = 74;
    constexpr int kPanelHeight = 180;
    QTextDocument *doc = m_body->document();
    doc->setTextWidth(m_body->viewport()->width());
    const int frame = m_body->frameWidth() * 2;
    int wanted = qMax(kBodyHeight, int(std::ceil(doc->size().height())) + frame);
    if (parentWidget())
        wanted = qMin(wanted, qMax(kBodyHeight, parentWidget()->height() - (kPanelHeight - kBodyHeight)));
    m_body->setFixedHeight(wanted);
    m_panel->setFixedHeight(kPanelHeight + wanted - kBodyHeight);
}

int MMessageBox::exec(const QString &title, const QString &text, bool okOnly)
{
    FunctionTrace trace(QStringLiteral("MMessageBox::exec"));
    m_cancelButton->setVisible(!okOnly);
    m_head->setText(title);
    m_body->setText(text);
    m_body->adjustSize();
    fitBodyToText();
    show();
    raise();
    // The keys answer it: the window takes the keyboard (a pop-up or the guide may have
    // had it) and its focus moves into the box, on its default button. Focus that the
    // program moves elsewhere in the window meanwhile (a page made behind it) comes back.
    window()->activateWindow();
    m_okButton->setFocus(Qt::OtherFocusReason);
    const QMetaObject::Connection keepFocus =
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (m_loop && now && now->window() == window() && now != this && !isAncestorOf(now))
                m_okButton->setFocus(Qt::OtherFocusReason);
        });
    if (parentWidget())
        parentWidget()->installEventFilter(this);

    m_answered = false;
    QPointer<MMessageBox> self(this);
    auto *loop = new QEventLoop(this);
    m_loop = loop;
    const int code = loop->exec(QEventLoop::AllEvents);
    delete loop;
    if (!self)
        return 0;
    m_loop = nullptr;
    disconnect(keepFocus);
    if (parentWidget())
        parentWidget()->removeEventFilter(this);
    return code;
}
