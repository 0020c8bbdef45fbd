#pragma once
// Runs the stand-in cloud inside a test process and points the program's cloud
// configuration and account values at it. One stand-in per process: the deployment
// is read once, at the first cloud request.
#include "core/AccountStore.h"
#include "standin.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <memory>

class StandinHarness {
public:
    bool start()
    {
        standin::StandinOptions options;
        options.fixture = QStringLiteral(KVO_STANDIN_FIXTURE_DIR "/account.json");
        server_ = std::make_unique<standin::CloudStandin>(options);
        QString error;
        if (!server_->start(&error)) {
            qWarning("stand-in did not start: %s", qUtf8Printable(error));
            return false;
        }
        // The process id in the name keeps test processes running at the same time from
        // overwriting each other's file.
        const QString ini = QDir::temp().filePath(QStringLiteral("deployment-%1.ini").arg(QCoreApplication::applicationPid()));
        QFile f(ini);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        QByteArray text = "[cloud]\ncookie_domain=127.0.0.1\n";
        const std::pair<const char *, standin::Host> sections[] = {
            {"api", standin::Host::Api},           {"business", standin::Host::Business},
            {"processor", standin::Host::Processor}, {"account", standin::Host::Account},
            {"filestorage", standin::Host::Files},   {"statistics", standin::Host::Stats}};
        for (const auto &s : sections)
            text += QByteArray("[") + s.first + "]\nhost=127.0.0.1\nscheme=http\nport="
                + QByteArray::number(server_->port(s.second)) + "\n";
        f.write(text);
        f.close();
        qputenv("KVO_DEPLOYMENT_FILE", QFile::encodeName(ini));
        const QJsonObject user = server_->account().user();
        setUserId(user.value("userId").toString());
        setServiceToken(user.value("serviceToken").toString());
        setSsecurity(user.value("ssecurity").toString());
        return true;
    }

    standin::CloudStandin &server() { return *server_; }

    // Decrypted requests the stand-in received on a path, oldest first.
    QList<QJsonObject> requests(const QString &path) const
    {
        // The path must match exactly; an empty list means no logged request had it.
        QList<QJsonObject> out;
        for (const QJsonValue &v : server_->requestLog().entries())
            if (v.toObject().value("path").toString() == path)
                out.append(v.toObject());
        return out;
    }

    void fault(const QJsonObject &rule)
    {
        standin::FaultRule r;
        QString error;
        // On a malformed rule QVERIFY2 records the failure and returns from this method only, so
        // the rule is not added but the calling test function runs on.
        QVERIFY2(standin::FaultRule::fromJson(rule, &r, &error), qPrintable(error));
        server_->faults().add(r);
    }

    QJsonObject camera(const QString &did) const
    {
        for (const QJsonValue &v : server_->account().snapshot().value("cameras").toArray())
            if (v.toObject().value("did").toString() == did)
                return v.toObject();
        // An unknown did gives an empty object, which callers can detect with isEmpty().
        return QJsonObject();
    }

private:
    std::unique_ptr<standin::CloudStandin> server_;
};
