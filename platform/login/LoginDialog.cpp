#include "LoginDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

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
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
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
}

void LoginDialog::onSignIn()
{
    if (m_account->text().trimmed().isEmpty() || m_password->text().isEmpty()) {
        m_message->setText(tr("Please enter the account name and the password."));
        return;
    }
    m_signIn->setEnabled(false);
    m_message->setText(tr("Signing in..."));
    const bool wasShown = isVisible();
    m_result = checkAccount(m_account->text().trimmed(), m_password->text());
    m_signIn->setEnabled(true);
    // Cancelled or closed while the check ran: that answer stands.
    if (wasShown && !isVisible())
        return;
    if (m_result.outcome == AccountCheckResult::SignedIn) {
        accept();
        return;
    }
    m_message->setText(m_result.message);
    m_password->clear();
    m_password->setFocus();
}
