// The deployment file: which cloud addresses the program uses.
#include "core/Deployment.h"

#include <QDir>
#include <QFile>
#include <QSslConfiguration>
#include <QtTest>

// The tests write small ini files into the working folder, read them with Deployment::fromFile()
// and compare the resulting base URLs, so both the reading and the URL building are covered.
// regionLabel() skips the file and builds an endpoint by hand. The last test goes through the
// environment variable and the functions that serve the whole process.
class DeploymentTest : public QObject
{
    Q_OBJECT

    QString writeFile(const QString &name, const QByteArray &text)
    {
        // Returns the full path, or an empty string if the file cannot be opened. An existing file
        // is cut to nothing first, so a second call replaces the text. The file is closed when f
        // goes out of scope, which is before the caller can read it.
        QFile f(QDir::current().absoluteFilePath(name));
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        f.write(text);
        return f.fileName();
    }

private slots:
    void absentFileGivesLoopbackServices()
    {
        // A missing file is an ordinary case: sourceFile stays empty and each service gets its own
        // port on this machine, 18080 to 18085.
        const Deployment d = Deployment::fromFile(QStringLiteral("no-such-deployment.ini"));
        QVERIFY(d.sourceFile.isEmpty());
        QCOMPARE(endpointBaseUrl(d.api), QStringLiteral("http://127.0.0.1:18080"));
        QCOMPARE(endpointBaseUrl(d.business), QStringLiteral("http://127.0.0.1:18081"));
        QCOMPARE(endpointBaseUrl(d.processor), QStringLiteral("http://127.0.0.1:18082"));
        QCOMPARE(endpointBaseUrl(d.account), QStringLiteral("http://127.0.0.1:18083"));
        QCOMPARE(endpointBaseUrl(d.fileStorage), QStringLiteral("http://127.0.0.1:18084"));
        QCOMPARE(endpointBaseUrl(d.statistics), QStringLiteral("http://127.0.0.1:18085"));
        QCOMPARE(d.cookieDomain, QStringLiteral("127.0.0.1"));
        QVERIFY(d.caCertificateFile.isEmpty());
    }

    void fullFile()
    {
        // The sections differ on purpose. Most give a host alone, which must yield https and no
        // port in the URL; [business] adds an upper-case scheme and a port; [filestorage] adds a
        // port but no scheme.
        const QString path = writeFile(QStringLiteral("full.ini"),
            "; a deployment\n"
            "[cloud]\ncookie_domain=.example.com\nca_file=certs/extra.pem\n"
            "[api]\nhost=api.example.com\n"
            "[business]\nhost=biz.example.com\nscheme=HTTPS\nport=8443\n"
            "[processor]\nhost=proc.example.com\n"
            "[account]\nhost=account.example.com\n"
            "[filestorage]\nhost=files.example.com\nport=8080\n"
            "[statistics]\nhost=stats.example.com\n");
        const Deployment d = Deployment::fromFile(path);
        // A file that was read is recorded by its absolute path, while an absent one leaves this
        // field empty.
        QCOMPARE(d.sourceFile, QFileInfo(path).absoluteFilePath());
        QVERIFY2(d.problems.isEmpty(), qPrintable(d.problems.join('\n')));
        QCOMPARE(endpointBaseUrl(d.api), QStringLiteral("https://api.example.com"));
        // The scheme is written in lower case whatever the file has, and 8443 is kept because the
        // file names it.
        QCOMPARE(endpointBaseUrl(d.business), QStringLiteral("https://biz.example.com:8443"));
        QCOMPARE(endpointBaseUrl(d.processor), QStringLiteral("https://proc.example.com"));
        QCOMPARE(endpointBaseUrl(d.account), QStringLiteral("https://account.example.com"));
        QCOMPARE(endpointBaseUrl(d.fileStorage), QStringLiteral("https://files.example.com:8080"));
        QCOMPARE(endpointBaseUrl(d.statistics), QStringLiteral("https://stats.example.com"));
        QCOMPARE(d.cookieDomain, QStringLiteral(".example.com"));
        // A relative CA file lies beside the deployment file, not in the working folder.
        QCOMPARE(d.caCertificateFile, QDir::current().absoluteFilePath("certs/extra.pem"));
    }

    // Each row is the body of an [api] section with a single thing wrong in it.
    void badEntriesKeepTheDefault_data()
    {
        QTest::addColumn<QByteArray>("section");
        QTest::newRow("path in host") << QByteArray("host=evil.com/x");
        QTest::newRow("user in host") << QByteArray("host=me@evil.com");
        QTest::newRow("port in host") << QByteArray("host=api.example.com:80");
        // The section is there but names no host; that counts as a problem and not as an absent
        // section.
        QTest::newRow("empty host") << QByteArray("scheme=https");
        QTest::newRow("space in host") << QByteArray("host=api example.com");
        QTest::newRow("other scheme") << QByteArray("host=api.example.com\nscheme=ftp");
        // Plain http is refused for a host name and, in the next row, for the address of another
        // machine. httpForLoopbackHosts() covers the hosts for which it is accepted.
        QTest::newRow("http to a named host") << QByteArray("host=api.example.com\nscheme=http");
        QTest::newRow("http to another machine") << QByteArray("host=192.0.2.7\nscheme=http\nport=80");
        // With the next row this marks both ends: 0 and 70000 lie outside the port range 1 to
        // 65535.
        QTest::newRow("port zero") << QByteArray("host=api.example.com\nport=0");
        QTest::newRow("port too big") << QByteArray("host=api.example.com\nport=70000");
        QTest::newRow("port not a number") << QByteArray("host=api.example.com\nport=eighty");
    }

    void badEntriesKeepTheDefault()
    {
        QFETCH(QByteArray, section);
        // A file name of its own per row: Qt caches what it read from an ini file.
        const QString path = writeFile(QStringLiteral("bad-%1.ini").arg(QTest::currentDataTag()),
                                       "[api]\n" + section + "\n");
        const Deployment d = Deployment::fromFile(path);
        QCOMPARE(d.problems.size(), 1);
        QCOMPARE(endpointBaseUrl(d.api), QStringLiteral("http://127.0.0.1:18080"));
    }

    // Plain http is taken for a stand-in on this machine.
    void httpForLoopbackHosts_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<QString>("expected");
        QTest::newRow("127.0.0.1") << "127.0.0.1" << "http://127.0.0.1:9000";
        QTest::newRow("127.0.0.2") << "127.0.0.2" << "http://127.0.0.2:9000";
        // The file has the bare IPv6 address; the brackets are added when the URL is built, since
        // its colons would otherwise run into the port.
        QTest::newRow("::1") << "::1" << "http://[::1]:9000";
        // The name is recognised in any case and comes out in lower case.
        QTest::newRow("localhost") << "LocalHost" << "http://localhost:9000";
    }

    void httpForLoopbackHosts()
    {
        QFETCH(QString, host);
        QFETCH(QString, expected);
        // A file name of its own per row: Qt caches what it read from an ini file.
        const QString path = writeFile(QStringLiteral("loop-%1.ini").arg(QTest::currentDataTag()),
                                       "[api]\nscheme=http\nport=9000\nhost=" + host.toUtf8() + "\n");
        const Deployment d = Deployment::fromFile(path);
        QVERIFY2(d.problems.isEmpty(), qPrintable(d.problems.join('\n')));
        QCOMPARE(endpointBaseUrl(d.api), expected);
    }

    void badCookieDomainKeepsTheDefault()
    {
        // Neither a space nor a slash can be part of a domain. The bad value is reported once and
        // the loopback default stays.
        const QString path = writeFile(QStringLiteral("cookie.ini"),
                                       "[cloud]\ncookie_domain=a b/c\n");
        const Deployment d = Deployment::fromFile(path);
        QCOMPARE(d.problems.size(), 1);
        QCOMPARE(d.cookieDomain, QStringLiteral("127.0.0.1"));
    }

    // The region becomes the first label of the host name, so "de" turns api.example.com into
    // de.api.example.com.
    void regionLabel_data()
    {
        QTest::addColumn<QString>("host");
        QTest::addColumn<int>("port");
        QTest::addColumn<QString>("region");
        QTest::addColumn<QString>("expected");
        // A port of -1 means that none was given, and the URL then has none.
        QTest::newRow("no region") << "api.example.com" << -1 << "" << "https://api.example.com";
        QTest::newRow("de") << "api.example.com" << -1 << "de" << "https://de.api.example.com";
        QTest::newRow("with port") << "api.example.com" << 444 << "us" << "https://us.api.example.com:444";
        // An address has no subdomains, so the region is left out for the two literals while the
        // port is kept.
        QTest::newRow("ipv4 literal") << "127.0.0.1" << 9 << "de" << "https://127.0.0.1:9";
        QTest::newRow("ipv6 literal") << "::1" << 9 << "de" << "https://[::1]:9";
    }

    void regionLabel()
    {
        QFETCH(QString, host);
        QFETCH(int, port);
        QFETCH(QString, region);
        QFETCH(QString, expected);
        // Built directly as scheme, host and port, so that no file rule stands between the test
        // values and the URL.
        const CloudEndpoint e{QStringLiteral("https"), host, port};
        QCOMPARE(endpointBaseUrl(e, region), expected);
    }

    void processDeploymentComesFromTheEnvironment()
    {
        // The CA file is named without a folder, so it is looked for beside env.ini, which is
        // where the next call writes it.
        const QString path = writeFile(QStringLiteral("env.ini"),
                                       "[account]\nhost=acc.example.org\n"
                                       "[cloud]\nca_file=not-a-certificate.pem\n");
        // It starts like a certificate but has no valid body and no end line.
        writeFile(QStringLiteral("not-a-certificate.pem"), "-----BEGIN CERTIFICATE-----\nxx\n");
        // Must be set before the first call that asks for the process-wide deployment, because
        // that one is read once and then kept. The tests above use fromFile() and do not depend on
        // it.
        qputenv("KVO_DEPLOYMENT_FILE", path.toUtf8());
        QCOMPARE(deploymentFilePath(), path);
        QCOMPARE(accountServiceBaseUrl(), QStringLiteral("https://acc.example.org"));
        // The file has no [filestorage] section, so this service keeps its default although the
        // account service has moved.
        QCOMPARE(fileStorageBaseUrl(), QStringLiteral("http://127.0.0.1:18084"));
        // Read once: a later change of the file does not move the process.
        writeFile(QStringLiteral("env.ini"), "[account]\nhost=other.example.org\n");
        QCOMPARE(accountServiceBaseUrl(), QStringLiteral("https://acc.example.org"));
        // A CA file without a certificate is reported, and nothing else is trusted.
        const int trusted = QSslConfiguration::defaultConfiguration().caCertificates().size();
        QVERIFY(!installDeploymentCaCertificates());
        QCOMPARE(QSslConfiguration::defaultConfiguration().caCertificates().size(), trusted);
    }
};

QTEST_GUILESS_MAIN(DeploymentTest)
#include "tst_deployment.moc"
