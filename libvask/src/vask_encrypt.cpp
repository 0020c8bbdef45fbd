/*
 * Puts a fresh random nonce in front of each ChaCha20-encrypted message and undoes that in place,
 * with the key agreement and hex conversion that supply the keys. A client's public key arrives as
 * hex text, generate_share_key turns it into bytes and combines it with the local private key, and
 * the resulting shared key is what the two stream calls expect. No state is kept between calls, so
 * the buffers belong to the caller.
 */
#include "vask_crypto.h"
#include "vask_porting.h"
#include "vask_session.h"

#include <cstring>
#include <sodium.h>

int vask_encrypt(const uint8_t* data, unsigned int data_len, uint8_t* encrypt_buf, unsigned int buf_size,
                 unsigned int* nonce_len, const uint8_t* key)
{
    // The sum is taken in 64 bits because a data_len near 0xFFFFFFFF plus the nonce would wrap to
    // a small number in 32 bits and pass the check. Null data is accepted when data_len is 0, and
    // the output is then the nonce alone.
    if (!encrypt_buf || !key || (!data && data_len) || (uint64_t)buf_size < (uint64_t)data_len + VASK_NONCE_LEN) {
        VLOGE("The crypto data length big tha the buf size. buf_size:%x, date size:%x\n", buf_size, data_len);
        return VASK_ERR_FRAME_ENCTYPTO;
    }
    // The nonce must be in place before the cipher runs, since the call below reads it from the
    // start of encrypt_buf.
    randombytes_buf(encrypt_buf, VASK_NONCE_LEN);
    if (nonce_len)
        *nonce_len = VASK_NONCE_LEN;
    if (data_len && crypto_stream_chacha20_xor(encrypt_buf + VASK_NONCE_LEN, data, data_len, encrypt_buf, key) != 0)
        return VASK_ERR_FRAME_ENCTYPTO;
    return VASK_NO_ERROR;
}

// On success the plaintext starts at buf + VASK_NONCE_LEN, not at buf.
int vask_decrypt(uint8_t* buf, unsigned int len, unsigned int* nonce_len, const uint8_t* key)
{
    // A message shorter than its nonce has nothing to decrypt and must not be read past.
    if (!buf || !key || len < VASK_NONCE_LEN)
        return VASK_ERR_FRAME_DECRYPTO;
    uint8_t nonce[VASK_NONCE_LEN];
    memcpy(nonce, buf, VASK_NONCE_LEN);
    if (nonce_len)
        *nonce_len = VASK_NONCE_LEN;
    // Cannot wrap below zero, as shorter messages were refused above; a message of just a nonce
    // succeeds with no plaintext.
    unsigned int n = len - VASK_NONCE_LEN;
    if (n && crypto_stream_chacha20_xor(buf + VASK_NONCE_LEN, buf + VASK_NONCE_LEN, n, nonce, key) != 0)
        return VASK_ERR_FRAME_DECRYPTO;
    return VASK_NO_ERROR;
}

int generate_new_keypair(uint8_t* public_key, uint8_t* private_key)
{
    return crypto_box_keypair(public_key, private_key) == 0 ? 0 : -1;
}

// The caller provides 2 * len + 1 bytes; the byte 0x3f becomes '3', 'f'.
void str2hex(const uint8_t* in, size_t len, char* out)
{
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < len; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 15];
    }
    out[2 * len] = '\0';
}

static int hexval(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The length must match exactly, and hex needs no terminating NUL. "3f" gives 3 << 4 | 15 = 63. On
// a bad digit the bytes before it have already been written to out.
int hex2bytes(const char* hex, size_t hex_len, uint8_t* out, size_t out_len)
{
    if (!hex || hex_len != out_len * 2)
        return -1;
    for (size_t i = 0; i < out_len; ++i) {
        int hi = hexval(hex[2 * i]), lo = hexval(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return -1;
        out[i] = (uint8_t)(hi << 4 | lo);
    }
    return 0;
}

bool vask_is_hex_key(const char* text)
{
    if (!text || strlen(text) != VASK_HEX_KEY_LEN)
        return false;
    for (size_t i = 0; i < VASK_HEX_KEY_LEN; ++i)
        if (hexval(text[i]) < 0)
            return false;
    return true;
}

int generate_share_key(const char* dev_public_hex, const uint8_t* private_key, uint8_t* share_key)
{
    uint8_t dev_public[VASK_KEY_LEN];
    if (!dev_public_hex || hex2bytes(dev_public_hex, strlen(dev_public_hex), dev_public, sizeof dev_public) != 0)
        return -1;
    // A low-order point yields an all-zero key, which libsodium reports as failure.
    if (crypto_box_beforenm(share_key, dev_public, private_key) != 0) {
        // Leaves no partial key behind for a caller to pick up; after a hex error, by contrast,
        // share_key is not touched at all.
        sodium_memzero(share_key, VASK_KEY_LEN);
        return -1;
    }
    return 0;
}
