// Event media operations of the cloud transport: thumbnails, clip playlists, clip
// segments and the sub-brand's images and videos.
#include "cloud/CoreApi.h"

#include "core/AccountStore.h"
#include "cloud/MediaCipher.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QSaveFile>

namespace {

// Given to each fetch of a key or a segment on its own, not to a clip as a whole. A segment that
// needs its second attempt can therefore hold the caller for about two such waits.
constexpr int kMediaFetchMs = 10000;
constexpr int kAesBytes = 16;

// Written under a temporary name and renamed when complete, so a half-written
// segment never passes for a cached one.
bool writeAtomically(const QString &path, const QByteArray &bytes)
{
    // The checks run in this order and stop at the first failure: open, then a write that must
    // take all the bytes, then commit(), which does the rename. If one fails, the QSaveFile goes
    // out of scope uncommitted and whatever stood at path before stays as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        qWarning("cannot write %s: %s", qUtf8Printable(path), qUtf8Printable(file.errorString()));
        return false;
    }
    return true;
}

// The playlist's IV text as 16 bytes; false for anything else.
bool ivBytes(const QString &ivHex, QByteArray &iv)
{
    if (!MediaCipher::decodeHex(ivHex, iv) || iv.size() < kAesBytes) {
        qWarning("clip IV \"%s\" is not 32 hexadecimal digits", qUtf8Printable(ivHex.left(64)));
        return false;
    }
    return true;
}

// Playlists come from the cloud: their addresses may only lead to web servers, never
// to local files or resources the network manager could also open.
bool isWebAddress(const QString &url)
{
    return url.startsWith(QLatin1String("http://")) || url.startsWith(QLatin1String("https://"));
}

} // namespace

// Waits for the signed request, decrypts the body and reports the outcome both by signal and by
// return value.
int CoreApi::getResultImg(const QString &imgStoreId, const QString &host, const QString &path,
                          const QJsonObject &object, int timeoutMs)
{
    QNetworkReply *reply = startSigned(host, path, object, true);
    // Stands if startSigned gives no reply, so that case skips the block below and still reaches
    // the signal.
    int code = NetworkError;
    QByteArray image;
    if (reply) {
        QByteArray body;
        code = waitSync(reply, timeoutMs, body);
        // The image is encrypted under the session key, not the request's nonce.
        releasePending(reply);
        if (code == Success) {
            // ssecurity() is Base64 text; the cipher needs the raw bytes behind it.
            const QByteArray key = QByteArray::fromBase64(ssecurity().toLatin1());
            bool ok = false;
            image = CloudCrypto::decryptMedia(body, key, QByteArray(kAesBytes, '\0'), &ok);
            if (!ok) {
                qWarning("%s: image %s does not decrypt", qUtf8Printable(path), qUtf8Printable(imgStoreId));
                code = InvalidReply;
            }
        }
        reply->deleteLater();
    }
    // Emitted once on every path, with empty bytes unless the code is Success. DravoApi frees this
    // transport in the slot behind this signal, so a return that skipped it would leave the object
    // alive.
    emit sendRequestImgFinished(code, imgStoreId, code == Success ? image : QByteArray());
    return code;
}

int CoreApi::getResultM3u8(const QString &fileId, const QString &host, const QString &path,
                           const QJsonObject &object, const QString &date, int timeoutMs)
{
    QNetworkReply *reply = startSigned(host, path, object, true);
    int code = NetworkError;
    QByteArray text;
    if (reply) {
        code = waitSync(reply, timeoutMs, text);
        releasePending(reply); // the playlist comes as it is
        reply->deleteLater();
    }
    // The text goes out whatever the code is, so receivers must look at the code before they read
    // it.
    emit sendRequestM3u8Finished(code, fileId, date, text);
    return code;
}

// Fetches the key once, then handles the segments strictly in order, with one signal for each. The
// first failing segment ends the run: if the second of three fails, the signals carry index 1 of 3
// with Success and 2 of 3 with the error, and the third segment is not tried. A valid playlist
// without segments returns Success with no signal.
int CoreApi::getResultM3u8PlayList(const QString &fileIdArg, const QString &dateArg,
                                   const M3u8Playlist &playlistArg, const QString &folderArg)
{
    // Copies: every fetch below waits in a nested loop, in which the caller may replace
    // what its references point at.
    const QString fileId = fileIdArg;
    const QString date = dateArg;
    const M3u8Playlist playlist = playlistArg;
    const QString folder = folderArg;
    const int count = playlist.segments.size();
    // A cancelled run emits nothing more; only the return value tells the caller, and it is the
    // same NetworkError as for a lost connection.
    auto cancelled = [&](int done) {
        qInfo("clip %s: download cancelled after %d of %d segments", qUtf8Printable(fileId), done, count);
        return NetworkError;
    };
    // For failures before the first segment: index 0 and an empty path set them apart from segment
    // signals, which start at index 1.
    auto fail = [&](int code) {
        emit sendRequestM3u8PlayListFinished(code, fileId, date, QString(), 0, count);
        return code;
    };
    if (!playlist.valid)
        return fail(-2);
    // The id becomes part of each segment's file name, so it has to pass before segmentFilePath is
    // called with it.
    if (!isSafeFileId(fileId)) {
        qWarning("clip file id \"%s\" is not usable in a file name", qUtf8Printable(fileId.left(64)));
        return fail(InvalidReply);
    }
    QByteArray iv;
    if (!ivBytes(playlist.iv, iv))
        return fail(InvalidReply);
    if (!isWebAddress(playlist.keyUri)) {
        qWarning("clip key address \"%s\" is not a web address",
                 qUtf8Printable(addressForLog(playlist.keyUri).left(128)));
        return fail(InvalidReply);
    }
    QByteArray key;
    int code = getUrlData(playlist.keyUri, key, kMediaFetchMs);
    // Tested before the code, because a fetch ended by a cancel would otherwise be announced as a
    // failed key.
    if (cancelled_)
        return cancelled(0);
    if (code != Success) {
        qWarning("clip %s: the key did not arrive (code %d)", qUtf8Printable(fileId), code);
        return fail(code);
    }
    if (key.size() < kAesBytes) {
        qWarning("clip key of %d bytes is too short", int(key.size()));
        return fail(InvalidReply);
    }

    for (int i = 0; i < count; ++i) {
        // A receiver of the previous segment's signal may have cancelled, so the flag is read
        // again before new work starts.
        if (cancelled_)
            return cancelled(i);
        const QString path = segmentFilePath(folder, fileId, i + 1);
        code = Success;
        // A file already present counts as done and is still reported, which lets a repeated
        // download resume. With segments 1 to 3 of 5 on disk, three signals go out without a
        // segment fetch and the first one requested is 4.
        if (!QFileInfo::exists(path)) {
            QByteArray body;
            // Only the fetch is repeated, at most once. A segment that does not decrypt or cannot
            // be written fails straight away.
            for (int attempt = 0; attempt < 2 && !cancelled_; ++attempt) {
                code = getUrlData(playlist.segments.at(i).url, body, kMediaFetchMs);
                if (code == Success)
                    break;
            }
            if (cancelled_)
                return cancelled(i);
            if (code == Success) {
                bool ok = false;
                // Every segment is decrypted from the playlist's single IV, independently of its
                // neighbours, so skipping cached ones does no harm to the next.
                const QByteArray plain = CloudCrypto::decryptMedia(body, key, iv, &ok);
                if (!ok)
                    code = InvalidReply;
                else if (!writeAtomically(path, plain))
                    code = NetworkError;
            }
        }
        // Comes before the return so that the failing segment is announced too. Its path is then
        // only where the file would have been.
        emit sendRequestM3u8PlayListFinished(code, fileId, date, path, i + 1, count);
        if (code != Success)
            return code;
    }
    return Success;
}

// The single-segment counterpart of the playlist download: the caller names the target file, there
// is no second attempt, and exactly one signal follows on every path.
int CoreApi::getResultM3u8Play(const QString &fileId, const QString &keyUri, const QString &ivHex,
                               const QString &segmentUrl, const QString &extInf, const QString &path,
                               int index, int count, double playSeek)
{
    int code = Success;
    QByteArray iv, key;
    // ivBytes also fills iv, which the decryption below depends on; the tests before any fetch
    // keep bad input off the network.
    if (path.isEmpty() || !ivBytes(ivHex, iv) || !isWebAddress(keyUri) || !isWebAddress(segmentUrl)) {
        code = InvalidReply;
    } else {
        code = getUrlData(keyUri, key, kMediaFetchMs);
        if (code == Success && key.size() < kAesBytes) {
            qWarning("clip key of %d bytes is too short", int(key.size()));
            code = InvalidReply;
        }
    }
    if (code == Success && !QFileInfo::exists(path)) {
        QByteArray body;
        code = getUrlData(segmentUrl, body, kMediaFetchMs);
        if (code == Success) {
            bool ok = false;
            const QByteArray plain = CloudCrypto::decryptMedia(body, key, iv, &ok);
            if (!ok)
                code = InvalidReply;
            else if (!writeAtomically(path, plain))
                code = NetworkError;
        }
    }
    // extInf, index, count and playSeek play no part in the work; they travel through so that the
    // receiver can place the segment.
    emit sendRequestM3u8PlayFinished(code, fileId, extInf, path, index, count, playSeek);
    return code;
}

int CoreApi::getPellumUrl(const QJsonObject &reply, const QString &, int timeoutMs, QByteArray &out)
{
    // A missing or wrongly typed result or url turns into an empty string here, so one test covers
    // all those cases.
    const QString url = reply.value("result").toObject().value("url").toString();
    if (url.isEmpty()) {
        qWarning("send request failed: the reply names no file address");
        return NetworkError;
    }
    if (!isWebAddress(url)) {
        qWarning("file address \"%s\" is not a web address", qUtf8Printable(addressForLog(url).left(128)));
        return InvalidReply;
    }
    return getUrlData(url, out, timeoutMs);
}

// Takes two round trips: a signed request for the file's address, then the fetch of the encrypted
// file itself. timeoutMs applies to each, so 15000 allows about 30 seconds in total. out keeps the
// first reply even when a later step fails, and video changes only what is logged.
int CoreApi::fetchSubBrandMedia(const QString &key, const QString &host, const QString &path,
                                const QJsonObject &object, QJsonObject &out, int timeoutMs, bool video,
                                QByteArray &media)
{
    QNetworkReply *reply = startSigned(host, path, object, false);
    if (!reply)
        return NetworkError;
    QByteArray body;
    int code = waitSync(reply, timeoutMs, body, video ? "send video request failed:" : "send request failed:");
    if (code == Success)
        code = parseReply(body, out);
    reply->deleteLater();
    if (code != Success)
        return code;
    if (!out.contains("result"))
        return InvalidReply;
    QByteArray encrypted;
    code = getPellumUrl(out, key, timeoutMs, encrypted);
    if (video)
        qInfo("ret_code %d", code);
    if (code != Success)
        return code;
    // The key is the MD5 text of the event key; the cipher reads the bytes it needs.
    const QByteArray keyText = QCryptographicHash::hash(key.toLatin1(), QCryptographicHash::Md5).toHex();
    bool ok = false;
    media = CloudCrypto::decryptMediaPellum(encrypted, keyText, QByteArray(8, '\0'), &ok);
    if (!ok) {
        qWarning("%s: sub-brand media does not decrypt", qUtf8Printable(path));
        // Drops anything the failed decryption left behind, so callers get bytes only together
        // with Success.
        media.clear();
        return InvalidReply;
    }
    return Success;
}

int CoreApi::getResultImgPellum(const QString &fileId, const QString &key, const QString &host,
                                const QString &path, const QJsonObject &object, QJsonObject &out,
                                int timeoutMs)
{
    QByteArray media;
    const int code = fetchSubBrandMedia(key, host, path, object, out, timeoutMs, false, media);
    // Sent for failures as well, since each early return of fetchSubBrandMedia ends up in code.
    emit sendRequestImgPellumFinished(code, fileId, media);
    return code;
}

int CoreApi::getResultVideoPellum(const QString &fileId, const QString &key, const QString &host,
                                  const QString &path, const QJsonObject &object, QJsonObject &out,
                                  int timeoutMs)
{
    QByteArray media;
    const int code = fetchSubBrandMedia(key, host, path, object, out, timeoutMs, true, media);
    emit sendRequestVideoPellumFinished(code, fileId, media);
    return code;
}
