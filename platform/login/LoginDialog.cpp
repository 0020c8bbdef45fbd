/*
 * Builds the sign-in dialog, runs the account check from it and keeps the last successful account
 * name in a per-user ini file. A click on the sign-in button leads to checkAccount(), which spins
 * its own event loop, so the dialog stays alive and can be cancelled while the check is under way.
 * The result is stored before the dialog is accepted, so the caller can read it once exec()
 * returns. The translator has to be installed before the dialog is built, since the constructor
 * fetches its texts through tr().
 */
#include "LoginDialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QLocale>
#include <QSettings>
#include <QTranslator>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

void installLoginTranslator()
{
    // Static because installTranslator() does not take ownership, and the translator must outlive
    // this call.
    static QTranslator translator;
    Q_INIT_RESOURCE(kvo_login_translations);
    // When no file matches the user's locale nothing is installed, and the source texts are shown.
    if (translator.load(QLocale(), QStringLiteral("KVOClientLogin"), QStringLiteral("_"), QStringLiteral(":/login/lang")))
        QCoreApplication::installTranslator(&translator);
}

namespace {
// The user's own configuration folder ("tessaro/KVOClientLogin.ini"), beside the program's.
const char kOrganization[] = "tessaro";
const char kSettingsName[] = "KVOClientLogin";
} // namespace

QString LoginDialog::rememberedAccount()
{
    const QSettings settings(QSettings::IniFormat, QSettings::UserScope, QLatin1String(kOrganization),
                             QLatin1String(kSettingsName));
    return settings.value(QStringLiteral("account")).toString();
}

void LoginDialog::rememberAccount(const QString &account)
{
    QSettings settings(QSettings::IniFormat, QSettings::UserScope, QLatin1String(kOrganization),
                       QLatin1String(kSettingsName));
    settings.setValue(QStringLiteral("account"), account);
}

LoginDialog::LoginDialog(QWidget *parent)
    : QDialog(parent)
{
    setWindowTitle(tr("Sign in to KVO Camera"));
    setObjectName(QStringLiteral("LoginDialog"));

    m_account = new QLineEdit(this);
    m_account->setObjectName(QStringLiteral("account_edit_"));
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password_edit_"));
    m_password->setEchoMode(QLineEdit::Password);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("message_label_"));
    m_message->setWordWrap(true);

    auto *buttons = new QDialogButtonBox(this);
    m_signIn = buttons->addButton(tr("Sign in"), QDialogButtonBox::AcceptRole);
    m_signIn->setObjectName(QStringLiteral("sign_in_btn_"));
    m_signIn->setDefault(true);
    QPushButton *cancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel_btn_"));

    auto *form = new QFormLayout;
    form->addRow(tr("Account"), m_account);
    form->addRow(tr("Password"), m_password);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_message);
    layout->addWidget(buttons);

    connect(m_signIn, &QPushButton::clicked, this, &LoginDialog::onSignIn);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    // The boxes keep their height when a message appears: the window grows instead.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    for (QLineEdit *box : {m_account, m_password})
        box->setMinimumHeight(box->sizeHint().height());

    // With a remembered name only the password is left to type, so the focus goes there.
    const QString account = rememberedAccount();
    if (!account.isEmpty()) {
        m_account->setText(account);
        m_password->setFocus();
    }
}

void LoginDialog::showMessage(const QString &text)
{
    m_message->setText(text);
    // The layout has to take in the new text first, or the size hints below would still be those
    // of the old message. expandedTo() only grows: a 300x150 window with a 280x170 hint becomes
    // 300x170.
    layout()->activate();
    resize(size().expandedTo(minimumSizeHint()).expandedTo(sizeHint()));
}

void LoginDialog::onSignIn()
{
    // Only the account name is trimmed; blanks in a password count as part of it.
    if (m_account->text().trimmed().isEmpty() || m_password->text().isEmpty()) {
        showMessage(tr("Please enter the account name and the password."));
        return;
    }
    // The check below runs an event loop, so a second click could otherwise start another check
    // inside the first.
    m_signIn->setEnabled(false);
    showMessage(tr("Signing in..."));
    // A dialog that was never shown is invisible before and after the check, and that must not be
    // taken for a cancel.
    const bool wasShown = isVisible();
    // The name checked is the one remembered, whatever the box holds after the wait.
    const QString account = m_account->text().trimmed();
    m_result = checkAccount(account, m_password->text());
    m_signIn->setEnabled(true);
    // Cancelled or closed while the check ran: that answer stands.
    if (wasShown && !isVisible())
        return;
    if (m_result.outcome == AccountCheckResult::SignedIn) {
        rememberAccount(account);
        accept();
        return;
    }
    showMessage(m_result.message);
    // After a refusal or a failed connection the name stays and only the password has to be typed
    // again.
    m_password->clear();
    m_password->setFocus();
}
