/*
 * Wraps one RC4 stream with base64 on the encrypted side. Since encrypt and decrypt advance the
 * same stream, calls must come in the order the other end expects.
 */
#include "cloud/RC4DropCoder.h"

#include "cloud/RC4.h"

RC4DropCoder::RC4DropCoder(const QString &keyBase64, QObject *parent)
    : QObject(parent), dropBuffer_(dropCount_, '\0')
{
    const QByteArray key = QByteArray::fromBase64(keyBase64.toUtf8());
    if (key.isEmpty())
        qWarning("rc4 key is null");
    else if (key.size() != 32)
        qWarning("rc4Key length is invalid");
    rc4_ = new RC4(key, this);
    // Only the advance of the stream matters here. dropCount_ must stay declared before
    // dropBuffer_, whose size it sets.
    rc4_->process(dropBuffer_);
}

QString RC4DropCoder::encrypt(const QString &value)
{
    QByteArray bytes = value.toUtf8();
    if (bytes.isEmpty()) {
        qWarning("no block data");
        return QString();
    }
    rc4_->process(bytes);
    return QString::fromLatin1(bytes.toBase64());
}

QByteArray RC4DropCoder::decrypt(const QByteArray &data)
{
    QByteArray bytes = QByteArray::fromBase64(data);
    if (bytes.isEmpty()) {
        qWarning("no block data");
        return QByteArray();
    }
    rc4_->process(bytes);
    return bytes;
}
