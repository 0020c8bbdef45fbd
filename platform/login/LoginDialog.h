#pragma once
// The sign-in dialog: account name and password, checked with the account service.

#include <QDialog>

#include "AccountCheck.h"

class QLabel;
class QLineEdit;
class QPushButton;

class LoginDialog : public QDialog
{
    Q_OBJECT
public:
    explicit LoginDialog(QWidget *parent = nullptr);

    // Valid once the dialog was accepted.
    const AccountCheckResult &result() const { return m_result; }

private:
    void onSignIn();

    QLineEdit *m_account;
    QLineEdit *m_password;
    QLabel *m_message;
    QPushButton *m_signIn;
    AccountCheckResult m_result;
};
