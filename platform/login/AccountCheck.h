#pragma once
// Checks an account name and password with the account service and hands back the
// account's user id and pass token.

#include <QString>

struct AccountCheckResult
{
    enum Outcome { SignedIn, Refused, Unreachable };
    Outcome outcome = Unreachable;
    QString userId;
    QString passToken;
    QString message; // for the user when not signed in
};

// Blocks in a local event loop for at most 15 s.
AccountCheckResult checkAccount(const QString &account, const QString &password);
