/*
 * Turns a counted action or an error value into a JSON event, encrypts it and hands it to the
 * statistics collector as a signed GET. Both report methods go through report(), which stamps the
 * time, then encryptAndUpload(), then upload(), which returns once the request has started;
 * onPostFinished() later logs the outcome and releases the reply. The application version and the
 * time limit are process-wide values read at each upload, so they have to be set before the first
 * report that should carry them. The network address is computed once and feeds both the device_id
 * parameter and the encryption key.
 */
#include "core/VuStat.h"

#include <QAtomicInt>
#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>
#include <QtDebug>

#include <openssl/evp.h>

#include <memory>

#include "core/BlockingRequest.h"
#include "core/Deployment.h"
#include "core/HttpUtility.h"

namespace {

const char kSalt[] = "tq7_hollow_meridian_saltpeter_09!";

QString &appVersion()
{
    static QString version;
    return version;
}

QAtomicInt &uploadTimeoutMs()
{
    static QAtomicInt ms(VuStat::kUploadTimeoutMs);
    return ms;
}

void report(const QString &key, const QString &type, int value)
{
    // The 16 Latin-1 digits of deviceId() serve directly as the 16 key bytes evpEncrypt() demands;
    // they are not decoded from hexadecimal.
    const QByteArray document = VuStat::eventDocument(key, type, value, QDateTime::currentMSecsSinceEpoch());
    VuStat::encryptAndUpload(document, VuStat::deviceId().toLatin1());
}

} // namespace

QByteArray evpEncrypt(const QByteArray &data, const QByteArray &key)
{
    // OpenSSL gets only a pointer to the key and reads 16 bytes from it, so a shorter array would
    // be read past its end.
    if (key.size() != 16) {
        qWarning("ERROR in EVP_EncryptInit: the key has %d bytes, not 16", int(key.size()));
        return QByteArray();
    }
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                         EVP_CIPHER_CTX_free);
    // Padding adds 1 to 16 bytes, so 20 bytes of data need 32 and 32 bytes need 48.
    QByteArray out((data.size() / 16 + 1) * 16, '\0');
    auto *o = reinterpret_cast<unsigned char *>(out.data());
    const unsigned char zeroIv = 0; // ECB takes no vector
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_ecb(), nullptr,
                                   reinterpret_cast<const unsigned char *>(key.constData()), &zeroIv) != 1) {
        qWarning("ERROR in EVP_EncryptInit");
        return QByteArray();
    }
    int n1 = 0;
    int n2 = 0;
    if (EVP_EncryptUpdate(ctx.get(), o, &n1, reinterpret_cast<const unsigned char *>(data.constData()),
                          data.size()) != 1) {
        qWarning("ERROR in EVP_EncryptUpdate");
        return QByteArray();
    }
    // Writes the padded last block behind the n1 bytes already produced: for 20 bytes of data, n1
    // is 16 and n2 is 16.
    if (EVP_EncryptFinal_ex(ctx.get(), o + n1, &n2) != 1) {
        qWarning("ERROR in EVP_EncryptFinal");
        return QByteArray();
    }
    if (n1 + n2 != out.size())
        out.resize(n1 + n2);
    return out;
}

QString VuStat::appId()
{
    return QStringLiteral("7305518842097163358");
}

QString VuStat::appKey()
{
    return QStringLiteral("4418027736195");
}

void VuStat::setUploadTimeoutMs(int milliseconds)
{
    uploadTimeoutMs().storeRelaxed(milliseconds > 0 ? milliseconds : kUploadTimeoutMs);
}

void VuStat::setAppVersion(const QString &version)
{
    appVersion() = version;
}

QString VuStat::macAddress()
{
    static const QString address = [] {
        QString text;
        for (const QNetworkInterface &itf : QNetworkInterface::allInterfaces()) {
            const auto flags = itf.flags();
            if ((flags & QNetworkInterface::IsUp) && (flags & QNetworkInterface::IsRunning)
                && !(flags & QNetworkInterface::IsLoopBack)) {
                // Encodes the characters of the address text, colons included, so "0A:" becomes
                // "30413a". The search ends at this interface even if its address is empty, which
                // then gives "mac_not_found".
                text = QString::fromLatin1(itf.hardwareAddress().toLatin1().toHex());
                break;
            }
        }
        return text.isEmpty() ? QStringLiteral("mac_not_found") : text;
    }();
    return address;
}

QString VuStat::deviceId()
{
    static const QString id = [] {
        const QByteArray seed = QStringLiteral("seed:%1-%2-%3").arg(appId(), appKey(), macAddress()).toLatin1();
        // Keeps the first 16 of the 32 MD5 digits. The upper case matters because the characters
        // themselves are the key: "a" and "A" are different bytes.
        return QString::fromLatin1(QCryptographicHash::hash(seed, QCryptographicHash::Md5).toHex().left(16)).toUpper();
    }();
    return id;
}

void VuStat::sign(QMap<QString, QString> &params)
{
    // Joins names and values without separators, then appends the salt: a=1 and b=2 give "a1b2"
    // plus the salt. The map must not hold "sign" yet, or the old signature would be signed too.
    QByteArray input;
    for (auto it = params.constBegin(); it != params.constEnd(); ++it) // QMap: ascending keys
        input += it.key().toLatin1() + it.value().toLatin1();
    input += kSalt;
    params.insert(QStringLiteral("sign"),
                  QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex()));
}

QByteArray VuStat::eventDocument(const QString &key, const QString &type, int value, qint64 nowMs)
{
    const QJsonObject values{{"key", key}, {"type", type}, {"value", value}};
    const QJsonObject content{{"category", "default_category"}, {"values", QJsonArray{values}}};
    // Milliseconds since 1970 fit a double exactly. The start lies 1 ms before the end, so the
    // event has a nonzero duration.
    const QJsonObject event{{"content", QJsonArray{content}},
                            {"endTS", double(nowMs)},
                            {"startTS", double(nowMs - 1)}};
    return QJsonDocument(QJsonArray{event}).toJson(QJsonDocument::Indented);
}

bool VuStat::encryptAndUpload(const QByteArray &document, const QByteArray &key)
{
    const QByteArray cipher = evpEncrypt(document, key);
    // Padding turns even an empty document into 16 bytes, so an empty result can only mean
    // failure.
    if (cipher.isEmpty()) {
        // Nothing that the collector could read: better no event than a zero-filled one.
        qWarning("vustat: encryption failed, the event is not sent");
        return false;
    }
    upload(QString::fromLatin1(cipher.toHex()));
    // True means the request was started; a network failure shows up only in onPostFinished().
    return true;
}

void VuStat::reportAction(const QString &name)
{
    report(name, QStringLiteral("event"), 1);
}

void VuStat::reportError(const QString &name, int value)
{
    report(name + QStringLiteral("_error"), QStringLiteral("property"), value);
}

void VuStat::upload(const QString &statValue)
{
    QMap<QString, QString> params{{"app_id", appId()},
                                  {"app_key", appKey()},
                                  {"channel", "default_channel"},
                                  {"device_id", macAddress()},
                                  {"sdk_version", "2.0.0"},
                                  {"stat_value", statValue},
                                  {"version", appVersion()},
                                  {"vustatv", "3"}};
    sign(params);
    QUrlQuery query;
    // Encoding comes after signing, so the signature covers the plain values, while a "&" or "="
    // inside a value cannot split the query.
    for (auto it = params.constBegin(); it != params.constEnd(); ++it)
        query.addQueryItem(it.key(), QString::fromLatin1(QUrl::toPercentEncoding(it.value())));

    installDeploymentCaCertificates();
    // Created by the first upload and kept for the life of the process. It belongs to the thread
    // that created it, so later uploads must come from that same thread.
    static QNetworkAccessManager *manager = new QNetworkAccessManager;
    QUrl url(statisticsBaseUrl() + QStringLiteral("/vustats/v2"));
    url.setQuery(query);
    QNetworkRequest request(url);
    setUserAgent(request);
    QNetworkReply *reply = manager->get(request);
    // A silent collector must not pile up pending replies, nor a hostile one fill memory.
    guardReply(reply, uploadTimeoutMs().loadRelaxed(), kMaxReplyBytes);
    // The receiver is a child of the reply, so deleting the reply deletes it too.
    auto *receiver = new VuStat(reply);
    connect(reply, &QNetworkReply::finished, receiver, &VuStat::onPostFinished);
}

void VuStat::onPostFinished()
{
    // sender() is null when the slot is called directly rather than by a signal.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    if (replyBodyTooLarge(reply)) {
        qWarning("vustat err: the collector's reply is larger than %lld bytes, dropped", kMaxReplyBytes);
    } else if (reply->error() != QNetworkReply::NoError) {
        qWarning() << "vustat err:" << reply->errorString();
        if (reply->isOpen()) // an aborted reply is closed and has no body
            qWarning() << "vustat err:" << reply->readAll();
    } else {
        reply->readAll();
    }
    // Deletion waits for the event loop because the reply is still emitting its signal and this
    // object, its child, is still running.
    reply->deleteLater();
}
