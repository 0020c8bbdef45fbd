// The download button of the event-history dialog's player under X, against the stand-in
// cloud: the progress tips, the concat list, one mp4 in the storage folder that ffprobe
// reads with the clip's length, the "Saved to" toast naming the folder read from the
// screen (a click on it opens the folder), a second
// download, the failures (a join that exits 1 or leaves a bad file, a segment that does
// not arrive, a path the list cannot carry), and what the user does while a download
// runs: Escape on its wait, another event, closing the dialog, the wait on the screen.
#include "HistoryTestSupport.h"
#include "../support/FolderOpener.h"
#include "../support/PrivateDisplay.h"
#include "../support/ScreenContrast.h"
#include "../support/WindowInput.h"

#include "cloud/DravoApi.h"
#include "core/GlobalConfig.h"
#include "resources/kvo_resources.h"

#include "PhotoSnapshot.h"

#include <QApplication>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QTimer>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTranslator>

#include <cmath>
#include <memory>

using namespace historytest;

namespace {
const char kCam[] = "cam-vantrel-02";

QString readResource(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// Every text the wait dialog's tip showed (it repaints at each change).
class TipWatcher : public QObject
{
public:
    QStringList texts;
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint) {
            const QString t = static_cast<QLabel *>(o)->text();
            if (texts.isEmpty() || texts.last() != t)
                texts << t;
        }
        return false;
    }
};

// Runs `step` every 20 ms from the event loop, whatever nested loop runs it, until it
// returns true: the user's hand while a click's handler is still at work.
class Script : public QObject
{
public:
    explicit Script(std::function<bool()> step)
        : step_(std::move(step))
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            if (!done && step_())
                done = true;
            if (done)
                timer_.stop();
        });
        timer_.start();
    }
    bool done = false;

private:
    std::function<bool()> step_;
    QTimer timer_;
};

// The widget's pixels as the screen shows them: the toast and the wait dialog are
// windows of their own, so a grab of the history dialog never holds them.
QImage fromScreen(const QWidget *w)
{
    const QPoint at = w->mapToGlobal(QPoint(0, 0));
    return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), w->width(), w->height()).toImage();
}

// Shares of dark (grey below 90) and light (above 190) pixels: text shows only where
// both are there.
QPair<double, double> darkAndLight(const QImage &image)
{
    int dark = 0, light = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int g = qGray(image.pixel(x, y));
            dark += g < 90;
            light += g > 190;
        }
    const double n = qMax(1, image.width() * image.height());
    return {dark / n, light / n};
}

void saveFromScreen(const QRect &area, const QString &name)
{
    const QString dir = qEnvironmentVariable("KVO_SCREENS_DIR", QDir::currentPath());
    QDir().mkpath(dir);
    QVERIFY(QGuiApplication::primaryScreen()
                ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                .save(dir + "/" + name));
}

double probeSeconds(const QString &file)
{
    QProcess probe;
    probe.start(qEnvironmentVariable("KVO_FFPROBE", "ffprobe"),
                {"-v", "error", "-show_entries", "format=duration", "-of", "default=nw=1:nk=1", file});
    if (!probe.waitForFinished(30000) || probe.exitCode() != 0)
        return -1;
    return probe.readAllStandardOutput().trimmed().toDouble();
}
} // namespace

class TestDownload : public QObject
{
    Q_OBJECT

    StandinHarness cloud;
    std::unique_ptr<ClipFixture> clips;
    QTranslator english;
    QTemporaryDir storage;
    std::unique_ptr<RecordingDialog> dialog;
    TipWatcher tips;

    QString fakeFfmpeg() const { return QCoreApplication::applicationDirPath() + "/FFmpegBin/ffmpeg"; }

    // Opens the dialog on one event of a fresh clip of 4 segments of 2 s and plays it.
    QString playFourSegmentClip(const QJsonObject &fault = QJsonObject())
    {
        const QString id = freshClipId("four");
        clips->addClip(id, 4, 2);
        clips->setEvents({ClipFixture::event(kCam, ms(QDate::currentDate(), 9, 0, 0), id, 0, 0, false, "img-d")});
        openGardenDialog(dialog, kCam, 30000, QPoint(40, 40));
        [&] {
            if (QTest::currentTestFailed())
                return;
            if (!fault.isEmpty())
                cloud.fault(QJsonObject(fault).value("path").isString()
                                ? fault
                                : QJsonObject{{"path", QStringLiteral("/segment/%1/3.ts").arg(id)},
                                              {"host", "media"}, {"status", 404}, {"count", -1}});
            clickRow(dialog.get(), 0);
            QTRY_VERIFY_WITH_TIMEOUT(idle(dialog.get()) && dialog->currentPlaylist().valid, 30000);
            dialog->loadingDialog()->findChild<QLabel *>("loading_dialog_tip")->installEventFilter(&tips);
        }();
        return id;
    }
    QStringList savedFiles() const
    {
        return QDir(storage.path()).entryList({"*.mp4"}, QDir::Files);
    }
    QStringList listLines(const QString &id) const
    {
        const QString list = QCoreApplication::applicationDirPath() + "/event/"
            + QDate::currentDate().toString("yyyyMMdd") + "/video/" + id + "/" + id + ".bin";
        QFile f(list);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromLocal8Bit(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    }
    void clickDownload()
    {
        tips.texts.clear();
        QTest::mouseClick(dialog->findChild<QPushButton *>("hk_playing_download_btn_"), Qt::LeftButton);
    }
    // The user's click on the download button, where the screen shows it.
    void pressDownload()
    {
        tips.texts.clear();
        auto *button = dialog->findChild<QPushButton *>("hk_playing_download_btn_");
        QVERIFY(button && button->isVisible());
        QCOMPARE(windowinput::widgetAt(windowinput::centreOf(button)), button);
        QVERIFY(windowinput::clickAt(windowinput::centreOf(button)));
    }
    QPoint rowOnScreen(int row) const
    {
        auto *list = dialog->findChild<QListWidget *>("m_lwEvent_");
        return list->viewport()->mapToGlobal(list->visualItemRect(list->item(row)).center());
    }
    QString listFile(const QString &id) const
    {
        return QCoreApplication::applicationDirPath() + "/event/" + QDate::currentDate().toString("yyyyMMdd")
            + "/video/" + id + "/" + id + ".bin";
    }
    LoadingDialog *wait() const { return dialog->loadingDialog(); }
    QLabel *waitTip() const { return wait()->findChild<QLabel *>("loading_dialog_tip"); }
    void openOn(const QJsonArray &events)
    {
        clips->setEvents(events);
        openGardenDialog(dialog, kCam, 30000, QPoint(40, 40));
    }
    void segmentFault(const QString &id, int n, const QJsonObject &what)
    {
        QJsonObject rule = what;
        rule.insert("path", QStringLiteral("/segment/%1/%2.ts").arg(id).arg(n));
        rule.insert("host", "media");
        cloud.fault(rule);
    }
    // Plays a fresh clip of 4 segments of 2 s whose third segment the download waits
    // `slowMs` for; `failFirst` makes the first download miss it (two tries).
    QString playClipWithSlowThirdSegment(int slowMs, bool failFirst)
    {
        const QString id = freshClipId("slow");
        clips->addClip(id, 4, 2);
        [&] {
            openOn({ClipFixture::event(kCam, ms(QDate::currentDate(), 9, 0, 0), id, 0, 0, false, "img-s")});
            // Playback misses segment 3, so the download has to fetch it.
            segmentFault(id, 3, {{"status", 404}, {"count", failFirst ? 3 : 1}});
            segmentFault(id, 3, {{"delay_ms", slowMs}, {"count", -1}});
            QVERIFY(windowinput::clickAt(rowOnScreen(0)));
            QTRY_VERIFY_WITH_TIMEOUT(idle(dialog.get()) && dialog->currentPlaylist().valid
                                         && dialog->queuedIndexes().contains(4),
                                     30000);
            QTRY_VERIFY_WITH_TIMEOUT(!wait()->isVisible(), 10000);
            waitTip()->installEventFilter(&tips);
        }();
        return id;
    }
    bool toastSaying(const QString &caption) const
    {
        for (PhotoSnapshot *toast : dialog->findChildren<PhotoSnapshot *>())
            for (QLabel *l : toast->findChildren<QLabel *>())
                if (l->text() == caption)
                    return true;
        return false;
    }

private slots:
    void initTestCase()
    {
        LogCapture::installQuiet();
        initKvoResources();
        registerCloudMetaTypes();
        qApp->setStyleSheet(readResource(":/res/css/general.css"));
        QVERIFY(english.load(":/res/lang/vcam_en.qm", QString(), QString(), QString()));
        QCoreApplication::installTranslator(&english);
        QVERIFY(storage.isValid());
        setFileStorageDir(storage.path());
        QVERIFY(cloud.start());
        clips = std::make_unique<ClipFixture>(cloud);
        QFile::remove(fakeFfmpeg());
    }
    void init()
    {
        LogCapture::clear();
        cloud.server().requestLog().clear();
        for (const QString &f : savedFiles())
            QFile::remove(storage.filePath(f));
    }
    void cleanup()
    {
        dialog.reset();
        QThreadPool::globalInstance()->waitForDone(60000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        cloud.server().faults().clear();
        QFile::remove(fakeFfmpeg());
    }
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    void savesOneMp4()
    {
        const QString id = playFourSegmentClip();
        // The notice as the screen shows it, once it has landed over the dialog.
        QPair<double, double> captionPixels{-1, -1};
        double folderContrast = 0;
        QPointer<QFrame> shownToast;
        const QString folder = QDir::toNativeSeparators(QFileInfo(storage.path()).absoluteFilePath());
        Script look([&] {
            // By its name: the toast class has no meta-object of its own to cast to.
            auto *toast = dialog->findChild<QFrame *>("house_keeping_saved_toast_");
            if (!toast || !toast->isVisible() || toast->size() != QSize(210, 182))
                return false;
            auto *caption = toast->findChild<QLabel *>("QLabelName");
            if (!caption || caption->text() != "Saved to")
                return false;
            captionPixels = darkAndLight(fromScreen(caption));
            // Shown is not yet painted on a busy machine: look again until the letters land.
            if (captionPixels.second <= 0.01)
                return false;
            auto *where = toast->findChild<QLabel *>("QLabelFolder");
            if (!where)
                return false;
            const QImage folderPixels = fromScreen(where);
            folderContrast = textContrast(folderPixels, folderPixels.rect());
            // The folder's line may land a moment after the caption: one colour is no
            // letter yet.
            if (folderContrast <= 1.0)
                return false;
            shownToast = toast;
            saveFromScreen(dialog->frameGeometry(), "history_saved_notice.png");
            return true;
        });
        FolderOpener opener;
        clickDownload();
        QVERIFY(toastSaying("Saved to"));
        QTRY_VERIFY_WITH_TIMEOUT(look.done, 10000);
        // White letters on the notice's dark card.
        QVERIFY2(captionPixels.first > 0.3 && captionPixels.second > 0.01,
                 qPrintable(QStringLiteral("dark %1, light %2").arg(captionPixels.first).arg(captionPixels.second)));
        // The card names the folder the clip went to (its middle gives way when long),
        // readable, and a click on it opens that folder.
        QVERIFY(shownToast);
        auto *where = shownToast->findChild<QLabel *>("QLabelFolder");
        QVERIFY(where);
        QVERIFY2(where->text() == folder
                     || (where->text().contains(QChar(0x2026)) && folder.endsWith(where->text().section(QChar(0x2026), -1))),
                 qPrintable(where->text() + " for " + folder));
        QCOMPARE(shownToast->toolTip(), folder);
        QVERIFY2(folderContrast >= 4.5, qPrintable(QStringLiteral("folder at %1:1").arg(folderContrast, 0, 'f', 2)));
        QVERIFY(windowinput::clickAt(windowinput::centreOf(shownToast)));
        QTRY_COMPARE_WITH_TIMEOUT(opener.opened, (QList<QUrl>{QUrl::fromLocalFile(QFileInfo(storage.path()).absoluteFilePath())}), 10000);
        QCOMPARE(tips.texts.mid(tips.texts.indexOf("Loading, please wait...25%"), 4),
                 (QStringList{"Loading, please wait...25%", "Loading, please wait...50%",
                              "Loading, please wait...75%", "Loading, please wait...100%"}));
        QVERIFY(!dialog->downloading());
        QCOMPARE(LogCapture::exactCount("start mp4 success"), 1);
        const QStringList lines = listLines(id);
        QCOMPARE(lines.size(), 4);
        for (int n = 1; n <= 4; ++n)
            QVERIFY2(lines[n - 1].startsWith("file '/") && lines[n - 1].endsWith(QStringLiteral("/%1_%2.ts'").arg(id).arg(n)),
                     qPrintable(lines[n - 1]));
        QCOMPARE(savedFiles().size(), 1);
        QCOMPARE(QFileInfo(dialog->lastSavedFile()).absolutePath(), QFileInfo(storage.path()).absoluteFilePath());
        QVERIFY(savedFiles().first().startsWith("Garden "));
        const double seconds = probeSeconds(dialog->lastSavedFile());
        QVERIFY2(seconds > 6.0 && seconds < 10.0, qPrintable(QString::number(seconds)));
        saveScreen(dialog.get(), "history_saved_toast.png");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->loadingDialog()->isVisible(), 10000);

        // A second download starts a new list and fetches nothing again.
        const int fetched = clips->allSegmentRequests(id, 4);
        QTest::qWait(1100); // the saved files are named to the millisecond
        clickDownload();
        QVERIFY(toastSaying("Saved to"));
        QCOMPARE(listLines(id).size(), 4);
        QCOMPARE(clips->allSegmentRequests(id, 4), fetched);
        QCOMPARE(savedFiles().size(), 2);
    }

    void failureIsNotSaved_data()
    {
        QTest::addColumn<QString>("failure");
        QTest::newRow("join exits 1") << "join";
        QTest::newRow("join leaves a bad file") << "bad file";
        QTest::newRow("segment missing") << "segment";
    }
    void failureIsNotSaved()
    {
        QFETCH(QString, failure);
        if (failure != "segment") {
            // Like a real join that breaks off: some bytes are in the output by then.
            QDir().mkpath(QFileInfo(fakeFfmpeg()).absolutePath());
            QFile script(fakeFfmpeg());
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/sh\nfor out; do :; done\nprintf 'half a join' > \"$out\"\n");
            script.write(failure == "join" ? "echo refusing to join >&2\nexit 1\n" : "exit 0\n");
            script.close();
            script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            playFourSegmentClip();
        } else {
            // Segment 3 fails already while the clip plays, so the download misses it too.
            playFourSegmentClip(QJsonObject{{"segment", 3}});
        }
        clickDownload();
        QTRY_VERIFY_WITH_TIMEOUT(tips.texts.contains("Saving the clip failed"), 20000);
        QVERIFY(!toastSaying("Saved to"));
        QVERIFY(!dialog->downloading());
        QVERIFY(dialog->lastSavedFile().isEmpty());
        QCOMPARE(savedFiles(), QStringList());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->loadingDialog()->isVisible(), 10000);
        if (failure != "segment")
            QCOMPARE(LogCapture::exactCount("start mp4 success"), 1);
    }

    // While segment 2 of a three-segment clip is slow to come, the user leaves the wait
    // and chooses a one-segment event, or closes the dialog: the download ends there,
    // fetches nothing more and leaves no list and no file; the chosen event plays.
    void leavingARunningDownloadEndsIt_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Escape, then another event") << "escape";
        QTest::newRow("closing the dialog") << "close";
    }
    void leavingARunningDownloadEndsIt()
    {
        QFETCH(QString, how);
        const QString three = freshClipId("three");
        const QString one = freshClipId("one");
        clips->addClip(three, 3, 2);
        clips->addClip(one, 1, 2);
        openOn({ClipFixture::event(kCam, ms(QDate::currentDate(), 9, 0, 0), three, 0, 0, false, "img-3"),
                ClipFixture::event(kCam, ms(QDate::currentDate(), 9, 5, 0), one, 0, 0, false, "img-1")});
        // Playback misses segment 2 (one try); the download then waits 3 s for it.
        segmentFault(three, 2, {{"status", 404}, {"count", 1}});
        segmentFault(three, 2, {{"delay_ms", 3000}, {"count", -1}});
        QVERIFY(windowinput::clickAt(rowOnScreen(1)));
        QTRY_VERIFY_WITH_TIMEOUT(idle(dialog.get()) && dialog->currentEvent().fileId == three
                                     && dialog->queuedIndexes().contains(3),
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!wait()->isVisible(), 10000);
        waitTip()->installEventFilter(&tips);
        const int thirdBefore = clips->segmentRequests(three, 3);

        // The user's hand while the download waits for segment 2.
        int stage = 0;
        Script user([&] {
            if (stage == 0 && tips.texts.contains("Loading, please wait...33%") && wait()->isVisible()) {
                stage = 1;
                if (how == "escape")
                    windowinput::keyTo(wait(), Qt::Key_Escape);
                else
                    dialog->close();
                return how != "escape";
            }
            if (stage == 1 && !wait()->isVisible()) {
                stage = 2;
                windowinput::clickAt(rowOnScreen(0));
                return true;
            }
            return false;
        });
        pressDownload();
        QTRY_VERIFY_WITH_TIMEOUT(user.done, 30000);
        QVERIFY(!dialog->downloading());
        // The download's wait for segment 2 ends; nothing after it is fetched.
        QTRY_VERIFY_WITH_TIMEOUT(clips->segmentRequests(three, 2) >= 2, 20000);
        QCOMPARE(clips->segmentRequests(three, 3), thirdBefore);
        QVERIFY(!QFileInfo::exists(listFile(three)));
        QVERIFY(!QFileInfo::exists(segmentFilePath(QFileInfo(listFile(three)).absolutePath(), three, 2)));
        QVERIFY(!toastSaying("Saved to"));
        QCOMPARE(savedFiles(), QStringList());
        QVERIFY(!tips.texts.contains("Loading, please wait...66%"));
        if (how == "escape") {
            // The chosen event plays.
            QTRY_VERIFY_WITH_TIMEOUT(dialog->currentEvent().fileId == one && dialog->currentPlaylist().valid
                                         && dialog->currentPlaylist().segments.size() == 1,
                                     30000);
            QTRY_VERIFY_WITH_TIMEOUT(clips->segmentRequests(one, 1) == 1, 30000);
        } else {
            QVERIFY(!dialog->isVisible());
        }
    }

    // A failure's tip is left with Escape and the download started again at once: the
    // failure's timer must not hide the new download's wait.
    void theWaitStaysWhileTheDownloadRuns()
    {
        playClipWithSlowThirdSegment(2500, true);
        pressDownload();
        QTRY_VERIFY_WITH_TIMEOUT(tips.texts.contains("Saving the clip failed") && wait()->isVisible(), 20000);
        windowinput::keyTo(wait(), Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!wait()->isVisible(), 10000);

        struct HideWatch : QObject {
            HouseKeepingWidget *dialog = nullptr;
            int hiddenWhileRunning = 0;
            bool eventFilter(QObject *, QEvent *e) override
            {
                if (e->type() == QEvent::Hide && dialog->downloading())
                    ++hiddenWhileRunning;
                return false;
            }
        } watch;
        watch.dialog = dialog.get();
        wait()->installEventFilter(&watch);
        pressDownload();
        QVERIFY(toastSaying("Saved to"));
        QCOMPARE(watch.hiddenWhileRunning, 0);
        QCOMPARE(savedFiles().size(), 1);
    }

    // The wait over the black player during a download, as the screen shows it: the
    // progress tip stands out from what is behind it.
    void theWaitIsReadableOverThePlayer()
    {
        playClipWithSlowThirdSegment(2000, false);
        QPair<double, double> tipPixels{-1, -1};
        Script look([&] {
            if (!wait()->isVisible() || !waitTip()->text().endsWith("50%"))
                return false;
            tipPixels = darkAndLight(fromScreen(waitTip()));
            const QRect player(dialog->playerArea()->mapToGlobal(QPoint(0, 0)), dialog->playerArea()->size());
            saveFromScreen(player, "history_wait_during_download.png");
            return true;
        });
        pressDownload();
        QVERIFY(toastSaying("Saved to"));
        QVERIFY(look.done);
        QVERIFY2(tipPixels.first > 0.005 && tipPixels.second > 0.3,
                 qPrintable(QStringLiteral("dark %1, light %2").arg(tipPixels.first).arg(tipPixels.second)));
    }

    // The download's wait says how to end it, readably, and the dialog's close button
    // (not only Escape) ends the download: the dialog closes, nothing is saved.
    void theCloseButtonEndsADownload()
    {
        const QString id = playClipWithSlowThirdSegment(3000, false);
        double tipRatio = 0, hintRatio = 0;
        QString hint;
        bool clicked = false;
        Script user([&] {
            if (!wait()->isVisible() || !waitTip()->text().endsWith("50%"))
                return false;
            auto *hintLabel = wait()->findChild<QLabel *>("loading_dialog_hint");
            if (!hintLabel || !hintLabel->isVisible())
                return false;
            hint = hintLabel->text();
            const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            tipRatio = textContrast(screen, QRect(waitTip()->mapToGlobal(QPoint(0, 0)), waitTip()->size()));
            hintRatio = textContrast(screen, QRect(hintLabel->mapToGlobal(QPoint(0, 0)), hintLabel->size()));
            saveFromScreen(QRect(dialog->mapToGlobal(QPoint(0, 0)), dialog->size()), "look_download_wait_en.png");
            auto *close = dialog->findChild<QPushButton *>("close_btn_");
            clicked = close && windowinput::widgetAt(windowinput::centreOf(close)) == close
                      && windowinput::clickAt(windowinput::centreOf(close));
            return true;
        });
        pressDownload();
        QTRY_VERIFY_WITH_TIMEOUT(user.done, 30000);
        QVERIFY(clicked);
        QVERIFY2(hint.contains("Esc") && hint.contains("close"), qPrintable(hint));
        QVERIFY2(tipRatio >= 4.5 && hintRatio >= 4.5, qPrintable(QStringLiteral("tip %1, hint %2").arg(tipRatio).arg(hintRatio)));
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->isVisible() && !dialog->downloading(), 20000);
        QVERIFY(!wait()->isVisible());
        QVERIFY(!toastSaying("Saved to"));
        QCOMPARE(savedFiles(), QStringList());
        QVERIFY(!QFileInfo::exists(listFile(id)));
    }

    // A clip key that does not come is logged as such, not as a missing last segment.
    void aMissingKeyIsLoggedAsTheKey()
    {
        const QString id = playFourSegmentClip();
        cloud.fault({{"path", QStringLiteral("/key/%1").arg(id)}, {"host", "media"}, {"status", 503}, {"count", -1}});
        pressDownload();
        QTRY_VERIFY_WITH_TIMEOUT(LogCapture::count(QStringLiteral("download of clip %1 failed: the clip key did not arrive").arg(id)) == 1, 20000);
        QCOMPARE(LogCapture::count("the last segment did not arrive"), 0);
        QVERIFY(LogCapture::count(QStringLiteral("clip %1: the key did not arrive").arg(id)) >= 1);
        QCOMPARE(savedFiles(), QStringList());
    }

    void concatLines_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("plain") << "/a/b/c_1.ts" << QByteArray("file '/a/b/c_1.ts'\r\n");
        QTest::newRow("quote") << "/a/it's/c_1.ts" << QByteArray("file '/a/it'\\''s/c_1.ts'\r\n");
        QTest::newRow("line break") << "/a/x\ny/c_1.ts" << QByteArray();
        QTest::newRow("carriage return") << "/a/x\ry/c_1.ts" << QByteArray();
    }
    void concatLines()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, line);
        QCOMPARE(HouseKeepingWidget::concatListLine(path), line);
    }
};

// Clicks and keys go to points on the screen: an X server of its own, so that no other
// test's window lies over the dialog.
KVO_GUI_TEST_MAIN(TestDownload)
#include "tst_download.moc"
