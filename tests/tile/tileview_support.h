#pragma once
// The tile-view tests' tile: a label that builds the view as the camera tile does and
// forwards resizes and language changes to it, pictures decoded from the H.264 test
// clip with their frame records, hover moves through the window system, and the
// caption of the last screenshot toast.
#include <QCursor>
#include <QLabel>
#include <QPointer>

#include "../link/MediaClip.h"
#include "PhotoSnapshot.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/video/VideoBuffer.h"
#include "tile/VuCameraWidgetUI.h"
#include "tile_test_support.h"

#include <memory>

class TestTile : public QLabel
{
public:
    TestTile(const CameraTileInfo &info, const QString &name, QWidget *parent)
        : QLabel(parent)
    {
        view = new VuCameraWidgetUI(this, info);
        view->setName(name);
        view->setBackground(QStringLiteral(":/res/imgs/cam_bg.png"));
    }
    QPointer<VuCameraWidgetUI> view;

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QLabel::resizeEvent(e);
        if (view)
            view->layoutWidgets();
    }
    void changeEvent(QEvent *e) override
    {
        QLabel::changeEvent(e);
        if (e->type() == QEvent::LanguageChange && view)
            view->retranslateUi();
    }
};

inline CameraTileInfo tileInfo(const QString &model, bool motor, const QString &did = QStringLiteral("cam-tile-01"))
{
    CameraTileInfo info;
    info.profile.model = model;
    info.profile.ptz_direction = motor ? 1 : 0;
    info.did = did;
    info.supportMotor = motor;
    info.quality = 3;
    return info;
}

struct DecodedFrame {
    QPixmap picture;
    FrameInfo info;
};

// The first n pictures of the 360p H.264 clip, decoded by the camera link's video
// buffer, each with a frame record one second apart (live unless asked otherwise).
inline QVector<DecodedFrame> decodeTestFrames(int n)
{
    QVector<DecodedFrame> out;
    const QVector<ClipPacket> packets = loadClip(QStringLiteral("h264_360p.h264"));
    VideoBuffer buffer(false, QByteArray(), nullptr, VideoBuffer::Mode::Software);
    const uint32_t start = uint32_t(QDateTime(QDate::currentDate(), QTime(10, 0)).toSecsSinceEpoch());
    for (int i = 0; i < packets.size() && out.size() < n; ++i) {
        DeviceFrameInfo header;
        header.flags = packets[i].key ? 1 : 0;
        KVOVideoFrame frame(reinterpret_cast<const uint8_t *>(packets[i].data.constData()), packets[i].data.size(),
                            reinterpret_cast<const uint8_t *>(&header));
        bool decoded = false;
        const QPixmap picture = buffer.decodeFrame(&frame, decoded, true);
        if (!decoded || picture.isNull())
            continue;
        DecodedFrame f;
        f.picture = picture;
        f.info.time = start + uint32_t(out.size());
        f.info.width = picture.width();
        f.info.height = picture.height();
        out.append(f);
    }
    return out;
}

// The pointer moves without a button held, as the platform reports it.
inline void hoverAt(QWidget *w, const QPoint &local)
{
    // The X pointer goes along: Qt asks it where the pointer is when a widget under
    // it hides.
    QCursor::setPos(w->mapToGlobal(local));
    mouseAt(w, QEvent::MouseMove, local, Qt::NoButton, Qt::NoButton);
}

inline QList<PhotoSnapshot *> snapshotToasts()
{
    QList<PhotoSnapshot *> out;
    for (QWidget *w : QApplication::allWidgets())
        if (auto *toast = dynamic_cast<PhotoSnapshot *>(w))
            out << toast;
    return out;
}

inline void dropSnapshotToasts()
{
    for (PhotoSnapshot *toast : snapshotToasts())
        delete toast;
}

// The caption of the one toast on show, or "" when there is none or more than one.
inline QString snapshotCaption()
{
    const QList<PhotoSnapshot *> toasts = snapshotToasts();
    if (toasts.size() != 1)
        return QString();
    for (QLabel *label : toasts.first()->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            return label->text();
    return QString();
}
