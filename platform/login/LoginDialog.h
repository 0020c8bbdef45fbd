#pragma once
// The sign-in dialog: account name and password, checked with the account service.

#include <QDialog>

#include "AccountCheck.h"

class QLabel;
class QLineEdit;
class QPushButton;

// Installs the translation of the user's language (Chinese, or the English source texts).
void installLoginTranslator();

class LoginDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LoginDialog(QWidget *parent = nullptr);

    // Valid once the dialog was accepted.
    const AccountCheckResult &result() const { return m_result; }

    // The account name of the last sign-in on this computer (never the password), with
    // which the dialog opens; empty before the first.
    static QString rememberedAccount();
    static void rememberAccount(const QString &account);

private:
    void onSignIn();
    void showMessage(const QString &text);

    QLineEdit *m_account;
    QLineEdit *m_password;
    QLabel *m_message;
    QPushButton *m_signIn;
    AccountCheckResult m_result;
};
