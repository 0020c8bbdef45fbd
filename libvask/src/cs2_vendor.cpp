// CS2 PPCS transport, shared by both roles: the length framing of the four channels, the
// receive threads, the ring-buffer sender with its back-pressure, the command thread, the
// sends and the buffer queries.
#include "vask_cs2.h"

#include "ring_buf.h"
#include "vask_porting.h"
#include "vask_report.h"
#include "vask_server.h"

#include "ppcs_api.h"

#include <cstring>
#include <memory>
#include <new>
#include <sys/prctl.h>

// Moves length-prefixed messages over the PPCS channels of a session: commands on channel 0, RDT
// on 1, video on 2 and audio on 3. The command thread reads channel 0 and, once authentication has
// made the session NORMAL, starts the sender and the receive threads. Outgoing media waits in the
// ring buffers for the sender, while commands and RDT are written in the caller's own thread. The
// threads share the atomic status and sid: setting DISCONNECT ends their loops, and the command
// thread then closes the handle, joins the others and makes the closing callbacks.
#define CS2_READ_SLICE_MS 200
// Byte limits on what PPCS may still hold unsent for a media channel before the sender leaves
// further frames in the ring: 0x20000 is 131072 bytes, or 128 KiB.
#define CS2_VIDEO_BACKLOG 0x20000
#define CS2_AUDIO_BACKLOG 4096

static int status(vask_session_t* s) { return s->status.load(); }
static bool is_normal(vask_session_t* s) { return status(s) == VASK_SESSION_STATUS_NORMAL; }

// Codes are negated because cs2_read returns a message length on success, so its callers can tell
// the two apart by sign.
static int map_read_error(int r)
{
    switch (r) {
    case ERROR_PPCS_REMOTE_SITE_BUFFER_FULL:
        return -VASK_ERR_NO_BUFFER;
    case ERROR_PPCS_SESSION_CLOSED_CALLED:
        return -VASK_ERR_CLOSE_BY_LOCAL;
    case ERROR_PPCS_SESSION_CLOSED_TIMEOUT:
        return -VASK_ERR_CLOSE_BY_TIMEOUT;
    case ERROR_PPCS_SESSION_CLOSED_REMOTE:
        return -VASK_ERR_CLOSE_BY_REMOTE;
    case ERROR_PPCS_INVALID_SESSION_HANDLE:
        return -VASK_ERR_SESSION_HANDLE;
    case ERROR_PPCS_INVALID_PARAMETER:
        return -VASK_ERR_INVALID_ARG;
    case ERROR_PPCS_NOT_INITIALIZED:
        return -VASK_ERR_NOT_INITIALIZED;
    default:
        return -VASK_ERR_ABORTED;
    }
}

// Codes stay positive here, unlike those for reads: the write functions return 0 on success, and
// write_failed passes the code on to session_error_code as it is.
static int map_write_error(int r)
{
    switch (r) {
    case ERROR_PPCS_REMOTE_SITE_BUFFER_FULL:
        return VASK_ERR_NO_BUFFER;
    case ERROR_PPCS_SESSION_CLOSED_TIMEOUT:
        return VASK_ERR_CLOSE_BY_TIMEOUT;
    case ERROR_PPCS_SESSION_CLOSED_REMOTE:
        return VASK_ERR_CLOSE_BY_REMOTE;
    case ERROR_PPCS_INVALID_SESSION_HANDLE:
        return VASK_ERR_SESSION_HANDLE;
    case ERROR_PPCS_INVALID_PARAMETER:
        return VASK_ERR_INVALID_ARG;
    case ERROR_PPCS_NOT_INITIALIZED:
        return VASK_ERR_NOT_INITIALIZED;
    default:
        return VASK_ERR_ABORTED;
    }
}

// Reads exactly `want` bytes in time slices; a time-out keeps what came and goes on.
// 0 when complete, 1 when the session ended meanwhile, else the negated library code.
static int read_exact(vask_session_t* s, int channel, uint8_t* buf, int want, bool body)
{
    int got = 0;
    while (got < want) {
        // Checked before each slice, so a quiet peer delays the end of the session by about one
        // slice of 200 ms.
        if (status(s) == VASK_SESSION_STATUS_DISCONNECT || vask_server_auth_overdue(s))
            return 1;
        int n = want - got;
        // n goes in as the bytes still wanted and comes back as the bytes read. With want 4 and 3
        // bytes read by the time-out, got becomes 3 and the next call asks for 1.
        int r = PPCS_Read(s->sid.load(), (unsigned char)channel, reinterpret_cast<char*>(buf + got), &n,
                          CS2_READ_SLICE_MS);
        if (r == ERROR_PPCS_SUCCESSFUL || r == ERROR_PPCS_TIME_OUT) {
            if (n > 0 && n <= want - got)
                got += n;
            continue;
        }
        if (body)
            VLOGE(".2..channel = %d. error = %d\n", channel, r);
        else
            VLOGE("...channel = %d. error = %d, rlen = %d, r_count = %d", channel, r, want, got);
        VLOGE("cs2_read channel(%d) PPCS_Read error: %d\n", channel, r);
        return map_read_error(r);
    }
    return 0;
}

// Returns the length of one message, a negated library code on failure, or 0. Zero has several
// meanings: the session is ending, the message was empty, or a message too long for buf was
// discarded. Callers must therefore look at the status again after a 0.
int cs2_read(vask_session_t* s, int channel, uint8_t* buf, int buf_size)
{
    uint8_t len_be[4];
    int r = read_exact(s, channel, len_be, 4, false);
    if (r)
        return r > 0 ? 0 : r;
    // The length is big-endian: bytes 00 00 01 2C give 300. The casts to uint32_t keep a first
    // byte of 0x80 or more from being shifted into the sign bit of an int.
    uint32_t len = (uint32_t)len_be[0] << 24 | (uint32_t)len_be[1] << 16 | (uint32_t)len_be[2] << 8 | len_be[3];
    if (buf_size <= 0 || len > (uint32_t)buf_size) {
        VLOGW("cs2_read len: %u is too long! ret = %d\n", len, buf_size);
        // A command that cannot be read is a broken session, not a quiet one; reading it
        // off first would only let the peer hold the ending session as long as it likes.
        if (channel == 0)
            return -VASK_ERR_ABORTED;
        // Read off in buffer-sized pieces so the stream stays in step.
        uint64_t left = len;
        // A 2500-byte message with a 1000-byte buffer is read as 1000, 1000 and 500 bytes, each
        // piece overwriting the last. The next read then starts at a length field again.
        while (left && buf_size > 0) {
            int piece = left > (uint64_t)buf_size ? buf_size : (int)left;
            r = read_exact(s, channel, buf, piece, true);
            if (r)
                return r > 0 ? 0 : r;
            left -= (uint64_t)piece;
        }
        return 0;
    }
    r = read_exact(s, channel, buf, (int)len, true);
    if (r)
        return r > 0 ? 0 : r;
    return (int)len;
}

// Writes every byte; 0, or the library code of the failure.
static int write_all(vask_session_t* s, int channel, const uint8_t* p, size_t n)
{
    while (n) {
        int r = PPCS_Write(s->sid.load(), (unsigned char)channel, reinterpret_cast<const char*>(p), (int)n);
        // PPCS may take only part of the data: if 600 of 1000 bytes go out, the next call starts
        // at p + 600 with 400 left.
        if (r > 0) {
            p += r;
            n -= (size_t)r;
            continue;
        }
        if (r < 0)
            return map_write_error(r);
        // The channel's window is full: wait for the peer, unless the session is over.
        if (status(s) == VASK_SESSION_STATUS_DISCONNECT)
            return VASK_ERR_CLOSE_BY_LOCAL;
        vask_sleep_ms(1);
    }
    return 0;
}

// A write that failed part-way leaves the peer mid-message: the stream cannot go on.
static int write_failed(vask_session_t* s, int channel, int code)
{
    VLOGE("cs2 write on channel %d failed: %d, session ends\n", channel, code);
    session_error_code(s, code);
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    s->send_cond.notify_all();
    return code;
}

// Sends the length and then the body as separate writes, so two callers on one channel must not
// overlap. A length of 0 is valid and sends just the four length bytes.
int cs2_write(vask_session_t* s, int channel, const void* buf, int length)
{
    // A negative length would become a huge size_t in the body write.
    if (length < 0)
        return VASK_ERR_INVALID_ARG;
    uint8_t len_be[4] = {(uint8_t)(length >> 24), (uint8_t)(length >> 16), (uint8_t)(length >> 8),
                         (uint8_t)length};
    int r = write_all(s, channel, len_be, 4);
    if (!r && length)
        r = write_all(s, channel, static_cast<const uint8_t*>(buf), (size_t)length);
    VLOGV("cs2_write result: %d\n", r);
    return r ? write_failed(s, channel, r) : 0;
}

int cs2_frame_write(vask_session_t* s, int channel, const vask_frame_header_t* header, const void* data)
{
    // The length on the wire covers the frame header as well as the payload, which is why the
    // receiver subtracts the header size again. Only this length is put in big-endian order; the
    // header goes out as it lies in memory.
    uint32_t length = (uint32_t)sizeof *header + header->length;
    // The length and the frame header leave in one write: the same bytes, one call less.
    uint8_t head[4 + sizeof *header] = {(uint8_t)(length >> 24), (uint8_t)(length >> 16), (uint8_t)(length >> 8),
                                        (uint8_t)length};
    memcpy(head + 4, header, sizeof *header);
    int r = write_all(s, channel, head, sizeof head);
    if (!r && header->length)
        r = write_all(s, channel, static_cast<const uint8_t*>(data), header->length);
    return r ? write_failed(s, channel, r) : 0;
}

// ---- threads ----

// Writes one media frame held in `msg`: kFrameHead bytes of room, then its payload. The
// length and the frame header go into the room, so the message leaves in one write.
static int frame_write_placed(vask_session_t* s, int channel, const vask_frame_header_t* h, uint8_t* msg)
{
    uint32_t length = (uint32_t)sizeof *h + h->length;
    msg[0] = (uint8_t)(length >> 24);
    msg[1] = (uint8_t)(length >> 16);
    msg[2] = (uint8_t)(length >> 8);
    msg[3] = (uint8_t)length;
    memcpy(msg + 4, h, sizeof *h);
    // The 4 covers the length field, which does not count itself. The bytes sent are the same as
    // from cs2_frame_write.
    int r = write_all(s, channel, msg, 4 + (size_t)length);
    return r ? write_failed(s, channel, r) : 0;
}

// Takes frames from both rings and writes them to channels 2 and 3, at most one video and one
// audio frame per round, so a run of video cannot hold audio back for long. It ends when the
// status leaves NORMAL or a write fails.
static void sender_thread(vask_session_t* s)
{
    // Room in front of the payload for the length field and frame header, which frame_write_placed
    // fills in without moving the payload.
    constexpr int kFrameHead = 4 + (int)sizeof(vask_frame_header_t);
    // One buffer serves both media, so it takes the larger of the two limits.
    int size = s->max_video_send_size > s->max_audio_send_size ? s->max_video_send_size : s->max_audio_send_size;
    std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[(size > 0 ? size : 1) + kFrameHead]);
    if (!buf) {
        session_error_code(s, VASK_ERR_NOT_ENOUGH_MEMORY);
        s->status = VASK_SESSION_STATUS_DISCONNECT;
    }
    // The backlog waits below are steps of a few microseconds: without this the kernel may
    // stretch each by its default 50 us of timer slack.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
    while (buf && is_normal(s)) {
        {
            std::unique_lock<std::mutex> lock(s->send_mutex);
            // The rings and the status are checked under send_mutex, which cs2_av_send holds when
            // it notifies, so a frame queued just before the wait is not missed. The 100 ms limit
            // covers the places that notify without the lock.
            if (ring_buf_data_len(s->video_ring_buf) == 0 && ring_buf_data_len(s->audio_ring_buf) == 0 &&
                is_normal(s))
                s->send_cond.wait_for(lock, std::chrono::milliseconds(100));
        }
        if (!is_normal(s))
            break;
        // Above the backlog limits wait up to about 20 ms for the peer to take what it was
        // sent, going on as soon as it has: the limits bound the latency, the wait does not
        // add to it. The first ms is watched closely, since on a fast link the backlog
        // clears within it; a slow link is then looked at once a ms.
        bool backlog = false;
        // 100 steps of 10 us make the first ms and 20 steps of 1 ms follow, about 21 ms in all
        // when nothing clears.
        for (int step = 0; step < 120 && is_normal(s); ++step) {
            unsigned int vw = 0, aw = 0, rd = 0;
            // Loaded anew in each step, since closing the session replaces sid with -1.
            int sid = s->sid.load();
            PPCS_Check_Buffer(sid, 2, &vw, &rd);
            PPCS_Check_Buffer(sid, 3, &aw, &rd);
            backlog = vw > CS2_VIDEO_BACKLOG || aw > CS2_AUDIO_BACKLOG;
            if (!backlog)
                break;
            if (step == 0)
                VLOGV("vw_size: %d, aw_size: %d\n", (int)vw, (int)aw);
            if (step < 100)
                std::this_thread::sleep_for(std::chrono::microseconds(10));
            else
                vask_sleep_ms(1);
        }
        // The frames stay in their rings and the status is checked again before the next wait.
        // While this lasts, the rings fill up and cs2_av_send hands the result of the put to its
        // caller.
        if (backlog)
            continue;
        vask_frame_header_t h;
        // The frame is read in behind the reserved room, so the whole message is contiguous from
        // the start of buf.
        uint8_t* payload = buf.get() + kFrameHead;
        if (ring_buf_data_len(s->video_ring_buf) > 0 && ring_buf_get_frame(s->video_ring_buf, &h, payload) == 0)
            if (frame_write_placed(s, 2, &h, buf.get()) != 0)
                break;
        if (ring_buf_data_len(s->audio_ring_buf) > 0 && ring_buf_get_frame(s->audio_ring_buf, &h, payload) == 0)
            if (frame_write_placed(s, 3, &h, buf.get()) != 0)
                break;
    }
    VLOGI("%s(), %d, session ID: %d\n", "cs2_send_thread", __LINE__, s->sid.load());
    st_PPCS_Session info;
    memset(&info, 0, sizeof info);
    if (PPCS_Check(s->sid.load(), &info) == 0)
        VLOGI("remote %.16s:%d, local %.16s:%d, wan %.16s:%d\n", info.RemoteIP, info.RemotePort, info.MyLocalIP,
              info.MyLocalPort, info.MyWanIP, info.MyWanPort);
    VLOGI("cs2_send_thread exit. %d\n", s->sid.load());
}

// Reads one channel until the session leaves NORMAL or a read fails, and passes each message to
// the handler for its kind. Whatever ends it, a failed allocation included, it sets DISCONNECT, so
// the loss of one receive thread ends the whole session.
static void recv_thread(vask_session_t* s, int kind)
{
    int size = kind == CS2_CHANNEL_RDT ? CS2_RDT_BUF
               : kind == CS2_CHANNEL_VIDEO ? s->max_video_recv_size
                                           : s->max_audio_recv_size;
    // Channel 0 belongs to the command thread, so the kinds are shifted up by one.
    int channel = kind + 1;
    std::unique_ptr<uint8_t[]> buf(size > 0 ? new (std::nothrow) uint8_t[size] : nullptr);
    if (!buf) {
        VLOGE("cs2_recv_function can't alloc buf(%x).\n", size);
        session_error_code(s, VASK_ERR_NOT_ENOUGH_MEMORY);
    } else {
        VLOGI("sid(%d) type(%d) channel_id(%d)", s->sid.load(), kind, channel);
    }
    while (buf && is_normal(s)) {
        int n = cs2_read(s, channel, buf.get(), size);
        // Covers empty and discarded messages as well as a session that is ending; the loop
        // condition tells them apart.
        if (n == 0)
            continue;
        if (n > 0) {
            if (kind == CS2_CHANNEL_RDT) {
                // The handlers get pointers into buf, which the next read overwrites, so the data
                // is valid only until they return.
                vask_rdt_process(s, buf.get(), n);
            } else if (n < (int)sizeof(vask_frame_header_t)) {
                VLOGE("cs2 media message of %d bytes has no frame header, dropped\n", n);
            } else {
                vask_frame_header_t h;
                // Copied out so that the header is properly aligned wherever it lies in the byte
                // buffer.
                memcpy(&h, buf.get(), sizeof h);
                uint8_t* payload = buf.get() + sizeof h;
                // Taken from the framing and not from h.length, so it is the number of payload
                // bytes that really arrived.
                int len = n - (int)sizeof h;
                if (kind == CS2_CHANNEL_VIDEO)
                    vask_video_process(s, &h, payload, len);
                else
                    vask_audio_process(s, &h, payload, len);
            }
            continue;
        }
        // A PPCS time-out is recorded as closed by the remote side here, while the command thread
        // records the time-out code itself.
        if (n == -VASK_ERR_CLOSE_BY_TIMEOUT) {
            VLOGE("CS2 PPCS_Read close by TIMEOUT.");
            session_error_code(s, VASK_ERR_CLOSE_BY_REMOTE);
        } else if (n == -VASK_ERR_CLOSE_BY_REMOTE) {
            VLOGE("CS2 PPCS_Read close by remote.");
            session_error_code(s, VASK_ERR_CLOSE_BY_REMOTE);
        } else if (n == -VASK_ERR_CLOSE_BY_LOCAL) {
            VLOGE("CS2 PPCS_Read close by LOCAL.");
            session_error_code(s, VASK_ERR_CLOSE_BY_LOCAL);
        } else {
            VLOGE("CS2 PPCS_Read error: %d.", n);
            session_error_code(s, VASK_ERR_ABORTED);
        }
        break;
    }
    VLOGI("session status: %d, cs2_recv_function %d exit1.", status(s), kind);
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    s->send_cond.notify_all();
    VLOGI("cs2_recv_function %d exit.", kind);
}

// Starts whichever threads are not running yet. The joinable tests matter when a second
// authentication command arrives: assigning to a std::thread that is still joinable terminates the
// process. Each lambda holds its own shared_ptr, so the session outlives its threads. After a
// false return, the caller's teardown joins those already started.
static bool start_session_threads(const std::shared_ptr<vask_session_s>& sp)
{
    vask_session_t* s = sp.get();
    int sid = s->sid.load();
    char name[32];
    if (!s->av_send_thread_id.joinable()) {
        snprintf(name, sizeof name, "avsend_%d", sid);
        if (!vask_thread_start(s->av_send_thread_id, name, [sp] { sender_thread(sp.get()); })) {
            VLOGE("Create audio recv faild(%d).", VASK_ERR_CREATE_THREAD);
            return false;
        }
    }
    // With a receive size of 0 or less there is no buffer to read into, so the channel gets no
    // thread.
    if (s->max_audio_recv_size <= 0) {
        VLOGI("audio_recv_thread don't need start: %d\n", s->max_audio_recv_size);
    } else if (!s->av_audio_recv_thread_id.joinable()) {
        snprintf(name, sizeof name, "audio_%d", sid);
        if (!vask_thread_start(s->av_audio_recv_thread_id, name, [sp] { recv_thread(sp.get(), CS2_CHANNEL_AUDIO); })) {
            VLOGE("Create audio recv faild(%d).", VASK_ERR_CREATE_THREAD);
            return false;
        }
    }
    if (s->max_video_recv_size <= 0) {
        VLOGI("video_recv_thread don't need start: %d\n", s->max_video_recv_size);
    } else if (!s->av_video_recv_thread_id.joinable()) {
        snprintf(name, sizeof name, "video_%d", sid);
        if (!vask_thread_start(s->av_video_recv_thread_id, name, [sp] { recv_thread(sp.get(), CS2_CHANNEL_VIDEO); })) {
            VLOGE("Create video recv faild(%d).", VASK_ERR_CREATE_THREAD);
            return false;
        }
    }
    if (!s->rdt_recv_thread_id.joinable()) {
        snprintf(name, sizeof name, "rdt_%d", sid);
        if (!vask_thread_start(s->rdt_recv_thread_id, name, [sp] { recv_thread(sp.get(), CS2_CHANNEL_RDT); })) {
            VLOGE("Create video recv faild(%d).", VASK_ERR_CREATE_THREAD);
            return false;
        }
    }
    return true;
}

// Threads that were never started are not joinable, and joining one would throw.
static void join(std::thread& t)
{
    if (t.joinable())
        t.join();
}

// Runs the session from its first command to its end. It alone joins the other threads, so the
// whole teardown sits after its loop, and each way out of the loop must be a break and not a
// return.
void cs2_command_thread(std::shared_ptr<vask_session_s> sp)
{
    vask_session_t* s = sp.get();
    // The extra byte leaves room for the terminator written at buf[n], even when a command fills
    // all CS2_CMD_BUF bytes.
    uint8_t buf[CS2_CMD_BUF + 1];
    for (;;) {
        if (status(s) == VASK_SESSION_STATUS_DISCONNECT) {
            VLOGI("status = %d, while stop........", status(s));
            break;
        }
        int n = cs2_read(s, 0, buf, CS2_CMD_BUF);
        if (n < 0) {
            // cs2_read returns the code negated, so the sign is turned back.
            session_error_code(s, -n);
            break;
        }
        if (n == 0) {
            if (status(s) == VASK_SESSION_STATUS_DISCONNECT)
                break;
            n = 0;  // an empty message: malformed, handled below
        }
        if (n < 4) {
            VLOGE("cs2 command of %d bytes has no command id\n", n);
            session_error_code(s, VASK_ERR_ABORTED);
            break;
        }
        buf[n] = '\0';
        // The first four bytes are the big-endian command id, the rest its body: 00 00 01 00 is
        // command 256, and a 4-byte message has a body of length 0.
        int id = (int)((uint32_t)buf[0] << 24 | (uint32_t)buf[1] << 16 | (uint32_t)buf[2] << 8 | buf[3]);
        int ret = vask_cmd_process(s, id, buf + 4, n - 4);
        if (ret != 0) {
            VLOGE("cmd(%d) process error: %d\n", id, ret);
            session_error_code(s, ret);
            break;
        }
        // The server can go on after handling the request, the client after handling the response.
        // Having seen the command is not enough: vask_cmd_process must have left the status at
        // NORMAL.
        bool authenticated = s->server ? id == VASK_CMD_AUTHENTICATE_REQ : id == VASK_CMD_AUTHENTICATE_RESP;
        if (authenticated && is_normal(s) && !start_session_threads(sp)) {
            session_error_code(s, VASK_ERR_CREATE_THREAD);
            break;
        }
    }
    // Read and end in one step: an authentication sent just now still counts as pending.
    int st = s->status.exchange(VASK_SESSION_STATUS_DISCONNECT);
    VLOGI("%s(),session->status = %d\n", __func__, st);
    // Ending while authentication is pending counts as an authorization failure. A break above may
    // already have recorded another code, hence the forced variant.
    if (st == VASK_SESSION_STATUS_AUTHENTICATING)
        session_error_force(s, VASK_ERR_AUTHORIZED);
    {
        std::lock_guard<std::mutex> lock(s->send_mutex);
        // Holding send_mutex keeps this from falling between the sender's status check and its
        // wait, where the wake-up would be lost.
        s->send_cond.notify_all();
    }
    {
        // Blocked reads return once the handle is closed; the threads then see DISCONNECT.
        std::lock_guard<std::mutex> lock(s->close_mutex);
        // The exchange hands the handle to one closer only, either this thread or
        // cs2_session_destroy; the other gets -1 and leaves PPCS alone.
        int sid = s->sid.exchange(-1);
        if (sid >= 0) {
            VLOGI("PPCS_Close sid:%d\n", sid);
            PPCS_ForceClose(sid);
        }
    }
    // The joins come before the callbacks below, so no receive thread is still delivering data
    // when the application hears of the end.
    join(s->av_send_thread_id);
    join(s->av_audio_recv_thread_id);
    join(s->av_video_recv_thread_id);
    join(s->rdt_recv_thread_id);
    int code = session_get_error(s);
    VLOGI("%s(),error_code : %d\n", __func__, code);
    void* ud = s->user_data.load();
    // Codes up to VASK_ERR_CLOSE_BY_REMOTE are not reported as errors; they reach the client
    // application through vask_on_disconnect only.
    if (code > VASK_ERR_CLOSE_BY_REMOTE) {
        vask_report_errorcode(s, code);
        vask_on_error(s, (vask_error_e)code, ud);
    }
    if (s->server)
        vask_server_session_end(s);
    else if (s->is_connect.exchange(0))
        vask_on_disconnect(s, (vask_error_e)code, ud);
    VLOGI("%s() exit.", __func__);
}

// Prepares a session for a fresh PPCS handle and must run before its command thread starts. A ring
// is created only for a medium with a send size above 0. On failure the handle stays open and the
// caller has to close it.
int cs2_session_setup(vask_session_t* s, int handle, int mode)
{
    s->sid = handle;
    s->status = VASK_SESSION_STATUS_CONNECT;
    if (s->max_video_send_size > 0 && !(s->video_ring_buf = ring_buf_new(s->max_video_send_size)))
        return VASK_ERR_NOT_ENOUGH_MEMORY;
    if (s->max_audio_send_size > 0 && !(s->audio_ring_buf = ring_buf_new(s->max_audio_send_size)))
        return VASK_ERR_NOT_ENOUGH_MEMORY;
    s->first_frame = -1;
    s->channel_id = UINT64_MAX;
    if (mode == 0) {
        VLOGI("cs2 mode p2p\n");
        s->link_type = LINK_P2P;
    } else if (mode == 1) {
        VLOGI("cs2 mode relay\n");
        s->link_type = LINK_RELAY;
    } else {
        s->link_type = 0;
    }
    return 0;
}

// ---- sends and queries ----

int cs2_session_destroy(vask_session_t* s)
{
    VLOGI("cs2_session_destroy........... IN");
    // Recorded before the status changes, so the reason is there when the other threads notice the
    // end.
    session_error_code(s, VASK_ERR_CLOSE_BY_LOCAL);
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    {
        std::lock_guard<std::mutex> lock(s->close_mutex);
        int sid = s->sid.exchange(-1);
        if (sid >= 0)
            PPCS_ForceClose(sid);
    }
    {
        std::lock_guard<std::mutex> lock(s->send_mutex);
        s->send_cond.notify_all();
    }
    VLOGI("cs2_session_destroy........... OUT");
    return 0;
}

// Only queues the frame; the sender thread writes it later, so 0 does not mean it was sent. Any
// other result of the ring is returned without waking the sender.
int cs2_av_send(vask_session_t* s, vask_frame_header_t* header, const void* data, int is_video)
{
    int r = ring_buf_put_frame(is_video ? s->video_ring_buf : s->audio_ring_buf, header, data);
    if (r == 0) {
        std::lock_guard<std::mutex> lock(s->send_mutex);
        s->send_cond.notify_one();
    }
    return r;
}

int cs2_cmd_send(vask_session_t* s, int wire_id, const void* body, unsigned int length)
{
    uint8_t buf[CS2_CMD_BUF];
    // Four bytes go to the command id, so the body may have at most CS2_CMD_BUF - 4. The largest
    // command then just fits the peer's read buffer of CS2_CMD_BUF.
    if (length > sizeof buf - 4)
        return VASK_ERR_INVALID_ARG;
    buf[0] = (uint8_t)((uint32_t)wire_id >> 24);
    buf[1] = (uint8_t)((uint32_t)wire_id >> 16);
    buf[2] = (uint8_t)((uint32_t)wire_id >> 8);
    buf[3] = (uint8_t)wire_id;
    if (body && length > 0)
        memcpy(buf + 4, body, length);
    else
        length = 0;
    return cs2_write(s, 0, buf, (int)length + 4);
}

int cs2_rdt_send(vask_session_t* s, const void* data, unsigned int length)
{
    // Length and body of one message must not interleave with another sender's.
    std::lock_guard<std::mutex> lock(s->rdt_send_mutex);
    // A length above INT_MAX turns negative in the cast and is refused by cs2_write.
    return cs2_write(s, 1, data, (int)length);
}

// The clear queries return -1 after clearing, so -1 is no sign of failure here, and an unknown
// query gives 0. Clearing drops frames still in the ring; what the sender has already written to
// PPCS goes out all the same.
int cs2_local_status(vask_session_t* s, int query)
{
    switch (query) {
    case VASK_QUERY_CMD_SEND_CLEAR_BUFFER:
        VLOGI("cs2_local_status clear send ring buffer!\n");
        ring_buf_reset(s->video_ring_buf);
        ring_buf_reset(s->audio_ring_buf);
        return -1;
    case VASK_QUERY_CMD_AUDIO_SEND_CLEAR_BUFFER:
        VLOGI("cs2_local_status audio clear send ring buffer!\n");
        ring_buf_reset(s->audio_ring_buf);
        return -1;
    case VASK_QUERY_CMD_AUDIO_SEND_GET_BUFFER_MAX_SIZE:
        return s->max_audio_send_size;
    case VASK_QUERY_CMD_AUDIO_SEND_GET_FREE_BUFFER_SIZE:
        return ring_buf_free_len(s->audio_ring_buf);
    case VASK_QUERY_CMD_AUDIO_SEND_GET_USED_BUFFER_SIZE:
        return ring_buf_data_len(s->audio_ring_buf);
    case VASK_QUERY_CMD_AUDIO_SEND_GET_FRAME_CNT:
        return ring_buf_frame_count(s->audio_ring_buf);
    case VASK_QUERY_CMD_VIDEO_SEND_CLEAR_BUFFER:
        VLOGI("cs2_local_status video clear send ring buffer!\n");
        ring_buf_reset(s->video_ring_buf);
        return -1;
    case VASK_QUERY_CMD_VIDEO_SEND_GET_BUFFER_MAX_SIZE:
        return s->max_video_send_size;
    case VASK_QUERY_CMD_VIDEO_SEND_GET_FREE_BUFFER_SIZE:
        return ring_buf_free_len(s->video_ring_buf);
    case VASK_QUERY_CMD_VIDEO_SEND_GET_USED_BUFFER_SIZE:
        return ring_buf_data_len(s->video_ring_buf);
    case VASK_QUERY_CMD_VIDEO_SEND_GET_FRAME_CNT:
        return ring_buf_frame_count(s->video_ring_buf);
    default:
        return 0;
    }
}

int cs2_client_init(void)
{
    // The version is packed one byte per part: 0x01020304 is logged as 1.2.3.4.
    unsigned int v = PPCS_GetAPIVersion();
    VLOGI("CS2: API Version: %d.%d.%d.%d\n", v >> 24 & 255, v >> 16 & 255, v >> 8 & 255, v & 255);
    return 0;
}

// Shuts PPCS down for the whole process, so it belongs after the end of the last session.
void cs2_client_finish(void) { PPCS_DeInitialize(); }
