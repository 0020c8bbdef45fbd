#pragma once
// The stand-in's own check of a signed cloud request and its own reply sealing.
// Written independently of the client's signer on purpose: a client fault must
// not be mirrored by the very code that judges it.
#include <QByteArray>
#include <QString>
#include <map>
#include <string>

namespace standin {

// RC4 with the first 1024 keystream bytes thrown away; the stream runs on
// across apply() calls.
class DroppedRc4 {
public:
    explicit DroppedRc4(const QByteArray &key);
    QByteArray apply(QByteArray bytes);

private:
    unsigned char s_[256];
    unsigned i_ = 0, j_ = 0;
};

QByteArray sha1Bytes(const QByteArray &in);
QByteArray sha256Bytes(const QByteArray &in);
// Strict base64: anything outside the alphabet is an error (null result).
QByteArray strictBase64(const QByteArray &text, bool *ok);

// Key of one request and its reply: SHA-256 over ssecurity bytes + nonce bytes.
QByteArray requestKey(const QByteArray &ssecurityB64, const QByteArray &nonceB64);

// Base64 SHA-1 of METHOD&path&k=v&...&signedNonce, keys in ascending order.
QString signatureOf(const std::string &method, const std::string &path,
                    const std::map<std::string, std::string> &params, const QString &signedNonce);

struct Verdict {
    bool ok = false;
    std::string error;          // why the request was refused
    QByteArray key;             // RC4 key for the reply
    QByteArray data;            // decrypted "data"
    QByteArray nonceRaw;        // the 12 nonce bytes
};

// Decodes an application/x-www-form-urlencoded text strictly into name/value
// pairs; a repeated name or a broken escape fails.
bool parseForm(const std::string &text, std::map<std::string, std::string> *out, std::string *error);

// Checks the four signed parameters of one request.
Verdict verifySigned(const std::string &method, const std::string &path,
                     const std::map<std::string, std::string> &params,
                     const QByteArray &ssecurityB64, qint64 nowMs);

// A reply body: base64 of the plaintext under a fresh coder of the request key.
QByteArray sealReply(const QByteArray &key, const QByteArray &plaintext);

} // namespace standin
