#pragma once
// The memory-card timeline as it comes over a reliable-data channel:
//   request  little-endian int32 (6 plain reply, 2 encrypted reply)
//   header   12 bytes, bytes 4..7 the payload length L
//   plain    L / 8 entries of 8 bytes
//   encrypted  8-byte nonce, int32 plaintext size S, then ChaCha20 (64-bit nonce) of a
//              plaintext whose first S bytes are S / 8 entries
// Kept free of the SDK so every byte the camera sends can be exercised without one.

#include "media/frame/FrameRecords.h"

#include <QByteArray>
#include <QVector>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace tutktimeline {

constexpr int kHeaderSize = 12;
constexpr int kEntrySize = 8;
constexpr int kEncryptedChunk = 1024;
// Largest payload accepted; a bigger announced length is a broken reply, not a timeline.
constexpr uint32_t kMaxPayload = 8 * 100000;

// One read of at most `wanted` bytes into `buffer`: bytes read (above 0), or the failure
// code (0 or below).
using ReadFn = std::function<int(char *buffer, int wanted)>;

// True when the timeline was read (possibly without any kept entry); otherwise false with
// the code to report in *code. Entries whose skip byte is 1 are left out.
bool readTimeline(const ReadFn &read, bool encrypted, const QByteArray &key, QVector<RecordFileHeader> *out,
                  int *code);

// The pieces, for callers that already hold the bytes.
uint32_t payloadLength(const uint8_t header[kHeaderSize]);
// Whole entries of `data`, a trailing piece shorter than an entry ignored.
void appendEntries(const uint8_t *data, size_t length, QVector<RecordFileHeader> *out);
// An encrypted payload of `length` bytes: true with its entries, else false with the code.
bool decryptPayload(const uint8_t *block, size_t length, const QByteArray &key, QVector<RecordFileHeader> *out,
                    int *code);

} // namespace tutktimeline
