#pragma once
// ChaCha20 (64-bit nonce variant) shared by frame, audio and timeline decryption.

#include <cstddef>
#include <cstdint>

// out = in XOR keystream(nonce, key); false (with a log line) on failure.
bool chacha20Xor(uint8_t *out, const uint8_t *in, size_t length, const uint8_t nonce[8],
                 const uint8_t key[32]);
