#include "core/AccountStore.h"

#include "core/BlockingRequest.h"

#include <QJsonDocument>
#include <QLoggingCategory>

#include <mutex>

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

// Pool threads read the values while the sign-in may set them: every access takes the
// lock, and readers get copies, never references into the record.
std::mutex &valuesMutex()
{
    static std::mutex m;
    return m;
}

AccountValues &values()
{
    static AccountValues v;
    return v;
}

template <typename T>
T readValue(T AccountValues::*member)
{
    std::lock_guard<std::mutex> lock(valuesMutex());
    return values().*member;
}

template <typename T>
void writeValue(T AccountValues::*member, const T &value)
{
    std::lock_guard<std::mutex> lock(valuesMutex());
    values().*member = value;
}

// Starts the job and waits for it in a local event loop. False when the loop gave up
// before the job finished (the thread is quitting): the job's result is not known then.
bool runJob(QKeychain::Job *job)
{
    BlockingWait wait(job, &QKeychain::Job::finished);
    job->start();
    if (wait.wait(0) == BlockingWait::Finished)
        return true;
    qWarning("keychain job for %s did not finish: the thread is quitting", qUtf8Printable(job->key()));
    return false;
}

} // namespace

QString userId() { return readValue(&AccountValues::userId); }
QString passToken() { return readValue(&AccountValues::passToken); }
QString serviceToken() { return readValue(&AccountValues::serviceToken); }
QString ssecurity() { return readValue(&AccountValues::ssecurity); }
QString userName() { return readValue(&AccountValues::userName); }
QByteArray userIcon() { return readValue(&AccountValues::userIcon); }

void setUserId(const QString &value) { writeValue(&AccountValues::userId, value); }
void setPassToken(const QString &value) { writeValue(&AccountValues::passToken, value); }
void setServiceToken(const QString &value) { writeValue(&AccountValues::serviceToken, value); }
void setSsecurity(const QString &value) { writeValue(&AccountValues::ssecurity, value); }
void setUserName(const QString &value) { writeValue(&AccountValues::userName, value); }
void setUserIcon(const QByteArray &value) { writeValue(&AccountValues::userIcon, value); }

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
