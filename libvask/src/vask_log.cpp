/*
 * Formats each log message into one timestamped line on the stack and writes it to the chosen
 * file, or to stdout while none is open. The level is tested first without a lock, so dropped
 * messages cost little; log_mutex covers only the file pointer and the write.
 */
#include "vask_porting.h"
#include "vask_mem.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <unistd.h>

static std::atomic<int> _vask_log_level{VASK_LOG_INFO};
static FILE* _vask_log_FILE = nullptr;  // under log_mutex
static std::mutex log_mutex;

void vask_log_set_level(vask_log_level_e level) { _vask_log_level.store(level); }

int vask_log_set_path(const char* path)
{
    std::lock_guard<std::mutex> lock(log_mutex);
    int err = 0;
    // The library never creates the file: it must exist and be writable.
    if (path && access(path, W_OK) == 0) {
        // The new file is opened before the old one is closed, so a failure keeps the current log
        // going, and the call then still returns 0.
        FILE* f = fopen(path, "a+");
        if (f) {
            if (_vask_log_FILE)
                fclose(_vask_log_FILE);
            _vask_log_FILE = f;
        } else {
            err = errno;
        }
    } else {
        err = path ? errno : EINVAL;
    }
    if (_vask_log_FILE)
        return 0;
    printf("vask open log file(%s) error: %s\n", path ? path : "(null)", strerror(err));
    fflush(stdout);
    return err;
}

void vask_log_printf(int level, const char* fmt, ...)
{
    if (level < _vask_log_level.load())
        return;
    static const char letters[] = {'V', 'D', 'I', 'W', 'E'};
    char c = (level >= 0 && level <= 4) ? letters[level] : 'E';
    char buf[1024];
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    int n = snprintf(buf, sizeof buf, "[%04d-%02d-%02d %02d:%02d:%02d %c] ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, c);
    if (n < 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    // The prefix takes 24 bytes, so the size passed is 1024 - 24 - 1 = 999 and longer messages are
    // cut.
    vsnprintf(buf + n, sizeof buf - n - 1, fmt, ap);  // keep one byte for the line end
    va_end(ap);
    size_t len = strlen(buf);
    // Trailing line ends are stripped and one is added, so callers may end fmt with "\n" or not.
    while (len > 0 && (buf[len - 1] == '\n' || buf[len - 1] == '\r'))
        --len;
    buf[len++] = '\n';
    // Held from choosing the stream to flushing it, so vask_log_set_path cannot close the file in
    // between.
    std::lock_guard<std::mutex> lock(log_mutex);
    FILE* out = _vask_log_FILE ? _vask_log_FILE : stdout;
    fwrite(buf, 1, len, out);
    fflush(out);
}
