/*
 * Builds JSON reports about a session by hand and passes them to the application through
 * vask_statistics. Each report joins two fragments from report_head, who is reporting and the
 * state of the link, with its own figures. The reports also depend on each other: the connection
 * and first-frame reports store their costs in the session, and the full-time report adds them up,
 * so it has to come after both.
 */
#include "vask_report.h"

#include "vask_porting.h"
#include "vask_session.h"

#include <cstdio>
#include <cstring>

static const char* link_type_name(int t)
{
    static const char* names[] = {"unknown", "p2p", "relay", "vlan", "unexpected"};
    // Only 0 to 3 are real link types; the last name stands for all other values, negative ones
    // included.
    if (t < 0 || t > 3)
        return names[4];
    return names[t];
}

// Both buffers must hold 256 bytes. The texts go in unescaped, so they must not need escaping; on
// the device side vask_server_init checks them with vask_json_text_safe.
static void report_head(vask_session_t* s, char* head, char* common)
{
    char version[32];
    snprintf(version, sizeof version, "%d.%d.%d", VASK_VERSION_MAJOR, VASK_VERSION_MINOR, VASK_VERSION_MICRO);
    snprintf(head, 256, "{\"did\":\"%s\",\"model\":\"%s\",\"sdkType\":\"%s\",\"version\":\"%s\"}", s->did, s->model,
             s->sdk, version);
    // createTime is wall-clock time, while the costs are measured on the monotonic clock. A device
    // session prints channelId 18446744073709551615 until authentication gives it a channel.
    snprintf(common, 256, "{\"vendorItem\":%d,\"linkType\":\"%s\",\"channelId\":%llu,\"createTime\":%llu}",
             s->vendor.load(), link_type_name(s->link_type.load()), (unsigned long long)s->channel_id.load(),
             (unsigned long long)vask_realtime_ms());
}

// Interval in ms on the monotonic clock, as a signed 32-bit figure; 0 when never started.
static int elapsed_ms(uint64_t since)
{
    if (since == 0)
        return 0;
    // Started at 1000 and now 1250 gives 250; past 2^31 ms, about 24.8 days, the figure turns
    // negative.
    return (int)(uint32_t)(vask_monotonic_ms() - since);
}

// Sign-extends first, so -1 prints as 18446744073709551615.
static unsigned long long widen(int v) { return (unsigned long long)(long long)v; }

static int deliver(vask_session_t* s, const char* text, const char* kind)
{
    VLOGD("report %s msg:%s\n", kind, text);
    if (vask_statistics(s, (void*)text, (int)strlen(text)) != 0) {
        VLOGW("report %s msg send error\n", kind);
        return -1;
    }
    return 0;
}

int vask_report_connection(vask_session_t* s, int code)
{
    if (!s)
        return -1;
    uint64_t ct = s->connect_time.load();
    // Success needs a start time to give a cost; a failure may come before connecting began and is
    // then reported with cost 0.
    if (code == 0 && ct == 0) {
        VLOGE("video connect time is invalued!\n");
        return -1;
    }
    s->connect_cost = elapsed_ms(ct);
    char head[256], common[256], text[1024];
    report_head(s, head, common);
    snprintf(text, sizeof text,
             "{\"head\":%s,\"cameraConnections\":[{\"retryCount\":%d,\"code\":%d,\"cost\":%llu, \"preload\":%d, "
             "\"common\":%s}]}",
             head, s->retry_count.load(), code, widen(s->connect_cost), s->catch_flag.load(), common);
    return deliver(s, text, "connection");
}

int vask_report_error(vask_session_t* s, int code)
{
    if (!s)
        return -1;
    char head[256], common[256], text[1024];
    report_head(s, head, common);
    snprintf(text, sizeof text, "{\"head\":%s,\"errors\":[{\"errorCode\":%d,\"common\":%s}]}", head, code, common);
    int ret = deliver(s, text, "error");
    // Restarts the connection clock once the error is delivered, so the next connection report
    // measures from this point. A failed delivery keeps the old start.
    if (ret == 0)
        s->connect_time = vask_monotonic_ms();
    return ret;
}

int vask_report_firstframe(vask_session_t* s)
{
    if (!s)
        return -1;
    uint64_t st = s->start_time.load();
    if (st == 0) {
        VLOGE("video start time is invalued!\n");
        return -1;
    }
    // Kept in the session for vask_report_fulltime.
    s->iframe_cost = elapsed_ms(st);
    char head[256], common[256], text[1024];
    report_head(s, head, common);
    snprintf(text, sizeof text, "{\"head\":%s,\"firstFrames\":[{\"code\":0,\"cost\":%llu,\"common\":%s}]}", head,
             widen(s->iframe_cost), common);
    return deliver(s, text, "firstframe");
}

int vask_report_fulltime(vask_session_t* s)
{
    if (!s)
        return -1;
    // A preloaded session (catch_flag 1) counts no RPC time, and the stored cost is cleared for
    // good.
    if (s->catch_flag.load() == 1)
        s->rpc_cost = 0;
    int cc = s->connect_cost.load(), ic = s->iframe_cost.load(), rc = s->rpc_cost.load();
    // Costs of 0 mean that the earlier reports have not run or measured under a millisecond; both
    // are refused. With rpc 40, connect 120 and first frame 300, the cost sent is 460.
    if (cc <= 0 || ic <= 0) {
        VLOGE("connect_cost: %d, iframe_cost: %d!\n", cc, ic);
        return -1;
    }
    char head[256], common[256], text[1024];
    report_head(s, head, common);
    snprintf(text, sizeof text,
             "{\"head\":%s,\"camerafulltime\":[{\"cost\":%llu, \"cost_rpc\":%llu, \"preload\":%d, \"common\":%s}]}",
             head, widen(rc + cc + ic), widen(rc), s->catch_flag.load(), common);
    return deliver(s, text, "fulltime");
}

int vask_report_framestatistics(vask_session_t* s, const vask_frame_statistics_t* st)
{
    if (!s || !st)
        return -1;
    char head[256], common[256], text[1024];
    report_head(s, head, common);
    snprintf(text, sizeof text,
             "{\"head\":%s,\"frames\":[{\"frameCount\":%d,\"dropFrame\":%d,\"byteSize\":%llu,\"cost\":%llu,"
             "\"common\":%s}]}",
             head, (int)st->framecount, (int)st->dropFrame, (unsigned long long)st->byteSize,
             (unsigned long long)st->duration, common);
    return deliver(s, text, "frame");
}

int vask_report_errorcode(vask_session_t* s, int code)
{
    if (!s)
        return -1;
    // is_connect must still hold its value from before the teardown, or an error on a live link
    // would be reported as a failed connection.
    return s->is_connect.load() ? vask_report_error(s, code) : vask_report_connection(s, code);
}
