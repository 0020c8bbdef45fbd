#pragma once
// Shared pieces of the camera-client tests (the link tests and the tiles that play a
// camera): unique device ids, the camera records the client is made from, simulated
// cameras of either road started until ready, both session libraries started and
// finished, pictures read as the tile reads them, the sound heard on the null sink, and
// the client released as the list does. Log lines go through the shared LogCapture.
#include "AudioTestUtil.h"
#include "SimCamera.h"

#include "core/DeviceProfile.h"
#include "link/LibTutk.h"
#include "link/MetaTypes.h"
#include "link/VuCameraClient.h"
#include "vask.h"

#include "../core/LogCapture.h"

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <functional>

#include <sodium.h>

namespace clienttest {

// The camera lines of the tests: the session library's, the older t3 and the hub.
const QString kVaskModel = QStringLiteral("quenta.camera.c1");
const QString kVaskFw = QStringLiteral("3.2.1_0450");
const QString kT3 = QStringLiteral("vantrel.camera.t3");
const QString kT3Fw = QStringLiteral("4.1.0_0520");
const QString kHub = QStringLiteral("vantrel.gateway.hub9");
const QString kHubFw = QStringLiteral("1.0.7_0107");

inline QString uniqueDid(const char *tag)
{
    static int serial = 0;
    return QStringLiteral("fx-%1-%2-%3").arg(QLatin1String(tag)).arg(QCoreApplication::applicationPid()).arg(++serial);
}

inline DravoCameraStat statOf(const QString &did, const QString &model, const QString &fw, bool pin = false)
{
    DravoCameraStat s;
    s.did = did;
    s.name = QStringLiteral("Sim");
    s.model = model;
    s.isOnline = true;
    s.isSetPincode = pin;
    s.fw_version = fw;
    return s;
}

// The record of a camera of the session library's line, or of the older t3.
inline DravoCameraStat statOf(const QString &did, bool tutk = false, bool pin = false)
{
    return tutk ? statOf(did, kT3, kT3Fw, pin) : statOf(did, kVaskModel, kVaskFw, pin);
}

// What the client's queued signals carry, registered as the program does; pictures as
// pixmaps unless a test asks for the OpenGL path.
inline void prepareClients()
{
    registerMetaTypes();
    VuCameraClient::setRenderModeForTests(0);
}

// The usual start of a client test: libsodium, the log capture, the stand-in cloud, the
// downloaded device profiles and the client's types.
inline bool startClientTest(StandinHarness &cloud)
{
    if (sodium_init() < 0)
        return false;
    LogCapture::install();
    if (!cloud.start())
        return false;
    loadDeviceProfiles(deviceProfileList());
    prepareClients();
    return true;
}

// A camera of the session library's line, registered and started, with its ready line.
inline bool startCamera(SimCamera &cam, StandinHarness &cloud, const QStringList &args,
                        const QString &model = kVaskModel, const QString &fw = kVaskFw,
                        const QString &pin = QString())
{
    cam.add(cloud, model, fw, pin);
    return cam.start(cloud, args) && cam.waitReady();
}

// An older camera copied from a seeded record ("cam-v2-04" the t3, "cam-hub-05" the
// hub), started over TUTK, with its ready line.
inline bool startTutkCamera(SimCamera &cam, StandinHarness &cloud, const QString &seeded, const QStringList &args)
{
    cam.addTutk(cloud, seeded);
    return cam.startTutk(cloud, args) && cam.waitReady();
}

// A camera of either road playing `media` (the session library's at 25 frames a
// second; the TUTK one copied from the seeded t3), started until ready.
inline bool startEitherCamera(SimCamera &cam, StandinHarness &cloud, bool tutk, const QStringList &media,
                              const QString &pin = QString())
{
    if (tutk)
        return startTutkCamera(cam, cloud, QStringLiteral("cam-v2-04"), media);
    return startCamera(cam, cloud, media + QStringList{"--fps", "25"}, kVaskModel, kVaskFw, pin);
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

// Both session libraries, started for the clients of a whole test and finished after it.
inline bool startSessionLibraries()
{
    return LibTutk::initialize() > 0 && vask_client_init() == 0;
}

inline void finishSessionLibraries()
{
    vask_client_finish();
    LibTutk::deInitialize();
}

// The window that shows the client goes first, then the client as the list does (a
// camera asked to quit while it still serves a session takes its time).
template <typename Window>
bool closeWithClient(Window &window, VuCameraClient *client)
{
    window.reset();
    return !client || release(client);
}

// Pictures popped until `n` are in hand or `ms` have passed, with their frame records.
inline QVector<QImage> readPictures(VuCameraClient *c, int n, QVector<FrameInfo> *infos, int ms = 30000)
{
    QVector<QImage> out;
    QElapsedTimer t;
    t.start();
    while (out.size() < n && t.elapsed() < ms) {
        FrameInfo info;
        int speed = -1;
        const QPixmap p = c->readFrame(&info, true, &speed);
        if (!p.isNull()) {
            out << p.toImage();
            if (infos)
                *infos << info;
        } else {
            QTest::qWait(10);
        }
    }
    return out;
}

inline QVector<QImage> readPictures(VuCameraClient *c, int n, int ms = 30000)
{
    return readPictures(c, n, nullptr, ms);
}

// Pictures are read (so frames flow) until the condition holds or `ms` have passed.
inline bool readUntil(VuCameraClient *c, const std::function<bool()> &done, int ms = 60000)
{
    QElapsedTimer t;
    t.start();
    // The last answer is the result: a condition may change by being asked.
    bool ok = false;
    while (!(ok = done()) && t.elapsed() < ms)
        readPictures(c, 1, 200);
    return ok;
}

// The client's sound reaches the null sink while its pictures are read.
inline bool soundHeard(VuCameraClient *c, const audiotest::SinkCapture &sink)
{
    int loud = 0;
    for (int i = 0; i < 1500 && loud == 0; ++i) {
        readPictures(c, 1);
        if (i % 25 == 0)
            audiotest::toneFrequency(sink.data(), audiotest::kCaptureRate, &loud);
    }
    return loud > 0;
}

// The `played` stages a spy saw, in order.
inline QList<int> playedStages(const QSignalSpy &spy)
{
    QList<int> out;
    for (const QList<QVariant> &args : spy)
        out << int(args.at(0).value<PlayStatus>());
    return out;
}

} // namespace clienttest
