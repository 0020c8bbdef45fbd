/*
 * Wraps libsodium's ChaCha20 XOR, so one call both encrypts and decrypts; the keystream starts
 * from its beginning each time.
 */
#include "media/crypto/LinkCrypto.h"

#include <QtGlobal>

#include <sodium.h>

bool chacha20Xor(uint8_t *out, const uint8_t *in, size_t length, const uint8_t nonce[8],
                 const uint8_t key[32])
{
    const int rc = crypto_stream_chacha20_xor(out, in, static_cast<unsigned long long>(length),
                                              nonce, key);
    if (rc != 0) {
        qWarning("crypto_stream_chacha20_xor: %d", rc);
        return false;
    }
    return true;
}
