#pragma once
// How one of the video buffer's modes delivers decoded pictures: plane copies into the
// surface (NV12Backend, PlanarBackend) or RGB pictures for the queue (PixmapBackend).
// The buffer keeps what every mode shares (the software decoder, the queue, the meter,
// the snapshot path, the recording flags) and picks one backend at construction.
//
// Lock order: the buffer's decodeMutex_ before its queueMutex_, never the reverse; the
// surface's hand-over lock only inside decodeMutex_. Every call below is made with
// decodeMutex_ held, so a backend takes the hand-over lock freely and never the
// queue's lock.

#include <QPixmap>

struct AVFrame;
struct KVOVideoFrame;

class VideoBufferBackend
{
public:
    virtual ~VideoBufferBackend() = default;

    // A decoder of the backend's own (a hardware device) that takes the packets in place
    // of the buffer's software decoder.
    virtual bool hasOwnDecoder() const { return false; }
    virtual QPixmap decodeOwn(KVOVideoFrame *frame, bool wantPicture, bool &decoded)
    {
        (void)frame;
        (void)wantPicture;
        (void)decoded;
        return QPixmap();
    }

    // One picture of the software decoder. Sets decoded and notes the picture's size on
    // frame once it is taken; the pixmap is for the queue, or the snapshot when wanted.
    virtual QPixmap deliver(const AVFrame *picture, KVOVideoFrame *frame, bool wantPicture, bool &decoded) = 0;

    // The bytes of the planes handed to the surface, 0 without any.
    virtual qint64 planesBytes() const { return 0; }

    // At the buffer's end, before its software decoder closes: the surface stops painting
    // and an own decoder drains. The rest goes with the backend's destructor.
    virtual void closeDecoding() {}
};
