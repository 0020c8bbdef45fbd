/*
 * Decrypts ChaCha20 media frames, reading the nonce from the first eight bytes of each frame. One
 * path runs a single keystream over the rest into a new buffer for the caller. The other copies
 * the payload, decrypts scattered blocks in the copy and swaps it into the frame only after every
 * block has passed its bounds check.
 */
#include "media/crypto/FrameDecrypt.h"

#include "media/frame/KVOVideoFrame.h"
#include "media/crypto/LinkCrypto.h"

#include <QtGlobal>

#include <cerrno>
#include <cstring>
#include <new>

#include <sodium.h>

namespace {

constexpr int kNonceSize = 8;
constexpr int kBlockSize = 16;
constexpr int kFirstBlock = 32;
constexpr int kBlockStep = 160;

// Widening before the shift keeps a high top byte out of the sign bit of int; FF FF FF FF comes
// back as -1.
int32_t readLe32(const uint8_t *p)
{
    return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

} // namespace

bool decryptFrameFull(const uint8_t *frame, uint32_t length, uint8_t **plain, uint32_t *plainLength,
                      const uint8_t *key)
{
    if (!frame || !key || !plain || !plainLength || length < 24) {
        qCritical("invalid param!");
        return false;
    }
    const uint32_t size = length - kNonceSize;
    uint8_t *out = new (std::nothrow) uint8_t[size];
    if (!out) {
        qCritical("malloc error.%s", std::strerror(errno));
        return false;
    }
    if (crypto_stream_chacha20_xor(out, frame + kNonceSize, size, frame, key) != 0) {
        qWarning("crypto_stream_chacha20_xor failed");
        delete[] out;
        return false;
    }
    *plain = out;
    *plainLength = size;
    return true;
}

bool decryptFramePartial(KVOVideoFrame *frame, const uint8_t *key)
{
    if (!frame || !frame->data || frame->length <= 0 || !key)
        return false;
    const int32_t length = frame->length;
    const uint8_t *src = frame->data;
    if (length < kNonceSize + 1) {
        qWarning("invalid nal_num:%d, frame_len:%d", 0, length);
        return false;
    }
    const uint8_t *nonce = src;
    const int nalCount = src[kNonceSize];
    if (int64_t(8) * nalCount > int64_t(length) - 9) {
        qWarning("invalid nal_num:%d, frame_len:%d", nalCount, length);
        return false;
    }
    // With two units the payload starts at 25, so a 100-byte frame leaves 75 bytes.
    const int32_t headerLength = 9 + 8 * nalCount;
    const int32_t dataLength = length - headerLength;
    // A table that exactly fills the frame passes the check above and is caught here.
    if (dataLength <= 0) {
        qWarning("video decrpyt error:data_len=%d (%d-%d)", dataLength, length, headerLength);
        return false;
    }
    uint8_t *payload = kvoNewFrameBytes(size_t(dataLength));
    if (!payload) {
        qWarning("memory alloc faild, data size:%d", dataLength);
        return false;
    }
    std::memcpy(payload, src + headerLength, size_t(dataLength));

    const uint8_t *table = src + 9;
    for (int i = 0; i < nalCount; ++i) {
        // 64-bit arithmetic: offset and length come off the wire and may be anything.
        const int64_t offset = readLe32(table + 8 * i);
        const int64_t unitLength = readLe32(table + 8 * i + 4);
        // Units of 48 bytes or fewer hold no encrypted block; 49 bytes give one at 32, 209 a
        // second at 192.
        for (int64_t p = kFirstBlock; p < unitLength - kBlockSize; p += kBlockStep) {
            const int64_t start = offset + p;
            if (start < 0 || start + kBlockSize > dataLength) {
                // A table that points outside the payload is a broken or hostile frame:
                // refuse it whole rather than pass on a half-decrypted picture.
                qWarning("invalid video frame: data-len %d", dataLength);
                delete[] payload;
                return false;
            }
            uint8_t block[kBlockSize];
            std::memcpy(block, payload + start, kBlockSize);
            // Each call restarts the keystream, so blocks cannot be joined into one longer call.
            chacha20Xor(block, block, kBlockSize, nonce, key);
            std::memcpy(payload + start, block, kBlockSize);
        }
    }

    // nonce and table point into the old buffer, so it must outlive the loop.
    delete[] frame->data;
    frame->data = payload;
    frame->length = dataLength;
    return true;
}
