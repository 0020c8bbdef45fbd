// The CS2 transport's framing and its frame ring, on a scripted PPCS: messages cut into
// slices, over-long messages, failed writes, and frames that wrap the ring's end.
#include "ppcs_api.h"
#include "ppcs_script.h"
#include "ring_buf.h"
#include "vask_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sodium.h>

namespace {

// Puts a four-byte big-endian length in front of the body. The length is taken as given and not
// checked against the body, so a test can announce more bytes than it supplies.
std::vector<uint8_t> msg(uint32_t len, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> v(4 + body.size());
    v[0] = (uint8_t)(len >> 24);
    v[1] = (uint8_t)(len >> 16);
    v[2] = (uint8_t)(len >> 8);
    v[3] = (uint8_t)len;
    std::copy(body.begin(), body.end(), v.begin() + 4);
    return v;
}

// Makes a repeatable pattern modulo 256. Because 7 is odd, a value comes back only after 256
// bytes, so a lost, doubled or shifted byte shows up in a comparison.
std::vector<uint8_t> bytes(size_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (uint8_t)(seed + i * 7);
    return v;
}

// Builds a session by hand, without connecting, in the running state. The failure tests rely on
// that starting status when they check that it has become DISCONNECT.
std::shared_ptr<vask_session_s> normal_session()
{
    auto s = std::make_shared<vask_session_s>();
    s->self = s;
    s->status = VASK_SESSION_STATUS_NORMAL;
    s->vendor = VENDOR_CS2_NETWORK;
    s->sid = 7;
    return s;
}

class Cs2Framing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // sodium_init() returns 1 when the library is already initialised, so both 0 and 1 must
        // pass as later tests call it again.
        ASSERT_GE(sodium_init(), 0);
        // The script is shared by all tests, so data or a write failure set by one must be cleared
        // before the next.
        ppcs_script_reset();
        vask_log_set_level(VASK_LOG_ERROR);
    }
};

TEST_F(Cs2Framing, ReadsWholeMessagesWhateverTheSlices)
{
    auto a = bytes(300, 1), b = bytes(1, 2);
    std::vector<uint8_t> stream = msg(300, a);
    auto m2 = msg(1, b);
    stream.insert(stream.end(), m2.begin(), m2.end());
    // Slices of 1 and 3 split even the four-byte length. A slice of 4096 exceeds the whole
    // 309-byte stream, so the first read must leave the second message untouched.
    for (size_t slice : {size_t(1), size_t(3), size_t(4096)}) {
        SCOPED_TRACE(slice);
        ppcs_script_set(2, stream.data(), stream.size(), slice);
        auto s = normal_session();
        std::vector<uint8_t> buf(512);
        ASSERT_EQ(cs2_read(s.get(), 2, buf.data(), (int)buf.size()), 300);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 300), a);
        ASSERT_EQ(cs2_read(s.get(), 2, buf.data(), (int)buf.size()), 1);
        EXPECT_EQ(buf[0], b[0]);
        // With the stream used up, the error comes back negated, which keeps it apart from a
        // message length.
        EXPECT_EQ(cs2_read(s.get(), 2, buf.data(), (int)buf.size()), -VASK_ERR_CLOSE_BY_REMOTE);
    }
}

// An over-long message is read off so the stream stays in step; on a data channel the
// next message is read whole, on the command channel the session ends with an error.
TEST_F(Cs2Framing, OverLongMessages)
{
    struct Row {
        const char* name;
        int channel;
        uint32_t length;
        int first;  // result for the over-long message
    } rows[] = {
        {"video, a little too long", 2, 513, 0},
        {"video, length with the top bit set", 2, 0x80000100u, -VASK_ERR_CLOSE_BY_REMOTE},
        {"command", 0, 1089, -VASK_ERR_ABORTED},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ppcs_script_reset();
        // A huge announced length gets a 600-byte body, which spares the test from allocating
        // about 2 GB.
        std::vector<uint8_t> stream = msg(r.length, bytes(r.length > 4096 ? 600 : r.length, 3));
        auto next = msg(4, bytes(4, 9));
        stream.insert(stream.end(), next.begin(), next.end());
        ppcs_script_set(r.channel, stream.data(), stream.size(), 100);
        auto s = normal_session();
        std::vector<uint8_t> buf(512);
        int n = cs2_read(s.get(), r.channel, buf.data(), (int)buf.size());
        EXPECT_EQ(n, r.first);
        if (n == 0) {
            ASSERT_EQ(cs2_read(s.get(), r.channel, buf.data(), (int)buf.size()), 4);
            EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 4), bytes(4, 9));
        }
    }
}

TEST_F(Cs2Framing, CommandThreadEndsOnAnOverLongOrShortCommand)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> stream;
        int error;
    } rows[] = {
        {"over-long", msg(2000, bytes(2000, 1)), VASK_ERR_ABORTED},
        {"no command id", msg(3, bytes(3, 1)), VASK_ERR_ABORTED},
        {"closed by the peer", {}, VASK_ERR_CLOSE_BY_REMOTE},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        ppcs_script_reset();
        ppcs_script_set(0, r.stream.data(), r.stream.size(), 64);
        auto s = normal_session();
        // Runs on the test's own thread, so the checks below see the final state, and a loop that
        // failed to end would hang the test.
        cs2_command_thread(s);
        EXPECT_EQ(session_get_error(s.get()), r.error);
        EXPECT_EQ(s->status.load(), VASK_SESSION_STATUS_DISCONNECT);
    }
}

TEST_F(Cs2Framing, WritesLengthHeaderAndBodyExactly)
{
    auto s = normal_session();
    vask_frame_header_t h{};
    h.length = 10;
    h.sequence = 0x01020304;
    auto body = bytes(10, 5);
    ASSERT_EQ(cs2_frame_write(s.get(), 2, &h, body.data()), 0);
    auto out = ppcs_script_written(2);
    ASSERT_EQ(out.size(), 4u + 32u + 10u);
    // The length counts the frame header and the payload but not itself: 32 + 10 = 42, for 46
    // bytes on the wire.
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 42}));
    // The frame header goes out exactly as it lies in memory, unlike the length and the command
    // id, which are written big-endian.
    EXPECT_EQ(memcmp(out.data() + 4, &h, 32), 0);
    EXPECT_EQ(std::vector<uint8_t>(out.begin() + 36, out.end()), body);

    ASSERT_EQ(cs2_cmd_send(s.get(), VASK_CMD_MAX, "abc", 3), 0);
    // Here the length covers the command id and the data: 4 + 3 = 7.
    EXPECT_EQ(ppcs_script_written(0), (std::vector<uint8_t>{0, 0, 0, 7, 0, 0, 0x10, 0x01, 'a', 'b', 'c'}));
}

// A write that fails part-way would leave the peer mid-message: the error is recorded
// and the session ends, for a message (RDT) and for a frame as the sender writes it.
TEST_F(Cs2Framing, FailedWriteEndsTheSession)
{
    auto body = bytes(100, 1);
    vask_frame_header_t h{};
    h.length = 100;
    for (bool frame : {false, true}) {
        // For a frame, these byte counts fail the write before anything is sent, just after the
        // length, inside the 32-byte header (bytes 4 to 35) and inside the payload.
        for (long after : {0L, 4L, 20L, 60L}) {
            SCOPED_TRACE(std::string(frame ? "frame" : "rdt") + " after " + std::to_string(after));
            ppcs_script_reset();
            ppcs_script_fail_writes_after(after, ERROR_PPCS_SESSION_CLOSED_REMOTE);
            auto s = normal_session();
            int r = frame ? cs2_frame_write(s.get(), 2, &h, body.data()) : cs2_rdt_send(s.get(), body.data(), 100);
            EXPECT_EQ(r, VASK_ERR_CLOSE_BY_REMOTE);
            EXPECT_EQ(session_get_error(s.get()), VASK_ERR_CLOSE_BY_REMOTE);
            EXPECT_EQ(s->status.load(), VASK_SESSION_STATUS_DISCONNECT);
        }
    }
}

TEST(RingBuf, RoomIsCountedWithHeaders)
{
    ring_buf_t* r = ring_buf_new(0x80000);
    ASSERT_NE(r, nullptr);
    auto payload = bytes(50000, 1);
    vask_frame_header_t h{};
    h.length = 50000;
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(ring_buf_put_frame(r, &h, payload.data()), 0);
    // Each frame takes its payload plus a 32-byte header: 10 * 50032 = 500320, which leaves 23968
    // of the 524288 bytes free.
    EXPECT_EQ(ring_buf_data_len(r), 500320);
    h.length = 24000;
    // The payload and header need 24032 bytes, 64 more than are free. The count of 11 checked
    // below shows that a refused frame leaves nothing behind.
    EXPECT_EQ(ring_buf_put_frame(r, &h, payload.data()), VASK_ERR_NO_BUFFER);
    // 23936 + 32 = 23968 fills the ring to the last byte, so a frame that fits exactly must be
    // accepted.
    h.length = 23936;
    EXPECT_EQ(ring_buf_put_frame(r, &h, payload.data()), 0);
    EXPECT_EQ(ring_buf_free_len(r), 0);
    EXPECT_EQ(ring_buf_frame_count(r), 11);
    // Adding the 32-byte header in 32 bits would give 16. The ring is emptied first, so the
    // refusal can only come from the length, and it must come before copying, as the payload holds
    // just 50000 bytes.
    h.length = 0xFFFFFFF0u;  // must not wrap into "fits"
    ring_buf_reset(r);
    EXPECT_EQ(ring_buf_put_frame(r, &h, payload.data()), VASK_ERR_NO_BUFFER);
    EXPECT_EQ(ring_buf_frame_count(r), 0);
    ring_buf_free(r);
}

TEST(RingBuf, FramesWrappingTheEndComeOutAsTheyWentIn)
{
    ring_buf_t* r = ring_buf_new(1000);
    std::vector<uint8_t> out(1000);
    vask_frame_header_t h{}, got{};
    // Taking from an empty ring gives the same code as putting into a full one.
    EXPECT_EQ(ring_buf_get_frame(r, &got, out.data()), VASK_ERR_NO_BUFFER);
    // Sizes chosen so headers and payloads straddle the end of the storage.
    uint32_t seq = 0;
    // If positions carry on from frame to frame, the 500-byte payload starts at offset 646 and
    // crosses 1000. Size 0 is a frame of header alone, and 968 + 32 fills the whole ring.
    for (size_t n : {size_t(300), size_t(250), size_t(500), size_t(10), size_t(600), size_t(0), size_t(968)}) {
        SCOPED_TRACE(n);
        auto p = bytes(n, (uint8_t)seq);
        h.length = (uint32_t)n;
        h.sequence = seq;
        h.timestamp = 1000 + seq;
        ASSERT_EQ(ring_buf_put_frame(r, &h, p.data()), 0);
        // Each frame is taken out before the next goes in, so even the largest finds the ring
        // empty, wherever its positions then stand.
        ASSERT_EQ(ring_buf_get_frame(r, &got, out.data()), 0);
        EXPECT_EQ(memcmp(&got, &h, sizeof h), 0);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + n), p);
        ++seq;
    }
    EXPECT_EQ(ring_buf_data_len(r), 0);
    EXPECT_EQ(ring_buf_put_frame(nullptr, &h, out.data()), VASK_ERR_INVALID_ARG);
    ring_buf_free(r);
}

}  // namespace
