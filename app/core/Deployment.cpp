/*
 * Turns the deployment ini file into the set of service addresses this process talks to, and
 * builds base addresses from them. Parsing starts from the loopback defaults and replaces a
 * service only when its whole section passes the checks, so a missing or partly wrong file still
 * gives a complete result. That result is read once and shared by the address helpers and the CA
 * installation, so an edit to the file takes effect at the next start. The CA installation alters
 * Qt's default TLS configuration and has to run before the requests that depend on it.
 */
#include "core/Deployment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <QtDebug>

namespace {

CloudEndpoint loopback(int port)
{
    return CloudEndpoint{QStringLiteral("http"), QStringLiteral("127.0.0.1"), port};
}

// Ties a section name to a pointer to member, so that one loop can check each section and store it
// in its own field.
struct ServiceSection
{
    const char *name;
    CloudEndpoint Deployment::*member;
};

// A new service needs a row here and a case in endpoint(). A section name that is not in this
// table is ignored without an entry in the problems.
const ServiceSection kSections[] = {
    {"api", &Deployment::api},
    {"business", &Deployment::business},
    {"processor", &Deployment::processor},
    {"account", &Deployment::account},
    {"filestorage", &Deployment::fileStorage},
    {"statistics", &Deployment::statistics},
};

bool isIpLiteral(const QString &host)
{
    QHostAddress address;
    return address.setAddress(host);
}

// Plain http would carry pass tokens and signed requests in clear; it is only for a
// stand-in on this machine.
bool isLoopbackHost(const QString &host)
{
    const QHostAddress address(host);
    // A null address means the text is no IP literal, and then only the name localhost counts.
    return address.isNull() ? host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                            : address.isLoopback();
}

// A host is a DNS name of letters, digits, hyphens and dots, or an IP address literal;
// anything else (a path, a user part, a port) would change what the address means.
bool isValidHost(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    // Literals are accepted before the pattern is tried, because the colons of an IPv6 address
    // would fail it.
    if (isIpLiteral(host))
        return true;
    // A label has 1 to 63 characters (1 + 61 + 1) and starts and ends with a letter or digit:
    // "a-b.example" passes, "-a.example" and "a..b" do not.
    static const QRegularExpression name(
        QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?"
                       "(\\.[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?)*$"));
    return name.match(host).hasMatch();
}

QString settingText(const QSettings &ini, const QString &key)
{
    // Qt's ini reader turns a value with commas into a list; join it back.
    const QVariant v = ini.value(key);
    if (v.type() == QVariant::StringList)
        return v.toStringList().join(QLatin1Char(',')).trimmed();
    return v.toString().trimmed();
}

} // namespace

const CloudEndpoint &Deployment::endpoint(CloudService service) const
{
    switch (service) {
    case CloudService::Api: return api;
    case CloudService::Business: return business;
    case CloudService::Processor: return processor;
    case CloudService::Account: return account;
    case CloudService::FileStorage: return fileStorage;
    case CloudService::Statistics: return statistics;
    }
    // Reached only by a value outside the enumeration.
    return api;
}

Deployment Deployment::loopbackDefaults()
{
    Deployment d;
    d.api = loopback(18080);
    d.business = loopback(18081);
    d.processor = loopback(18082);
    d.account = loopback(18083);
    d.fileStorage = loopback(18084);
    d.statistics = loopback(18085);
    d.cookieDomain = QStringLiteral("127.0.0.1");
    return d;
}

Deployment Deployment::fromFile(const QString &path)
{
    // Every early return and every rejected section falls back on these values.
    Deployment d = loopbackDefaults();
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return d;

    // Works on d by reference, so each problem ends up both in the log and in the returned record.
    auto problem = [&d](const QString &text) {
        qWarning("deployment: %s", qUtf8Printable(text));
        d.problems << text;
    };

    QSettings ini(info.absoluteFilePath(), QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        problem(QStringLiteral("%1 is not a readable ini file").arg(path));
        return d;
    }
    // Set only after the status check: an empty sourceFile is how deployment() recognises the
    // built-in defaults.
    d.sourceFile = info.absoluteFilePath();

    const QStringList groups = ini.childGroups();
    for (const ServiceSection &section : kSections) {
        const QString name = QLatin1String(section.name);
        if (!groups.contains(name))
            continue;
        ini.beginGroup(name);
        // A fresh endpoint, so nothing of the loopback default mixes in: a section without a port
        // gets -1, not 18080, and one without a host fails the host check.
        CloudEndpoint e;
        e.host = settingText(ini, QStringLiteral("host"));
        e.scheme = settingText(ini, QStringLiteral("scheme")).toLower();
        if (e.scheme.isEmpty())
            e.scheme = QStringLiteral("https");
        const QString portText = settingText(ini, QStringLiteral("port"));
        ini.endGroup();

        // No port text leaves -1, the scheme's default; "0", "65536" and "abc" are all refused.
        bool ok = true;
        if (!portText.isEmpty()) {
            e.port = portText.toInt(&ok);
            ok = ok && e.port > 0 && e.port <= 65535;
        }
        // The first failed check is the one reported. The endpoint is assigned whole in the last
        // branch, so a service never combines a default host with a scheme from the file.
        if (!ok)
            problem(QStringLiteral("[%1] port \"%2\" is not a port number").arg(name, portText));
        else if (e.scheme != QLatin1String("https") && e.scheme != QLatin1String("http"))
            problem(QStringLiteral("[%1] scheme \"%2\" is neither https nor http").arg(name, e.scheme));
        else if (!isValidHost(e.host))
            problem(QStringLiteral("[%1] host \"%2\" is not a host name").arg(name, e.host));
        else if (e.scheme == QLatin1String("http") && !isLoopbackHost(e.host))
            problem(QStringLiteral("[%1] plain http is only allowed for a loopback host, not \"%2\"")
                        .arg(name, e.host));
        else
            d.*(section.member) = e;
    }

    ini.beginGroup(QStringLiteral("cloud"));
    const QString cookie = settingText(ini, QStringLiteral("cookie_domain"));
    const QString ca = settingText(ini, QStringLiteral("ca_file"));
    ini.endGroup();

    if (!cookie.isEmpty()) {
        // A leading dot is the old cookie notation for "this domain and below".
        const QString bare = cookie.startsWith(QLatin1Char('.')) ? cookie.mid(1) : cookie;
        // ".example.com" is checked as "example.com" but stored with its dot. A refused value
        // leaves the default cookie domain in place.
        if (isValidHost(bare))
            d.cookieDomain = cookie;
        else
            problem(QStringLiteral("[cloud] cookie_domain \"%1\" is not a domain").arg(cookie));
    }
    // A relative name counts from the ini file's folder, not the working folder; an absolute one
    // stays as it is. Whether the file exists shows only when the certificates are installed.
    if (!ca.isEmpty())
        d.caCertificateFile = QDir::cleanPath(info.absoluteDir().absoluteFilePath(ca));
    return d;
}

QString deploymentFilePath()
{
    const QString fromEnv = qEnvironmentVariable("KVO_DEPLOYMENT_FILE");
    if (!fromEnv.isEmpty())
        return fromEnv;
    // Qt knows the program folder only once the application object exists, so without the
    // environment variable the first use of deployment() has to come after that.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/deployment.ini");
}

const Deployment &deployment()
{
    // The language runs this initialiser once even when several threads arrive together; the
    // others wait for it to finish.
    static const Deployment d = [] {
        Deployment loaded = Deployment::fromFile(deploymentFilePath());
        if (loaded.sourceFile.isEmpty())
            qInfo("deployment: no deployment file, using the loopback services");
        else
            qInfo("deployment: read %s", qUtf8Printable(loaded.sourceFile));
        return loaded;
    }();
    return d;
}

QString endpointBaseUrl(const CloudEndpoint &endpoint, const QString &region)
{
    QString host = endpoint.host;
    if (!region.isEmpty() && !isIpLiteral(host))
        host = region + QLatin1Char('.') + host;
    QUrl url;
    url.setScheme(endpoint.scheme);
    url.setHost(host);
    url.setPort(endpoint.port);
    return url.toString();
}

QString accountServiceBaseUrl()
{
    return endpointBaseUrl(deployment().account);
}

QString fileStorageBaseUrl()
{
    return endpointBaseUrl(deployment().fileStorage);
}

QString statisticsBaseUrl()
{
    return endpointBaseUrl(deployment().statistics);
}

QString cloudCookieDomain()
{
    return deployment().cookieDomain;
}

bool installDeploymentCaCertificates()
{
    const QString file = deployment().caCertificateFile;
    if (file.isEmpty())
        return true;

    // The lock covers the whole read, extend and store of the default configuration, so
    // simultaneous callers cannot add the certificates twice. After a failure the flag stays false
    // and a later call tries again.
    static QMutex mutex;
    static bool installed = false;
    QMutexLocker lock(&mutex);
    if (installed)
        return true;

    // The format is found by trial: DER is read only when the file yields no PEM certificate.
    QList<QSslCertificate> extra = QSslCertificate::fromPath(file, QSsl::Pem);
    if (extra.isEmpty())
        extra = QSslCertificate::fromPath(file, QSsl::Der);
    if (extra.isEmpty()) {
        qCritical("deployment: no certificate in the CA file %s", qUtf8Printable(file));
        return false;
    }

    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    // An explicit CA list replaces the system store, so keep the system's roots in it.
    QList<QSslCertificate> cas = conf.caCertificates();
    // With an empty list here, the extra certificates alone would become the explicit list and the
    // system's roots would be lost.
    if (cas.isEmpty())
        cas = QSslConfiguration::systemCaCertificates();
    cas += extra;
    conf.setCaCertificates(cas);
    // conf is a copy, so nothing changes for the process until this call.
    QSslConfiguration::setDefaultConfiguration(conf);
    installed = true;
    qInfo("deployment: trusting %d certificate(s) of %s", int(extra.size()), qUtf8Printable(file));
    return true;
}
