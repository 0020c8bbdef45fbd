/*
 * Asks Qt for the default output device on each call and keeps one process-wide flag, so a lasting
 * absence is logged once.
 */
#include "media/sound/SoundOutput.h"

#include <QAudioDeviceInfo>

#include <atomic>

bool soundOutputAvailable()
{
    static std::atomic<bool> reported{false};
    const bool available = !QAudioDeviceInfo::defaultOutputDevice().isNull();
    if (available)
        reported = false;
    else if (!reported.exchange(true))
        qWarning("no audio output device: camera sound cannot play (no audio server, or no Qt audio plugin)");
    return available;
}
