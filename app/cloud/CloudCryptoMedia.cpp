/*
 * Forwards the two kinds of downloaded event media to their ciphers in MediaCipher, passing the
 * caller's ok pointer through, so callers need only CloudCrypto.
 */
#include "cloud/CloudCrypto.h"

#include "cloud/MediaCipher.h"

QByteArray CloudCrypto::decryptMedia(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                                     bool *ok)
{
    return MediaCipher::decryptAes128Cbc(data, key, iv, ok);
}

QByteArray CloudCrypto::decryptMediaPellum(const QByteArray &data, const QByteArray &key,
                                           const QByteArray &iv, bool *ok)
{
    return MediaCipher::decryptSubBrand(data, key, iv, ok);
}
