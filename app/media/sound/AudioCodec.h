#pragma once
// Sound conversions shared by both drivers' audio paths: G.711 A-law and mu-law expansion, the
// audio frame decryption rule and AAC (ADTS) decoding to the output's PCM.

#include <QByteArray>

#include <cstdint>

// Each A-law byte becomes one signed 16-bit little-endian sample.
QByteArray alawToPcm16(const QByteArray &alaw);
// Each mu-law byte becomes one signed 16-bit little-endian sample.
QByteArray ulawToPcm16(const QByteArray &ulaw);

// An empty key, or a frame under 24 bytes, leaves the frame as it is; otherwise bytes
// 0..7 are the nonce and the rest is ChaCha20 under the 32-byte key (8 bytes shorter).
QByteArray decryptAudioFrame(const QByteArray &frame, const QByteArray &key);

// Whether the payload starts with the ADTS sync word.
bool hasAdtsSync(const QByteArray &payload);

struct AacDecoderPrivate;

// ADTS frames to mono signed 16-bit PCM at a fixed output rate.
class AacToPcm {
public:
    explicit AacToPcm(int outputRate);
    ~AacToPcm();
    AacToPcm(const AacToPcm &) = delete;
    AacToPcm &operator=(const AacToPcm &) = delete;

    // Empty for a frame that does not decode.
    QByteArray decode(const QByteArray &adts);

private:
    AacDecoderPrivate *d_;
};
