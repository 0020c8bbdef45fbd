#pragma once
// Sign-in with the pass token: the account's user id and pass token come from the
// credential store (when "remember" allows) or from the sign-in program
// KVOClientLogin; the account service then turns them into the session secret, the
// service token and the user card.
//
// Every account-service request trusts only verified certificates (the deployment's
// extra CA included), carries the pass token only to the account service's own host
// and scheme, and gives up after kAccountRequestTimeoutMs.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QString>

class QNetworkReply;
class QSslError;

// Context object of the functor connections of one sign-in: the sign-in program's
// process signals, and the certificate-error handler of the account-service requests.
class GlobalEventHandlers : public QObject
{
public:
    // True once the sign-in program finished normally; false while it has not (or crashed).
    bool succeeded() const { return m_succeeded; }
    void onProcessFinished(int exitCode, QProcess::ExitStatus status);

private:
    bool m_succeeded = false;
};

// Connected to QNetworkAccessManager::sslErrors of the account-service requests. It
// logs the errors and ignores none of them, so each one refuses the connection: the
// pass token only travels over a verified connection.
void refuseReplySslErrors(QNetworkReply *reply, const QList<QSslError> &errors);

// Time limit of each account-service request; a request that passes it fails.
constexpr int kAccountRequestTimeoutMs = 15000;
// Tests shorten it; 0 or less restores kAccountRequestTimeoutMs.
void setAccountRequestTimeoutMs(int milliseconds);

// The sign-in program: "KVOClientLogin" beside the running program. Tests that are
// not beside it name it here; an empty path restores the default.
QString signInProgramPath();
void setSignInProgramPath(const QString &path);

// Signs the user in. True when signed in; false otherwise, with `reason` set to 1
// only when the user cancelled the sign-in program (the caller presets 0).
bool loginWithHelperProcess(int &reason);

// Service login, service token and user card for the current user id and pass token.
// `refused` (optional) tells whether the account service refused the pass token, as
// opposed to a failure of the network, the service or its replies.
bool autoLogin(bool *refused = nullptr);

bool serviceLogin(const QString &userId, const QString &passToken, QString &ssecurity, QString &nonce,
                  QString &location, bool *refused = nullptr);
// The service login's "extension-pragma" header (`present` false when the reply had
// none): {"ssecurity": text, "nonce": number}.
bool parseExtensionPragma(bool present, const QByteArray &header, QString &ssecurity, QString &nonce);
// Anything, "&&&START&&&", then {"code", "desc", "location"}.
bool parseServiceLoginReply(const QByteArray &body, QString &location);
bool requestServiceToken(const QString &location, const QString &ssecurity, const QString &nonce,
                         const QString &userId, const QString &passToken, QString &serviceToken,
                         bool *refused = nullptr);
bool fetchUserCard(const QString &userId, QByteArray &icon, QString &nickName);
// The user card's reply: "data" as an object with the array "list", or as the array
// itself; its first element gives "pavletNick" and "pavletIcon".
bool parseUserCard(const QByteArray &body, QString &nickName, QString &iconAddress);

// The Cookie header of the account-service requests: "userId=<percent-encoded
// id>;passToken=<token>"; false for a missing value or a token with CR, LF, ";" or
// characters outside Latin-1, which must not go into a header.
bool passCookieHeader(const QString &userId, const QString &passToken, QByteArray &header);

// The client signature of the follow-up request: base64 SHA-1 of "nonce=N&ssecurity",
// percent-encoded.
QByteArray clientSign(const QString &nonce, const QString &ssecurity);

// The sign-in program's output and account-service texts as they may go to the log:
// tokens, secrets and signatures replaced, the length limited.
QString redactForLog(const QString &text);
// Only the values of secret query items ("passToken=", "nonce=", "clientSign=", ...).
QString redactQuerySecrets(const QString &text);

// Start-up's sign-in step: true to go on; false when the program is to end (with 0).
// A cancelled sign-in ends quietly; any other failure shows the message box and
// restarts the program when the user presses OK.
bool signInAtStartup();

// Whether this run's sign-in could not keep the account in the credential store (a
// computer without one): the next start asks for the account again.
bool accountNotKept();
