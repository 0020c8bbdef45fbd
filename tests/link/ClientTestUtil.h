#pragma once
// Shared pieces of the camera-client tests: unique device ids, pictures read as the tile
// reads them and the client released as the list does. Log lines go through the shared
// LogCapture.
#include "link/VuCameraClient.h"

#include "../core/LogCapture.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

namespace clienttest {

inline QString uniqueDid(const char *tag)
{
    static int serial = 0;
    return QStringLiteral("fx-%1-%2-%3").arg(QLatin1String(tag)).arg(QCoreApplication::applicationPid()).arg(++serial);
}

inline DravoCameraStat statOf(const QString &did, const QString &model, const QString &fw)
{
    DravoCameraStat s;
    s.did = did;
    s.name = QStringLiteral("Sim");
    s.model = model;
    s.isOnline = true;
    s.fw_version = fw;
    return s;
}

// Deletes the client as the list manager does: destroy, wait for destroyed, deferred delete.
inline bool release(VuCameraClient *c)
{
    QSignalSpy gone(c, &VuCameraClient::destroyed);
    QPointer<VuCameraClient> p(c);
    c->destroy();
    if (!QTest::qWaitFor([&] { return gone.count() == 1; }, 30000))
        return false;
    c->deleteLater();
    return QTest::qWaitFor([&] { return p.isNull(); }, 30000);
}

// Pictures popped until `n` are in hand or `ms` have passed.
inline QVector<QImage> readPictures(VuCameraClient *c, int n, int ms = 30000)
{
    QVector<QImage> out;
    QElapsedTimer t;
    t.start();
    while (out.size() < n && t.elapsed() < ms) {
        FrameInfo info;
        int speed = -1;
        const QPixmap p = c->readFrame(&info, true, &speed);
        if (!p.isNull())
            out << p.toImage();
        else
            QTest::qWait(10);
    }
    return out;
}

} // namespace clienttest
