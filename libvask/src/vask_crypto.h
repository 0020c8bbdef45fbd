// Payload encryption (ChaCha20 with an 8-byte nonce), the X25519 key pair and shared key,
// and the hex texts keys travel in.
#ifndef VASK_CRYPTO_H
#define VASK_CRYPTO_H

#include <cstddef>
#include <cstdint>

int vask_encrypt(const uint8_t* data, unsigned int data_len, uint8_t* encrypt_buf, unsigned int buf_size,
                 unsigned int* nonce_len, const uint8_t* key);
int vask_decrypt(uint8_t* buf, unsigned int len, unsigned int* nonce_len, const uint8_t* key);
int generate_new_keypair(uint8_t* public_key, uint8_t* private_key);
int generate_share_key(const char* dev_public_hex, const uint8_t* private_key, uint8_t* share_key);
void str2hex(const uint8_t* in, size_t len, char* out);
int hex2bytes(const char* hex, size_t hex_len, uint8_t* out, size_t out_len);
bool vask_is_hex_key(const char* text);

#endif
