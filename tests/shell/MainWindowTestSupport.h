#pragma once
// Shared pieces of the main-window tests: camera clients made from records (no
// cloud), answering the shell's message box, Chinese texts and screenshots.
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include "../core/LogCapture.h"
#include "link/VuCameraClient.h"
#include "shell/MMessageBox.h"
#include "shell_parts_support.h"

// Whether the line was logged since the last LogCapture::installQuiet() (each case's
// init()); camera clients log from their own threads.
inline bool logged(const QString &text)
{
    return LogCapture::exactCount(text) > 0;
}

// Clients the test makes itself; each is destroyed and freed at the end, as the list
// manager would.
class LocalCameras
{
public:
    ~LocalCameras() { clear(); }

    VuCameraClient *add(const QString &did, const QString &room = QString(), bool shared = false,
                        bool online = true, const QString &model = QStringLiteral("quenta.camera.c1"))
    {
        DravoCameraStat s;
        s.did = did;
        s.name = QStringLiteral("Camera ") + did;
        s.model = model;
        s.isOnline = online;
        s.shareFlag = shared ? 1 : 0;
        auto *c = new VuCameraClient(s);
        c->setRoom(room, room.isEmpty() ? QString() : QStringLiteral("bedroom_1"));
        list << c;
        return c;
    }
    QList<VuCameraClient *> addMany(int n)
    {
        QList<VuCameraClient *> out;
        for (int i = 0; i < n; ++i)
            out << add(QStringLiteral("cam-%1").arg(i, 2, 10, QLatin1Char('0')));
        return out;
    }
    // Frees a client the grid has already destroyed (or destroys it first).
    static void release(VuCameraClient *c)
    {
        bool gone = false;
        QObject::connect(c, &VuCameraClient::destroyed, c, [&gone] { gone = true; }, Qt::DirectConnection);
        c->destroy();
        QTRY_VERIFY_WITH_TIMEOUT(gone || c->thread() == qApp->thread(), 20000);
        QTest::qWait(20);
        delete c;
    }
    void forget(VuCameraClient *c) { list.removeAll(c); }
    void clear()
    {
        for (VuCameraClient *c : qAsConst(list))
            release(c);
        list.clear();
    }
    QList<VuCameraClient *> list;
};

// Answers the next message box over `over` with its OK (true) or Cancel button.
inline void answerNextBox(QWidget *over, bool ok, bool *seen = nullptr)
{
    auto *poll = new QTimer;
    QPointer<QWidget> target(over);
    QObject::connect(poll, &QTimer::timeout, [poll, target, ok, seen] {
        if (!target) {
            poll->deleteLater();
            return;
        }
        auto *box = target->findChild<MMessageBox *>();
        if (!box || !box->isVisible())
            return;
        if (seen)
            *seen = true;
        poll->stop();
        poll->deleteLater();
        QTest::mouseClick(box->findChild<QPushButton *>(ok ? "msg_ok_btn_" : "msg_cancel_btn_"), Qt::LeftButton);
    });
    poll->start(20);
}

// Switches the program's texts to English or Chinese.
inline void useLanguage(bool chinese)
{
    static QTranslator zh;
    static bool loaded = zh.load(QStringLiteral(":/res/lang/vcam_zh_CN.qm"));
    QVERIFY(loaded);
    if (chinese)
        QCoreApplication::installTranslator(&zh);
    else
        QCoreApplication::removeTranslator(&zh);
}
