#pragma once
// The stand-in partner cloud in the test's own process, over HTTPS with a fresh
// certificate, and a deployment file that points every cloud host at it and trusts
// that certificate. The program reads its deployment once per process, so start()
// belongs in initTestCase(), before anything talks to the cloud; it also sets
// KVO_DEPLOYMENT_FILE, which child processes (the program, KVOClientLogin) inherit.

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "standin.h"

class SecureStandin
{
public:
    bool start()
    {
        if (!m_dir.isValid())
            return fail("no temporary folder");
        const QString certs = m_dir.filePath(QStringLiteral("certs"));
        QProcess make;
        make.start(qEnvironmentVariable("KVO_SOURCE_DIR") + QStringLiteral("/platform/cloud/make-cert.sh"),
                   {certs});
        if (!make.waitForFinished(60000) || make.exitCode() != 0)
            return fail("make-cert.sh failed: " + make.readAllStandardError());

        standin::StandinOptions options;
        options.fixture = QStringLiteral(KVO_STANDIN_FIXTURE_DIR "/account.json");
        options.certFile = certs + QStringLiteral("/cert.pem");
        options.keyFile = certs + QStringLiteral("/key.pem");
        m_cloud = std::make_unique<standin::CloudStandin>(options);
        QString error;
        if (!m_cloud->start(&error))
            return fail(error.toUtf8());
        m_fixture = m_cloud->account().snapshot();

        QByteArray ini = "[cloud]\ncookie_domain=127.0.0.1\nca_file=certs/cert.pem\n";
        const struct { const char *section; standin::Host host; } hosts[] = {
            {"api", standin::Host::Api},         {"business", standin::Host::Business},
            {"processor", standin::Host::Processor}, {"account", standin::Host::Account},
            {"filestorage", standin::Host::Files}, {"statistics", standin::Host::Stats}};
        for (const auto &h : hosts)
            ini += QByteArray("[") + h.section + "]\nhost=127.0.0.1\nscheme=https\nport="
                   + QByteArray::number(m_cloud->port(h.host)) + "\n";
        m_deploymentFile = m_dir.filePath(QStringLiteral("deployment.ini"));
        QFile f(m_deploymentFile);
        if (!f.open(QIODevice::WriteOnly) || f.write(ini) != ini.size())
            return fail("cannot write the deployment file");
        f.close();
        qputenv("KVO_DEPLOYMENT_FILE", m_deploymentFile.toLocal8Bit());
        return true;
    }

    standin::CloudStandin &cloud() { return *m_cloud; }
    int port(standin::Host host) const { return m_cloud->port(host); }
    QString deploymentFile() const { return m_deploymentFile; }
    QString certificateFile() const { return m_dir.filePath(QStringLiteral("certs/cert.pem")); }
    QString error() const { return m_error; }
    const QJsonObject &fixture() const { return m_fixture; }
    QJsonObject user() const { return m_fixture.value(QStringLiteral("user")).toObject(); }

    // Back to the seeded account, no faults, an empty request log.
    void reset()
    {
        m_cloud->account().replace(m_fixture);
        m_cloud->faults().clear();
        m_cloud->requestLog().clear();
    }

    // Sets one member of the account document.
    void setMember(const QString &key, const QJsonValue &value)
    {
        m_cloud->account().update([&](QJsonObject &doc) { doc.insert(key, value); });
    }

    void addFault(const QJsonObject &rule)
    {
        standin::FaultRule r;
        QString error;
        QVERIFY2(standin::FaultRule::fromJson(rule, &r, &error), qPrintable(error));
        m_cloud->faults().add(r);
    }

    // The logged requests to one path, oldest first.
    QList<QJsonObject> requests(const QString &path) const
    {
        QList<QJsonObject> found;
        for (const QJsonValue &v : m_cloud->requestLog().entries()) {
            if (v.toObject().value(QStringLiteral("path")).toString() == path)
                found << v.toObject();
        }
        return found;
    }

private:
    bool fail(const QByteArray &why)
    {
        m_error = QString::fromUtf8(why);
        return false;
    }

    QTemporaryDir m_dir;
    std::unique_ptr<standin::CloudStandin> m_cloud;
    QJsonObject m_fixture;
    QString m_deploymentFile;
    QString m_error;
};
