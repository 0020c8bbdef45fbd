/*
 * Decrypts whole CBC buffers through OpenSSL and turns hexadecimal text into bytes. The two public
 * decrypt functions differ only in the cipher they pass to decryptWith, which takes the key, IV
 * and block sizes from that cipher. On failure the result is empty and `ok`, when given, is false;
 * `ok` turns true only after the padding has been checked.
 */
#include "cloud/MediaCipher.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <memory>

namespace {

// Lets unique_ptr free the context on every return path.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
};

QByteArray decryptWith(const EVP_CIPHER *cipher, const char *name, const QByteArray &data,
                       const QByteArray &key, const QByteArray &iv, bool *ok)
{
    if (ok)
        *ok = false;
    const int keyLen = EVP_CIPHER_get_key_length(cipher);
    const int ivLen = EVP_CIPHER_get_iv_length(cipher);
    const int block = EVP_CIPHER_get_block_size(cipher);
    // OpenSSL takes raw pointers without lengths, so a shorter buffer would be read past its end.
    // Longer ones are accepted and their extra bytes ignored.
    if (key.size() < keyLen || iv.size() < ivLen) {
        qWarning("%s: key of %d bytes or IV of %d bytes is too short", name, int(key.size()),
                 int(iv.size()));
        return QByteArray();
    }
    // Padded CBC data has at least one block and no partial one: with 16-byte blocks, 32 bytes
    // pass while 0 or 20 do not.
    if (data.isEmpty() || data.size() % block != 0) {
        qWarning("%s: %d bytes are not whole cipher blocks", name, int(data.size()));
        return QByteArray();
    }
    std::unique_ptr<EVP_CIPHER_CTX, CtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) {
        qWarning("%s: cannot allocate a cipher context", name);
        return QByteArray();
    }
    if (EVP_DecryptInit_ex(ctx.get(), cipher, nullptr,
                           reinterpret_cast<const unsigned char *>(key.constData()),
                           reinterpret_cast<const unsigned char *>(iv.constData()))
        != 1) {
        qWarning("%s: EVP_DecryptInit_ex failed", name);
        // The OpenSSL error queue belongs to the thread; an entry left there could be taken for
        // the failure of a later, unrelated call.
        ERR_clear_error();
        return QByteArray();
    }
    // OpenSSL may write up to one block more than the input length, hence the spare block. The
    // bytes need no initial value because the buffer is cut to the written length.
    QByteArray out(data.size() + block, Qt::Uninitialized);
    int updLen = 0;
    if (EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char *>(out.data()), &updLen,
                          reinterpret_cast<const unsigned char *>(data.constData()), data.size())
        != 1) {
        qWarning("ERROR in EVP_EncryptUpdate");
        ERR_clear_error();
        return QByteArray();
    }
    // The update holds back the last block until its padding is checked here. For 32 AES bytes
    // with 5 of padding, updLen is 16 and finLen 11, so 27 bytes remain.
    int finLen = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char *>(out.data()) + updLen,
                            &finLen)
        != 1) {
        qWarning("%s: EVP_DecryptFinal_ex failed (wrong key or damaged padding)", name);
        ERR_clear_error();
        return QByteArray();
    }
    out.truncate(updLen + finLen);
    if (ok)
        *ok = true;
    return out;
}

} // namespace

namespace MediaCipher {

QByteArray decryptAes128Cbc(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                            bool *ok)
{
    return decryptWith(EVP_aes_128_cbc(), "AES-128-CBC", data, key, iv, ok);
}

QByteArray decryptSubBrand(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                           bool *ok)
{
    return decryptWith(EVP_des_ede3_cbc(), "DES-EDE3-CBC", data, key, iv, ok);
}

bool decodeHex(const QString &text, QByteArray &out)
{
    // Cleared first, so `out` is empty after a failure. Empty text succeeds with no bytes.
    out.clear();
    if (text.size() % 2 != 0)
        return false;
    auto nibble = [](QChar c) -> int {
        const ushort u = c.unicode();
        if (u >= '0' && u <= '9')
            return u - '0';
        if (u >= 'a' && u <= 'f')
            return u - 'a' + 10;
        if (u >= 'A' && u <= 'F')
            return u - 'A' + 10;
        return -1;
    };
    QByteArray bytes;
    bytes.reserve(text.size() / 2);
    for (int i = 0; i < text.size(); i += 2) {
        const int hi = nibble(text.at(i));
        const int lo = nibble(text.at(i + 1));
        if (hi < 0 || lo < 0)
            return false;
        // For "1f", hi is 1 and lo is 15, which gives 31.
        bytes.append(char((hi << 4) | lo));
    }
    out = bytes;
    return true;
}

} // namespace MediaCipher
