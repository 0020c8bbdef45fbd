// The camera tile's view in a shown window, fed with pictures decoded from the H.264
// test clip: the overlay, texts and flags of each state, the control bar sliding in and
// out under real pointer moves, full screen by keys and double click, zoom by the wheel
// over the bar, sound and recording across two tiles, the live and playback rules,
// screenshots and recordings with their toasts, the buffering refusal, the speed and
// duration texts and retranslation. Screenshots of every state go to build/screens/.
#include <QFile>
#include <QScreen>
#include <QTextDocument>
#include <QFileInfo>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolTip>

#include "tile/StatusInfoFrame.h"
#include "tile/FailureLabel.h"
#include "tile/ReplayWaitPanel.h"
#include "core/GlobalConfig.h"
#include "core/Startup.h"
#include "media/record/kvomp4v2.h"
#include "tile/MotorControlWidget.h"
#include "tile/PinCodeLineEdit.h"
#include "tile/PinCodeWidget.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VideoPlayBackSpeedCombobox.h"
#include "tile/VideoSolutionCombobox.h"
#include "tile/VideoSurface.h"
#include "tile/ZoomMode.h"
#include "tileview_support.h"
#include "../support/ArtworkCheck.h"
#include <QRegularExpression>
#include "VuAntimationWidget.h"

// Qt's tool tip on show, or null.
static QLabel *shownToolTip()
{
    // Qt keeps its tool tip label private, so it can be found only as a top-level widget by its
    // object name. A label that has been hidden may still be in the list for a while, so
    // visibility is checked as well.
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String("qtooltip_label") && w->isVisible())
            return qobject_cast<QLabel *>(w);
    return nullptr;
}

// Qt Test runs each private slot as a test, once per row when a slot of the same name ending in
// _data fills a table. The window and the decoded frames serve the whole run, while init() builds
// the tiles a and b and cleanup() deletes them. What lives outside the tiles (the sound holder,
// the recording count, the zoom mode, the storage folder) is reset or checked between tests, so
// that one test does not lean on another.
class TestTileView : public QObject
{
    Q_OBJECT

    QVector<DecodedFrame> frames;
    // Pictures and recordings go to this temporary folder. Several tests count the files in it, so
    // it has to be empty when a test begins; cleanup() sees to that.
    QTemporaryDir storage;
    // Parent of the tiles and so their owner. The pointers a and b below are only borrowed, and
    // cleanup() sets them to null once the tiles are deleted.
    std::unique_ptr<QWidget> window;
    TestTile *a = nullptr; // a motor camera
    TestTile *b = nullptr;
    QTranslator chinese;

    // Searches the tile's whole subtree by object name. The result is null when the name is
    // missing or the widget is of another type, and most callers use it unchecked, so renaming an
    // object in the view makes these tests crash rather than fail.
    template <typename T = QWidget>
    T *child(TestTile *tile, const char *name)
    {
        return tile->findChild<T *>(QLatin1String(name));
    }
    QPushButton *button(TestTile *tile, const char *name) { return child<QPushButton>(tile, name); }
    // Outside both tiles, inside the window.
    QPoint away() const { return QPoint(window->width() - 10, window->height() - 10); }

    // A morning of memory-card recordings before the first frame's time.
    void giveRecordings(TestTile *tile)
    {
        // 120 recordings start 90 s apart and last 60 s, which leaves gaps of 30 s. 120 * 90 s is
        // three hours, so the last one starts 90 s before the first frame's time and ends 30 s
        // before it. Every seventh, from index 0 on, is marked as motion, 18 in all.
        QVector<RecordFileHeader> headers;
        const int32_t first = int32_t(frames.first().info.time) - 3 * 3600;
        for (int i = 0; i < 120; ++i) {
            RecordFileHeader h;
            h.startTime = first + i * 90;
            h.length = 60;
            h.motioned = (i % 7 == 0) ? 1 : 0;
            headers << h;
        }
        tile->view->timeLine()->updateFileHeaders(headers);
    }
    // Puts a tile into Playing and hands it one frame, flagged live unless asked otherwise. The
    // state comes first, because the controls that the frame switches belong to a playing tile.
    void play(TestTile *tile, bool playback = false)
    {
        tile->view->setState(Playing);
        // A copy, so that setting the playback flag leaves the shared frames as they were decoded.
        DecodedFrame f = frames.first();
        f.info.playback = playback;
        tile->view->showFrame(f.picture, f.info);
    }
    // The bar slides towards the geometry of an invisible place holder, so equality means that the
    // slide has ended. The second test rules out a match between two empty rectangles before the
    // layout has given the place holder a size.
    bool barShown(TestTile *tile)
    {
        return tile->view->bottomBar()->geometry() == child(tile, "play_bottom_bar_pos_")->geometry()
            && !tile->view->bottomBar()->geometry().isEmpty();
    }
    // The pointer goes outside first, so that the tile gets a real enter even if the pointer was
    // resting on it. The target is a third of the way down, clear of the bar at the bottom.
    void hover(TestTile *tile)
    {
        hoverAt(window.get(), away());
        hoverAt(tile, QPoint(tile->width() / 2, tile->height() / 3));
    }
    // Hovers a playing tile and waits for its bar to land.
    void barIn(TestTile *tile)
    {
        // A failed QTRY check returns from this helper only, not from the test that called it. The
        // test then carries on and reports further failures, so the first message is the one to
        // read.
        hover(tile);
        QTRY_VERIFY_WITH_TIMEOUT(tile->view->isHovered(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(barShown(tile), 10000);
    }
    // Each digit to the box that has the focus then, as typed by hand.
    void typeDigits(const char *digits)
    {
        // The focus widget is looked up again for each digit, since a filled box passes the focus
        // on to the next. Callers must first wait until there is a focus widget, because a null
        // target would bring the test down.
        for (const char *d = digits; *d; ++d)
            QTest::keyClick(QApplication::focusWidget(), *d);
    }
    // Reads the views of both tiles, so a test that deletes a view has to call this before the
    // delete.
    void unhover()
    {
        hoverAt(window.get(), away());
        QTRY_VERIFY_WITH_TIMEOUT(!a->view->isHovered() && !b->view->isHovered(), 10000);
    }

private slots:
    // Runs once before the tests. A check that fails here makes Qt Test skip all of them, which is
    // wanted, since without frames, translation or an active window their results would mean
    // nothing.
    void initTestCase()
    {
        initTileControls();
        // Loading does not install the translator. The tests that need Chinese install it and
        // remove it again, and the others see English.
        QVERIFY(chinese.load(QStringLiteral(":/res/lang/vcam_zh_CN.qm")));
        QVERIFY(storage.isValid());
        // From here on the view's file names point into the temporary folder instead of the user's
        // own one.
        setFileStorageDir(storage.path());
        frames = decodeTestFrames(8);
        // The tests index frames up to 4 and play through the whole list, so a short decode has to
        // stop the run here.
        QCOMPARE(frames.size(), 8);
        QVERIFY(frames.first().picture.width() > 0);
        // One window for all: the tiles are made new for each test.
        window.reset(new QWidget);
        // Each tile is 680 wide and 420 high, with the second at x 700 and ending before 1380. A
        // window of 1420 x 520 thus leaves a gap between them and a free strip at the right and
        // below, where away() parks the pointer at (1410, 510).
        window->resize(1420, 520);
        // The object name limits the style rule below to the window itself. A plain QWidget rule
        // would be inherited by the tiles and change how they look.
        window->setObjectName(QStringLiteral("tileview_window"));
        window->setStyleSheet(QStringLiteral("QWidget#tileview_window { background: rgb(20, 20, 20); }"));
        mainWindow = window.get();
        window->show();
        // Exposure is needed for screen grabs and pointer moves, activation for keyboard focus:
        // QApplication::focusWidget() is null while no window of the program is active.
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
    }
    void cleanupTestCase()
    {
        // The global pointer is cleared before the window goes, so that nothing reads it during
        // the window's destruction.
        mainWindow = nullptr;
        window.reset();
    }
    void init()
    {
        // Tile a has the pan/tilt pad and tile b has none, and tests choose between them for that.
        // Tile b gets its own id so that the two count as different cameras.
        a = new TestTile(tileInfo(QStringLiteral("vantrel.camera.v2"), true), QStringLiteral("Front door"),
                         window.get());
        b = new TestTile(tileInfo(QStringLiteral("quenta.camera.c1"), false, QStringLiteral("cam-tile-02")),
                         QStringLiteral("Garden"), window.get());
        a->setGeometry(0, 0, 680, 420);
        b->setGeometry(700, 0, 680, 420);
        a->show();
        b->show();
        // Tile b starts in a known idle state. The state of a is left to each test.
        b->view->setState(Stopped);
        // The pointer may still be where the last test left it. Parked outside, it cannot make a
        // new tile start out hovered.
        hoverAt(window.get(), away());
        // Frames come as pixmaps here, whatever the settings of this machine say.
        a->view->setOpenGlRendering(false);
        b->view->setOpenGlRendering(false);
        // Both are globals that outlive the tiles, so a test that failed halfway could otherwise
        // pass its values on to the next.
        zoomModeEnabled = false;
        recordingCount = 0;
    }
    void cleanup()
    {
        // Runs after each test, failed ones included, so it must cope with whatever a test left
        // behind.
        dropSnapshotToasts();
        hoverAt(window.get(), away());
        // The search works on a list of its own, so deleting while looping is fine, and taking
        // direct children only keeps out anything that an earlier delete would already have
        // destroyed. Extra tiles made by a test that stopped early are caught here too.
        for (QWidget *tile : window->findChildren<TestTile *>(QString(), Qt::FindDirectChildrenOnly))
            delete tile;
        a = b = nullptr;
        // Checked after the tiles are gone: a view that held the sound or was recording has to
        // give both back as it is destroyed. A test may therefore end with a recording still
        // running and be covered by this.
        QCOMPARE(soundTileView, static_cast<VuCameraWidgetUI *>(nullptr));
        QCOMPARE(recordingCount, 0);
        for (const QFileInfo &f : QDir(storage.path()).entryInfoList(QDir::Files))
            QFile::remove(f.filePath());
    }

    // The view's pictures are compiled in, are what the artwork script draws, and the
    // sheet names each of them.
    void artworkMatchesTheScript()
    {
        // The list is read from the source tree, because a compiled resource file no longer
        // carries it. The environment variable KVO_SOURCE_DIR has to point to the root of that
        // tree.
        QFile qrc(QDir(qEnvironmentVariable("KVO_SOURCE_DIR")).filePath("app/resources/kvo_tileview_resources.qrc"));
        QVERIFY(qrc.open(QIODevice::ReadOnly));
        QStringList pictures;
        // Captures the path inside a file element, for example res/btns/video.png, which becomes
        // the resource path once ":/" is put in front. An element with an attribute such as an
        // alias would not match and would show up as a wrong count below.
        QRegularExpression file(QStringLiteral("<file>(res/[^<]+\\.png)</file>"));
        for (auto it = file.globalMatch(QString::fromUtf8(qrc.readAll())); it.hasNext();)
            pictures << it.next().captured(1);
        // Keeps the test from passing on an empty list if the pattern stops matching. Adding or
        // dropping a picture means changing this number.
        QCOMPARE(pictures.size(), 12);
        const QString sheets = readFileText(":/res/css/general.css") + readFileText(":/res/css/CameraWidget.css");
        for (const QString &p : pictures) {
            QVERIFY2(!QImage(":/" + p).isNull(), qPrintable(p));
            // These two are exempt from the style sheet check alone. They still have to load and
            // to match the artwork script.
            if (p != QLatin1String("res/imgs/cam_bg.png") && p != QLatin1String("res/btns/video.png"))
                QVERIFY2(sheets.contains(":/" + p), qPrintable(p));
        }
        verifyArtworkMatchesScript(pictures);
    }

    // The units are powers of 1024. Kilobytes are whole and cut off, not rounded: 1048575 / 1024
    // is 1023.99 and reads 1023. From 1048576 bytes on there is one decimal, so 1572864 gives 1.5.
    void netSpeed_data()
    {
        QTest::addColumn<int>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("zero") << 0 << "0KB/S";
        QTest::newRow("below a kilobyte") << 1023 << "0KB/S";
        QTest::newRow("just below a megabyte") << 1048575 << "1023KB/S";
        QTest::newRow("a megabyte") << 1048576 << "1.0MB/S";
        QTest::newRow("one and a half") << 1572864 << "1.5MB/S";
        QTest::newRow("a gigabyte") << 1073741824 << "1.0GB/S";
    }
    void netSpeed()
    {
        QFETCH(int, bytes);
        QFETCH(QString, text);
        // The label shows only in Playing, so without this state the text would be right but the
        // visibility check below would fail.
        a->view->setState(Playing);
        a->view->setNetSpeed(bytes);
        auto *label = child<QLabel>(a, "speed_label_");
        QCOMPARE(label->text(), text);
        QVERIFY(label->isVisible());
    }

    // Both ends are clamped: a negative time reads as zero, and 359999 s (99 * 3600 + 59 * 60 +
    // 59) is the largest value that fits two digits of hours. 360000 s stays at 99:59:59 instead
    // of growing to a third digit.
    void formatDuration_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QString>("text");
        QTest::newRow("negative") << -5 << "00:00:00";
        QTest::newRow("zero") << 0 << "00:00:00";
        QTest::newRow("59 s") << 59 << "00:00:59";
        QTest::newRow("61 s") << 61 << "00:01:01";
        QTest::newRow("an hour") << 3600 << "01:00:00";
        QTest::newRow("99 h 59 min 59 s") << 359999 << "99:59:59";
        QTest::newRow("100 h") << 360000 << "99:59:59";
    }
    void formatDuration()
    {
        QFETCH(int, seconds);
        QFETCH(QString, text);
        QCOMPARE(VuCameraWidgetUI::formatDuration(seconds), text);
    }

    // The overlay column names the one overlay that may be visible and is empty for Playing, which
    // has none. Five states share loading_widget_, so for them only the text in the loading column
    // tells one from another.
    void eachStateShowsItsOverlay_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("overlay");
        QTest::addColumn<QString>("loading");
        QTest::newRow("1 reading") << 1 << "loading_widget_" << "Reading the camera's details...";
        QTest::newRow("2 stopped") << 2 << "stopped_widget_" << "";
        QTest::newRow("3 sleep") << 3 << "stopped_sleep_widget_" << "";
        QTest::newRow("4 error") << 4 << "stopped_error_widget_" << "";
        QTest::newRow("5 pincode") << 5 << "auth_widget_" << "";
        QTest::newRow("6 authing") << 6 << "loading_widget_" << "Checking the PIN...";
        QTest::newRow("7 connecting") << 7 << "loading_widget_" << "Establishing a secure connection...";
        QTest::newRow("8 disconnecting") << 8 << "loading_widget_" << "Disconnecting...";
        QTest::newRow("9 waiting") << 9 << "loading_widget_" << "Preparing to play...";
        QTest::newRow("10 playing") << 10 << "" << "";
        QTest::newRow("11 offline") << 11 << "offline_widget_" << "";
        QTest::newRow("14 unsupported") << 14 << "stopped_unsupported_widget_" << "";
    }
    void eachStateShowsItsOverlay()
    {
        QFETCH(int, state);
        QFETCH(QString, overlay);
        QFETCH(QString, loading);
        VuCameraWidgetUI *view = a->view;
        // The error and the speed are given before the state on purpose. The error text has to
        // survive the change of state, and the speed label has to stay hidden outside Playing
        // although it has something to show.
        view->showError(-90);
        view->setNetSpeed(3 * 1048576 / 2);
        if (state == Playing)
            play(a);
        else
            view->setState(state);
        QCOMPARE(view->state(), state);

        const QStringList overlays{"loading_widget_", "stopped_widget_", "stopped_sleep_widget_",
                                   "stopped_error_widget_", "auth_widget_", "offline_widget_",
                                   "stopped_unsupported_widget_"};
        // Looks at all overlays, not just the expected one, so that one left over from an earlier
        // state is caught. For Playing the name is empty, equals none of them, and each must be
        // hidden.
        for (const QString &name : overlays)
            QCOMPARE(child(a, qPrintable(name))->isVisible(), name == overlay);
        QCOMPARE(view->videoSurface()->isVisible(), state == Playing);
        if (!loading.isEmpty())
            QCOMPARE(view->loadingTextLabel()->text(), loading);
        QCOMPARE(child(a, "speed_label_")->isVisible(), state == Playing);
        QCOMPARE(child(a, "offline_flag_")->isVisible(), state == Offline);
        QCOMPARE(child(a, "online_flag_")->isVisible(), state != Offline);
        QCOMPARE(child<QLabel>(a, "online_flag_")->text(), QStringLiteral("online"));
        QCOMPARE(child<QLabel>(a, "offline_flag_")->text(), QStringLiteral("offline"));
        if (state == StoppedForError)
            QCOMPARE(view->errorTextLabel()->text(), QStringLiteral("The camera could not be reached (code -90)"));
        if (state == Offline) {
            QCOMPARE(child<QLabel>(a, "offline_lable")->text(), QStringLiteral("Offline"));
            // Visible on this model only because it has an event history;
            // olderModelsHaveNoEventHistory checks the opposite.
            QVERIFY(button(a, "offline_house_keeping_btn_")->isVisible());
        }
        if (state == Pincode)
            QVERIFY(view->pinCodeWidget()->isVisible());
        // Let the layouts settle and the spinner show its first picture.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        // The spinner has no pixmap until its first picture is drawn. Waiting for that keeps the
        // screenshot from showing an empty place.
        if (overlay == QLatin1String("loading_widget_")) {
            auto *spinner = child(a, "loading_widget_")->findChild<VuAntimationWidget *>();
            QTRY_VERIFY_WITH_TIMEOUT(!spinner->pixmap(Qt::ReturnByValue).isNull(), 10000);
        }
        // A label that does not wrap cuts its text when it is narrower than its size hint.
        // Wrapping labels are left out, since for them a width below the hint is normal and the
        // height is what counts.
        for (QLabel *label : a->findChildren<QLabel *>())
            if (label->isVisible() && !label->wordWrap() && !label->text().isEmpty())
                QVERIFY2(label->width() >= label->sizeHint().width(), qPrintable(label->text()));
        // The row's tag becomes part of the file name with its blanks replaced, so "1 reading" is
        // saved as tileview_state_1_reading.
        saveScreen(a, QStringLiteral("tileview_state_%1").arg(QTest::currentDataTag()).replace(' ', '_'));
    }

    void errorTexts_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::newRow("network") << 1 << "The cloud did not answer (code 1)";
        QTest::newRow("viewers") << 5 << "The camera is busy: too many viewers (code 5)";
        QTest::newRow("other") << 1002 << "This camera's video cannot be played here (code 1002)";
    }
    // No state is set, because only the text is read and showError() fills it in whatever overlay
    // is up.
    void errorTexts()
    {
        QFETCH(int, code);
        QFETCH(QString, text);
        a->view->showError(code);
        QCOMPARE(a->view->errorTextLabel()->text(), text);
    }

    // A failure's words on a nine-camera grid's tile (1280 x 720), in English and in
    // Chinese: on the failure overlay and on a replay's attempt, whole within the tile.
    void failureWordsFitASmallTile()
    {
        a->resize(330, 200);
        // English comes first, then the same steps with the translator installed. The texts have
        // to be set anew in each pass, since an error or attempt already on show is not
        // retranslated.
        for (bool zh : {false, true}) {
            if (zh) {
                QCoreApplication::installTranslator(&chinese);
                // Installing a translator only posts the language change to the windows. The
                // online flag serves as the sign that it has arrived; texts set earlier could fall
                // between the two languages.
                QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(a, "online_flag_")->text() != QStringLiteral("online"), 10000);
            }
            const QString suffix = zh ? QStringLiteral("_zh") : QString();
            a->view->setState(StoppedForError);
            a->view->showError(3);
            QLabel *error = a->view->errorTextLabel();
            QCOMPARE(error->text(), zh ? QStringLiteral("无法连接到摄像机（代码 3）")
                                       : QStringLiteral("The camera could not be reached (code 3)"));
            // Delivers the pending layout requests now, so that the sizes checked next are final
            // and no fixed delay is needed.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // A label's geometry is relative to its own parent, so its corner is mapped to the
            // tile before the two rectangles are compared.
            QVERIFY(a->rect().contains(QRect(error->mapTo(a, QPoint(0, 0)), error->size())));
            // heightForWidth() is the height the wrapped text needs at the width the label was
            // given. Anything less would cut off the last line.
            QVERIFY(error->height() >= error->heightForWidth(error->width()));
            saveScreen(a, QStringLiteral("tileview_failure_text") + suffix);

            a->view->setState(Connecting);
            // The arguments are the attempt, the number of attempts and the error code: 2, 10 and
            // 1 give "Retry 2 of 10" with the words for code 1 on the line below.
            a->view->showReplayAttempt(2, 10, 1);
            QLabel *attempt = a->view->replayAttemptLabel();
            QCOMPARE(attempt->text(), zh ? QStringLiteral("第 2/10 次重试\n云端没有响应（代码 1）")
                                         : QStringLiteral("Retry 2 of 10\nThe cloud did not answer (code 1)"));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            // The stop button is checked along with the text, because longer words push it down
            // and could move it out of a tile 200 px high. The casts give the list a single
            // element type.
            for (QWidget *w : {static_cast<QWidget *>(attempt), static_cast<QWidget *>(a->view->loadingStopButton())})
                QVERIFY2(a->rect().contains(QRect(w->mapTo(a, QPoint(0, 0)), w->size())), qPrintable(w->objectName()));
            QVERIFY(attempt->height() >= attempt->heightForWidth(attempt->width()));
            saveScreen(a, QStringLiteral("tileview_failure_attempt") + suffix);

            // The waiting replay after the longest words a road gives (a session the
            // camera dropped): whole, in the tile, above the bar's place.
            a->view->showReplayWait(-20010, 8000, 2, 10);
            ReplayWaitPanel *panel = a->view->replayPanel();
            QLabel *failure = panel->findChild<QLabel *>(QStringLiteral("replay_failure_"));
            QCOMPARE(failure->text(), zh ? QStringLiteral("与摄像机的连接已断开（代码 -20010）")
                                         : QStringLiteral("The connection to the camera was lost (code -20010)"));
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const QRect onTile(panel->mapTo(a, QPoint(0, 0)), panel->size());
            QVERIFY(a->rect().contains(onTile));
            // The bar is not up at this moment, so its place holder tells where it would land. The
            // panel must end above that line, or a hover would cover it.
            QVERIFY(onTile.bottom() < child(a, "play_bottom_bar_pos_")->mapTo(a, QPoint(0, 0)).y());
            auto *shown = qobject_cast<FailureLabel *>(failure);
            QVERIFY(shown);
            QFont font = failure->font();
            // The label chooses a pixel size to fit its space, so the widths have to be measured
            // with the size it really drew with. The font the label was given could be larger or
            // smaller and would prove nothing.
            font.setPixelSize(shown->shownLayout().pixelSize);
            const QFontMetrics metrics(font);
            for (const QString &line : shown->shownLayout().lines)
                QVERIFY2(metrics.horizontalAdvance(line) <= shown->contentsRect().width(), qPrintable(line));
            // Besides each line fitting in width, the label has to be high enough for all its
            // lines. The message carries the measured values, so that a failure can be understood
            // without running it again.
            QVERIFY2(failure->height() >= failure->heightForWidth(failure->width()),
                     qPrintable(QStringLiteral("the failure's words are cut: %1 px high of %2 at %3 px wide").arg(failure->height()).arg(failure->heightForWidth(failure->width())).arg(failure->width())));
            saveScreen(a, QStringLiteral("tileview_failure_wait") + suffix);
            if (zh)
                QCoreApplication::removeTranslator(&chinese);
        }
        // Waits until the removal of the translator has reached the tile, so that the next test
        // does not start with a language change still under way.
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(a, "online_flag_")->text(), QStringLiteral("online"), 10000);
    }

    // Each stopped state offers one way on, with its own signal: the error overlay retries, the
    // play button starts and the wake-up button powers on. The state is set before each click
    // because its overlay is hidden otherwise.
    void errorOverlayClickRetries()
    {
        QSignalSpy retry(a->view, &VuCameraWidgetUI::retryTriggered);
        QSignalSpy play(a->view, &VuCameraWidgetUI::playTriggered);
        QSignalSpy power(a->view, &VuCameraWidgetUI::powerOnTriggered);
        a->view->setState(StoppedForError);
        // The click goes to the overlay itself near its corner, not to a button, since the whole
        // surface is meant to react.
        QTest::mouseClick(child(a, "stopped_error_widget_"), Qt::LeftButton, {}, QPoint(30, 30));
        QCOMPARE(retry.count(), 1);
        a->view->setState(Stopped);
        QTest::mouseClick(button(a, "play_btn_"), Qt::LeftButton);
        QCOMPARE(play.count(), 1);
        a->view->setState(StoppedForSleep);
        QTest::mouseClick(button(a, "wake_up_btn"), Qt::LeftButton);
        QCOMPARE(power.count(), 1);
    }

    void sameStateTwiceKeepsThePinBoxes()
    {
        VuCameraWidgetUI *view = a->view;
        QSignalSpy play(view, &VuCameraWidgetUI::playTriggered);
        view->setState(Pincode);
        // The same box pointers are used to the end of the test, across several changes of state.
        // The view therefore has to reset its boxes and must not build new ones.
        QList<PinCodeLineEdit *> boxes = view->pinCodeWidget()->findChildren<PinCodeLineEdit *>();
        QCOMPARE(boxes.size(), 4);
        // The focus reaches the first box only after the overlay is shown, and typeDigits() sends
        // its keys to whatever has the focus.
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != nullptr, 10000);
        typeDigits("12");
        int filled = 0;
        for (auto *box : boxes)
            filled += box->text().isEmpty() ? 0 : 1;
        QCOMPARE(filled, 2);
        // Setting the state it is already in must do nothing. If it rebuilt or cleared the
        // overlay, a user would lose half a PIN whenever the state is reported again.
        view->setState(Pincode);
        filled = 0;
        for (auto *box : boxes)
            filled += box->text().isEmpty() ? 0 : 1;
        QCOMPARE(filled, 2);

        // Another state resets them; four digits make the PIN and start the play.
        view->setState(Stopped);
        view->setState(Pincode);
        for (auto *box : boxes)
            QVERIFY(box->text().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::focusWidget() != nullptr, 10000);
        // The fourth digit alone has to start the play, with no button pressed, and the PIN must
        // be readable by then.
        typeDigits("1234");
        QCOMPARE(play.count(), 1);
        QCOMPARE(view->pinCode(), QStringLiteral("1234"));
        view->clearPinCode();
        QVERIFY(view->pinCode().isEmpty());

        view->showPlayError();
        QCOMPARE(child<QLabel>(a, "auth_err_")->text(), QStringLiteral("Incorrect PIN code"));
        // Stretches the length of a lock's minute, so that the lock does not run out by itself
        // while the checks below are running.
        view->pinCodeWidget()->setMinuteLength(600000);
        view->lockPinCode(1);
        QVERIFY(view->pinCodeWidget()->isLocked());
        QCOMPARE(child<QLabel>(a, "auth_err_")->text(),
                 QStringLiteral("Too many attempts: the camera is locked for one minute. Try again later."));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        saveScreen(a, QStringLiteral("tileview_pin_locked"));
        // A state change does not reopen locked boxes.
        view->setState(Stopped);
        view->setState(Pincode);
        // The lock belongs to the boxes and not to the state, so going through Stopped, which
        // clears typed digits, must not serve as a way round the waiting time.
        for (auto *box : boxes)
            QVERIFY(!box->isEnabled());
        // The lock's message stays while the boxes are locked (past its 5 s: its timer
        // is made to run out now), and goes with the lock.
        QTimer *messageTimer = nullptr;
        // There is no accessor for the message timer, so it is recognised as the view's own active
        // timer of 5000 ms. A second timer with that interval directly on the view would make this
        // choice ambiguous.
        for (QTimer *t : view->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
            if (t->isActive() && t->interval() == 5000)
                messageTimer = t;
        QVERIFY(messageTimer);
        // Restarting with 1 ms makes it run out at once instead of holding the test up for five
        // seconds.
        messageTimer->start(1);
        QTRY_VERIFY_WITH_TIMEOUT(!messageTimer->isActive(), 10000);
        QVERIFY(child<QLabel>(a, "auth_err_")->text().startsWith(QLatin1String("Too many attempts")));
        // Ending the lock has to do both things: take the message away and open the boxes again.
        view->pinCodeWidget()->unlock();
        QCOMPARE(child<QLabel>(a, "auth_err_")->text(), QString());
        QVERIFY(boxes.first()->isEnabled());
    }

    void hoverSlidesTheBarInAndOut()
    {
        VuCameraWidgetUI *view = a->view;
        giveRecordings(a);
        play(a);
        // Playing alone does not bring the bar in. Until the pointer is over the tile it has no
        // size.
        QVERIFY(view->bottomBar()->size().isEmpty());
        barIn(a);
        QVERIFY(view->motorControl()->isVisible());
        QVERIFY(button(a, "house_keeping_btn_")->isVisible());
        saveScreen(a, QStringLiteral("tileview_bar_shown"));

        hoverAt(window.get(), away());
        QTRY_VERIFY_WITH_TIMEOUT(!view->isHovered(), 10000);
        // The pad and the button go at once and are checked without waiting, while the bar slides
        // out and needs a timed check for its final size of 0 x 0.
        QVERIFY(!view->motorControl()->isVisible());
        QVERIFY(!button(a, "house_keeping_btn_")->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(view->bottomBar()->size(), QSize(0, 0), 10000);

        // Becoming Playing while hovered slides the bar in at once.
        view->setState(Connecting);
        hover(a);
        QTRY_VERIFY_WITH_TIMEOUT(view->isHovered(), 10000);
        // Hovering is noted in any state, but the bar comes only in Playing. This check makes sure
        // that the slide seen next is caused by the state and not by the pointer.
        QVERIFY(view->bottomBar()->size().isEmpty());
        view->setState(Playing);
        QTRY_VERIFY_WITH_TIMEOUT(barShown(a), 10000);
        // Leaving Playing while hovered slides it out.
        view->setState(Disconnecting);
        QVERIFY(!button(a, "house_keeping_btn_")->isVisible());
        unhover();
        QTRY_COMPARE_WITH_TIMEOUT(view->bottomBar()->size(), QSize(0, 0), 10000);
    }

    void olderModelsHaveNoEventHistory()
    {
        // The extra tile takes the place of b, which has to be hidden so that the two do not
        // compete for the pointer.
        b->hide();
        auto *old = new TestTile(tileInfo(QStringLiteral("vantrel.camera.orb2d"), false), QStringLiteral("Old"),
                                 window.get());
        old->setGeometry(b->geometry());
        old->show();
        old->view->setState(Offline);
        QVERIFY(!button(old, "offline_house_keeping_btn_")->isVisible());
        play(old);
        barIn(old);
        QVERIFY(!button(old, "house_keeping_btn_")->isVisible());
        // The missing button must not keep the rest of the bar from coming in.
        QVERIFY(barShown(old));
        unhover();
        // The pointer is moved off before the tile is deleted. If a check above fails, this line
        // is not reached and cleanup() deletes the tile instead.
        delete old;
    }

    void fullScreenByKeysAndDoubleClick()
    {
        VuCameraWidgetUI *view = a->view;
        // The two spies count over the whole test, so each expected number below is the sum of all
        // steps up to there, not the result of the last one.
        QSignalSpy enter(view, &VuCameraWidgetUI::enterFullscreen);
        QSignalSpy leave(view, &VuCameraWidgetUI::leaveFullscreen);
        play(a);
        a->setFocus();
        // Not hovered: F11 and the full-screen button do nothing.
        QTest::keyClick(a, Qt::Key_F11);
        view->setFullScreen(true);
        QCOMPARE(enter.count(), 0);
        // Esc while not full screen does nothing.
        barIn(a);
        // Once the tile is hovered, keys go to whichever widget has the focus, as from a real
        // keyboard. The shortcuts must work there too and not only on the tile.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(leave.count(), 0);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
        QCOMPARE(enter.count(), 1);
        QVERIFY(view->isFullScreen());
        QVERIFY(button(a, "normal_screen_btn_")->isVisible());
        QVERIFY(!button(a, "full_screen_btn_")->isVisible());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_F11);
        // F11 works as a switch: the second press leaves what the first one entered.
        QCOMPARE(leave.count(), 1);
        QTest::mouseDClick(a, Qt::LeftButton, {}, QPoint(100, 100));
        QCOMPARE(enter.count(), 1 + 1);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QCOMPARE(leave.count(), 2);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        // The second Esc finds the view in normal size already, so the count stays at 2.
        QCOMPARE(leave.count(), 2);
        // The bar's buttons.
        QTest::mouseClick(button(a, "full_screen_btn_"), Qt::LeftButton);
        QCOMPARE(enter.count(), 3);
        QTest::mouseClick(button(a, "normal_screen_btn_"), Qt::LeftButton);
        QCOMPARE(leave.count(), 3);
        // Full screen is left even when the pointer is elsewhere.
        view->setFullScreen(true);
        unhover();
        view->setFullScreen(false);
        // The fourth leave follows those by F11, Esc and the button. The four enters came from
        // F11, the double click, the button and the call to setFullScreen(true).
        QCOMPARE(leave.count(), 4);
        QCOMPARE(enter.count(), 4);
    }

    void wheelOverTheBarZooms()
    {
        VuCameraWidgetUI *view = a->view;
        play(a);
        barIn(a);
        // A point at the left edge and half the bar's height, chosen to hit the bar itself rather
        // than one of its controls.
        const QPoint onBar(2, view->bottomBar()->height() / 2);
        // 120 is one notch of a common mouse wheel. Without Ctrl and with the zoom mode off it
        // must leave the level at 0.
        wheelAt(view->bottomBar(), onBar, QPoint(0, 120));
        QCOMPARE(view->videoSurface()->zoomLevel(), 0);
        wheelAt(view->bottomBar(), onBar, QPoint(0, 120), Qt::ControlModifier);
        QCOMPARE(view->videoSurface()->zoomLevel(), 1);
        zoomModeEnabled = true;
        // With the mode on, the plain wheel zooms as well: one notch up goes from 1 to 2, one
        // notch down back to 1.
        wheelAt(view->bottomBar(), onBar, QPoint(0, 120));
        QCOMPARE(view->videoSurface()->zoomLevel(), 2);
        wheelAt(view->bottomBar(), onBar, QPoint(0, -120));
        QCOMPARE(view->videoSurface()->zoomLevel(), 1);
        zoomModeEnabled = false;
        // A new layout resets the zoom.
        a->resize(a->width() - 2, a->height());
        QCOMPARE(view->videoSurface()->zoomLevel(), 0);
        // The video takes the whole width and all the height below the top bar, here 678 wide and
        // 420 less topBarHeight high.
        QCOMPARE(view->videoSurface()->size(), QSize(a->width(), a->height() - VuCameraWidgetUI::topBarHeight));
        unhover();
    }

    void soundIsOneTileAtATime()
    {
        QSignalSpy aOn(a->view, &VuCameraWidgetUI::soundOnTriggered);
        QSignalSpy aOff(a->view, &VuCameraWidgetUI::soundOffTriggered);
        QSignalSpy bOn(b->view, &VuCameraWidgetUI::soundOnTriggered);
        play(a);
        play(b);
        barIn(a);
        QTest::mouseClick(button(a, "sound_btn_"), Qt::LeftButton);
        QCOMPARE(aOn.count(), 1);
        QVERIFY(a->view->isSoundOn());
        // soundTileView is the one global note of who holds the sound. It has to agree with
        // isSoundOn() on the views, since the next tile to turn its sound on uses it to find the
        // one to silence.
        QCOMPARE(soundTileView, a->view.data());
        QVERIFY(button(a, "mute_btn_")->isVisible());
        barIn(b);
        QTest::mouseClick(button(b, "sound_btn_"), Qt::LeftButton);
        QCOMPARE(bOn.count(), 1);
        // Turning on b has to silence a and report it exactly once, so that the sound of a is
        // really stopped and not just drawn as off.
        QCOMPARE(aOff.count(), 1);
        QVERIFY(!a->view->isSoundOn());
        // isHidden() reads the button's own flag. The pointer is on b now, so whether the buttons
        // of a can be seen also depends on its bar, and isVisible() would mix up the two.
        QVERIFY(!button(a, "sound_btn_")->isHidden());
        QVERIFY(button(a, "mute_btn_")->isHidden());
        QCOMPARE(soundTileView, b->view.data());

        // x4 turns the sound off and keeps sound and record off until x1.
        QSignalSpy bOff(b->view, &VuCameraWidgetUI::soundOffTriggered);
        b->view->setPlaybackSpeed(4);
        QCOMPARE(bOff.count(), 1);
        QVERIFY(!b->view->isSoundOn());
        QCOMPARE(soundTileView, static_cast<VuCameraWidgetUI *>(nullptr));
        // The hidden one of each pair is checked too. Otherwise a later swap of the buttons would
        // bring up one that can still be clicked.
        for (const char *name : {"sound_btn_", "mute_btn_", "record_btn_on_", "record_btn_off_"})
            QVERIFY2(!button(b, name)->isEnabled(), name);
        b->view->setPlaybackSpeed(1);
        for (const char *name : {"sound_btn_", "mute_btn_", "record_btn_on_", "record_btn_off_"})
            QVERIFY2(button(b, name)->isEnabled(), name);

        // The stop button ends the sound without a signal of its own.
        QSignalSpy stop(b->view, &VuCameraWidgetUI::stopPlayTriggered);
        QTest::mouseClick(button(b, "sound_btn_"), Qt::LeftButton);
        // The spy has counted since before the speed change, so the number so far is kept and
        // compared, and does not have to be known.
        const int offs = bOff.count();
        QTest::mouseClick(button(b, "stop_play_btn_"), Qt::LeftButton);
        QCOMPARE(stop.count(), 1);
        // Stopping reports only the stop. The sound must still be off and the global holder
        // cleared, although nobody is told separately.
        QCOMPARE(bOff.count(), offs);
        QVERIFY(!b->view->isSoundOn());
        QCOMPARE(soundTileView, static_cast<VuCameraWidgetUI *>(nullptr));

        // A view that goes while it holds the sound leaves no stale pointer.
        QTest::mouseClick(button(b, "sound_btn_"), Qt::LeftButton);
        QCOMPARE(soundTileView, b->view.data());
        // Has to come before the delete, because unhover() reads the view of b. Only the view is
        // destroyed here; the tile stays for cleanup().
        unhover();
        delete b->view.data();
        QCOMPARE(soundTileView, static_cast<VuCameraWidgetUI *>(nullptr));
    }

    void recordingsAreCounted()
    {
        QSignalSpy aRecOn(a->view, &VuCameraWidgetUI::recordOnTriggered);
        QSignalSpy aRecOff(a->view, &VuCameraWidgetUI::recordOffTriggered);
        play(a);
        play(b);
        barIn(a);
        QTest::mouseClick(button(a, "record_btn_on_"), Qt::LeftButton);
        QCOMPARE(aRecOn.count(), 1);
        // The signal carries the path that the view chose, and the recorder is expected to write
        // there. Folder, leading camera name and extension are checked because the user later
        // looks for the file by them.
        const QString path = aRecOn.first().first().toString();
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(storage.path()).absoluteFilePath());
        QVERIFY(QFileInfo(path).fileName().startsWith(QStringLiteral("Front door ")));
        QVERIFY(path.endsWith(QStringLiteral(".mp4")));
        QCOMPARE(recordingCount, 1);
        QVERIFY(a->view->recordTimeLabel()->isVisible());
        QCOMPARE(a->view->recordTimeLabel()->text(), QStringLiteral("00:00:00"));
        a->view->setRecordTime(75);
        QCOMPARE(a->view->recordTimeLabel()->text(), QStringLiteral("00:01:15"));
        // Stopping, another quality, another speed or a seek would break the running recording, so
        // all of them are locked until it ends.
        for (const char *name : {"stop_play_btn_", "quality_cbx_", "playback_speed_cbx_"})
            QVERIFY2(!child(a, name)->isEnabled(), name);
        QVERIFY(!a->view->timeLine()->isEnabled());
        // Frames keep quality and speed off while recording.
        DecodedFrame f = frames[1];
        // Normally a playback frame enables the speed chooser and a live frame the quality
        // chooser. Both kinds are sent here to prove that the recording lock wins over what a
        // frame says.
        f.info.playback = true;
        a->view->showFrame(f.picture, f.info);
        QVERIFY(!child(a, "playback_speed_cbx_")->isEnabled());
        f.info.playback = false;
        a->view->showFrame(f.picture, f.info);
        QVERIFY(!child(a, "quality_cbx_")->isEnabled());
        saveScreen(a, QStringLiteral("tileview_recording"));

        barIn(b);
        QTest::mouseClick(button(b, "record_btn_on_"), Qt::LeftButton);
        // The count runs across tiles, so the second recording makes it 2.
        QCOMPARE(recordingCount, 2);

        // The notice waits for the client's close result; no file (the client refused,
        // say): the toast says so.
        QTest::mouseClick(button(b, "record_btn_off_"), Qt::LeftButton);
        QCOMPARE(recordingCount, 1);
        // Record-off lowers the count at once, but the outcome is not known yet, so no toast may
        // show before onRecordingClosed() brings the result.
        QVERIFY(snapshotToasts().isEmpty());
        b->view->onRecordingClosed(-1);
        QCOMPARE(snapshotCaption(), QStringLiteral("Save failed"));
        dropSnapshotToasts();

        // The notice follows the recorder's result: a folder that took no file, and a file
        // the disk stopped taking, whose whole part still plays for as long as it says.
        const struct {
            int result;
            int seconds; // of the file left at the record path, 0 for none
            const char *caption;
        } failures[] = {
            {KVOMP4_OPEN_FAILED, 0, "Save failed: the folder cannot be written"},
            {KVOMP4_UNSUPPORTED, 3, "Save failed: the first 00:00:03 were kept"},
            {KVOMP4_UNSUPPORTED, 0, "Save failed"},
        };
        // The caption depends on the result and on the file at the path. An open failure names the
        // folder; the other error names the length that can still be played if there is a file,
        // and falls back to the short text if there is none.
        for (const auto &f : failures) {
            QTest::mouseClick(button(b, "record_btn_on_"), Qt::LeftButton);
            // Read while the recording runs, because the view forgets its path once the result has
            // been handled.
            const QString kept = b->view->recordPath();
            if (f.seconds) {
                // Writes a real clip of the given length to the recording's path, in place of the
                // part a recorder would have kept. It needs ffmpeg with libx264 on the search
                // path; waitForFinished() also returns false when the program cannot be started.
                QProcess ffmpeg;
                ffmpeg.start(QStringLiteral("ffmpeg"), {"-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                                                       "testsrc2=size=320x240:rate=20", "-t",
                                                       QString::number(f.seconds), "-c:v", "libx264", kept});
                QVERIFY(ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0);
            }
            QTest::mouseClick(button(b, "record_btn_off_"), Qt::LeftButton);
            b->view->onRecordingClosed(f.result);
            QCOMPARE(snapshotCaption(), QString::fromLatin1(f.caption));
            dropSnapshotToasts();
            // Removes the clip, so that the row which expects no file does not find this one.
            QFile::remove(kept);
        }

        // A file the recorder closed is "Saved to" its folder, with the last frame under the
        // video symbol.
        barIn(a);
        QTest::mouseClick(button(a, "record_btn_off_"), Qt::LeftButton);
        QCOMPARE(aRecOff.count(), 1);
        QCOMPARE(recordingCount, 0);
        a->view->onRecordingClosed(KVOMP4_OK);
        QCOMPARE(snapshotCaption(), QStringLiteral("Saved to"));
        // It names the folder the recording went to.
        QCOMPARE(snapshotToasts().first()->folder(), QFileInfo(storage.path()).absoluteFilePath());
        // A second result (a close the view did not wait for) shows nothing.
        dropSnapshotToasts();
        a->view->onRecordingClosed(KVOMP4_OK);
        QVERIFY(snapshotToasts().isEmpty());
        // An empty path is how the view knows that no result is outstanding, which is why the
        // second result above is ignored.
        QVERIFY(a->view->recordPath().isEmpty());
        QVERIFY(!a->view->recordTimeLabel()->isVisible());
        QVERIFY(button(a, "record_btn_on_")->isVisible());
        // The speed chooser is left out on purpose: the last frame this tile got was live, so it
        // stays disabled although the recording has ended.
        for (const char *name : {"stop_play_btn_", "quality_cbx_"})
            QVERIFY2(child(a, name)->isEnabled(), name);
        dropSnapshotToasts();

        // An extra record-off keeps the count at 0.
        a->view->clickRecordOff();
        // Without a guard the count would drop to -1 here, and the next recording would leave it
        // at 0 while running.
        QCOMPARE(recordingCount, 0);
        dropSnapshotToasts();

        // A view that goes while recording gives its count back; a record-off on
        // another view that is not recording leaves it alone.
        QTest::mouseClick(button(a, "record_btn_on_"), Qt::LeftButton);
        QCOMPARE(recordingCount, 1);
        b->view->clickRecordOff();
        QCOMPARE(recordingCount, 1);
        dropSnapshotToasts();
        // The pointer must leave while both views still exist, since the next step destroys the
        // view of a.
        unhover();
        delete a->view.data();
        QCOMPARE(recordingCount, 0);
    }

    void liveAndPlaybackFramesSwitchTheControls()
    {
        VuCameraWidgetUI *view = a->view;
        auto *speed = child<VideoPlayBackSpeedCombobox>(a, "playback_speed_cbx_");
        auto *quality = child<VideoSolutionCombobox>(a, "quality_cbx_");
        // The quality a new view starts with, before anything has been chosen.
        QCOMPARE(view->quality(), 3);
        // A live picture comes first: the quality can be chosen and the camera turned, but there
        // is nothing to play faster.
        play(a);
        barIn(a);
        QVERIFY(!speed->isEnabled());
        QVERIFY(quality->isEnabled());
        QVERIFY(view->motorControl()->isVisible());
        QVERIFY(!view->isPlaybackMode());

        giveRecordings(a);
        DecodedFrame f = frames[2];
        // The same flag on a later frame turns the rules round. The view follows the frames it
        // gets, not the control that was used last.
        f.info.playback = true;
        view->showFrame(f.picture, f.info);
        QVERIFY(view->isPlaybackMode());
        QVERIFY(speed->isEnabled());
        QVERIFY(!quality->isEnabled());
        QVERIFY(!view->motorControl()->isVisible());
        saveScreen(a, QStringLiteral("tileview_bar_playback"));

        // x16 in playback, then live on the timeline: back to x1, reported.
        QSignalSpy speeds(view, &VuCameraWidgetUI::playbackspeedChanged);
        // The chooser and the view are set one after the other. The two together must report the
        // change once, which is why one signal is expected.
        speed->setCurrentValue(16);
        view->setPlaybackSpeed(16);
        QCOMPARE(speeds.count(), 1);
        // The timeline's signal is sent directly, in place of a drag with the mouse. A location of
        // zero stands for live.
        emit view->timeLine()->locationSelected(0, 0, 0);
        QCOMPARE(speed->currentValue(), 1);
        QCOMPARE(speeds.count(), 2);
        QCOMPARE(speeds.last().first().toInt(), 1);
        // Live cannot run at another speed, so the chooser is off at once, before a live frame has
        // arrived. Until pictures come the buffering overlay is up.
        QVERIFY(!speed->isEnabled());
        QVERIFY(view->statusInfo()->isVisible());
        QVERIFY(view->statusInfo()->isBuffering());

        // A live frame switches back.
        f.info.playback = false;
        view->showFrame(f.picture, f.info);
        QVERIFY(!view->isPlaybackMode());
        QVERIFY(quality->isEnabled());
        QVERIFY(view->motorControl()->isVisible());
        // A seek into a recording enables the speed chooser.
        emit view->timeLine()->locationSelected(int(f.info.time) - 600, 10, 0);
        // The chooser is ready as soon as the seek is made, without waiting for the first playback
        // frame.
        QVERIFY(speed->isEnabled());
        emit view->timeLine()->locationSwitched();
        QVERIFY(!view->statusInfo()->isVisible());
        unhover();
    }

    void screenshotOfThePixmapPath()
    {
        VuCameraWidgetUI *view = a->view;
        play(a);
        // A frame other than the one play() showed, so the comparison below proves that the latest
        // picture is saved and not an earlier one.
        DecodedFrame f = frames[3];
        view->showFrame(f.picture, f.info);
        barIn(a);
        QTest::mouseClick(button(a, "QPushButtonScreenshot"), Qt::LeftButton);
        const QFileInfoList files = QDir(storage.path()).entryInfoList({"*.png"}, QDir::Files);
        QCOMPARE(files.size(), 1);
        QVERIFY(files.first().fileName().startsWith(QStringLiteral("Front door ")));
        const QImage saved(files.first().filePath());
        // The file has the size of the decoded frame, not of the tile it is scaled to on the
        // screen.
        QCOMPARE(saved.size(), f.picture.size());
        // QImage compares the format as well as the pixels, and a loaded PNG may have another
        // format than a converted pixmap. Bringing both to RGB32 leaves only the picture to be
        // compared.
        QCOMPARE(saved.convertToFormat(QImage::Format_RGB32), f.picture.toImage().convertToFormat(QImage::Format_RGB32));
        QCOMPARE(snapshotCaption(), QStringLiteral("Saved to"));
        // The notice names the folder the picture went to.
        QCOMPARE(snapshotToasts().first()->folder(), QFileInfo(files.first().filePath()).absolutePath());
        saveScreen(window.get(), QStringLiteral("tileview_screenshot_toast"));
        dropSnapshotToasts();
        // The folder has to be empty again for the check after the failed attempt below.
        QFile::remove(files.first().filePath());

        // A folder that cannot take the file (procfs refuses new files, even to root):
        // the failure text.
        setFileStorageDir(QStringLiteral("/proc"));
        QTest::mouseClick(button(a, "QPushButtonScreenshot"), Qt::LeftButton);
        // The folder is set back before anything is checked, so that a failing check does not
        // leave later tests writing to /proc.
        setFileStorageDir(storage.path());
        QCOMPARE(snapshotCaption(), QStringLiteral("Save failed"));
        QVERIFY(QDir(storage.path()).entryList(QDir::Files).isEmpty());
        dropSnapshotToasts();
        unhover();
    }

    void openGlSnapshotResult()
    {
        const DecodedFrame &f = frames[4];
        // The GL widget draws the video; the view keeps the frame and asks the link
        // for the picture.
        a->view->setOpenGlRendering(true);
        play(a);
        a->view->showFrame(f.picture, f.info);
        // An empty surface pixmap proves that the frame did not also go down the pixmap path. The
        // view's own copy of the frame must be there all the same.
        QVERIFY(a->view->videoSurface()->pixmap(Qt::ReturnByValue).isNull());
        QCOMPARE(a->view->lastFrame().size(), f.picture.size());
        QSignalSpy asked(a->view, &VuCameraWidgetUI::signalGetCurrentVideoFrame2);
        barIn(a);
        QTest::mouseClick(button(a, "QPushButtonScreenshot"), Qt::LeftButton);
        // In this mode the click only sends a request with the wanted path. The toast has to wait
        // for the answer, which the test gives below in place of the link.
        QCOMPARE(asked.count(), 1);
        QVERIFY(asked.first().first().toString().endsWith(QStringLiteral(".png")));
        QVERIFY(snapshotToasts().isEmpty());
        unhover();

        const QString path = storage.filePath(QStringLiteral("gl.png"));
        QVERIFY(f.picture.save(path, "PNG"));
        // Success with an empty pixmap: the file saved just before is there at the path, and the
        // caption says so.
        a->view->onGetCurrentVideoFrame2Finish(true, path, QPixmap());
        QCOMPARE(snapshotCaption(), QStringLiteral("Saved to"));
        dropSnapshotToasts();
        // A picture comes along here, but the flag says that it failed, and the flag decides.
        a->view->onGetCurrentVideoFrame2Finish(false, storage.filePath(QStringLiteral("none.png")), f.picture);
        QCOMPARE(snapshotCaption(), QStringLiteral("Save failed"));
        dropSnapshotToasts();
    }

    void refusedWhileTheStatusOverlayShows_data()
    {
        QTest::addColumn<bool>("dragged");
        QTest::newRow("buffering") << false;
        QTest::newRow("dragged time") << true;
    }
    void refusedWhileTheStatusOverlayShows()
    {
        QFETCH(bool, dragged);
        VuCameraWidgetUI *view = a->view;
        QSignalSpy sound(view, &VuCameraWidgetUI::soundOnTriggered);
        QSignalSpy record(view, &VuCameraWidgetUI::recordOnTriggered);
        play(a);
        barIn(a);
        // The status overlay has two causes, a stall and a time being dragged on the timeline.
        // Both must block sound, recording and screenshot alike.
        if (dragged)
            emit view->timeLine()->locationChanged(int(frames.first().info.time));
        else
            view->showBuffering();
        QVERIFY(view->statusInfo()->isVisible());
        for (const char *name : {"sound_btn_", "record_btn_on_", "QPushButtonScreenshot"}) {
            // Hides the toast of the previous button, so that each click has to bring up its own.
            view->hideToast();
            QTest::mouseClick(button(a, name), Qt::LeftButton);
            QVERIFY2(view->toastLabel()->isVisible(), name);
            QCOMPARE(view->toastLabel()->text(), QStringLiteral("Buffering. Please try again later."));
        }
        // The refusal has to come before any side effect: no signal, no change of the count, no
        // saved toast and no file.
        QCOMPARE(sound.count(), 0);
        QCOMPARE(record.count(), 0);
        QCOMPARE(recordingCount, 0);
        QVERIFY(snapshotToasts().isEmpty());
        QVERIFY(QDir(storage.path()).entryList(QDir::Files).isEmpty());
        saveScreen(a, QStringLiteral("tileview_refused_%1").arg(dragged ? "dragged" : "buffering"));
        unhover();
    }

    // "Buffering..." at the start of a play under the pointer lies clear of the bar that
    // slides in with it, on a large tile and on a nine-camera grid's tile (1280 x 720),
    // with and without the pan/tilt pad: on the screen its picture and caption are on
    // top, nothing of the bar over them.
    void bufferingClearOfTheBar_data()
    {
        QTest::addColumn<bool>("motor");
        QTest::addColumn<QSize>("size");
        QTest::newRow("pad, large") << true << QSize(680, 420);
        QTest::newRow("pad, nine-grid") << true << QSize(330, 200);
        QTest::newRow("no pad, large") << false << QSize(680, 420);
        QTest::newRow("no pad, nine-grid") << false << QSize(330, 200);
    }
    void bufferingClearOfTheBar()
    {
        QFETCH(bool, motor);
        QFETCH(QSize, size);
        TestTile *tile = motor ? a : b;
        tile->resize(size);
        // The tile is hovered before it plays, so that the bar starts to slide in at the same
        // moment as the buffering overlay appears.
        tile->view->setState(Connecting);
        hover(tile);
        QTRY_VERIFY_WITH_TIMEOUT(tile->view->isHovered(), 10000);
        // As the tile starts a video: laid out, Playing, the buffering overlay.
        tile->view->layoutWidgets();
        tile->view->setState(Playing);
        tile->view->showBuffering();
        // Waits for the bar's final place. Measured in the middle of the slide, the rectangles
        // might not overlap yet.
        QTRY_VERIFY_WITH_TIMEOUT(barShown(tile), 10000);
        StatusInfoFrame *status = tile->view->statusInfo();
        QVERIFY(status->isVisible() && status->isBuffering());
        QFrame *bar = tile->view->bottomBar();
        const QRect barOnTile(bar->mapTo(tile, QPoint(0, 0)), bar->size());
        auto *caption = child<QLabel>(tile, "p_label_info_");
        auto *images = child<QLabel>(tile, "p_imgs_label_");
        QVERIFY(caption && images);
        QCOMPARE(caption->text().trimmed(), QStringLiteral("Buffering..."));
        // Everything except small letters and hyphens becomes an underscore, so the tag "pad,
        // nine-grid" ends up as pad_nine-grid in the file name.
        saveScreen(tile, QStringLiteral("tileview_buffering_%1").arg(QTest::currentDataTag()).replace(QRegularExpression("[^a-z-]+"), "_"));
        // A grab of the whole screen shows what is really on top, whereas rendering a widget alone
        // would hide an overlap. Its pixels are read with global positions below, which match when
        // the screen starts at 0, 0 and is not scaled.
        const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        for (QLabel *part : {caption, images}) {
            const QRect onTile(part->mapTo(tile, QPoint(0, 0)), part->size());
            QVERIFY2(!onTile.intersects(barOnTile), qPrintable(part->objectName()));
            QVERIFY2(tile->rect().contains(onTile), qPrintable(part->objectName()));
            // On the screen: what lies at its corners and centre is the part itself, and
            // the caption's white letters show there.
            const QRect global(part->mapToGlobal(QPoint(0, 0)), part->size());
            // The two corners are moved in by 2 px, so that the points lie inside the part and not
            // on its edge.
            for (const QPoint &p : {global.center(), global.topLeft() + QPoint(2, 2), global.bottomRight() - QPoint(2, 2)})
                QCOMPARE(QApplication::widgetAt(p), static_cast<QWidget *>(part));
        }
        const QRect captionOnScreen(caption->mapToGlobal(QPoint(0, 0)), caption->size());
        int white = 0;
        // Counts the bright pixels in the caption's area. More than 20 with a grey value above 200
        // are taken as letters; a caption that is covered or not drawn would stay below that.
        for (int y = captionOnScreen.top(); y <= captionOnScreen.bottom(); ++y)
            for (int x = captionOnScreen.left(); x <= captionOnScreen.right(); ++x)
                white += qGray(screen.pixel(x, y)) > 200 ? 1 : 0;
        QVERIFY2(white > 20, "the caption's letters do not show on the screen");
        // Only the small tile is repeated in Chinese, as it has the least room between the overlay
        // and the bar.
        if (size.width() < 480) {
            // The same in Chinese, its caption the translated one.
            QCoreApplication::installTranslator(&chinese);
            QTRY_VERIFY_WITH_TIMEOUT(caption->text().trimmed() != QStringLiteral("Buffering..."), 10000);
            QVERIFY(!QRect(caption->mapTo(tile, QPoint(0, 0)), caption->size()).intersects(barOnTile));
            saveScreen(tile, QStringLiteral("tileview_buffering_%1_zh").arg(motor ? "pad" : "no_pad"));
            QCoreApplication::removeTranslator(&chinese);
            // Waits for the English text to come back, so that the language change does not run on
            // into the next row.
            QTRY_COMPARE_WITH_TIMEOUT(caption->text().trimmed(), QStringLiteral("Buffering..."), 10000);
        }
    }

    void toastsAndBufferingUseOneTimerEach()
    {
        VuCameraWidgetUI *view = a->view;
        play(a);
        // Counts the view's own active timers of 3000 ms, the time a toast stays. Two toasts in a
        // row must share one timer, or the first one's timer would take the second toast away too
        // early.
        auto activeToastTimers = [view] {
            int n = 0;
            for (QTimer *t : view->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
                n += (t->isActive() && t->interval() == 3000) ? 1 : 0;
            return n;
        };
        view->showToast(QStringLiteral("first"));
        view->showPtzTip();
        QCOMPARE(activeToastTimers(), 1);
        QCOMPARE(view->toastLabel()->text(), QStringLiteral("The camera cannot turn any further this way"));
        QTRY_VERIFY_WITH_TIMEOUT(!view->toastLabel()->isVisible(), 10000);
        QVERIFY(view->toastLabel()->text().isEmpty());

        // After a stall the buffering overlay goes once frames come again.
        view->showBuffering();
        QVERIFY(view->statusInfo()->isBuffering());
        // Frames after a stall start the end of the overlay but do not remove it at once: it is
        // still visible right after the last frame and goes a little later.
        for (const DecodedFrame &f : frames)
            view->showFrame(f.picture, f.info);
        QVERIFY(view->statusInfo()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!view->statusInfo()->isVisible(), 10000);
        // Not outside Playing.
        view->setState(Connecting);
        // Another state has its own overlay, so a late report of buffering must not put a second
        // one over it.
        view->showBuffering();
        QVERIFY(!view->statusInfo()->isVisible());
    }

    // The name, and the tool tip that shows when asked at the name, read as written.
    void namesArePlainText_data()
    {
        // Names come from the user and may look like markup. The entity row has to show "&amp;" as
        // typed, and not as a single ampersand.
        QTest::addColumn<QString>("name");
        QTest::newRow("markup") << QStringLiteral("<b>Porch</b> & <i>door</i>");
        QTest::newRow("ampersand and quotes") << QStringLiteral("Living & Dining \"east\"");
        QTest::newRow("entity") << QStringLiteral("Shed &amp; yard");
        QTest::newRow("plain") << QStringLiteral("Garage");
    }
    void namesArePlainText()
    {
        QFETCH(QString, name);
        a->view->setName(name);
        a->view->setState(Playing);
        auto *label = child<QLabel>(a, "name_label_");
        QCOMPARE(label->text(), name);
        // text() gives back what was set however it is drawn, so the format is checked too. With
        // Qt's automatic format the first name would show in bold and without its tags.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // The tip the window system's help request at the name brings up, as displayed.
        const QPoint global = label->mapToGlobal(label->rect().center());
        // Makes sure that the label is what really lies under that point, and not a widget
        // covering it.
        QWidget *hit = QApplication::widgetAt(global);
        QCOMPARE(hit, static_cast<QWidget *>(label));
        // Sends the same event that resting the pointer brings about, without waiting for the tool
        // tip delay.
        QHelpEvent help(QEvent::ToolTip, hit->mapFromGlobal(global), global);
        QApplication::sendEvent(hit, &help);
        QLabel *tip = nullptr;
        // The assignment sits inside the retried condition, so tip holds the label as soon as one
        // appears.
        QTRY_VERIFY_WITH_TIMEOUT((tip = shownToolTip()) != nullptr, 10000);
        // Works out what the user reads. Plain text, or automatic text that does not look rich, is
        // shown as it is; anything else is taken as HTML and turned back into plain text, so an
        // escaped &lt;b&gt; counts as <b>.
        const QString shown = tip->textFormat() == Qt::PlainText
                                      || (tip->textFormat() == Qt::AutoText && !Qt::mightBeRichText(tip->text()))
                                  ? tip->text()
                                  : [&] {
                                        QTextDocument doc;
                                        doc.setHtml(tip->text());
                                        return doc.toPlainText();
                                    }();
        QCOMPARE(shown, name);
        QToolTip::hideText();
        // Qt hides a tool tip with a short delay. Without this wait the next row could find the
        // old tip and compare it with the new name.
        QTRY_VERIFY_WITH_TIMEOUT(!shownToolTip(), 10000);
    }

    void languageChangeRetranslatesItsTexts()
    {
        VuCameraWidgetUI *view = a->view;
        view->setState(Connecting);
        // Three messages are put up before the language changes. They describe something that has
        // already happened and are compared afterwards with the copies taken below.
        view->showError(1);
        view->showToast(QStringLiteral("Buffering...Please retry later"));
        const QString loading = view->loadingTextLabel()->text();
        const QString error = view->errorTextLabel()->text();
        const QString toast = view->toastLabel()->text();
        QCoreApplication::installTranslator(&chinese);
        // The language change reaches the windows as a posted event.
        QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(a, "online_flag_")->text() != QStringLiteral("online"), 10000);
        saveScreen(a, QStringLiteral("tileview_chinese"));
        // The Chinese texts are only collected here and compared after the translator has been
        // removed. A check that failed in between would leave the test early with Chinese still
        // installed for the tests that follow.
        const QString zhOnline = child<QLabel>(a, "online_flag_")->text();
        const QString zhTip = button(a, "house_keeping_btn_")->toolTip();
        const QString zhOffline = child<QLabel>(a, "offline_lable")->text();
        QCoreApplication::removeTranslator(&chinese);
        QTRY_COMPARE_WITH_TIMEOUT(child<QLabel>(a, "online_flag_")->text(), QStringLiteral("online"), 10000);
        QVERIFY(zhOnline != QStringLiteral("online") && !zhOnline.isEmpty());
        QVERIFY(zhTip != QStringLiteral("Surveillance") && !zhTip.isEmpty());
        QVERIFY(zhOffline != QStringLiteral("Offline") && !zhOffline.isEmpty());
        // Loading, error and toast texts stay as they were.
        QCOMPARE(view->loadingTextLabel()->text(), loading);
        QCOMPARE(view->errorTextLabel()->text(), error);
        QCOMPARE(view->toastLabel()->text(), toast);
        QCOMPARE(child<QLabel>(a, "online_flag_")->text(), QStringLiteral("online"));
        // After the way there and back the tool tips have to be the original ones again, shortcut
        // included.
        QCOMPARE(button(a, "house_keeping_btn_")->toolTip(), QStringLiteral("Surveillance"));
        QCOMPARE(button(a, "full_screen_btn_")->toolTip(), QStringLiteral("Full screen (F11)"));
        QCOMPARE(button(a, "QPushButtonScreenshot")->toolTip(), QStringLiteral("Screenshot"));
    }

    void motorPadSendsDirections()
    {
        QSignalSpy dirs(a->view, &VuCameraWidgetUI::motorDirectionTiggered);
        play(a);
        barIn(a);
        // The arrow is looked up by name. If no button has that name, the first button of the pad
        // will do, since the test only asks that a press is reported and not which direction.
        QPushButton *left = a->view->motorControl()->findChild<QPushButton *>(QStringLiteral("yuntai_left"));
        if (!left) {
            const QList<QPushButton *> arrows = a->view->motorControl()->findChildren<QPushButton *>();
            QVERIFY(!arrows.isEmpty());
            left = arrows.first();
        }
        QTest::mouseClick(left, Qt::LeftButton);
        // At least one signal is asked for, not exactly one, and it is given time to arrive after
        // the click.
        QTRY_VERIFY_WITH_TIMEOUT(dirs.count() >= 1, 10000);
        unhover();
    }
};

// Supplies the program's main(). The moc file has to be included after the class, because a class
// with Q_OBJECT that is defined in a source file gets its meta-object code from there.
KVO_GUI_TEST_MAIN(TestTileView)
#include "tst_tileview.moc"
