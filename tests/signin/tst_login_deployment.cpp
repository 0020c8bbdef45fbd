// The sign-in program's own deployment reader agrees with the program's on every file:
// the account service's address and the extra CA are read alike, bad values alike kept
// at the loopback default.

#include <QtTest>

#include "LoginDeployment.h"
#include "core/Deployment.h"

// Feeds the same ini text to LoginDeployment and Deployment and requires one answer from both. A
// table of [account] sections drives the main test, which holds the sign-in reader to a
// written-out address and then the program's reader to the sign-in reader's result. The other
// tests cover the CA path, a file that does not exist, and how the file's own path is chosen.
// Nothing here opens a connection, so the hosts in the table need not exist.
class TestLoginDeployment : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

    // Each call replaces the one deployment.ini in the folder. A failed open or a short write
    // gives an empty path for the caller to check, since QVERIFY returns without a value and
    // cannot be used in this function.
    QString write(const QByteArray &text)
    {
        const QString path = dir.filePath(QStringLiteral("deployment.ini"));
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
            return QString();
        return path;
    }

private slots:
    void sameAsProgram_data()
    {
        QTest::addColumn<QByteArray>("ini");
        // A bare string literal streamed into a row is stored as a QString, which fits this
        // column; the ini column needs its explicit QByteArray.
        QTest::addColumn<QString>("base");
        QTest::addColumn<bool>("problem");

        QTest::newRow("no account section") << QByteArray("[api]\nhost=api.example.com\n")
                                            << "http://127.0.0.1:18083" << false;
        // With no scheme given, the address comes out as https.
        QTest::newRow("https name and port") << QByteArray("[account]\nhost=id.example.com\nport=8443\n")
                                             << "https://id.example.com:8443" << false;
        // The scheme is matched without regard to case, and with no port given the address carries
        // none.
        QTest::newRow("default https port") << QByteArray("[account]\nhost=id.example.com\nscheme=HTTPS\n")
                                            << "https://id.example.com" << false;
        QTest::newRow("loopback http") << QByteArray("[account]\nhost=127.0.0.1\nscheme=http\nport=28083\n")
                                       << "http://127.0.0.1:28083" << false;
        // The file holds the bare address; the brackets that keep its colons apart from the port
        // are added in the URL.
        QTest::newRow("ipv6 literal") << QByteArray("[account]\nhost=::1\nport=9443\n")
                                      << "https://[::1]:9443" << false;
        QTest::newRow("http off the machine") << QByteArray("[account]\nhost=id.example.com\nscheme=http\n")
                                              << "http://127.0.0.1:18083" << true;
        QTest::newRow("unknown scheme") << QByteArray("[account]\nhost=id.example.com\nscheme=ftp\n")
                                        << "http://127.0.0.1:18083" << true;
        QTest::newRow("port out of range") << QByteArray("[account]\nhost=id.example.com\nport=70000\n")
                                           << "http://127.0.0.1:18083" << true;
        QTest::newRow("host with a path") << QByteArray("[account]\nhost=evil.example/x\n")
                                          << "http://127.0.0.1:18083" << true;
        QTest::newRow("host with a user") << QByteArray("[account]\nhost=me@id.example.com\n")
                                          << "http://127.0.0.1:18083" << true;
        // A section without a host is a problem, while a missing section, as in the first row, is
        // not.
        QTest::newRow("empty host") << QByteArray("[account]\nscheme=https\n")
                                    << "http://127.0.0.1:18083" << true;
    }

    void sameAsProgram()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, base);
        QFETCH(bool, problem);
        const QString path = write(ini);
        QVERIFY(!path.isEmpty());

        // An ignored message is used up by one match and fails the test if it never comes, so it
        // is announced again before the second reader: both must warn.
        if (problem)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^deployment: \\[account\\] "));
        const LoginDeployment login = LoginDeployment::fromFile(path);
        QCOMPARE(login.accountBaseUrl, base);
        QCOMPARE(login.problems.size(), problem ? 1 : 0);

        if (problem)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^deployment: \\[account\\] "));
        const Deployment program = Deployment::fromFile(path);
        QCOMPARE(endpointBaseUrl(program.account), login.accountBaseUrl);
    }

    void caFileRelativeToTheFile()
    {
        // The relative path is resolved against the ini file's folder and its ".." is folded away.
        // No such certificate is created, so the path is reported without the file being there.
        const QString path = write("[cloud]\nca_file=certs/../certs/extra.pem\n[account]\nhost=127.0.0.1\n");
        const LoginDeployment login = LoginDeployment::fromFile(path);
        QCOMPARE(login.caCertificateFile, QDir(dir.path()).filePath("certs/extra.pem"));
        QCOMPARE(login.caCertificateFile, Deployment::fromFile(path).caCertificateFile);
    }

    void absentFileIsTheLoopbackDefault()
    {
        const LoginDeployment login = LoginDeployment::fromFile(dir.filePath("missing.ini"));
        QCOMPARE(login.accountBaseUrl, QString("http://127.0.0.1:18083"));
        QVERIFY(login.caCertificateFile.isEmpty());
        QVERIFY(login.problems.isEmpty());
        QCOMPARE(endpointBaseUrl(Deployment::fromFile(dir.filePath("missing.ini")).account),
                 login.accountBaseUrl);
    }

    // The file named by the environment is the one the program reads too.
    void environmentNamesTheFile()
    {
        qputenv("KVO_DEPLOYMENT_FILE", "/somewhere/else.ini");
        QCOMPARE(loginDeploymentFilePath(), QString("/somewhere/else.ini"));
        QCOMPARE(loginDeploymentFilePath(), deploymentFilePath());
        // With the variable gone, both fall back to deployment.ini beside the executable.
        qunsetenv("KVO_DEPLOYMENT_FILE");
        QCOMPARE(loginDeploymentFilePath(), QCoreApplication::applicationDirPath() + "/deployment.ini");
        QCOMPARE(loginDeploymentFilePath(), deploymentFilePath());
    }
};

QTEST_GUILESS_MAIN(TestLoginDeployment)
#include "tst_login_deployment.moc"
