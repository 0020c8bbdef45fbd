/*
 * Reads the account service address and an optional extra CA file from an ini file, and adds that
 * CA to the default TLS configuration. The address starts as the loopback default and is replaced
 * only when port, scheme and host have all passed their checks, so one bad value rejects the whole
 * section. The parsed result is cached for the life of the process. The CA step works from that
 * cache and has to run before the TLS connections that need the certificate.
 */
#include "LoginDeployment.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>
#include <QtDebug>

namespace {

constexpr int kDefaultAccountPort = 18083;

bool isLoopbackHost(const QString &host)
{
    const QHostAddress address(host);
    return address.isNull() ? host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                            : address.isLoopback();
}

bool isValidHost(const QString &host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    QHostAddress address;
    if (address.setAddress(host))
        return true;
    // Dot-separated labels of 1 to 63 characters (1 + 61 + 1) that neither start nor end with a
    // hyphen: "cam-1.lan" matches, "-cam.lan" and "cam..lan" do not.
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

// A port of -1 means none and is left out of the text. The result has no trailing slash, so
// callers append a path that starts with one.
QString baseUrl(const QString &scheme, const QString &host, int port)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(host);
    url.setPort(port);
    return url.toString();
}

} // namespace

LoginDeployment LoginDeployment::fromFile(const QString &path)
{
    LoginDeployment d;
    d.accountBaseUrl = baseUrl(QStringLiteral("http"), QStringLiteral("127.0.0.1"), kDefaultAccountPort);
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isFile())
        return d;

    // Logs the problem and records it, and reading goes on: a bad [account] section does not keep
    // ca_file from being read.
    auto problem = [&d](const QString &text) {
        qWarning("deployment: %s", qUtf8Printable(text));
        d.problems << text;
    };
    QSettings ini(info.absoluteFilePath(), QSettings::IniFormat);
    if (ini.status() != QSettings::NoError) {
        problem(QStringLiteral("%1 is not a readable ini file").arg(path));
        return d;
    }

    if (ini.childGroups().contains(QStringLiteral("account"))) {
        ini.beginGroup(QStringLiteral("account"));
        const QString host = settingText(ini, QStringLiteral("host"));
        QString scheme = settingText(ini, QStringLiteral("scheme")).toLower();
        if (scheme.isEmpty())
            scheme = QStringLiteral("https");
        const QString portText = settingText(ini, QStringLiteral("port"));
        ini.endGroup();

        // An absent port keeps -1 and ok stays true; "0", "70000" and "80a" all clear ok.
        int port = -1;
        bool ok = true;
        if (!portText.isEmpty()) {
            port = portText.toInt(&ok);
            ok = ok && port > 0 && port <= 65535;
        }
        if (!ok)
            problem(QStringLiteral("[account] port \"%1\" is not a port number").arg(portText));
        else if (scheme != QLatin1String("https") && scheme != QLatin1String("http"))
            problem(QStringLiteral("[account] scheme \"%1\" is neither https nor http").arg(scheme));
        else if (!isValidHost(host))
            problem(QStringLiteral("[account] host \"%1\" is not a host name").arg(host));
        else if (scheme == QLatin1String("http") && !isLoopbackHost(host))
            problem(QStringLiteral("[account] plain http is only allowed for a loopback host, not \"%1\"")
                        .arg(host));
        else
            d.accountBaseUrl = baseUrl(scheme, host, port);
    }

    ini.beginGroup(QStringLiteral("cloud"));
    const QString ca = settingText(ini, QStringLiteral("ca_file"));
    ini.endGroup();
    // A relative path counts from the ini file's own folder, not the working directory:
    // "certs/../ca.pem" beside /opt/kvo/deployment.ini becomes /opt/kvo/ca.pem.
    if (!ca.isEmpty())
        d.caCertificateFile = QDir::cleanPath(info.absoluteDir().absoluteFilePath(ca));
    return d;
}

QString loginDeploymentFilePath()
{
    const QString fromEnv = qEnvironmentVariable("KVO_DEPLOYMENT_FILE");
    if (!fromEnv.isEmpty())
        return fromEnv;
    // applicationDirPath() needs the application object, so without the environment variable the
    // first call must come after that object is built.
    return QCoreApplication::applicationDirPath() + QStringLiteral("/deployment.ini");
}

const LoginDeployment &loginDeployment()
{
    static const LoginDeployment d = LoginDeployment::fromFile(loginDeploymentFilePath());
    return d;
}

bool installLoginCaCertificates()
{
    static bool installed = false;
    const QString file = loginDeployment().caCertificateFile;
    if (file.isEmpty() || installed)
        return true;

    // The encoding is not configured, so PEM is tried first and DER only when PEM yields nothing.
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
    if (cas.isEmpty())
        cas = QSslConfiguration::systemCaCertificates();
    cas += extra;
    conf.setCaCertificates(cas);
    QSslConfiguration::setDefaultConfiguration(conf);
    // Set only on success: a later call does not append the same certificates again, while a
    // failed one tries the file anew.
    installed = true;
    return true;
}
