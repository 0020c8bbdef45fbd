/*
 * Verifies signed requests and encrypts replies, using an RC4 stream whose first 1024 bytes are
 * thrown away. parseForm() turns the form text into unique parameters; verifySigned() then checks
 * the nonce, derives a key from it and the session secret, checks the outer signature over the
 * encrypted values, decrypts them, and checks an inner signature over the plain data. sealReply()
 * encrypts the answer with that same key. The cipher object keeps its position between calls, so
 * the order in which values are passed to it matters.
 */
#include "verify.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <utility>

namespace standin {

DroppedRc4::DroppedRc4(const QByteArray &key)
{
    for (int n = 0; n < 256; ++n)
        s_[n] = static_cast<unsigned char>(n);
    // An empty key leaves the table in its initial order; without this test the modulo below would
    // divide by zero.
    if (!key.isEmpty()) {
        unsigned j = 0;
        for (int n = 0; n < 256; ++n) {
            j = (j + s_[n] + static_cast<unsigned char>(key[n % key.size()])) & 0xff;
            std::swap(s_[n], s_[j]);
        }
    }
    // Runs the cipher over 1024 dummy bytes and drops the result, so the first real byte meets
    // keystream byte 1024, counted from 0.
    apply(QByteArray(1024, '\0'));
}

// Encrypts and decrypts alike, as both are an XOR with the keystream. Each call continues where
// the last one ended, so both sides must split their data in the same order.
QByteArray DroppedRc4::apply(QByteArray bytes)
{
    for (int n = 0; n < bytes.size(); ++n) {
        i_ = (i_ + 1) & 0xff;
        j_ = (j_ + s_[i_]) & 0xff;
        std::swap(s_[i_], s_[j_]);
        bytes[n] = static_cast<char>(bytes[n] ^ s_[(s_[i_] + s_[j_]) & 0xff]);
    }
    return bytes;
}

static QByteArray digest(const EVP_MD *md, const QByteArray &in)
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(in.constData(), static_cast<size_t>(in.size()), out, &len, md, nullptr);
    return QByteArray(reinterpret_cast<const char *>(out), static_cast<int>(len));
}

QByteArray sha1Bytes(const QByteArray &in) { return digest(EVP_sha1(), in); }
QByteArray sha256Bytes(const QByteArray &in) { return digest(EVP_sha256(), in); }

// Stops at the first invalid character, where plain fromBase64() would skip it. The caller has to
// look at ok before using the result.
QByteArray strictBase64(const QByteArray &text, bool *ok)
{
    auto r = QByteArray::fromBase64Encoding(text, QByteArray::AbortOnBase64DecodingErrors);
    *ok = r.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    return r.decoded;
}

// Hashes the decoded bytes of both values, secret first, into a 32-byte key. Decoding is lenient
// here; verifySigned() has checked the nonce strictly before it calls this.
QByteArray requestKey(const QByteArray &ssecurityB64, const QByteArray &nonceB64)
{
    return sha256Bytes(QByteArray::fromBase64(ssecurityB64) + QByteArray::fromBase64(nonceB64));
}

// Joins the parts with "&", giving for example "POST&/probe/echo&data=..&rc4_hash__=..&key". The
// map supplies the parameters sorted by name, so the order in which the client sent them has no
// influence.
QString signatureOf(const std::string &method, const std::string &path,
                    const std::map<std::string, std::string> &params, const QString &signedNonce)
{
    std::string joined = method + "&" + path;
    for (const auto &kv : params)
        joined += "&" + kv.first + "=" + kv.second;
    joined += "&" + signedNonce.toStdString();
    return QString::fromLatin1(sha1Bytes(QByteArray::fromStdString(joined)).toBase64());
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Form decoding as any server does it: "%XX" escapes, and "+" for a space. A client
// that leaves the "+" of base64 unescaped therefore fails its signature here too.
static bool percentDecode(const std::string &in, std::string *out)
{
    out->clear();
    for (size_t n = 0; n < in.size(); ++n) {
        if (in[n] == '+') {
            out->push_back(' ');
        } else if (in[n] == '%') {
            // Both digits must be present: "%41" at the very end passes, "%4" fails.
            if (n + 2 >= in.size())
                return false;
            int hi = hexValue(in[n + 1]), lo = hexValue(in[n + 2]);
            if (hi < 0 || lo < 0)
                return false;
            out->push_back(static_cast<char>(hi * 16 + lo));
            n += 2;
        } else {
            out->push_back(in[n]);
        }
    }
    return true;
}

bool parseForm(const std::string &text, std::map<std::string, std::string> *out, std::string *error)
{
    out->clear();
    size_t pos = 0;
    // The position ends one past the text, which stops the loop; an empty text makes one turn with
    // an empty item. Empty items are skipped, so "a=1&&b=2" gives two parameters.
    while (pos <= text.size()) {
        size_t amp = text.find('&', pos);
        if (amp == std::string::npos)
            amp = text.size();
        std::string item = text.substr(pos, amp - pos);
        pos = amp + 1;
        if (item.empty())
            continue;
        size_t eq = item.find('=');
        std::string key, value;
        if (!percentDecode(item.substr(0, eq), &key)
            || (eq != std::string::npos && !percentDecode(item.substr(eq + 1), &value))) {
            *error = "broken percent escape in form";
            return false;
        }
        // Compared after decoding, so "a=1&%61=2" counts as a repeat.
        if (out->count(key)) {
            *error = "parameter repeated: " + key;
            return false;
        }
        (*out)[key] = value;
    }
    return true;
}

// Callers must test ok before they use the rest: key and data are already filled in when a late
// check fails.
Verdict verifySigned(const std::string &method, const std::string &path,
                     const std::map<std::string, std::string> &params,
                     const QByteArray &ssecurityB64, qint64 nowMs)
{
    Verdict v;
    for (const char *name : {"data", "rc4_hash__", "signature", "_nonce"}) {
        if (!params.count(name)) {
            v.error = std::string("missing parameter ") + name;
            return v;
        }
    }
    // The signature covers only the two encrypted values, so an added parameter would otherwise
    // pass unnoticed.
    if (params.size() != 4) {
        v.error = "unexpected extra parameters";
        return v;
    }
    const std::string &nonceText = params.at("_nonce");
    bool ok = false;
    v.nonceRaw = strictBase64(QByteArray::fromStdString(nonceText), &ok);
    // Twelve bytes make exactly 16 base64 characters without padding, so both lengths are fixed.
    if (!ok || nonceText.size() != 16 || v.nonceRaw.size() != 12) {
        v.error = "nonce is not 12 bytes of base64";
        return v;
    }
    for (int n = 0; n < 8; ++n) {
        if (static_cast<unsigned char>(v.nonceRaw[n]) > 127) {
            v.error = "nonce random byte above 127";
            return v;
        }
    }
    // The last four nonce bytes are the client's clock in minutes since the epoch, high byte
    // first: 00 00 01 02 reads as 258. A difference of 10 minutes either way still passes.
    const auto *m = reinterpret_cast<const unsigned char *>(v.nonceRaw.constData() + 8);
    const qint64 minute = (qint64(m[0]) << 24) | (m[1] << 16) | (m[2] << 8) | m[3];
    if (std::llabs(minute - nowMs / 60000) > 10) {
        v.error = "nonce minute too far from now";
        return v;
    }

    v.key = requestKey(ssecurityB64, QByteArray::fromStdString(nonceText));
    const QString signedNonce = QString::fromLatin1(v.key.toBase64());

    // Signed over the base64 text as received, so a changed request is refused before anything is
    // decrypted.
    std::map<std::string, std::string> sealed{{"data", params.at("data")},
                                              {"rc4_hash__", params.at("rc4_hash__")}};
    if (signatureOf(method, path, sealed, signedNonce).toStdString() != params.at("signature")) {
        v.error = "signature mismatch";
        return v;
    }
    bool okData = false, okHash = false;
    QByteArray encData = strictBase64(QByteArray::fromStdString(params.at("data")), &okData);
    QByteArray encHash = strictBase64(QByteArray::fromStdString(params.at("rc4_hash__")), &okHash);
    if (!okData || !okHash) {
        v.error = "encrypted parameter is not base64";
        return v;
    }
    // One cipher serves both values: after 5 bytes of data, the hash is decrypted from the sixth
    // keystream byte on. Swapping the two calls would garble both.
    DroppedRc4 rc4(v.key);
    v.data = rc4.apply(encData);
    const QByteArray hash = rc4.apply(encHash);
    std::map<std::string, std::string> plain{{"data", v.data.toStdString()}};
    // The decrypted hash is itself base64 text, so it is compared with the signature's characters,
    // not with its raw digest.
    if (signatureOf(method, path, plain, signedNonce).toLatin1() != hash) {
        v.error = "rc4_hash__ mismatch";
        return v;
    }
    v.ok = true;
    return v;
}

QByteArray sealReply(const QByteArray &key, const QByteArray &plaintext)
{
    // A new cipher, so the reply starts from the beginning of the keystream however long the
    // request was.
    DroppedRc4 rc4(key);
    return rc4.apply(plaintext).toBase64();
}

} // namespace standin
