#include "core/AccountStore.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <qt5keychain/keychain.h>

#include <memory>

namespace {

const QString kService = QStringLiteral("quenta.camera");
const QString kAccountKey = QStringLiteral("account");

struct AccountValues
{
    QString userId, passToken, serviceToken, ssecurity, userName;
    QByteArray userIcon;
};

AccountValues &values()
{
    static AccountValues v;
    return v;
}

// Starts the job and waits for it in a local event loop. False when the loop gave up
// before the job finished (the thread is quitting): the job's result is not known then.
bool runJob(QKeychain::Job *job)
{
    bool done = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&done, &loop] {
        done = true;
        loop.quit();
    });
    job->start();
    if (!done)
        loop.exec();
    if (!done)
        qWarning("keychain job for %s did not finish: the thread is quitting", qUtf8Printable(job->key()));
    return done;
}

} // namespace

const QString &userId() { return values().userId; }
const QString &passToken() { return values().passToken; }
const QString &serviceToken() { return values().serviceToken; }
const QString &ssecurity() { return values().ssecurity; }
const QString &userName() { return values().userName; }
const QByteArray &userIcon() { return values().userIcon; }

void setUserId(const QString &value) { values().userId = value; }
void setPassToken(const QString &value) { values().passToken = value; }
void setServiceToken(const QString &value) { values().serviceToken = value; }
void setSsecurity(const QString &value) { values().ssecurity = value; }
void setUserName(const QString &value) { values().userName = value; }
void setUserIcon(const QByteArray &value) { values().userIcon = value; }

bool jsonStringValue(const QJsonObject &object, const QString &key, QString &out)
{
    const auto it = object.constFind(key);
    if (it == object.constEnd() || !it->isString())
        return false;
    out = it->toString();
    return true;
}

QByteArray keychainReadBytes(const QString &key)
{
    std::unique_ptr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(kService));
    job->setAutoDelete(false);
    job->setKey(key);
    if (!runJob(job.get()))
        return QByteArray();
    if (job->error() != QKeychain::NoError) {
        qWarning("Restoring failed: %s", job->errorString().toLocal8Bit().constData());
        return QByteArray();
    }
    return job->binaryData();
}

QJsonObject keychainReadJson(const QString &key)
{
    const QJsonDocument doc = QJsonDocument::fromJson(keychainReadBytes(key));
    return doc.isNull() ? QJsonObject() : doc.object();
}

bool keychainWriteBytes(const QString &key, const QByteArray &bytes)
{
    std::unique_ptr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(kService));
    job->setAutoDelete(false);
    job->setKey(key);
    job->setBinaryData(bytes);
    if (!runJob(job.get()))
        return false;
    if (job->error() != QKeychain::NoError) {
        qWarning("Storing failed: %s", job->errorString().toLocal8Bit().constData());
        return false;
    }
    return true;
}

bool keychainWriteJson(const QString &key, const QJsonObject &object)
{
    return keychainWriteBytes(key, QJsonDocument(object).toJson(QJsonDocument::Indented));
}

bool keychainDelete(const QString &key)
{
    std::unique_ptr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(kService));
    job->setAutoDelete(false);
    job->setKey(key);
    if (!runJob(job.get()))
        return false;
    // Nothing to delete is what the caller wanted.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound) {
        qWarning("delete failed: %s", job->errorString().toLocal8Bit().constData());
        return false;
    }
    return true;
}

bool saveAccount()
{
    const QJsonObject entry{{QStringLiteral("name"), userName()},
                            {QStringLiteral("uid"), userId()},
                            {QStringLiteral("pass_token"), passToken()},
                            {QStringLiteral("user_icon"), QString::fromLatin1(userIcon().toBase64())}};
    return keychainWriteJson(kAccountKey, entry);
}

bool loadAccount()
{
    const QJsonObject entry = keychainReadJson(kAccountKey);
    // Everything is read first and applied only when the whole entry is good, so a
    // damaged entry never leaves a mix of old and stored values.
    QString name, uid, token, icon;
    if (!jsonStringValue(entry, QStringLiteral("name"), name)
        || !jsonStringValue(entry, QStringLiteral("uid"), uid)
        || !jsonStringValue(entry, QStringLiteral("pass_token"), token)
        || !jsonStringValue(entry, QStringLiteral("user_icon"), icon)) {
        if (!entry.isEmpty())
            qWarning("account entry is incomplete, ignored");
        return false;
    }
    setUserName(name);
    setUserId(uid);
    setPassToken(token);
    // Decoded leniently: a damaged icon shows badly but must not cost the sign-in.
    setUserIcon(QByteArray::fromBase64(icon.toLatin1()));
    return true;
}
