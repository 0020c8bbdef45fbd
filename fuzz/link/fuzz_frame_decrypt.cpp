// Received frame bytes into both decryption routines. The first byte picks the layout;
// the rest is the frame as it came off the network.
#include "media/crypto/FrameDecrypt.h"
#include "media/frame/KVOVideoFrame.h"

#include <QtGlobal>

#include <cstdlib>
#include <cstring>

namespace {
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}
const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The comma expression installs the handler during the static's initialisation, so it runs on
    // the first input only.
    static bool once = (qInstallMessageHandler(quiet), true);
    (void)once;
    if (size < 1)
        return 0;
    const uint8_t selector = data[0];
    const uint8_t *frame = data + 1;
    const size_t length = size - 1;
    // Only the lowest bit counts: 3 takes the full layout, 2 the partial one.
    if (selector & 1) {
        uint8_t *plain = nullptr;
        uint32_t plainLength = 0;
        if (decryptFrameFull(length ? frame : nullptr, uint32_t(length), &plain, &plainLength, kKey)) {
            // The full layout carries 8 bytes beyond its plaintext, so a 40-byte frame must yield
            // exactly 32.
            if (plainLength + 8 != length)
                std::abort();
            // On success the plaintext buffer belongs to the caller.
            delete[] plain;
        }
        return 0;
    }
    uint8_t header[kDeviceFrameInfoSize] = {};
    KVOVideoFrame f(frame, int32_t(length), header);
    // Taken before the call, because decryption shortens the frame in place.
    const int32_t before = f.length;
    if (decryptFramePartial(&f, kKey)) {
        if (f.length <= 0 || f.length >= before || !f.data)
            std::abort();
    } else if (f.length != before || (before > 0 && std::memcmp(f.data, frame, size_t(before)) != 0)) {
        // A refused frame must keep its length and bytes; an empty one skips the byte comparison.
        std::abort();
    }
    return 0;
}
