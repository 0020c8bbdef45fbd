/*
 * Plays a clip's segment files one after another on a thread of its own, sending pictures and
 * positions out as signals and sound to the default audio output. Callers fill a queue under
 * m_mutex; run() copies the first entry, decodes it with the lock released and removes it
 * afterwards. Each stop raises m_generation, which tells a running decode to give up. m_total
 * holds the seconds of the finished segments, so positions run on across files. After a stop,
 * startPlay must come before appendSegment, which drops segments while stopped.
 */
#include "history/XVideoThread.h"

#include "core/CrashStack.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>

#include <cmath>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace {

// Pacing and positions of a stream that declares no frame rate.
constexpr double kFallbackFrameRate = 25.0;

struct InputCloser {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
struct CodecCloser {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
struct SwrFree {
    void operator()(SwrContext *s) const { swr_free(&s); }
};
struct SwsFree {
    void operator()(SwsContext *s) const { sws_freeContext(s); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecCloser>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;
using SwrPtr = std::unique_ptr<SwrContext, SwrFree>;

// The context of a decoder made from the stream's own parameters; null on failure.
CodecPtr openDecoder(const AVCodec *codec, const AVCodecParameters *params)
{
    // The stream's parameters go into the context before it is opened, because the codec sets
    // itself up from them. If a step fails, the smart pointer frees the context.
    CodecPtr ctx(avcodec_alloc_context3(codec));
    if (!ctx || avcodec_parameters_to_context(ctx.get(), params) < 0
        || avcodec_open2(ctx.get(), codec, nullptr) < 0)
        return nullptr;
    return ctx;
}

} // namespace

XVideoThread::XVideoThread(QObject *parent)
    : QThread(parent)
{
    qRegisterMetaType<ClipSegment>("ClipSegment");
    CrashStack::attach(this);
}

XVideoThread::~XVideoThread()
{
    // A QThread destroyed while it runs aborts the program, so the loop is told to end and then
    // waited for.
    exitLoop();
    wait();
}

void XVideoThread::startPlay()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stop = false;
    m_wake.notify_all();
}

void XVideoThread::stopPlay()
{
    // The queue is emptied here, under the lock, and the run of segments gets a new
    // number: a stopPlay quickly followed by startPlay and new segments can never let
    // the old clip's segments play on before the new ones.
    std::unique_lock<std::mutex> lock(m_mutex);
    m_stop = true;
    m_generation.fetch_add(1);
    if (!m_queue.isEmpty()) {
        qInfo("stop clear %d", int(m_queue.size()));
        m_queue.clear();
    }
    m_wake.notify_all();
}

void XVideoThread::exitLoop()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Ends run() at its next check, in the middle of a segment too. QThread::quit() would not do
    // it, as run() starts no event loop.
    m_quit = true;
    m_wake.notify_all();
}

void XVideoThread::soundOn()
{
    m_sound = true;
}

void XVideoThread::soundOff()
{
    m_sound = false;
}

void XVideoThread::setSpeed(int speed)
{
    m_speed = speed;
}

void XVideoThread::appendSegment(const ClipSegment &segment)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stop)
        return;
    m_queue.append(segment);
    m_wake.notify_all();
}

int XVideoThread::queuedSegments() const
{
    // The segment being decoded is still counted, since run() takes it off the queue only
    // afterwards.
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_queue.size();
}

int XVideoThread::skipCount(double startOffset, double frameRate)
{
    if (startOffset == 0 || !(frameRate > 0))
        return 0;
    // 1.5 s at 25 pictures a second gives 37.5, returned as 37. A product too large for an int is
    // capped, since converting it would be undefined behaviour.
    const double frames = startOffset * frameRate;
    if (!std::isfinite(frames) || frames <= 0)
        return 0;
    return frames >= 2147483647.0 ? 2147483647 : int(frames);
}

int XVideoThread::pacingSleepMs(int speed, double frameRate)
{
    if (speed != 1 && speed != 2)
        speed = 1;
    // One picture's share of time less 10 ms: at 25 a second 40 - 10 = 30 ms, at double speed 20 -
    // 10 = 10 ms. At 60 a second and double speed the result is negative, so there is no sleep; a
    // rate of 0 gives infinity and no sleep either.
    const double ms = 1000.0 / (speed * frameRate) - 10.0;
    if (!std::isfinite(ms) || ms < 1.0)
        return 0;
    return ms >= 10000.0 ? 10000 : int(ms);
}

double XVideoThread::wholeFrameRate(int num, int den)
{
    if (num <= 0 || den <= 0)
        return 0;
    // The integer division drops the fraction: 30000/1001 gives 29, and 1/2 gives 0, which
    // decodeSegment takes as no rate declared.
    return double(num / den);
}

bool XVideoThread::abandoned(int generation) const
{
    // Polled between packets and pictures. The stop flag alone would miss a stop that a startPlay
    // has already followed; the changed generation still shows it.
    return m_quit || m_stop || m_generation.load() != generation;
}

void XVideoThread::run()
{
    int seenGeneration = m_generation.load();
    for (;;) {
        ClipSegment segment;
        int generation = 0;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Tested before the stop flag and the empty queue, so that a stopped or idle thread
            // can still end.
            if (m_quit)
                return;
            if (m_stop || m_queue.isEmpty()) {
                m_wake.wait(lock);
                continue;
            }
            qInfo("!stop count %d", int(m_queue.size()));
            // Copied, not taken: the entry stays queued while it plays, and the lock is released
            // so that stopPlay and appendSegment need not wait for the decode.
            segment = m_queue.first();
            generation = m_generation.load();
        }
        if (generation != seenGeneration) {
            // A stop came since the last segment: a new clip counts from 0.
            seenGeneration = generation;
            m_total = 0;
        }

        const int result = decodeSegment(segment.localPath, segment.startOffset);

        // One lock covers the generation test and the removal. After a stop the first entry may
        // already belong to the new clip, and removing it would lose that segment.
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_generation.load() != generation)
            continue; // stopped meanwhile: the queue was emptied, nothing counts
        if (!m_queue.isEmpty())
            m_queue.removeFirst();
        lock.unlock();
        // 1 means the decode was given up. After any other result the segment counts with the
        // duration it was queued with: two segments of 4 s take m_total to 4 and then 8.
        if (result != 1) {
            if (segment.duration > 0.1) {
                m_total += segment.duration;
                emit sig_Slider(m_total);
            }
            if (segment.last)
                emit sig_lastComplete();
        }
    }
}

// Returns the device to write samples to, or null when the segment has to play silently. The
// device belongs to m_audioOutput and goes with it in closeAudio(), so the caller must neither
// delete it nor keep it.
QIODevice *XVideoThread::openAudio(const QAudioFormat &format)
{
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (device.isNull() || !device.isFormatSupported(format)) {
        if (!m_noAudioLogged)
            qInfo("clip sound: no audio output for %d Hz x %d, playing without sound", format.sampleRate(),
                  format.channelCount());
        m_noAudioLogged = true;
        return nullptr;
    }
    m_audioOutput = new QAudioOutput(device, format);
    QIODevice *io = m_audioOutput->start();
    if (!io || m_audioOutput->error() != QAudio::NoError) {
        qWarning("clip sound: audio output did not start (%d), playing without sound",
                 int(m_audioOutput->error()));
        closeAudio();
        return nullptr;
    }
    return io;
}

void XVideoThread::closeAudio()
{
    if (!m_audioOutput)
        return;
    m_audioOutput->stop();
    delete m_audioOutput;
    m_audioOutput = nullptr;
}

// Opens one file, picks its first video and first audio stream, and feeds each packet to its
// decoder. Returns 1 when a stop or exit cut it short, a failure code when the input or a decoder
// could not be opened, and 0 in the other cases. It blocks the calling thread for as long as the
// paced pictures take.
int XVideoThread::decodeSegment(const QString &localPath, double startOffset)
{
    const int generation = m_generation.load();

    AVFormatContext *rawInput = nullptr;
    if (avformat_open_input(&rawInput, localPath.toLocal8Bit().constData(), nullptr, nullptr) != 0)
        return OpenFailed;
    InputPtr input(rawInput);
    if (avformat_find_stream_info(input.get(), nullptr) < 0)
        return NoStreamInfo;

    int videoIndex = -1;
    int audioIndex = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVMediaType type = input->streams[i]->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && videoIndex < 0)
            videoIndex = int(i);
        else if (type == AVMEDIA_TYPE_AUDIO && audioIndex < 0)
            audioIndex = int(i);
    }
    if (videoIndex < 0)
        return NoVideoStream;
    // A segment without sound (a camera without a microphone) plays as video only.

    AVStream *videoStream = input->streams[videoIndex];
    // The average rate comes first, then r_frame_rate, then the fallback, so the pacing and the
    // position below never work with a rate of 0.
    double frameRate = wholeFrameRate(videoStream->avg_frame_rate.num, videoStream->avg_frame_rate.den);
    if (!(frameRate > 0))
        frameRate = wholeFrameRate(videoStream->r_frame_rate.num, videoStream->r_frame_rate.den);
    if (!(frameRate > 0))
        frameRate = kFallbackFrameRate;

    // FFmpeg gives the duration in microseconds and the signal carries milliseconds: 4000000
    // becomes 4000, and an unknown duration 0.
    emit sig_Duration(input->duration == AV_NOPTS_VALUE ? 0 : qlonglong(input->duration / 1000));

    const AVCodec *videoCodec = avcodec_find_decoder(videoStream->codecpar->codec_id);
    if (!videoCodec)
        return NoVideoDecoder;
    CodecPtr video = openDecoder(videoCodec, videoStream->codecpar);
    if (!video)
        return VideoDecoderFailed;

    CodecPtr audio;
    if (audioIndex >= 0) {
        const AVCodecParameters *params = input->streams[audioIndex]->codecpar;
        const AVCodec *audioCodec = avcodec_find_decoder(params->codec_id);
        if (!audioCodec)
            return NoAudioDecoder;
        audio = openDecoder(audioCodec, params);
        if (!audio)
            return AudioDecoderFailed;
    }

    // Sound: the decoder's layout, format and rate to the same layout and rate in
    // signed 16-bit interleaved samples.
    SwrPtr resampler;
    QByteArray pcm;
    int channels = 0;
    QIODevice *audioDevice = nullptr;
    if (audio && audio->sample_rate > 0) {
        AVChannelLayout layout;
        if (audio->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || audio->ch_layout.nb_channels <= 0)
            av_channel_layout_default(&layout, audio->ch_layout.nb_channels > 0 ? audio->ch_layout.nb_channels : 1);
        else
            av_channel_layout_copy(&layout, &audio->ch_layout);
        channels = layout.nb_channels;
        SwrContext *swr = nullptr;
        if (swr_alloc_set_opts2(&swr, &layout, AV_SAMPLE_FMT_S16, audio->sample_rate, &layout,
                                audio->sample_fmt, audio->sample_rate, 0, nullptr) == 0
            && swr_init(swr) == 0) {
            resampler.reset(swr);
            // Grown to hold each whole converted frame (a 5.1 frame of 1024 samples is
            // 12 KB, more than a second of 8-kHz mono).
            pcm.resize(audio->sample_rate);
        } else {
            swr_free(&swr);
            qWarning("clip sound: no resampler for %d Hz x %d, playing without sound", audio->sample_rate,
                     channels);
        }
        av_channel_layout_uninit(&layout);
        if (resampler) {
            QAudioFormat format;
            format.setSampleRate(audio->sample_rate);
            format.setChannelCount(channels);
            format.setSampleSize(16);
            format.setCodec(QStringLiteral("audio/pcm"));
            format.setByteOrder(QAudioFormat::LittleEndian);
            format.setSampleType(QAudioFormat::SignedInt);
            audioDevice = openAudio(format);
        }
    }

    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) {
        closeAudio();
        return 0;
    }

    // Pictures: the frame's own pixel format and size to BGRA (QImage's RGB32 byte
    // order) at the same size; rebuilt when a frame of another size or format comes.
    SwsContext *scaler = nullptr;
    QByteArray rgb;
    int scalerWidth = 0, scalerHeight = 0, scalerFormat = -1;

    const int skip = skipCount(startOffset, frameRate);
    int shown = 0; // k: pictures decoded so far in this segment
    bool abandonedRun = false;
    bool decodeError = false;

    // Sends out the pictures the decoder has ready. EAGAIN only means it wants another packet, so
    // it counts as success; so does a stop, which is reported through abandonedRun. False is left
    // for a decoding error.
    auto showVideoFrames = [&]() -> bool {
        for (;;) {
            const int r = avcodec_receive_frame(video.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0)
                return false;
            if (abandoned(generation)) {
                av_frame_unref(frame.get());
                abandonedRun = true;
                return true;
            }
            ++shown;
            int speed = m_speed.load();
            if (speed != 1 && speed != 2) {
                speed = 1;
                m_speed = 1;
            }
            // Passed-over pictures are still decoded and counted, because later ones can be
            // predicted from them and the position depends on the count. With skip = 37 the first
            // picture sent is number 37.
            if (shown < skip || frame->width <= 0 || frame->height <= 0) {
                av_frame_unref(frame.get());
                continue;
            }
            if (!scaler || frame->width != scalerWidth || frame->height != scalerHeight
                || frame->format != scalerFormat) {
                sws_freeContext(scaler);
                scaler = sws_getContext(frame->width, frame->height, AVPixelFormat(frame->format), frame->width,
                                        frame->height, AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
                scalerWidth = frame->width;
                scalerHeight = frame->height;
                scalerFormat = frame->format;
                const int size = av_image_get_buffer_size(AV_PIX_FMT_BGRA, scalerWidth, scalerHeight, 1);
                rgb.resize(size > 0 ? size : 0);
            }
            if (!scaler || rgb.isEmpty()) {
                av_frame_unref(frame.get());
                continue;
            }
            uint8_t *planes[4] = {};
            int strides[4] = {};
            // An alignment of 1 packs the rows: 1920 pixels take 7680 bytes with no padding, which
            // the row copy below relies on.
            av_image_fill_arrays(planes, strides, reinterpret_cast<uint8_t *>(rgb.data()), AV_PIX_FMT_BGRA,
                                 scalerWidth, scalerHeight, 1);
            sws_scale(scaler, frame->data, frame->linesize, 0, frame->height, planes, strides);
            av_frame_unref(frame.get());

            // A new image for each picture, since a receiver may still hold the last one while rgb
            // is overwritten.
            QImage image(scalerWidth, scalerHeight, QImage::Format_RGB32);
            if (image.isNull())
                continue;
            const int rowBytes = scalerWidth * 4;
            for (int y = 0; y < scalerHeight; ++y)
                std::memcpy(image.scanLine(y), rgb.constData() + qsizetype(y) * rowBytes, size_t(rowBytes));

            const int sleepMs = pacingSleepMs(speed, frameRate);
            if (sleepMs > 0)
                QThread::msleep(sleepMs);
            emit sig_GetOneFrame(image);
            // At 25 a second, picture 50 of a segment that follows 4 s of finished ones reports 50
            // / 25 + 4 = 6 s.
            emit sig_Slider(shown / frameRate + m_total);
        }
    };

    // A damaged sound packet costs its own sound only: the pictures go on.
    int damagedSound = 0;
    auto playAudioFrames = [&]() -> bool {
        for (;;) {
            const int r = avcodec_receive_frame(audio.get(), frame.get());
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
                return true;
            if (r < 0) {
                if (damagedSound++ == 0)
                    qInfo("clip sound: a damaged packet skipped (%d)", r);
                return true;
            }
            if (resampler && channels > 0) {
                // An upper bound that includes samples the resampler still holds. At two bytes per
                // sample and channel, 1024 stereo samples need 1024 * 2 * 2 = 4096 bytes.
                const int needed = swr_get_out_samples(resampler.get(), frame->nb_samples);
                if (needed > 0 && qint64(needed) * channels * 2 > pcm.size())
                    pcm.resize(int(qint64(needed) * channels * 2));
                uint8_t *out[1] = {reinterpret_cast<uint8_t *>(pcm.data())};
                const int capacity = pcm.size() / (channels * 2);
                const int converted =
                    swr_convert(resampler.get(), out, capacity, const_cast<const uint8_t **>(frame->extended_data),
                                frame->nb_samples);
                if (converted > 0 && m_sound && audioDevice)
                    audioDevice->write(pcm.constData(), qint64(converted) * channels * 2);
            }
            av_frame_unref(frame.get());
        }
    };

    while (av_read_frame(input.get(), packet.get()) >= 0) {
        // Needed beside the test in showVideoFrames, which sound packets do not reach.
        if (abandoned(generation)) {
            abandonedRun = true;
            av_packet_unref(packet.get());
            break;
        }
        bool ok = true;
        if (packet->stream_index == videoIndex) {
            ok = avcodec_send_packet(video.get(), packet.get()) >= 0 && showVideoFrames();
        } else if (audio && packet->stream_index == audioIndex) {
            if (avcodec_send_packet(audio.get(), packet.get()) < 0 && damagedSound++ == 0)
                qInfo("clip sound: a damaged packet skipped");
            playAudioFrames();
        }
        av_packet_unref(packet.get());
        if (abandonedRun)
            break;
        if (!ok) {
            decodeError = true; // ends the file as if it had reached its end
            break;
        }
    }
    // The pictures the decoder still holds belong to the segment too.
    if (!abandonedRun && !decodeError && !abandoned(generation)
        && avcodec_send_packet(video.get(), nullptr) >= 0)
        showVideoFrames();

    // scaler is a plain pointer that the lambda replaces, so it is freed by hand here, where each
    // way out of the loop arrives.
    sws_freeContext(scaler);
    closeAudio();
    // A decoding error returns 0 as well, so run() still counts the segment and goes on to the
    // next.
    return abandonedRun ? 1 : 0;
}
