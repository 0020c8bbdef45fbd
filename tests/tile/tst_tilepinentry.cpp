// The PIN entry a refused device pass leads to, end to end: the stand-in cloud in this
// process refuses the pass, simulated cameras of both kinds run in processes of their
// own, one tile in a shown window takes input through the window system. The entry says
// what it asks for; for a camera the camera list says has no PIN it says why it asks,
// tries again by itself and offers the play again and a stop; a camera with a PIN is
// played by typing it. Nothing stays stuck once the cloud answers again.
#include "../link/ClientTestUtil.h"
#include "../link/MediaClip.h"
#include "../support/WindowInput.h"
#include "StandinHarness.h"
#include "tile_test_support.h"

#include "core/DeviceProfile.h"
#include "link/LibTutk.h"
#include "link/MetaTypes.h"
#include "link/TUTKClientDriver.h"
#include "link/VASKClientDriver.h"
#include "link/VuCameraClient.h"
#include "tile/PinCodeLineEdit.h"
#include "tile/PinCodeWidget.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"
#include "vask.h"

#include <QJsonDocument>
#include <QLabel>
#include <QPushButton>
#include <QTranslator>
#include <QVBoxLayout>
#include <QtTest>
#include <sodium.h>

#include <memory>

using namespace clienttest;

namespace {
// How the user goes on from the entry of a camera without a PIN.
enum WayOn { TryAgain, ByItself, Stop };
const int kLongWaitMs = 120000; // the tile's own retry waits longer than the test
} // namespace

class TestTilePinEntry : public QObject {
    Q_OBJECT
    StandinHarness cloud_;
    std::unique_ptr<QWidget> window_;
    QPointer<VuCameraWidget> tile_;
    QPointer<VuCameraClient> client_;
    QTranslator chinese_;

    VuCameraWidget *showTile(VuCameraClient *c, const QSize &size)
    {
        client_ = c;
        return tile_ = showInWindow(window_, size + QSize(40, 40), 20,
                                    [c](QWidget *w) { return new VuCameraWidget(c, w); });
    }

    bool startCamera(SimCamera &cam, bool tutk, const QString &pin = QString())
    {
        return startEitherCamera(cam, cloud_, tutk, {"--media", mediaPath("h265_360p.h265")}, pin);
    }

    static bool onTop(QWidget *w) { return windowinput::onTop(w); }
    static bool clickOn(QWidget *w) { return windowinput::clickOnTop(w); }

    // The tile and its client go before the camera does.
    void closeTile() { QVERIFY(closeWithClient(window_, client_)); }

    template <typename T = QWidget>
    T *child(const char *name) const
    {
        return tile_->findChild<T *>(QLatin1String(name));
    }

    void typePin(const QString &digits) { typePinInto(tile_->view()->pinCodeWidget(), digits); }

    void refusePasses()
    {
        const QJsonObject refused{{"code", 0}, {"message", "ok"},
                                  {"result", QJsonObject{{"ret", 3}, {"p2p_id", ""}, {"password", ""}}}};
        cloud_.fault(QJsonObject{{"path", "/device/devicepass"}, {"body", "encrypted"}, {"count", -1},
                                 {"text", QString::fromUtf8(QJsonDocument(refused).toJson(QJsonDocument::Compact))}});
    }

    int plays(const QString &did) const
    {
        return LogCapture::count(QStringLiteral("camera %1: play video at").arg(did));
    }

    // The entry's parts a user reads and clicks: shown, on top, inside the tile.
    void checkShown(QWidget *w)
    {
        QVERIFY2(w->isVisible(), qPrintable(w->objectName()));
        QVERIFY2(onTop(w), qPrintable(w->objectName()));
        const QRect onTile(w->mapTo(tile_, QPoint(0, 0)), w->size());
        QVERIFY2(tile_->rect().contains(onTile), qPrintable(w->objectName()));
        if (auto *label = qobject_cast<QLabel *>(w))
            QVERIFY2(label->width() >= qMin(label->sizeHint().width(), tile_->width() - 16), qPrintable(label->text()));
    }

    // The entry's parts and every PIN box shown whole, on top, none over another.
    void checkEntryShown(QList<QWidget *> parts)
    {
        for (PinCodeLineEdit *box : tile_->view()->pinCodeWidget()->findChildren<PinCodeLineEdit *>())
            parts << box;
        QCOMPARE(parts.size() - 4 >= 1, true);
        for (QWidget *w : parts) {
            checkShown(w);
            if (QTest::currentTestFailed())
                return;
            // Not cut by a parent squeezed below its size.
            QVERIFY2(w->visibleRegion().boundingRect() == w->rect(), qPrintable(w->objectName()));
        }
        for (int i = 0; i < parts.size(); ++i)
            for (int j = i + 1; j < parts.size(); ++j) {
                const QRect a(parts[i]->mapTo(tile_, QPoint(0, 0)), parts[i]->size());
                const QRect b(parts[j]->mapTo(tile_, QPoint(0, 0)), parts[j]->size());
                QVERIFY2(!a.intersects(b), qPrintable(parts[i]->objectName() + " / " + parts[j]->objectName()));
            }
    }

    // The same look in Chinese, saved beside the English one.
    void saveChinese(const QString &name)
    {
        QCoreApplication::installTranslator(&chinese_);
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("auth_title_")->text() != QStringLiteral("Enter the camera's PIN"), 10000);
        saveScreen(window_.get(), name + QStringLiteral("_zh"));
        // Every text the entry shows is Chinese.
        QWidget *entry = child("auth_widget_");
        QStringList shown;
        for (QLabel *l : entry->findChildren<QLabel *>())
            if (l->isVisible())
                shown << l->text();
        for (QPushButton *b : entry->findChildren<QPushButton *>())
            if (b->isVisible())
                shown << b->text();
        for (const QString &text : shown)
            QVERIFY2(!text.contains(QRegularExpression("[A-Za-z]{2,}")), qPrintable(text));
        QCoreApplication::removeTranslator(&chinese_);
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>("auth_title_")->text(), QStringLiteral("Enter the camera's PIN"), 10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startClientTest(cloud_));
        initTileControls();
        QVERIFY(chinese_.load(QStringLiteral(":/res/lang/vcam_zh_CN.qm")));
        QVERIFY(startSessionLibraries());
    }

    void cleanup()
    {
        QVERIFY(closeWithClient(window_, client_));
        cloud_.server().faults().clear();
        VuCameraWidget::setReplayWaits(1000, 30000);
    }

    void cleanupTestCase()
    {
        window_.reset();
        finishSessionLibraries();
    }

    // A camera the list says has no PIN, its pass refused: the entry asks for the PIN,
    // says why, counts down to its own try without one, and offers the play and a stop.
    // Each way on is taken once the cloud answers again.
    void withoutPin_data()
    {
        QTest::addColumn<bool>("tutk");
        QTest::addColumn<int>("way");
        QTest::addColumn<QSize>("size");
        QTest::newRow("session library, try again") << false << int(TryAgain) << QSize(640, 400);
        QTest::newRow("TUTK, try again") << true << int(TryAgain) << QSize(640, 400);
        QTest::newRow("session library, by itself") << false << int(ByItself) << QSize(330, 200);
        QTest::newRow("session library, stop") << false << int(Stop) << QSize(330, 200);
    }
    void withoutPin()
    {
        QFETCH(bool, tutk);
        QFETCH(int, way);
        QFETCH(QSize, size);
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QRegularExpression("[^a-zA-Z0-9]+"), "_");
        // The tile's own try comes after the test has looked, unless the test waits for it.
        const int waitMs = way == ByItself ? 3000 : kLongWaitMs;
        VuCameraWidget::setReplayWaits(waitMs, waitMs);
        SimCamera cam;
        cam.did = uniqueDid("pinless");
        QVERIFY(startCamera(cam, tutk));
        VuCameraWidget *tile = showTile(new VuCameraClient(statOf(cam.did, tutk)), size);
        refusePasses();
        auto *play = child<QPushButton>("play_btn_");
        QTRY_VERIFY_WITH_TIMEOUT(play->isVisible(), 10000);
        QVERIFY(clickOn(play));

        if (way == ByItself) {
            // The entry counts down to the tile's own try; the cloud answers again, and
            // without a click the try (or a later one) plays the camera.
            QTRY_VERIFY_WITH_TIMEOUT(tile->view()->state() == int(Pincode) && tile->isReplayPending()
                                         && child("auth_stop_btn_")->isVisible(), 60000);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            saveScreen(window_.get(), QStringLiteral("pinentry_%1").arg(tag));
            cloud_.server().faults().clear();
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
            QVERIFY(plays(cam.did) >= 2);
            QVERIFY(LogCapture::count(QStringLiteral("camera %1: pass refused without PIN, automatic replay").arg(cam.did)) >= 1);
            QVERIFY(!tile->isReplayPending());
            closeTile();
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Pincode), 60000);
        QVERIFY(tile->isReplayPending());
        QCOMPARE(child<QLabel>("auth_title_")->text(), QStringLiteral("Enter the camera's PIN"));
        const QString reason = child<QLabel>("auth_reason_")->text();
        QVERIFY2(reason.startsWith(QLatin1String("The cloud asked for a PIN, though the camera list shows none. "
                                                 "Trying again without one in ")),
                 qPrintable(reason));
        QPushButton *again = tile->view()->authPlayButton();
        QPushButton *stop = tile->view()->authStopButton();
        QCOMPARE(again->text(), QStringLiteral("Try again"));
        QCOMPARE(stop->text(), QStringLiteral("Stop"));
        checkEntryShown({child("auth_title_"), child("auth_reason_"), static_cast<QWidget *>(again),
                         static_cast<QWidget *>(stop)});
        saveScreen(window_.get(), QStringLiteral("pinentry_%1").arg(tag));
        if (way == TryAgain)
            saveChinese(QStringLiteral("pinentry_%1").arg(tag));
        const int before = plays(cam.did);
        QCOMPARE(before, 1);

        // The cloud answers again.
        cloud_.server().faults().clear();
        if (way == TryAgain) {
            QVERIFY(clickOn(again));
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
            QCOMPARE(plays(cam.did), 2);
        } else {
            QVERIFY(clickOn(stop));
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Stopped), 20000);
            QVERIFY(!tile->isReplayPending());
            QVERIFY(play->isVisible() && onTop(play));
            saveScreen(window_.get(), QStringLiteral("pinentry_%1_stopped").arg(tag));
            QCOMPARE(plays(cam.did), before);
            // The play button plays it now that the cloud answers.
            QVERIFY(clickOn(play));
            QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        }
        QVERIFY(!tile->isReplayPending());
        closeTile();
    }

    // A camera with a PIN: the entry asks for it, without the reason or the buttons of a
    // camera without one; a wrong PIN says so in the title's place, the right one plays.
    void withPin()
    {
        VuCameraWidget::setReplayWaits(kLongWaitMs, kLongWaitMs);
        SimCamera cam;
        cam.did = uniqueDid("pinned");
        QVERIFY(startCamera(cam, false, QStringLiteral("1234")));
        VuCameraWidget *tile = showTile(new VuCameraClient(statOf(cam.did, false, true)), QSize(640, 400));
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Pincode), 10000);
        QCOMPARE(child<QLabel>("auth_title_")->text(), QStringLiteral("Enter the camera's PIN"));
        checkEntryShown({child("auth_title_")});
        for (const char *name : {"auth_reason_", "auth_play_btn_", "auth_stop_btn_"})
            QVERIFY2(!child(name)->isVisible(), name);
        saveScreen(window_.get(), QStringLiteral("pinentry_with_pin"));
        saveChinese(QStringLiteral("pinentry_with_pin"));

        typePin(QStringLiteral("9999"));
        auto *err = child<QLabel>("auth_err_");
        QTRY_VERIFY_WITH_TIMEOUT(err->isVisible() && err->text() == QStringLiteral("Incorrect PIN code"), 60000);
        QCOMPARE(tile->view()->state(), int(Pincode));
        QVERIFY(!tile->isReplayPending());
        // The message stands where the title stood, clear of the boxes.
        QVERIFY(!child("auth_title_")->isVisible());
        const QRect errOnTile(err->mapTo(tile, QPoint(0, 0)), err->size());
        const QRect boxes(tile->view()->pinCodeWidget()->mapTo(tile, QPoint(0, 0)), tile->view()->pinCodeWidget()->size());
        QVERIFY(!errOnTile.intersects(boxes));
        QVERIFY(onTop(err));
        saveScreen(window_.get(), QStringLiteral("pinentry_with_pin_wrong"));
        typePin(QStringLiteral("1234"));
        QTRY_COMPARE_WITH_TIMEOUT(tile->view()->state(), int(Playing), 60000);
        closeTile();
    }
};

KVO_GUI_TEST_MAIN(TestTilePinEntry)
#include "tst_tilepinentry.moc"
