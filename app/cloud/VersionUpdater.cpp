/*
 * Decides whether the stored result of the last update check is still good enough, and if not,
 * downloads a JSON manifest and replaces that result. checkVersion loads the stored version,
 * prompt policy and address into members, then calls requestVersion when a check is due. The
 * download is asynchronous: its finished signal leads to onCheckVersionFinished, which validates
 * the manifest, updates the members and the settings, and emits onNetVersionGot. A check that is
 * not due, or one that fails, emits nothing and leaves the stored version, policy and address as
 * they were.
 */
#include "cloud/VersionUpdater.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include "core/AppInfo.h"
#include "core/BlockingRequest.h"
#include "core/Deployment.h"
#include "core/FunctionTrace.h"
#include "core/HttpUtility.h"
#include "core/Startup.h"
#include "core/Utility.h"

namespace {

// Settings group that checkVersion reads and onCheckVersionFinished writes, so the key names in
// both must stay the same.
const QString kUpdater = QStringLiteral("updater");

AppInfo &settingsStore()
{
    return appInfo ? *appInfo : AppInfo::instance();
}

// A missing key gives an undefined value, so it fails this test just as a value of another type
// does.
bool isString(const QJsonObject &o, const char *key)
{
    return o.value(QLatin1String(key)).isString();
}

} // namespace

VersionUpdater::VersionUpdater(QObject *parent)
    : QObject(parent)
{
    // Queued connections look up argument types by name, so the name has to be registered before
    // such a signal is delivered.
    qRegisterMetaType<PromptPolicy>("PromptPolicy");
}

void VersionUpdater::checkVersion()
{
    FunctionTrace trace(QStringLiteral("VersionUpdater::checkVersion"));
    AppInfo &settings = settingsStore();
    // Stays false unless requestVersion really sends a request.
    m_checkStarted = false;
    m_currentVersion = moduleFileVersion(QCoreApplication::applicationFilePath());

    const QDateTime checkTime =
        QDateTime::fromString(settings.getString(kUpdater, QStringLiteral("check_time")), Qt::ISODate);
    m_latestVersion = QVersionNumber::fromString(settings.getString(kUpdater, QStringLiteral("version")));
    m_promptPolicy = settings.getInt(kUpdater, QStringLiteral("update_policy"), 1);
    if (m_promptPolicy < 0 || m_promptPolicy > 2) {
        qWarning("invalid update_policy value:%d", m_promptPolicy);
        m_promptPolicy = 1;
    }
    m_downloadUrl = settings.getString(kUpdater, QStringLiteral("url"));
    const int updateDays = settings.getInt(QStringLiteral("settings"), QStringLiteral("update_days"), 1);

    bool due = false;
    // Counts calendar days, not 24-hour spans: a check at 23:59 is one day old at 00:01, which is
    // enough when update_days is 1.
    const qint64 days = checkTime.isValid() ? checkTime.date().daysTo(QDate::currentDate()) : 0;
    if (!checkTime.isValid()) {
        qInfo("first time to check version.");
        due = true;
    } else if (days >= updateDays || days < 0) {
        // A check time in the future (a clock set back) must not stop the checks.
        qInfo("%d days passed, and check version.", int(days));
        due = true;
    } else if (m_latestVersion.isNull()) {
        qInfo(" version still not got, and check again.");
        due = true;
    } else if (m_downloadUrl.isEmpty()) {
        qWarning("version url is empty, and check again.");
        due = true;
    }
    if (due)
        requestVersion();
}

void VersionUpdater::requestVersion()
{
    if (!sharedNetworkManager) {
        qWarning("update check: no network access manager yet");
        return;
    }
    installDeploymentCaCertificates();
    QNetworkRequest request(QUrl(fileStorageBaseUrl() + QStringLiteral("/desktop-client-config/kvo_camera_pc_version.json"),
                                 QUrl::StrictMode));
    setUserAgent(request);
    // Follows redirects, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = sharedNetworkManager->get(request);
    // A file host that never answers or sends without end must not hold the reply.
    guardReply(reply, m_timeoutMs, kMaxManifestBytes);
    // The reply goes when it has finished, whether or not this updater still lives.
    connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    // With this updater as the receiver, the connection ends when it is destroyed. The deleteLater
    // connected earlier only takes effect back in the event loop, so the slot can still read the
    // reply.
    connect(reply, &QNetworkReply::finished, this, &VersionUpdater::onCheckVersionFinished);
    m_checkStarted = true;
}

void VersionUpdater::onCheckVersionFinished()
{
    FunctionTrace trace(QStringLiteral("VersionUpdater::onCheckVersionFinished"));
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    if (replyBodyTooLarge(reply)) {
        qWarning("onCheckVersionFinished: the manifest is larger than %lld bytes, dropped", kMaxManifestBytes);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        qWarning("onCheckVersionFinished: reply error %s", qUtf8Printable(reply->errorString()));
        return;
    }
    AppInfo &settings = settingsStore();
    // Written before the body is parsed, so an unusable manifest also counts as a check, while a
    // failed or oversized download does not.
    settings.setString(kUpdater, QStringLiteral("check_time"), QDateTime::currentDateTime().toString(Qt::ISODate));

    QJsonParseError pe;
    const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll(), &pe);
    const QJsonObject root = doc.object();
    // A top-level array also ends here, because object() is then empty.
    if (doc.isNull() || pe.error != QJsonParseError::NoError || root.isEmpty())
        return;
    const QJsonValue latestValue = root.value(QStringLiteral("LatestVersion"));
    const QJsonObject latest = latestValue.toObject();
    // All four must be strings although only the version is used below; a numeric filesize rejects
    // the whole manifest.
    if (!latestValue.isObject() || !isString(latest, "version") || !isString(latest, "md5")
        || !isString(latest, "filesize") || !isString(latest, "filename"))
        return;
    const QJsonValue mirrors = root.value(QStringLiteral("MirrorList"));
    if (!mirrors.isArray() || mirrors.toArray().isEmpty())
        return;
    // The address is handed to the desktop to open when the user agrees: only a web
    // address, never a local file or another scheme that could start a program.
    const QString mirror = mirrors.toArray().first().toString();
    // Only the first mirror counts. An entry that is not a string becomes empty and fails here, as
    // does an upper-case scheme.
    if (!mirror.startsWith(QLatin1String("https://")) && !mirror.startsWith(QLatin1String("http://"))) {
        qWarning("onCheckVersionFinished: download address \"%s\" is not a web address",
                 qUtf8Printable(mirror.left(128)));
        return;
    }

    const QVector<int> numbers = QVersionNumber::fromString(latest.value(QStringLiteral("version")).toString())
                                     .segments();
    m_latestVersion = QVersionNumber(numbers.mid(0, 3));
    m_promptPolicy = numbers.size() > 3 ? numbers.at(3) : 1;
    m_downloadUrl = mirror;

    // Stored before the signal, so a directly connected slot that reads the settings finds the new
    // values.
    settings.setString(kUpdater, QStringLiteral("version"), m_latestVersion.toString());
    settings.setInt(kUpdater, QStringLiteral("update_policy"), m_promptPolicy);
    settings.setString(kUpdater, QStringLiteral("url"), m_downloadUrl);
    emit onNetVersionGot(m_latestVersion, m_promptPolicy);
}
