// TUTK transport, shared by both roles: the video, audio and RDT receive threads, the
// IO-control read, the SDK handles given back once, the sends and the buffer queries.
#include "vask_tutk.h"

#include "vask_porting.h"

#include "tutk_api.h"

#include <cstring>
#include <memory>
#include <new>

// Moves media, commands and RDT messages between a session and the TUTK SDK, and turns SDK results
// into VASK_ERR_ codes. The receive loops run while the session status is normal and hand what
// they read to the vask_ process functions; a fatal result is reported through session_error_code
// and ends the loop. Channel ids and sid are atomics shared with the senders and the teardown,
// with -1 for none. Teardown sets the status first, then wakes threads that block inside the SDK,
// so that they see the new status and leave.
static int status(vask_session_t* s) { return s->status.load(); }

// The wait after "no frame yet": short while frames flow, growing to 20 ms when idle, so a
// stream is not held up by the poll and an idle session does not spin.
struct NoDataWait {
    // With no frame in between, the sleeps run 1, 2, 4, 8, 16, 20, 20 ms; one received frame puts
    // the next wait back to 1 ms.
    unsigned ms = 1;
    void frame() { ms = 1; }
    void wait()
    {
        vask_sleep_ms(ms);
        ms = ms >= 10 ? 20 : ms * 2;
    }
};
static bool is_normal(vask_session_t* s) { return status(s) == VASK_SESSION_STATUS_NORMAL; }

void tutk_stop_av_client(vask_session_t* s)
{
    // The exchange hands the id to one caller, so concurrent or repeated calls stop the channel
    // once.
    int av = s->av_channel_id.exchange(-1);
    if (av >= 0) {
        VLOGI("avClientStop(%d)\n", av);
        avClientStop(av);
    }
}

void tutk_close_iotc(vask_session_t* s)
{
    // Taking sid out first also makes tutk_stop_blocking_calls return early once the session is
    // being closed.
    int sid = s->sid.exchange(-1);
    if (sid >= 0) {
        VLOGI("IOTC_Session_Close(%d)\n", sid);
        IOTC_Session_Close(sid);
    }
}

// Makes SDK calls that may be waiting on this session return. It closes no handle and may be
// repeated, which tutk_wake_session_threads relies on.
void tutk_stop_blocking_calls(vask_session_t* s)
{
    int sid = s->sid.load();
    if (sid < 0)
        return;
    int ch = s->av_serv_trying.load();
    if (ch >= 0)
        avServExit(sid, (unsigned char)ch);
    // Without an RDT id the RDT thread may still be inside RDT_Create, so that call is cancelled
    // on the channel it is trying.
    if (s->rdt_channel_id.load() < 0)
        RDT_Create_Exit(sid, (unsigned char)s->rdt_iotc_channel.load());
}

// ---- threads ----

// The device's media arrives on our AV client channel; the application's on the device's
// AV server channel.
static int media_rx_channel(vask_session_t* s) { return s->server ? s->av_recv_channel_id.load() : s->av_channel_id.load(); }

void tutk_video_thread(vask_session_t* s)
{
    int size = s->max_video_recv_size;
    // A size of zero or less is handled like a failed allocation: buf stays null, the loop is
    // skipped and the session is marked disconnected below.
    std::unique_ptr<uint8_t[]> buf(size > 0 ? new (std::nothrow) uint8_t[size] : nullptr);
    if (!buf) {
        VLOGE("av_video_recv_thread can't alloc frame buf.");
        session_error_code(s, VASK_ERR_NOT_ENOUGH_MEMORY);
    }
    NoDataWait idle;
    while (buf && is_normal(s)) {
        vask_frame_header_t header;
        memset(&header, 0, sizeof header);
        unsigned int frame_no = 0;
        // The channel is looked up again on each turn, so a change of the id takes effect with the
        // next read.
        int n = avRecvFrameData(media_rx_channel(s), reinterpret_cast<char*>(buf.get()), size,
                                reinterpret_cast<char*>(&header), sizeof header, &frame_no);
        if (n >= 0) {
            idle.frame();
            vask_video_process(s, &header, buf.get(), n);
            continue;
        }
        // One damaged frame does not end the stream: it is dropped and the next is read without a
        // wait.
        if (n == AV_ER_LOSED_THIS_FRAME || n == AV_ER_INCOMPLETE_FRAME)
            continue;
        if (n == AV_ER_DATA_NOREADY) {
            idle.wait();
            continue;
        }
        if (n == AV_ER_LOCAL_EXIT) {
            VLOGE("TUTK: avRecvFrameData closed local.\n");
            session_error_code(s, VASK_ERR_CLOSE_BY_LOCAL);
        } else if (n == AV_ER_REMOTE_TIMEOUT_DISCONNECT) {
            session_error_code(s, VASK_ERR_CLOSE_BY_TIMEOUT);
        } else if (n == AV_ER_SESSION_CLOSE_BY_REMOTE) {
            session_error_code(s, VASK_ERR_CLOSE_BY_REMOTE);
        } else if (n == AV_ER_MEM_INSUFF) {
            VLOGE("TUTK: avRecvFrameData insufficient memory.");
            session_error_code(s, VASK_ERR_CLOSE_BY_REMOTE);
        } else {
            VLOGE("TUTK: avRecvFrameData error: %d\n", n);
            session_error_code(s, VASK_ERR_ABORTED);
        }
        break;
    }
    // Set on every way out, since the other loops of this session run only while the status is
    // normal.
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    VLOGI("av_video_recv_thread_exit.");
}

// Reads from the one channel it is given until the session ends or a read fails. Unlike the video
// thread it does not set the disconnected status itself when it returns.
void tutk_audio_loop(vask_session_t* s, int channel)
{
    int size = s->max_audio_recv_size;
    std::unique_ptr<uint8_t[]> buf(size > 0 ? new (std::nothrow) uint8_t[size] : nullptr);
    if (!buf) {
        VLOGE("av_recv_thread can't alloc frame buf.");
        session_error_code(s, VASK_ERR_NOT_ENOUGH_MEMORY);
    } else {
        VLOGI("start recv audio frame.\n");
    }
    NoDataWait idle;
    while (buf && is_normal(s)) {
        vask_frame_header_t header;
        memset(&header, 0, sizeof header);
        unsigned int frame_no = 0;
        int n = avRecvAudioData(channel, reinterpret_cast<char*>(buf.get()), size,
                                reinterpret_cast<char*>(&header), sizeof header, &frame_no);
        if (n >= 0) {
            idle.frame();
            vask_audio_process(s, &header, buf.get(), n);
            continue;
        }
        // A lost audio frame is skipped without a wait, as the next one may already be there.
        if (n == AV_ER_LOSED_THIS_FRAME)
            continue;
        if (n == AV_ER_DATA_NOREADY) {
            idle.wait();
            continue;
        }
        if (n == AV_ER_LOCAL_EXIT)
            session_error_code(s, VASK_ERR_CLOSE_BY_LOCAL);
        else if (n == AV_ER_REMOTE_TIMEOUT_DISCONNECT)
            session_error_code(s, VASK_ERR_CLOSE_BY_TIMEOUT);
        else if (n == AV_ER_SESSION_CLOSE_BY_REMOTE || n == IOTC_ER_INVALID_SID)
            session_error_code(s, VASK_ERR_CLOSE_BY_REMOTE);
        else {
            VLOGE("TUTK: avRecvAudioData error: %d\n", n);
            session_error_code(s, VASK_ERR_ABORTED);
        }
        break;
    }
}

// Returns 0 once exactly want bytes are in buf, or -1 when the session has ended or a read failed.
// RDT delivers a byte stream, so a 4-byte length may arrive as 3 bytes and then 1; got keeps the
// place between reads.
static int rdt_read_full(vask_session_t* s, int rdt, uint8_t* buf, int want)
{
    int got = 0;
    while (got < want) {
        // Tested before each read, and a read waits at most 1000 ms, so a status change is noticed
        // within about a second.
        if (!is_normal(s))
            return -1;
        int r = RDT_Read(rdt, reinterpret_cast<char*>(buf + got), want - got, 1000);
        if (r > 0) {
            got += r;
            continue;
        }
        // Nothing arrived in time, which is normal on a quiet channel; the bytes already read are
        // kept.
        if (r == RDT_ER_TIMEOUT || r == 0)
            continue;
        if (r == RDT_ER_REMOTE_EXIT || r == RDT_ER_REMOTE_ABORT || r == RDT_ER_RCV_DATA_END ||
            r == RDT_ER_RDT_DESTROYED) {
            VLOGE("TUTK: RDT_Read closed(%d).", r);
            session_error_code(s, VASK_ERR_CLOSE_BY_REMOTE);
        } else if (r == RDT_ER_LOCAL_ABORT) {
            VLOGE("TUTK: RDT_Read abort.\n");
            session_error_code(s, VASK_ERR_CLOSE_BY_LOCAL);
        } else if (r == -23 || r == -22) {
            // The IOTC session under the channel timed out or was closed: say so, as
            // RDT_Create does, rather than a bare abort.
            VLOGE("TUTK: RDT_Read session gone(%d).", r);
            session_error_code(s, r == -23 ? VASK_ERR_CLOSE_BY_TIMEOUT : VASK_ERR_CLOSE_BY_REMOTE);
        } else {
            VLOGE("TUTK: RDT_Read error: %d\n", r);
            session_error_code(s, VASK_ERR_ABORTED);
        }
        return -1;
    }
    return 0;
}

// Opens the RDT channel, then reads messages made of a 4-byte length and a body until the session
// ends, and finally gives the channel back. The shared pointer is taken by value, so the session
// record lives at least as long as this thread.
void tutk_rdt_thread(std::shared_ptr<vask_session_s> sp)
{
    vask_session_t* s = sp.get();
    int rdt = -1;
    int attempt = 5;
    s->rdt_iotc_channel = TUTK_RDT_CHANNEL;
    // Inside the switch, continue tries RDT_Create again, while break leaves only the switch and
    // goes on to report code and end the loop.
    while (is_normal(s) && rdt < 0) {
        int r = RDT_Create(s->sid.load(), 1000, (unsigned char)s->rdt_iotc_channel.load());
        if (r >= 0) {
            rdt = r;
            break;
        }
        VLOGE("RDT_Create(%d) = %d\n", attempt, r);
        int code = 0;
        switch (r) {
        case -14:
        case RDT_ER_CHANNEL_OCCUPIED:
            ++attempt;
            // The last channel tried is IOTC_MAX_CHANNEL - 1. A client stays on its channel and
            // tries the same one again.
            if (s->server && s->rdt_iotc_channel.load() + 1 < IOTC_MAX_CHANNEL)
                s->rdt_iotc_channel++;  // the device steps to the next channel
            vask_sleep_ms(10);  // retried without a wait inside the SDK: do not spin
            continue;
        // No extra sleep is needed: RDT_Create was given 1000 ms to wait.
        case RDT_ER_TIMEOUT:
            continue;
        case RDT_ER_NOT_INITIALIZED:
            VLOGE("RDT not init, reinit it!\n");
            RDT_Initialize();
            continue;
        case -22:
        case RDT_ER_REMOTE_EXIT:
        case RDT_ER_RDT_DESTROYED:
            VLOGE("TUTK: RDT_Create closed(%d)\n", r);
            code = VASK_ERR_CLOSE_BY_REMOTE;
            break;
        case -23:
            code = VASK_ERR_CLOSE_BY_TIMEOUT;
            break;
        case RDT_ER_FAIL_CREATE_MUTEX:
            code = VASK_ERR_CREATE_MUTEX;
            break;
        case RDT_ER_FAIL_CREATE_THREAD:
            code = VASK_ERR_CREATE_THREAD;
            break;
        case RDT_ER_MEM_INSUFF:
            code = VASK_ERR_NOT_ENOUGH_MEMORY;
            break;
        case RDT_ER_EXCEED_MAX_CHANNEL:
            code = VASK_ERR_CREATE_CHANNEL;
            break;
        default:
            VLOGE("TUTK: RDT_Create error: %d", r);
            code = VASK_ERR_ABORTED;
            break;
        }
        session_error_code(s, code);
        break;
    }
    if (rdt >= 0) {
        // Published only now, so tutk_rdt_send refuses with a "not ready" result until the channel
        // exists.
        s->rdt_channel_id = rdt;
        VLOGI("rdt_channel_id = %d\n", rdt);
        uint8_t buf[TUTK_RDT_BUF];
        while (is_normal(s)) {
            uint8_t len_be[4];
            if (rdt_read_full(s, rdt, len_be, 4) != 0)
                break;
            // The length is big-endian: bytes 00 00 01 2C give 300. The casts keep the shift of
            // the top byte unsigned.
            uint32_t len = (uint32_t)len_be[0] << 24 | (uint32_t)len_be[1] << 16 | (uint32_t)len_be[2] << 8 | len_be[3];
            // Checked before the body is read, so buf cannot overflow; a message of exactly
            // TUTK_RDT_BUF bytes still fits. A longer one ends the session, because the stream
            // position of the next length would be lost.
            if (len > TUTK_RDT_BUF) {
                VLOGE("The buffer size less the read len, Can't work..");
                session_error_code(s, VASK_ERR_ABORTED);
                break;
            }
            // A length of 0 skips the read but is still passed on, as an empty message.
            if (len && rdt_read_full(s, rdt, buf, (int)len) != 0)
                break;
            vask_rdt_process(s, buf, (int)len);
        }
    }
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    // The id is withdrawn before the lock is taken. A sender already holding the lock finishes its
    // message first, and one that gets the lock later finds -1, so none writes to a destroyed
    // channel.
    int ch = s->rdt_channel_id.exchange(-1);
    if (ch >= 0) {
        std::lock_guard<std::mutex> lock(s->rdt_send_mutex);
        RDT_Create_Exit(s->sid.load(), (unsigned char)s->rdt_iotc_channel.load());
        VLOGI("RDT_Create_Exit.");
        RDT_Abort(ch);
        VLOGI("RDT_Abort.");
        RDT_Destroy(ch);
        VLOGI("RDT_Destroy.");
    }
    VLOGI("rdt_thread_exit.");
}

// Returns the byte count of one command, TUTK_READ_AGAIN when there is none yet, or TUTK_READ_END
// when the channel is finished. Errors are reported here, so the caller only has to stop.
int tutk_ioctrl_read(vask_session_t* s, unsigned int* type, uint8_t* buf, int size)
{
    int n = avRecvIOCtrl(s->av_channel_id.load(), type, reinterpret_cast<char*>(buf), size, 1000);
    if (n >= 0)
        return n;
    switch (n) {
    case AV_ER_LOCAL_EXIT:
    case AV_ER_SESSION_CLOSE_BY_REMOTE:
        VLOGE("TUTK: avRecvIOCtrl closed(%d)", n);
        // The device's own channel stopping is a local close; for a client it is the peer's.
        session_error_code(s, n == AV_ER_LOCAL_EXIT && s->server ? VASK_ERR_CLOSE_BY_LOCAL : VASK_ERR_CLOSE_BY_REMOTE);
        return TUTK_READ_END;
    case AV_ER_REMOTE_TIMEOUT_DISCONNECT:
        VLOGE("TUTK: avRecvIOCtrl timeout closed(%d)", n);
        session_error_code(s, VASK_ERR_CLOSE_BY_TIMEOUT);
        return TUTK_READ_END;
    case AV_ER_DATA_NOREADY:
        // This result can come back at once, so a short sleep keeps the caller's loop from
        // spinning; AV_ER_TIMEOUT below has already used up its wait inside the call.
        vask_sleep_ms(s->server ? 5 : 10);
        return TUTK_READ_AGAIN;
    case AV_ER_TIMEOUT:
        return TUTK_READ_AGAIN;
    default:
        if (status(s) != VASK_SESSION_STATUS_DISCONNECT) {  // else our own teardown stopped the channel
            VLOGE("TUTK: avRecvIOCtrl error %d\n", n);
            session_error_code(s, VASK_ERR_ABORTED);
        }
        return TUTK_READ_END;
    }
}

void tutk_wake_session_threads(vask_session_t* s)
{
    if (s->av_recv_thread_id.joinable()) {
        // One wake can land just before the thread enters its next blocking call and be missed, so
        // it is repeated every 20 ms until the thread says it is done.
        while (!s->av_thread_done.load()) {
            tutk_stop_blocking_calls(s);
            vask_sleep_ms(20);
        }
    } else {
        tutk_stop_blocking_calls(s);
    }
}

// ---- sends and queries ----

int tutk_session_destroy(vask_session_t* s)
{
    // The local close is reported before the status changes and before blocked calls are woken. No
    // handle is given back here; tutk_stop_av_client and tutk_close_iotc do that.
    session_error_code(s, VASK_ERR_CLOSE_BY_LOCAL);
    s->status = VASK_SESSION_STATUS_DISCONNECT;
    tutk_stop_blocking_calls(s);
    return 0;
}

int tutk_send_av(vask_session_t* s, vask_frame_header_t* header, const void* data, int is_video)
{
    // The reverse of media_rx_channel: the device sends on av_channel_id, the application on
    // av_recv_channel_id.
    int ch = s->server ? s->av_channel_id.load() : s->av_recv_channel_id.load();
    if (ch < 0) {
        VLOGE("send av channel not ready!(%d)\n", ch);
        return VASK_ERR_ABORTED;
    }
    // header->length is the payload size, and the header itself travels beside the payload as the
    // frame info that the receive loops get back.
    int r = is_video ? avSendFrameData(ch, static_cast<const char*>(data), (int)header->length, header, sizeof *header)
                     : avSendAudioData(ch, static_cast<const char*>(data), (int)header->length, header, sizeof *header);
    if (r >= 0)
        return VASK_NO_ERROR;
    if (is_video)
        VLOGE("TUTK: avSendFrameData error: %d\n", r);
    else
        VLOGE("TUTK: avSendAudioData error: %d\n", r);
    switch (r) {
    case AV_ER_FRAME_TOO_LARGE:
        return is_video ? VASK_ERR_CHANNEL_EXCEED_MAX_SIZE : VASK_ERR_ABORTED;
    case AV_ER_NO_PERMISSION:
        return VASK_ERR_NOT_INITIALIZED;
    case AV_ER_LOCAL_EXIT:
    case AV_ER_SESSION_CLOSE_BY_REMOTE:
        return VASK_ERR_CLOSE_BY_REMOTE;
    case AV_ER_IOTC_SESSION_CLOSED:
    case AV_ER_CLIENT_NO_AVLOGIN:
        return VASK_ERR_AUTHORIZED;
    case AV_ER_CLIENT_NOT_SUPPORT:
        return VASK_ERR_CLIENT_NO_SUPPORT;
    case AV_ER_REMOTE_TIMEOUT_DISCONNECT:
        return VASK_ERR_CLOSE_BY_TIMEOUT;
    case AV_ER_INVALID_SID:
        // Forgetting the dead channel makes later sends of the device stop at the check above
        // instead of calling the SDK again.
        if (s->server && is_video)
            s->av_channel_id = -1;
        return VASK_ERR_ABORTED;
    case AV_ER_EXCEED_MAX_SIZE:
        return VASK_ERR_CHANNEL_EXCEED_MAX_SIZE;
    case AV_ER_MEM_INSUFF:
        return VASK_ERR_NOT_ENOUGH_MEMORY;
    case AV_ER_INVALID_ARG:
        return VASK_ERR_INVALID_ARG;
    default:
        return VASK_ERR_ABORTED;
    }
}

int tutk_send_command(vask_session_t* s, int wire_id, const void* body, unsigned int length)
{
    // Commands use av_channel_id in both roles, the same channel tutk_ioctrl_read reads from,
    // whereas media is split over two ids.
    int ch = s->av_channel_id.load();
    if (ch < 0) {
        VLOGE("send command channel not ready!(%d)\n", ch);
        return VASK_ERR_ABORTED;
    }
    int r = avSendIOCtrl(ch, (unsigned)wire_id, static_cast<const char*>(body), (int)length);
    if (r >= 0)
        return VASK_NO_ERROR;
    VLOGE("TUTK avSendIOCtrl error: %d\n", r);
    switch (r) {
    case AV_ER_NO_PERMISSION:
        return VASK_ERR_NOT_INITIALIZED;
    case AV_ER_LOCAL_EXIT:
    case AV_ER_SENDIOCTRL_EXIT:
    case AV_ER_SESSION_CLOSE_BY_REMOTE:
        return VASK_ERR_CLOSE_BY_REMOTE;
    case AV_ER_IOTC_SESSION_CLOSED:
        return VASK_ERR_AUTHORIZED;
    case AV_ER_SENDIOCTRL_ALREADY_CALLED:
        return VASK_ERR_FUNCTION_ALREADY_CALLED;
    case AV_ER_REMOTE_TIMEOUT_DISCONNECT:
        return VASK_ERR_CLOSE_BY_TIMEOUT;
    case AV_ER_INVALID_SID:
        // Cleared only if it still holds the channel this call used, so an id stored by another
        // thread in the meantime survives.
        s->av_channel_id.compare_exchange_strong(ch, -1);
        return VASK_ERR_ABORTED;
    case AV_ER_EXCEED_MAX_SIZE:
        return VASK_ERR_CHANNEL_EXCEED_MAX_SIZE;
    case AV_ER_INVALID_ARG:
        return VASK_ERR_INVALID_ARG;
    default:
        return VASK_ERR_ABORTED;
    }
}

static int map_rdt_write_error(int r)
{
    switch (r) {
    case -12:
    case -14:
    case RDT_ER_INVALID_RDT_ID:
    case RDT_ER_NOT_INITIALIZED:
        return VASK_ERR_NOT_INITIALIZED;
    case -22:
    case RDT_ER_LOCAL_ABORT:
    case RDT_ER_REMOTE_ABORT:
    case RDT_ER_RDT_DESTROYED:
        return VASK_ERR_CLOSE_BY_REMOTE;
    case -23:
        return VASK_ERR_CLOSE_BY_TIMEOUT;
    case RDT_ER_SEND_BUFFER_FULL:
        return VASK_ERR_CHANNEL_EXCEED_MAX_SIZE;
    default:
        return VASK_ERR_ABORTED;
    }
}

int tutk_rdt_send(vask_session_t* s, const void* data, unsigned int length)
{
    // Tested before the lock, so a send after the session has ended does not queue up behind the
    // teardown.
    if (!is_normal(s))
        return VASK_ERR_AUTHORIZED;
    // Held over both writes, so that the length and body of two senders cannot mix, and so that
    // the RDT thread cannot destroy the channel between them.
    std::lock_guard<std::mutex> lock(s->rdt_send_mutex);
    int ch = s->rdt_channel_id.load();
    if (ch < 0) {
        VLOGE("RDT channel not readly!\n");
        return VASK_ERR_NOT_INITIALIZED;
    }
    struct st_RDT_Status st;
    // Probes the channel before anything is written: a failure here leaves the stream intact, and
    // the session can go on. Only the result is used, not st.
    int r = RDT_Status_Check(ch, &st);
    if (r < 0) {
        VLOGE("TUTK: RDT_Status_Check error: %d\n", r);
        return (r == RDT_ER_INVALID_RDT_ID || r == RDT_ER_NOT_INITIALIZED) ? VASK_ERR_NOT_INITIALIZED
                                                                          : VASK_ERR_ABORTED;
    }
    // Big-endian, as tutk_rdt_thread reads it: 300 is sent as 00 00 01 2C.
    uint8_t len_be[4] = {(uint8_t)(length >> 24), (uint8_t)(length >> 16), (uint8_t)(length >> 8), (uint8_t)length};
    r = RDT_Write(ch, reinterpret_cast<const char*>(len_be), 4);
    bool length_sent = r >= 0;
    if (r >= 0)
        r = RDT_Write(ch, static_cast<const char*>(data), (int)length);
    if (r < 0) {
        VLOGE("TUTK: RDT_Write error: %d\n", r);
        int code = map_rdt_write_error(r);
        // If the length itself failed, the error only goes back to the caller and the session
        // status is left alone.
        if (length_sent) {
            // The peer now waits for a body that never comes: the stream cannot go on.
            session_error_code(s, code);
            s->status = VASK_SESSION_STATUS_DISCONNECT;
        }
        return code;
    }
    return VASK_NO_ERROR;
}

int tutk_local_status(vask_session_t* s, int query)
{
    // The sending channel, chosen as in tutk_send_av, because these queries concern data waiting
    // to go out.
    int ch = s->server ? s->av_channel_id.load() : s->av_recv_channel_id.load();
    switch (query) {
    case VASK_QUERY_CMD_SEND_CLEAR_BUFFER:
        avServResetBuffer(ch, 2, 1000);
        return 0;
    case VASK_QUERY_CMD_AUDIO_SEND_CLEAR_BUFFER:
        avServResetBuffer(ch, 1, 1000);
        return 0;
    case VASK_QUERY_CMD_VIDEO_SEND_CLEAR_BUFFER:
        avServResetBuffer(ch, 0, 1000);
        return 0;
    case VASK_QUERY_CMD_AUDIO_SEND_GET_BUFFER_MAX_SIZE:
    case VASK_QUERY_CMD_VIDEO_SEND_GET_BUFFER_MAX_SIZE:
        // Audio and video share the sending channel, so both queries get the same answer.
        return avServGetResendSize(ch);
    case VASK_QUERY_CMD_AUDIO_SEND_GET_FREE_BUFFER_SIZE:
    case VASK_QUERY_CMD_VIDEO_SEND_GET_FREE_BUFFER_SIZE:
        // The usage rate is a fraction: with max_video_send_size 1000000 and a rate of 0.25 this
        // gives 750000 free, and the used query 250000. The audio queries are scaled by the video
        // size too.
        return (int)(s->max_video_send_size * (1.0f - avResendBufUsageRate(ch)));
    case VASK_QUERY_CMD_AUDIO_SEND_GET_USED_BUFFER_SIZE:
    case VASK_QUERY_CMD_VIDEO_SEND_GET_USED_BUFFER_SIZE:
        return (int)(avResendBufUsageRate(ch) * s->max_video_send_size);
    case VASK_QUERY_CMD_AUDIO_SEND_GET_FRAME_CNT:
    case VASK_QUERY_CMD_VIDEO_SEND_GET_FRAME_CNT:
        return avServGetResendFrmCount(ch);
    default:
        // An unknown query returns 0, which a caller cannot tell from a completed clear or an
        // empty buffer.
        return 0;
    }
}
