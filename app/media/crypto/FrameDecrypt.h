#pragma once
// The two encrypted layouts of TUTK media frames:
//  whole:   8-byte nonce, then ChaCha20 of the entire plain frame;
//  partial: 8-byte nonce, NAL count N, N (offset, length) pairs, then the payload in
//           which 16 bytes at 32 + 160k of every listed unit are encrypted.

#include <cstdint>

struct KVOVideoFrame;

// Whole layout: a new heap buffer (delete[]) of length - 8 plain bytes; the frame is
// left as it is. Frames under 24 bytes, a null frame or key are refused.
bool decryptFrameFull(const uint8_t *frame, uint32_t length, uint8_t **plain, uint32_t *plainLength,
                      const uint8_t *key);

// Partial layout, in place: on success the frame holds the decrypted payload alone. A
// frame whose table reaches outside the payload is refused and left unchanged.
bool decryptFramePartial(KVOVideoFrame *frame, const uint8_t *key);
