#pragma once
// Block-cipher decryption of downloaded event media (thumbnails, clip segments and
// the sub-brand's images and videos). Every failure is reported: a wrong key, a
// short key or IV, a damaged last block or bad padding never passes as media.

#include <QByteArray>
#include <QString>

namespace MediaCipher {

// AES-128-CBC with PKCS#7 padding; key and IV must hold at least 16 bytes (the first 16 are used).
QByteArray decryptAes128Cbc(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                            bool *ok = nullptr);

// The sub-brand's media cipher: triple DES (EDE3) in CBC mode with PKCS#7 padding;
// the first 24 key bytes and the first 8 IV bytes are used.
QByteArray decryptSubBrand(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                           bool *ok = nullptr);

// Exactly the hexadecimal digits of `text` (an even count, nothing else) as bytes.
bool decodeHex(const QString &text, QByteArray &out);

} // namespace MediaCipher
