/*
 * Reads a camera's reply about its recordings and turns it into a list of entries. readTimeline()
 * takes the header first, then either reads plain entries one by one or collects the whole
 * encrypted block and passes it to decryptPayload(). Both ways end in appendEntries(), which does
 * the filtering. Lengths from the camera are checked before they size a buffer or a loop, and
 * entries reach the caller only after the whole payload was accepted.
 */
#include "link/TutkTimeline.h"

#include "media/crypto/LinkCrypto.h"

#include <QtGlobal>

#include <cstring>
#include <new>
#include <vector>

namespace tutktimeline {

namespace {

// Fills `buffer` with exactly `length` bytes: a read may hand over fewer than asked.
int readFully(const ReadFn &read, char *buffer, int length, const char *failFormat)
{
    int got = 0;
    while (got < length) {
        const int r = read(buffer + got, length - got);
        // A read of 0 bytes ends the reply just like an error; going on could loop forever.
        if (r <= 0) {
            qWarning(failFormat, r);
            return r;
        }
        // A count above what was asked would push `got` past `length`, so it is refused.
        if (r > length - got) {
            qWarning("RDT_Read handed over %d bytes for %d wanted", r, length - got);
            return -1;
        }
        got += r;
    }
    return length;
}

} // namespace

uint32_t payloadLength(const uint8_t header[kHeaderSize])
{
    // Built from single bytes, independent of host order and alignment: 40 1F 00 00 gives 0x1F40,
    // that is 8000 bytes or 1000 entries.
    return uint32_t(header[4]) | uint32_t(header[5]) << 8 | uint32_t(header[6]) << 16 | uint32_t(header[7]) << 24;
}

void appendEntries(const uint8_t *data, size_t length, QVector<RecordFileHeader> *out)
{
    // 20 bytes give entries at 0 and 8, and the last 4 bytes are ignored. Null data gives nothing.
    for (size_t at = 0; data && length - at >= size_t(kEntrySize) && at < length; at += kEntrySize) {
        RecordFileHeader entry;
        // Copied rather than cast, since the bytes need not be aligned for the struct.
        memcpy(&entry, data + at, sizeof entry);
        if (entry.skip != 1 && out)
            out->append(entry);
    }
}

bool decryptPayload(const uint8_t *block, size_t length, const QByteArray &key, QVector<RecordFileHeader> *out,
                    int *code)
{
    int dummy = 0;
    int &err = code ? *code : dummy;
    err = -1;
    if (!block || length < size_t(kHeaderSize)) {
        qWarning("Encrypt data_length err[%d].", int(length));
        return false;
    }
    if (key.size() != 32) {
        qWarning("Encrypt timeline without a 32-byte key (%d bytes)", key.size());
        return false;
    }
    int32_t size = 0;
    memcpy(&size, block + 8, 4);
    const qint64 room = qint64(length) - kHeaderSize;
    if (size < 1) {
        qWarning("Encrypt decryptRDTHistory error filesize is %d", size);
        // The refused size itself becomes the code, here 0 or negative; in the next check it is
        // positive.
        err = size;
        return false;
    }
    if (qint64(size) > room) {
        qWarning("Encrypt decryptRDTHistory error filesize is %d, outDataLen is %d", size, int(room));
        err = size;
        return false;
    }
    std::vector<uint8_t> plain;
    try {
        plain.resize(size_t(room));
    } catch (const std::bad_alloc &) {
        qCritical("Encrypt Malloc outData Error");
        return false;
    }
    // Everything after the header is decrypted, but only the first `size` bytes are parsed. With
    // 64 bytes of room and a size of 24, three entries are read and 40 bytes dropped.
    if (room > 0 &&
        !chacha20Xor(plain.data(), block + kHeaderSize, size_t(room), block,
                     reinterpret_cast<const uint8_t *>(key.constData())))
        return false;
    appendEntries(plain.data(), size_t(size), out);
    err = 0;
    return true;
}

bool readTimeline(const ReadFn &read, bool encrypted, const QByteArray &key, QVector<RecordFileHeader> *out,
                  int *code)
{
    int dummy = 0;
    int &err = code ? *code : dummy;
    // The default for every early return below that sets no code of its own.
    err = -1;
    uint8_t header[kHeaderSize] = {};
    int r = readFully(read, reinterpret_cast<char *>(header), kHeaderSize, "RDT_Read err[%d].");
    if (r <= 0) {
        err = r;
        return false;
    }
    const uint32_t length = payloadLength(header);
    if (!encrypted) {
        qInfo("data_length %d", int(length));
        if (length > kMaxPayload) {
            qWarning("data_length %u above the limit %u", length, kMaxPayload);
            return false;
        }
        if (length % kEntrySize != 0)
            qWarning("TLV pocket length wrong.");
        char entry[kEntrySize];
        QVector<RecordFileHeader> kept; // handed over only when the whole list came
        for (uint32_t n = length / kEntrySize; n > 0; --n) {
            r = readFully(read, entry, kEntrySize, "RDT_Read error[%d]");
            if (r <= 0) {
                err = r;
                return false;
            }
            appendEntries(reinterpret_cast<const uint8_t *>(entry), kEntrySize, &kept);
        }
        // A trailing piece shorter than an entry is read and dropped; the whole entries
        // stand even when it never comes.
        if (const int rest = int(length % kEntrySize))
            readFully(read, entry, rest, "RDT_Read error[%d]");
        if (out)
            *out += kept;
        err = 0;
        return true;
    }
    qInfo("Encrypt data_length %d", int(length));
    if (length == 0 || length > uint32_t(INT32_MAX)) {
        qWarning("Encrypt data_length err[%d].", int(length));
        return false;
    }
    if (length > kMaxPayload) {
        qWarning("Encrypt data_length %u above the limit %u", length, kMaxPayload);
        return false;
    }
    // The block must at least hold its own nonce and size field, 12 bytes, before any ciphertext.
    if (length < uint32_t(kHeaderSize)) {
        qWarning("Encrypt data_length err[%d].", int(length));
        return false;
    }
    if (length % kEntrySize != 0)
        qWarning("Encrypt TLV pocket length wrong.");
    std::vector<uint8_t> block;
    try {
        block.resize(length);
    } catch (const std::bad_alloc &) {
        qCritical("Encrypt Malloc Rdt Error");
        return false;
    }
    for (uint32_t got = 0; got < length;) {
        // A block of 2500 bytes is read as 1024, 1024 and 452.
        const int want = int(qMin<uint32_t>(length - got, kEncryptedChunk));
        r = readFully(read, reinterpret_cast<char *>(block.data() + got), want, "Encrypt RDT_Read error[%d]");
        if (r <= 0) {
            err = r;
            return false;
        }
        // readFully returns either the full length or a failure, so `want` is what has arrived.
        got += uint32_t(want);
    }
    return decryptPayload(block.data(), block.size(), key, out, code);
}

} // namespace tutktimeline
