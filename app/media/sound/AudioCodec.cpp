/*
 * Turns compressed or encrypted sound into raw samples for playback. G.711 bytes go through a
 * 256-entry lookup table, and AAC goes through a libavcodec decoder followed by a resampler that
 * gives mono 16-bit sound at one fixed rate. Decryption comes before either of them, since they
 * expect clear payloads. The AAC decoder keeps its packet, frame and resampler between calls, so
 * one object serves one stream and one thread at a time.
 */
#include "media/sound/AudioCodec.h"

#include "media/crypto/LinkCrypto.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <QtGlobal>

#include <new>

namespace {

// The XOR undoes the inversion of alternate bits; after it a set top bit means positive. 0xD5
// becomes 0x80 and gives 8, the smallest step, while 0x2A becomes 0x7F and gives -(504 << 6) =
// -32256.
int16_t alawSample(uint8_t a)
{
    a ^= 0x55;
    const int exponent = (a >> 4) & 0x7;
    int mantissa = a & 0xF;
    int value = exponent == 0 ? (mantissa << 4) + 8 : ((mantissa << 4) + 0x108) << (exponent - 1);
    return static_cast<int16_t>((a & 0x80) ? value : -value);
}

// Bytes are sent complemented; the 14-bit magnitude carries a bias of 0x84 (132).
int16_t ulawSample(uint8_t u)
{
    u = static_cast<uint8_t>(~u);
    const int exponent = (u >> 4) & 0x7;
    const int mantissa = u & 0xF;
    // Adding the bias before the shift and taking it off after makes the segments join up: 0xFF
    // gives 132 - 132 = 0, and 0x00 gives -((252 << 7) - 132) = -32124, still within 16 bits.
    const int value = (((mantissa << 3) + 0x84) << exponent) - 0x84;
    return static_cast<int16_t>((u & 0x80) ? -value : value);
}

struct G711Table {
    int16_t values[256];
    explicit G711Table(int16_t (*sample)(uint8_t))
    {
        for (int i = 0; i < 256; ++i)
            values[i] = sample(static_cast<uint8_t>(i));
    }
};

QByteArray expand(const QByteArray &in, const G711Table &table)
{
    QByteArray pcm(in.size() * 2, Qt::Uninitialized);
    auto *out = reinterpret_cast<uint8_t *>(pcm.data());
    for (int i = 0; i < in.size(); ++i) {
        // The index goes through uint8_t because char may be signed, and bytes from 0x80 up would
        // then index before the table.
        const uint16_t s = static_cast<uint16_t>(table.values[static_cast<uint8_t>(in[i])]);
        out[2 * i] = s & 0xFF;
        out[2 * i + 1] = s >> 8;
    }
    return pcm;
}

} // namespace

QByteArray alawToPcm16(const QByteArray &alaw)
{
    // Built on the first call and only read afterwards; C++ makes this initialisation safe between
    // threads.
    static const G711Table table(alawSample);
    return expand(alaw, table);
}

QByteArray ulawToPcm16(const QByteArray &ulaw)
{
    static const G711Table table(ulawSample);
    return expand(ulaw, table);
}

QByteArray decryptAudioFrame(const QByteArray &frame, const QByteArray &key)
{
    if (key.isEmpty() || frame.size() < 24)
        return frame;
    if (key.size() != 32) {
        qWarning("audio key of %d bytes", int(key.size()));
        return frame;
    }
    const int size = frame.size() - 8;
    QByteArray out;
    try {
        out = QByteArray(size, Qt::Uninitialized);
    } catch (const std::bad_alloc &) {
        qWarning("memory alloc failed size:%d", size);
        return QByteArray();
    }
    const auto *in = reinterpret_cast<const uint8_t *>(frame.constData());
    // A cipher failure gives zeros of the decrypted length, whereas a failed allocation gives an
    // empty array.
    if (!chacha20Xor(reinterpret_cast<uint8_t *>(out.data()), in + 8, static_cast<size_t>(size), in,
                     reinterpret_cast<const uint8_t *>(key.constData())))
        return QByteArray(size, '\0');
    return out;
}

bool hasAdtsSync(const QByteArray &payload)
{
    // Seven bytes is the shortest ADTS header. The sync word is 12 bits, so the low half of the
    // second byte, which holds other header fields, is masked off.
    return payload.size() >= 7 && static_cast<uint8_t>(payload[0]) == 0xFF
           && (static_cast<uint8_t>(payload[1]) & 0xF0) == 0xF0;
}

struct AacDecoderPrivate {
    AVCodecContext *context = nullptr;
    AVPacket *packet = nullptr;
    AVFrame *frame = nullptr;
    SwrContext *swr = nullptr;
    // Input format the resampler was built for; decode() rebuilds it when a frame differs.
    int swrRate = 0;
    int swrChannels = 0;
    int swrFormat = -1;
    int outputRate = 16000;
};

AacToPcm::AacToPcm(int outputRate) : d_(new AacDecoderPrivate)
{
    d_->outputRate = outputRate > 0 ? outputRate : 16000;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_AAC);
    d_->context = avcodec_alloc_context3(codec);
    d_->packet = av_packet_alloc();
    d_->frame = av_frame_alloc();
    if (!d_->context || avcodec_open2(d_->context, codec, nullptr) < 0) {
        qWarning("aac decoder could not be opened");
        // Freeing also nulls the pointer, which is how decode() knows there is no decoder and
        // returns empty.
        avcodec_free_context(&d_->context);
    }
}

AacToPcm::~AacToPcm()
{
    swr_free(&d_->swr);
    av_frame_free(&d_->frame);
    av_packet_free(&d_->packet);
    avcodec_free_context(&d_->context);
    delete d_;
}

QByteArray AacToPcm::decode(const QByteArray &adts)
{
    if (!d_->context || !d_->packet || !d_->frame || adts.isEmpty())
        return QByteArray();
    // The payload is copied because the decoder may read past its end, and av_new_packet adds the
    // padding for that.
    if (av_new_packet(d_->packet, adts.size()) < 0)
        return QByteArray();
    memcpy(d_->packet->data, adts.constData(), static_cast<size_t>(adts.size()));
    int rc = avcodec_send_packet(d_->context, d_->packet);
    // The decoder holds its own reference to what it accepted, so the packet can be released on
    // success and failure alike.
    av_packet_unref(d_->packet);
    if (rc < 0)
        return QByteArray();
    QByteArray pcm;
    // One packet may yield no frame or several, so the decoder is drained until it has nothing
    // more to give.
    while (avcodec_receive_frame(d_->context, d_->frame) >= 0) {
        AVFrame *f = d_->frame;
        if (!d_->swr || d_->swrRate != f->sample_rate || d_->swrChannels != f->ch_layout.nb_channels
            || d_->swrFormat != f->format) {
            swr_free(&d_->swr);
            AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
            if (swr_alloc_set_opts2(&d_->swr, &mono, AV_SAMPLE_FMT_S16, d_->outputRate, &f->ch_layout,
                                    static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr) < 0
                || swr_init(d_->swr) < 0) {
                // Left null, so the next frame tries again; samples converted before the failure
                // are still returned.
                swr_free(&d_->swr);
                av_frame_unref(f);
                return pcm;
            }
            d_->swrRate = f->sample_rate;
            d_->swrChannels = f->ch_layout.nb_channels;
            d_->swrFormat = f->format;
        }
        // An upper bound that counts samples still held in the resampler. The chunk is then cut to
        // the n samples written, two bytes each.
        const int room = swr_get_out_samples(d_->swr, f->nb_samples);
        if (room > 0) {
            QByteArray chunk(room * 2, Qt::Uninitialized);
            uint8_t *out[1] = {reinterpret_cast<uint8_t *>(chunk.data())};
            const int n = swr_convert(d_->swr, out, room, const_cast<const uint8_t **>(f->extended_data), f->nb_samples);
            if (n > 0)
                pcm += chunk.left(n * 2);
        }
        av_frame_unref(f);
    }
    return pcm;
}
