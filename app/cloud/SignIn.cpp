/*
 * Signs the user in at start-up and fills the account with tokens, name and picture. The user id
 * and pass token come from the saved account or from a separate sign-in program. autoLogin then
 * trades them in two requests for a service token: the first yields ssecurity, nonce and a
 * follow-up address, and the second needs all three from that same reply. Failures return false,
 * while a separate `refused` flag marks the case where the service rejected the pass token,
 * because only then is the saved account deleted. A quit signal is checked between the stages and
 * ends the sequence.
 */
#include "cloud/SignIn.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslError>
#include <QUrl>

#include "core/AccountStore.h"
#include "core/AppInfo.h"
#include "core/BlockingRequest.h"
#include "core/Deployment.h"
#include "core/FunctionTrace.h"
#include "core/HttpUtility.h"
#include "core/QuitSignals.h"
#include "KVOMessageBox.h"
#include "core/Startup.h"
#include "core/Utility.h"

namespace {

const char kDefaultUserIcon[] = ":/res/imgs/default_user_icon.png";

// Returns a reference, so setAccountRequestTimeoutMs writes through it and later requests read the
// new limit.
int &accountTimeoutMs()
{
    static int ms = kAccountRequestTimeoutMs;
    return ms;
}

// An empty path means that no override is set.
QString &programPathOverride()
{
    static QString path;
    return path;
}

AppInfo &settingsStore()
{
    return appInfo ? *appInfo : AppInfo::instance();
}

// A value that goes into the Cookie header must not end the header or add a cookie.
bool safeHeaderValue(const QByteArray &value)
{
    return !value.contains('\r') && !value.contains('\n') && !value.contains(';');
}

} // namespace

bool passCookieHeader(const QString &userId, const QString &passToken, QByteArray &header)
{
    // Percent-encoding the id removes characters that could end the cookie. The token goes in as
    // it is, which is why only the token is checked below.
    const QByteArray id = QUrl::toPercentEncoding(userId);
    const QByteArray token = passToken.toLatin1();
    if (userId.isEmpty() || token.isEmpty()) {
        qCritical("sign-in: no user id or pass token to sign in with");
        return false;
    }
    // toLatin1 loses characters that Latin-1 cannot hold; decoding the result and comparing it
    // with the original finds them, so an altered token is not sent.
    if (!safeHeaderValue(token) || passToken != QString::fromLatin1(token)) {
        qCritical("sign-in: the pass token holds characters that cannot go into a cookie");
        return false;
    }
    // The id "a b" with the token "x" gives userId=a%20b;passToken=x.
    header = "userId=" + id + ";passToken=" + token;
    return true;
}

namespace {

// The follow-up address may only lead back to the account service itself, over the
// scheme the deployment gives it: the pass token travels with it.
bool isAccountServiceAddress(const QUrl &url)
{
    const CloudEndpoint &account = deployment().account;
    if (!url.isValid() || url.scheme().compare(account.scheme, Qt::CaseInsensitive) != 0
        || url.host().compare(account.host, Qt::CaseInsensitive) != 0 || !url.userInfo().isEmpty())
        return false;
    // Filling in the default port on both sides makes an address without a port equal to one that
    // spells it out: with https, no port and 443 both count as 443. A configured port of 0 or less
    // also means the default.
    const int defaultPort = account.scheme == QLatin1String("https") ? 443 : 80;
    return url.port(defaultPort) == (account.port > 0 ? account.port : defaultPort);
}

// What accountGet copies out of a finished request, so that nothing depends on the network reply
// afterwards. A body above the size limit also leaves `sent` false.
struct AccountReply
{
    bool sent = false;       // false: the request failed at once (nothing else is valid)
    bool timedOut = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QString errorText;
    int status = 0;
    QByteArray body;
    bool hasPragma = false;
    QByteArray pragma;    // the "extension-pragma" header
    QVariant setCookies;  // the parsed set-cookie header, invalid when absent
};

// One GET to the account service with the pass cookies, waiting at most the time limit.
AccountReply accountGet(const QUrl &url, const QByteArray &cookieHeader, const char *immediateErrorTag)
{
    AccountReply r;
    installDeploymentCaCertificates();
    // Serves here as the receiver of the certificate signal. Declared before the manager, it is
    // destroyed after it and outlives the signal's sender.
    GlobalEventHandlers handlers;
    QNetworkAccessManager manager;
    QObject::connect(&manager, &QNetworkAccessManager::sslErrors, &handlers, refuseReplySslErrors);

    QNetworkRequest request(url);
    request.setRawHeader("User-Agent", "xysbq_iw_g1");
    request.setRawHeader("Cookie", cookieHeader);
    // The reply to this very request must carry what is asked for.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

    QNetworkReply *reply = manager.get(request);
    // A request can fail already while it is being created; the tag then tells in the log which of
    // the two sign-in steps it was.
    if (reply->error() != QNetworkReply::NoError) {
        qCritical("%s, %d, %s", immediateErrorTag, int(reply->error()),
                  qUtf8Printable(redactQuerySecrets(reply->errorString())));
        reply->deleteLater();
        return r;
    }
    // Its replies are small; a body beyond the limit is a failure, not memory held.
    const RequestResult w = waitForReply(reply, {accountTimeoutMs(), HttpUtility::kMaxBodyBytes});
    reply->deleteLater();
    if (w.tooLarge) {
        qCritical("sign-in: the account service's reply is larger than %lld bytes", HttpUtility::kMaxBodyBytes);
        return r;
    }
    // A timed-out request still counts as sent, so callers test both flags before they use the
    // other fields.
    r.sent = true;
    r.timedOut = w.timedOut;
    r.error = w.error;
    r.errorText = w.errorString;
    r.status = w.httpStatus;
    r.body = w.body;
    r.hasPragma = w.hasHeader("extension-pragma");
    r.pragma = w.header("extension-pragma");
    r.setCookies = w.setCookies;
    // The causes are tested from the most specific to the general network error, so one failure
    // writes one line.
    if (r.timedOut)
        qCritical("sign-in: the account service did not answer within %d ms", accountTimeoutMs());
    else if (w.quitting)
        qCritical("sign-in: account service request failed: the waiting thread is quitting");
    else if (r.error != QNetworkReply::NoError)
        qCritical("sign-in: account service request failed, %d, status %d, %s", int(r.error), r.status,
                  qUtf8Printable(redactQuerySecrets(r.errorText)));
    return r;
}

bool refusedStatus(int status)
{
    return status == 401 || status == 403;
}

// Where the JSON part of a service-login body begins, just after "&&&START&&&"; -1
// when the body has no marker.
int serviceJsonStart(const QByteArray &body)
{
    static const QByteArray kMarker("&&&START&&&");
    // The marker has 11 characters, so a body that begins with it has its JSON at offset 11.
    const int at = body.indexOf(kMarker);
    return at < 0 ? -1 : at + kMarker.size();
}

// The "code" of a service-login body, read without logging; 0 when there is none.
int serviceCodeOf(const QByteArray &body)
{
    const int from = serviceJsonStart(body);
    if (from < 0)
        return 0;
    // Malformed JSON gives an empty object and so 0 as well, which keeps serviceLogin from taking
    // a damaged body for a refusal.
    return QJsonDocument::fromJson(body.mid(from)).object().value(QStringLiteral("code")).toInt();
}

// The card of a user-card reply, in either of the service's two shapes.
bool userCardOf(const QByteArray &body, QJsonObject &card)
{
    // The two shapes are {"data":{"list":[{...}]}} and {"data":[{...}]}. Only the first entry is
    // read, and an empty object there does not count as a card. `card` is left alone when neither
    // shape fits.
    const QJsonObject root = QJsonDocument::fromJson(body).object();
    const QJsonValue data = root.value(QStringLiteral("data"));
    const QJsonArray list = data.toObject().value(QStringLiteral("list")).toArray();
    if (data.isObject() && !data.toObject().isEmpty() && !list.isEmpty() && list.first().isObject()
        && !list.first().toObject().isEmpty()) {
        card = list.first().toObject();
        return true;
    }
    qInfo("request user retry");
    const QJsonArray array = data.toArray();
    if (data.isArray() && !array.isEmpty() && array.first().isObject() && !array.first().toObject().isEmpty()) {
        card = array.first().toObject();
        return true;
    }
    return false;
}

} // namespace

// Outside any namespace: the resource's init function is declared where it is used.
static QByteArray defaultUserIcon()
{
    // The static initialiser registers the resource once, on first use. Qt needs this explicit
    // call when the resource is linked in from a static library, where it would otherwise not be
    // found.
    static const bool registered = [] {
        Q_INIT_RESOURCE(signin);
        return true;
    }();
    Q_UNUSED(registered);
    return readFileBytes(QString::fromLatin1(kDefaultUserIcon));
}

void GlobalEventHandlers::onProcessFinished(int exitCode, QProcess::ExitStatus status)
{
    Q_UNUSED(exitCode);
    // Only the way the program ended counts here, not its exit code; loginWithHelperProcess judges
    // the outcome by the printed output.
    if (status == QProcess::NormalExit)
        m_succeeded = true;
    else if (status == QProcess::CrashExit)
        m_succeeded = false;
}

// Logging is all that happens here. Because ignoreSslErrors is not called on the reply, Qt gives
// up the connection and the request ends with an error.
void refuseReplySslErrors(QNetworkReply *reply, const QList<QSslError> &errors)
{
    for (const QSslError &e : errors)
        qCritical("sign-in: certificate of %s refused: %s",
                  qUtf8Printable(reply ? reply->url().host() : QString()), qUtf8Printable(e.errorString()));
}

void setAccountRequestTimeoutMs(int milliseconds)
{
    // Zero or a negative value brings back the default limit.
    accountTimeoutMs() = milliseconds > 0 ? milliseconds : kAccountRequestTimeoutMs;
}

QString signInProgramPath()
{
    // Without an override, the sign-in program is expected in the folder of this executable.
    if (!programPathOverride().isEmpty())
        return programPathOverride();
    return QCoreApplication::applicationDirPath() + QStringLiteral("/KVOClientLogin");
}

void setSignInProgramPath(const QString &path)
{
    programPathOverride() = path;
}

QString redactQuerySecrets(const QString &text)
{
    // A value runs up to the next '&', ';', space or quote, so ?nonce=12&sid=a becomes
    // ?nonce=<redacted>&sid=a. The word boundary keeps longer names that merely end in a listed
    // one from matching.
    static const QRegularExpression querySecret(
        QStringLiteral("\\b(passToken|serviceToken|ssecurity|nonce|clientSign|_ssign)=[^&;\\s\"]*"));
    QString out = text;
    out.replace(querySecret, QStringLiteral("\\1=<redacted>"));
    return out;
}

QString redactForLog(const QString &text)
{
    // Every value after a ':' (quoted, or a bare run) and every query value of the
    // secret names; keys and the shape stay readable.
    static const QRegularExpression value(
        QStringLiteral("(:\\s*)(\"(?:[^\"\\\\]|\\\\.)*\"|[^\\s{}\\[\\],:\"]+)"));
    QString out = text;
    // {"code":7,"desc":"no"} becomes {"code":"<redacted>","desc":"<redacted>"}. The text is
    // shortened only afterwards: a quoted value cut in half would have no closing quote and would
    // escape the pattern.
    out.replace(value, QStringLiteral("\\1\"<redacted>\""));
    out = redactQuerySecrets(out);
    constexpr int kLimit = 400;
    if (out.size() > kLimit)
        out = out.left(kLimit) + QStringLiteral("...(%1 characters)").arg(text.size());
    return out;
}

QByteArray clientSign(const QString &nonce, const QString &ssecurity)
{
    // For nonce 5 and ssecurity "k" the hashed text is nonce=5&k. Base64 can contain '+', '/' and
    // '=', so the result is percent-encoded and can be appended to a query unchanged.
    const QByteArray signText = QStringLiteral("nonce=%1&%2").arg(nonce, ssecurity).toLatin1();
    return QUrl::toPercentEncoding(QCryptographicHash::hash(signText, QCryptographicHash::Sha1).toBase64());
}

bool parseExtensionPragma(bool present, const QByteArray &header, QString &ssecurity, QString &nonce)
{
    FunctionTrace trace(QStringLiteral("parseExtensionPragma"));
    if (!present) {
        qCritical("{17728B8A-F25C-47B3-80BF-8C5A4F251F8B}");
        return false;
    }
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(header, &pe);
    // A JSON array parses without error, but its object() is empty, so it is refused here too.
    if (doc.isNull() || pe.error != QJsonParseError::NoError || doc.object().isEmpty()) {
        qCritical("{6FE560BF-4710-40E9-AF7B-5223B732334D}");
        return false;
    }
    const QJsonObject o = doc.object();
    if (!o.contains(QStringLiteral("ssecurity")) || !o.contains(QStringLiteral("nonce"))) {
        qCritical("{14F9315C-0F17-4AB0-8957-26E4C2AA840D}");
        return false;
    }
    ssecurity = o.value(QStringLiteral("ssecurity")).toString();
    // A number outside the 64-bit range has no integer to sign with: refuse the reply
    // rather than convert it (the conversion would be undefined).
    const double number = o.value(QStringLiteral("nonce")).toDouble();
    if (!(number >= -9223372036854775808.0 && number < 9223372036854775808.0)) {
        qCritical("{365BF063-71AB-42FC-8671-5AC9A75B35FF}, nonce out of range");
        return false;
    }
    // Going through an integer writes all the digits: formatting the double directly would switch
    // to an exponent for large values, and the signature would then cover a different text.
    nonce = QString::number(qint64(number));
    if (ssecurity.isEmpty() || nonce.isEmpty()) {
        qCritical("{365BF063-71AB-42FC-8671-5AC9A75B35FF}");
        return false;
    }
    return true;
}

// Accepts a body only when the marker, the JSON, all three fields and a zero code are present.
// `location` is written on success alone.
bool parseServiceLoginReply(const QByteArray &body, QString &location)
{
    FunctionTrace trace(QStringLiteral("parseServiceLoginReply"));
    const int from = serviceJsonStart(body);
    if (from < 0) {
        qCritical("{182B90F4-C461-47BA-9CB5-B65A94326672}, %s", qUtf8Printable(redactForLog(QString::fromUtf8(body))));
        return false;
    }
    const QString jsonText = QString::fromUtf8(body.mid(from));
    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(body.mid(from), &pe);
    if (pe.error != QJsonParseError::NoError || doc.isNull() || doc.object().isEmpty()) {
        qCritical("{01E23F05-1445-4170-9AE6-359D3554A266}, %s", qUtf8Printable(redactForLog(jsonText)));
        return false;
    }
    const QJsonObject o = doc.object();
    if (!o.contains(QStringLiteral("desc")) || !o.contains(QStringLiteral("code"))
        || !o.contains(QStringLiteral("location"))) {
        qCritical("{EFC04F46-2E7F-4185-A1CD-6AE8CFA27539}, %s", qUtf8Printable(redactForLog(jsonText)));
        return false;
    }
    const int serviceCode = o.value(QStringLiteral("code")).toInt();
    if (serviceCode != 0) {
        qCritical("{6B345023-8FFF-4E72-B154-C6CD88A3C9B0}, %s, %d",
                  qUtf8Printable(o.value(QStringLiteral("desc")).toString()), serviceCode);
        return false;
    }
    // The address may still be empty or foreign at this point; requestServiceToken checks it
    // before following it.
    location = o.value(QStringLiteral("location")).toString();
    return true;
}

// First step of the sign-in. The reply is read in two places: its header gives ssecurity and
// nonce, its body the follow-up address. After a false return the first two may already have been
// written, so callers must not use them.
bool serviceLogin(const QString &userId, const QString &passToken, QString &ssecurity, QString &nonce,
                  QString &location, bool *refused)
{
    FunctionTrace trace(QStringLiteral("serviceLogin"));
    if (refused)
        *refused = false;
    QByteArray cookie;
    if (!passCookieHeader(userId, passToken, cookie))
        return false;
    // The id is encoded here as well, so that an '&' inside it cannot begin another parameter.
    const QString address = QStringLiteral("%1?sid=vpzqzoet&_json=true&passive=true&hidden=false&userId=%2")
                                .arg(accountServiceBaseUrl() + QStringLiteral("/pass/serviceLogin"),
                                     QString::fromLatin1(QUrl::toPercentEncoding(userId)));
    const AccountReply r = accountGet(QUrl(address, QUrl::TolerantMode), cookie,
                                      "{2BAB8971-4CF8-494F-8F84-A68D55ED5D84}");
    // Without an answer nothing is known about the pass token, so `refused` stays false.
    if (!r.sent || r.timedOut)
        return false;

    // The service refuses a pass token with 401/403, or with a non-zero code in a reply
    // that otherwise succeeded; a server error is an outage, whatever its body says.
    if (refused)
        *refused = refusedStatus(r.status) || (r.error == QNetworkReply::NoError && serviceCodeOf(r.body) != 0);
    // This return comes after the refusal test because Qt reports 401 and 403 as network errors
    // too; leaving earlier would lose the refusal.
    if (r.error != QNetworkReply::NoError)
        return false;
    QString parsedLocation;
    if (!parseExtensionPragma(r.hasPragma, r.pragma, ssecurity, nonce)
        || !parseServiceLoginReply(r.body, parsedLocation))
        return false;
    location = parsedLocation;
    return true;
}

// Second step of the sign-in: requests the follow-up address with a signature made from the first
// step's nonce and ssecurity. The token is taken from a cookie of the reply, and the body is not
// used.
bool requestServiceToken(const QString &location, const QString &ssecurity, const QString &nonce,
                         const QString &userId, const QString &passToken, QString &serviceToken,
                         bool *refused)
{
    FunctionTrace trace(QStringLiteral("requestServiceToken"));
    if (refused)
        *refused = false;
    QByteArray cookie;
    if (!passCookieHeader(userId, passToken, cookie))
        return false;
    const QUrl followUp(location, QUrl::TolerantMode);
    // Must come before the request, since accountGet sends the pass token to whatever address it
    // is given.
    if (!isAccountServiceAddress(followUp)) {
        qCritical("sign-in: the follow-up address leads away from the account service: %s://%s",
                  qUtf8Printable(followUp.scheme()), qUtf8Printable(followUp.host()));
        return false;
    }
    // An address ending in ?d=1 continues with &clientSign=..., one without a query with
    // ?clientSign=...
    const QString separator = followUp.hasQuery() ? QStringLiteral("&") : QStringLiteral("?");
    const QUrl url(location + separator + QStringLiteral("clientSign=") + QString::fromLatin1(clientSign(nonce, ssecurity)),
                   QUrl::TolerantMode);
    const AccountReply r = accountGet(url, cookie, "{E2A51F8C-D1FD-4A02-8319-FEE4A32278D4}");
    if (!r.sent || r.timedOut)
        return false;
    if (r.error != QNetworkReply::NoError) {
        // At this step only the HTTP status can mark a refusal; a successful reply that lacks the
        // cookie counts as a broken reply.
        if (refused)
            *refused = refusedStatus(r.status);
        return false;
    }
    const QVariant &header = r.setCookies;
    if (!header.isValid()) {
        qCritical("{D9BF00FA-C0AE-45EA-A936-5A50A0C2607F}");
        return false;
    }
    for (const QNetworkCookie &c : header.value<QList<QNetworkCookie>>()) {
        if (c.name() != "serviceToken")
            continue;
        serviceToken = QString::fromLatin1(c.value());
        // The first cookie of this name decides. If it is empty, the search stops and the call
        // fails as if the cookie were missing.
        if (serviceToken.isEmpty())
            break;
        return true;
    }
    qCritical("{6F48BA95-D3CB-4F16-99E5-A15E01A45BBA}");
    return false;
}

bool parseUserCard(const QByteArray &body, QString &nickName, QString &iconAddress)
{
    QJsonObject card;
    if (!userCardOf(body, card)) {
        qCritical("{E96150D2-CDC7-492D-AA67-DFE35C52636B}");
        return false;
    }
    // A card without these fields still succeeds and leaves the texts empty; an empty address then
    // leads fetchUserCard to the built-in picture.
    nickName = card.value(QStringLiteral("pavletNick")).toString();
    iconAddress = card.value(QStringLiteral("pavletIcon")).toString();
    return true;
}

// A missing card fails the call, whereas a missing picture is replaced by the built-in one. `icon`
// is written only at the end, but `nickName` as soon as the card is read.
bool fetchUserCard(const QString &userId, QByteArray &icon, QString &nickName)
{
    FunctionTrace trace(QStringLiteral("fetchUserCard"));
    installDeploymentCaCertificates();
    const QMap<QString, QString> query{{QStringLiteral("ids"), userId}};
    QByteArray body;
    if (!HttpUtility::get(accountServiceBaseUrl() + QStringLiteral("/pass/usersCard"), body, &query,
                          accountTimeoutMs())) {
        qCritical("{39BB3898-1990-45AF-B0F2-878D52C11E78}");
        return false;
    }
    QString iconAddress;
    if (!parseUserCard(body, nickName, iconAddress))
        return false;
    // The card's address is the cloud's word: it may lead to a web server, never to a
    // local file or resource that the network manager would also open.
    const bool webAddress = iconAddress.startsWith(QLatin1String("http://"))
        || iconAddress.startsWith(QLatin1String("https://"));
    QByteArray iconBytes;
    // The order matters: an address that is not a web address stops the test before any request is
    // made. An empty download counts as a failed one.
    if (!webAddress || !HttpUtility::get(iconAddress, iconBytes, nullptr, accountTimeoutMs()) || iconBytes.isEmpty()) {
        qCritical("{3D98E014-6C25-451F-8627-C0296FB2053F}");
        iconBytes = defaultUserIcon();
    }
    icon = iconBytes;
    return true;
}

// Runs the two sign-in steps and then fetches the user card. Each step resets `refused` when it
// starts, so the flag describes the last step that ran. A failed card makes the sign-in fail with
// `refused` false, and the saved account is therefore kept.
bool autoLogin(bool *refused)
{
    FunctionTrace trace(QStringLiteral("autoLogin"));
    if (refused)
        *refused = false;
    QString secret, nonce, location;
    if (!serviceLogin(userId(), passToken(), secret, nonce, location, refused))
        return false;
    QString token;
    if (!requestServiceToken(location, secret, nonce, userId(), passToken(), token, refused))
        return false;
    // Both values are stored only after the second step has succeeded, so a failed sign-in does
    // not leave a new ssecurity beside an old service token.
    setSsecurity(secret);
    setServiceToken(token);

    QByteArray icon;
    QString nick;
    if (!fetchUserCard(userId(), icon, nick))
        return false;
    setUserName(nick);
    setUserIcon(icon);
    return true;
}

namespace {

// Set after a successful sign-in whose account could not be saved; accountNotKept passes it on to
// the rest of the program.
bool accountWasNotKept = false;

// Ends a sign-in program that is still running: asked first, then killed.
void endSignInProgram(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(2000)) {
        process.kill();
        // Waits again after the kill so that the program can end before its QProcess object goes
        // away. Together the two waits take at most about 4 seconds.
        process.waitForFinished(2000);
    }
}

} // namespace

// Gets an account, signs in with it and then keeps or removes the saved copy. `reason` becomes 1
// only when the sign-in program ends without output; other failures leave it as the caller set it,
// so it must be initialised.
bool loginWithHelperProcess(int &reason)
{
    FunctionTrace trace(QStringLiteral("loginWithHelperProcess"));
    AppInfo &settings = settingsStore();
    const bool remember = settings.getBool(QStringLiteral("settings"), QStringLiteral("remember"), true);

    // A quit signal ends the start-up: nothing more is read, started or asked.
    if (quitSignalArrived())
        return false;
    // With "remember" off the credential store is not read, and the sign-in program is started
    // instead.
    const bool saved = remember && loadAccount();
    if (quitSignalArrived())
        return false;
    if (!saved) {
        // Declared before the process, so it still exists while the process object is being
        // destroyed.
        GlobalEventHandlers handlers;
        QProcess process;
        QObject::connect(&process, &QProcess::stateChanged, &handlers, [](QProcess::ProcessState) {});
        QObject::connect(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), &handlers,
                         [&handlers](int code, QProcess::ExitStatus status) {
                             handlers.onProcessFinished(code, status);
                         });
        // Its diagnostics pass through; only its standard output is read.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The wait serves this thread's events, so a quit signal is seen while the
        // sign-in program is up; it then ends the sign-in program too.
        BlockingWait finished(&process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished));
        // The handlers are connected before the start, so even a program that ends at once is
        // recorded.
        process.start(signInProgramPath(), QStringList(), QIODevice::ReadWrite);
        // The start is awaited without a time limit. If it fails, the second wait is skipped and
        // the test for a normal end below deals with it.
        if (process.waitForStarted(-1) && finished.wait(0) != BlockingWait::Finished) {
            qInfo("sign-in: quit requested: ending the sign-in program");
            endSignInProgram(process);
            return false;
        }
        if (quitSignalArrived()) {
            endSignInProgram(process);
            return false;
        }

        if (!handlers.succeeded()) {
            qCritical("sign-in: the sign-in program %s did not end normally: %s",
                      qUtf8Printable(signInProgramPath()), qUtf8Printable(process.errorString()));
            return false;
        }
        const QByteArray output = process.readAllStandardOutput();
        // No output, or a bare line end, means that no account was entered. signInAtStartup then
        // shows no error message.
        if (output.isEmpty() || output == "\r\n") {
            reason = 1;
            qInfo("{6BE78398-D372-4AA9-8333-85CCCF36D867}");
            return false;
        }
        // The output contains the pass token, so only this redacted copy goes to the log.
        const QString shown = redactForLog(QString::fromUtf8(output));
        QJsonDocument doc;
        if (!parseJson(output, doc)) {
            // Allows for other text around the JSON by cutting from the first '{' to the last '}'.
            // In ok {"a":1} these are at 3 and 9, which gives 7 characters. Braces in the wrong
            // order give an empty part and end in the error below.
            const int first = output.indexOf('{');
            const int last = output.lastIndexOf('}');
            const QByteArray part = first >= 0 && last >= first ? output.mid(first, last - first + 1) : QByteArray();
            if (part.isEmpty()) {
                qCritical("{45427AC7-E537-4B39-B1D1-D129DC2FD539}");
                return false;
            }
            if (!parseJson(part, doc)) {
                qCritical("{45427AC7-E537-4B39-B1D1-D129DC2FD540}, %s", qUtf8Printable(shown));
                return false;
            }
        }
        const QJsonObject o = doc.object();
        if (o.isEmpty() || !o.contains(QStringLiteral("userId")) || !o.contains(QStringLiteral("passToken"))) {
            qCritical("{45427AC7-E537-4B39-B1D1-D129DC2FD541}, %s", qUtf8Printable(shown));
            return false;
        }
        // autoLogin takes no account parameters: it reads both values back from the account store,
        // so they must be set before the call.
        setUserId(o.value(QStringLiteral("userId")).toString());
        setPassToken(o.value(QStringLiteral("passToken")).toString());
    }

    bool refused = false;
    const bool signedIn = autoLogin(&refused);
    // A quit can break off the requests, so their result says nothing about the account; returning
    // here neither saves nor deletes it.
    if (quitSignalArrived())
        return false;
    if (signedIn) {
        // The account is saved only after the service has accepted it. A failed save does not undo
        // the sign-in.
        accountWasNotKept = !saveAccount();
        if (accountWasNotKept)
            qWarning("sign-in: the credential store did not keep the account; the next start asks for it again");
        settings.setBool(QStringLiteral("settings"), QStringLiteral("remember"), true);
        return true;
    }
    // Only a pass token that the service refuses is forgotten; after an outage or a
    // broken reply the saved account is tried again at the next start.
    if (refused) {
        qWarning("sign-in: the account service refused the pass token; the saved account is removed");
        // Switching "remember" off as well sends the next start to the sign-in program even if the
        // stored entry could not be deleted.
        settings.setBool(QStringLiteral("settings"), QStringLiteral("remember"), false);
        keychainDelete(QStringLiteral("account"));
    }
    return false;
}

bool accountNotKept()
{
    return accountWasNotKept;
}

// Returns true only when signed in. An empty answer from the sign-in program or a quit ends
// without a message; other failures ask the user first.
bool signInAtStartup()
{
    FunctionTrace trace(QStringLiteral("signInAtStartup"));
    int reason = 0;
    if (loginWithHelperProcess(reason))
        return true;
    if (reason == 1 || quitSignalArrived())
        return false;
    const QString title = QCoreApplication::translate("CommonStringTable", "CST_MSGBOX_TITLE_INFO");
    const QString text = QCoreApplication::translate("CommonStringTable", "CST_LOGIN_FAILED");
    // A confirmed message restarts the application. This process still gets false in either case
    // and must not continue as signed in.
    if (KVOMessageBox::showMessage(title, text, nullptr))
        restartApplication();
    return false;
}
