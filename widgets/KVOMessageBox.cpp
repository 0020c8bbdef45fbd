#include "KVOMessageBox.h"

#include "kvowidgets_files.h"
#include "kvowidgets_paint.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The process's one box: made on first use, never deleted (it may be needed again
// at any time, even after the last window has closed).
KVOMessageBox *g_messageBox = nullptr;

const int kBoxWidth = 304;
const int kBoxHeight = 180;

QString trBox(const char *key)
{
    // The class has no meta-object, so the translation context is named explicitly.
    return QCoreApplication::translate("KVOMessageBox", key);
}

} // namespace

KVOMessageBox::KVOMessageBox(QWidget *)
    : QFrame(nullptr)
{
    setWindowFlags(Qt::FramelessWindowHint | Qt::Dialog);
    setAttribute(Qt::WA_TranslucentBackground);
    setWindowModality(Qt::ApplicationModal);
    setStyleSheet(kvowidgets::readFileText(QStringLiteral(":/css/KVOMessageBox.KVO.css")));
    setObjectName(QStringLiteral("KVOMessageBox"));
    setFixedSize(kBoxWidth, kBoxHeight);

    m_closeButton = new QPushButton(this);
    m_closeButton->setObjectName(QStringLiteral("QPushButtonClose"));
    m_closeButton->setFixedSize(25, 25);
    m_closeButton->setGeometry(268, 6, 25, 25);
    m_closeButton->setToolTip(trBox(QT_TRANSLATE_NOOP("KVOMessageBox", "QPushButtonClose")));

    m_title = new QLabel(this);
    m_title->setObjectName(QStringLiteral("QLabelTitle"));
    m_title->setFixedHeight(44);

    m_body = new QTextEdit(this);
    m_body->setObjectName(QStringLiteral("QTextEditBody"));
    m_body->setFixedHeight(74);
    m_body->setFixedWidth(252);
    m_body->setAlignment(Qt::AlignTop);
    m_body->setReadOnly(true);
    m_body->setContextMenuPolicy(Qt::NoContextMenu);

    m_okButton = new QPushButton(this);
    m_okButton->setObjectName(QStringLiteral("QPushButtonOK"));
    m_okButton->setFixedHeight(45);
    m_okButton->setText(trBox(QT_TRANSLATE_NOOP("KVOMessageBox", "QPushButtonOK")));

    m_cancelButton = new QPushButton(this);
    m_cancelButton->setObjectName(QStringLiteral("QPushButtonCancel"));
    m_cancelButton->setFixedHeight(45);
    m_cancelButton->setText(trBox(QT_TRANSLATE_NOOP("KVOMessageBox", "QPushButtonCancel")));

    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_title, 0, Qt::AlignCenter);
    m_layout->addWidget(createSeprateLine());
    m_layout->addSpacing(16);
    m_layout->addWidget(m_body, 0, Qt::AlignCenter);
    m_layout->addWidget(createSeprateLine());
    m_buttonRow = new QHBoxLayout;
    m_buttonRow->addWidget(m_okButton);
    m_buttonRow->addWidget(m_cancelButton);
    m_layout->addLayout(m_buttonRow, 0);

    connect(m_closeButton, &QPushButton::clicked, this, &KVOMessageBox::slotQPushButtonCloseClicked);
    connect(m_okButton, &QPushButton::clicked, this, &KVOMessageBox::slotQPushButtonOKClicked);
    connect(m_cancelButton, &QPushButton::clicked, this, &KVOMessageBox::slotQPushButtonCancelClicked);

    m_eventLoop = new QEventLoop(this);
}

KVOMessageBox::~KVOMessageBox() = default;

bool KVOMessageBox::showMessage(const QString &title, const QString &text, QWidget *)
{
    if (!g_messageBox)
        g_messageBox = new KVOMessageBox();
    if (g_messageBox->m_eventLoop->isRunning()) {
        // The one box is already waiting for an answer to another message; reusing
        // it would overwrite that message and share its loop.
        qWarning("message box busy, \"%s\" not shown", qUtf8Printable(title));
        return false;
    }
    g_messageBox->m_body->setText(text);
    g_messageBox->m_title->setText(title);
    return g_messageBox->showMessage();
}

bool KVOMessageBox::showMessage()
{
    show();
    // Above every other window, with the keyboard, so Escape and Enter answer it.
    raise();
    activateWindow();
    m_okButton->setFocus(Qt::OtherFocusReason);
    const int code = m_eventLoop->exec(QEventLoop::AllEvents);
    return code == 1;
}

void KVOMessageBox::paintEvent(QPaintEvent *event)
{
    kvowidgets::paintDarkPanel(this);
    QWidget::paintEvent(event);
}

void KVOMessageBox::closeEvent(QCloseEvent *event)
{
    // Closed other than by a button (window manager, close()): answer as Cancel
    // rather than leave showMessage waiting for a box nobody can see.
    if (m_eventLoop->isRunning())
        m_eventLoop->exit(0);
    QFrame::closeEvent(event);
}

void KVOMessageBox::keyPressEvent(QKeyEvent *event)
{
    // Escape answers as Cancel does; Enter answers the focused button, OK unless the
    // user moved to Cancel.
    switch (event->key()) {
    case Qt::Key_Escape:
        slotQPushButtonCancelClicked();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (m_cancelButton->hasFocus())
            slotQPushButtonCancelClicked();
        else
            slotQPushButtonOKClicked();
        return;
    default:
        QFrame::keyPressEvent(event);
    }
}

QFrame *KVOMessageBox::createSeprateLine()
{
    auto *line = new QFrame(this);
    line->setFixedHeight(1);
    line->setFixedWidth(width());
    line->setObjectName(QStringLiteral("QFrameSplitLine"));
    return line;
}

void KVOMessageBox::slotQPushButtonOKClicked()
{
    m_eventLoop->exit(1);
    close();
}

void KVOMessageBox::slotQPushButtonCancelClicked()
{
    m_eventLoop->exit(0);
    close();
}

void KVOMessageBox::slotQPushButtonCloseClicked()
{
    m_eventLoop->exit(0);
    close();
}
