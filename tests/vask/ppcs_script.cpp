/*
 * Answers the PPCS calls from memory: PPCS_Read serves the byte script of a channel and PPCS_Write
 * appends to that channel's record. A test resets the state, sets scripts and perhaps a write
 * limit, lets the library run, then fetches what was written. The session handle is ignored, so
 * sessions share the channels, and one mutex guards them against concurrent calls. The other PPCS
 * calls give fixed answers, with connecting and listening answered by an error.
 */
#include "ppcs_script.h"

#include "ppcs_api.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace {
struct Channel {
    std::vector<uint8_t> in;
    size_t pos = 0;
    size_t slice = 1u << 30;
    std::vector<uint8_t> out;
};
std::mutex g_mutex;
Channel g_ch[PPCS_MAX_CHANNEL];
long g_fail_after = -1;
long g_written = 0;
int g_fail_code = 0;
}  // namespace

void ppcs_script_reset()
{
    std::lock_guard<std::mutex> l(g_mutex);
    for (auto& c : g_ch)
        c = Channel();
    g_fail_after = -1;
    g_written = 0;
}

void ppcs_script_set(int channel, const uint8_t* data, size_t n, size_t slice)
{
    std::lock_guard<std::mutex> l(g_mutex);
    g_ch[channel].in.assign(data, data + n);
    g_ch[channel].pos = 0;
    // A slice of 0 would make reads return no bytes while the script still has some left, so a
    // reader would never reach its end.
    g_ch[channel].slice = slice ? slice : 1;
}

std::vector<uint8_t> ppcs_script_written(int channel)
{
    std::lock_guard<std::mutex> l(g_mutex);
    return g_ch[channel].out;
}

void ppcs_script_fail_writes_after(long bytes, int code)
{
    std::lock_guard<std::mutex> l(g_mutex);
    // The limit counts bytes over all channels since the last reset, including those written
    // before this call.
    g_fail_after = bytes;
    g_fail_code = code;
}

extern "C" {

unsigned int PPCS_GetAPIVersion(void) { return 0x01020304; }
int PPCS_Initialize(const char*) { return 0; }
int PPCS_DeInitialize(void) { return 0; }
int PPCS_NetworkDetect(st_PPCS_NetInfo* info, unsigned short)
{
    if (info)
        memset(info, 0, sizeof *info);
    return 0;
}
int PPCS_ConnectByServer(const char*, char, unsigned short, const char*) { return ERROR_PPCS_DEVICE_NOT_ONLINE; }
int PPCS_Connect_Break(void) { return 0; }
int PPCS_Listen(const char*, unsigned int, unsigned short, char, const char*) { return ERROR_PPCS_USER_LISTEN_BREAK; }
int PPCS_Listen_Break(void) { return 0; }
int PPCS_LoginStatus_Check(char* status)
{
    if (status)
        *status = 1;
    return 0;
}
int PPCS_Check(int, st_PPCS_Session* info)
{
    if (info)
        memset(info, 0, sizeof *info);
    return 0;
}
int PPCS_Close(int) { return 0; }
int PPCS_ForceClose(int) { return 0; }

int PPCS_Write(int, unsigned char ch, const char* buf, int size)
{
    std::lock_guard<std::mutex> l(g_mutex);
    if (ch >= PPCS_MAX_CHANNEL || size < 0)
        return ERROR_PPCS_INVALID_PARAMETER;
    long n = size;
    if (g_fail_after >= 0) {
        if (g_written >= g_fail_after)
            return g_fail_code;
        // The write that crosses the limit is accepted in part: with a limit of 10 and 8 bytes
        // written, a write of 5 returns 2, and the next one returns the code.
        n = std::min(n, g_fail_after - g_written);
    }
    g_ch[ch].out.insert(g_ch[ch].out.end(), buf, buf + n);
    g_written += n;
    return (int)n;
}

int PPCS_Read(int, unsigned char ch, char* buf, int* size, unsigned int)
{
    std::lock_guard<std::mutex> l(g_mutex);
    if (ch >= PPCS_MAX_CHANNEL || !size || *size < 0)
        return ERROR_PPCS_INVALID_PARAMETER;
    Channel& c = g_ch[ch];
    size_t left = c.in.size() - c.pos;
    if (left == 0) {
        *size = 0;
        return ERROR_PPCS_SESSION_CLOSED_REMOTE;
    }
    size_t n = std::min({(size_t)*size, left, c.slice});
    memcpy(buf, c.in.data() + c.pos, n);
    c.pos += n;
    bool all = n == (size_t)*size;
    *size = (int)n;
    // A request for 16 bytes with a slice of 6 copies 6, sets *size to 6 and answers with a
    // time-out.
    return all ? ERROR_PPCS_SUCCESSFUL : ERROR_PPCS_TIME_OUT;
}

int PPCS_Check_Buffer(int, unsigned char, unsigned int* w, unsigned int* r)
{
    if (w)
        *w = 0;
    if (r)
        *r = 0;
    return 0;
}

}  // extern "C"
