// The wait of a clip download as the screen shows it, in English and Chinese, on the
// screen the test is built for (1280 x 720 or 3840 x 2160): its progress and its hint on
// how to cancel read at 4.5:1 or better, and Escape ends it. The player's controls over
// a bright clip and the calendar's chosen day read as well.
#include "HistoryTestSupport.h"
#include "../support/PrivateDisplay.h"
#include "../support/ScreenContrast.h"
#include "../support/WindowInput.h"

#include "cloud/DravoApi.h"
#include "core/GlobalConfig.h"
#include "resources/kvo_resources.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QGuiApplication>
#include <QProcess>
#include <QTableView>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>

#include <cmath>
#include <memory>

using namespace historytest;

namespace {
const char kCam[] = "cam-vantrel-02";
// The tag comes from the build as a string literal, which QStringLiteral needs. It goes into the
// name of each picture and record written here, so builds with different tags keep their files
// apart.
const QString kTag = QStringLiteral(KVO_LOOK_TAG);

// Gives an empty string when the path cannot be opened, so a missing style sheet leaves the
// application unstyled instead of stopping the run.
QString readResource(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

// The rectangle is in global logical coordinates, the same measure screenImage() scales its
// picture to, so it can be used directly to cut from or measure that picture.
QRect onScreen(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// The screen in window coordinates: under a scale factor the nearest device pixels
// only, so the colours measured are the screen's own.
QImage screenImage()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    // Window 0 is the whole screen, so a dialog lying over another is measured as it is composed
    // there, not as one widget would draw itself alone.
    const QImage full = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    const QSize logical = screen->geometry().size();
    return full.size() == logical ? full : full.scaled(logical, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

// The save result is not checked: these pictures are a record for the eye and do not decide a
// test.
void saveLook(const QImage &image, const QString &name)
{
    const QString dir = qEnvironmentVariable("KVO_SCREENS_DIR", QDir::currentPath());
    QDir().mkpath(dir);
    image.save(QStringLiteral("%1/look_%2_%3.png").arg(dir, kTag, name));
}

// The stand-in's clip media made bright: three segments of a near-white picture (a
// white wall in daylight), made by ffmpeg, with the usual thumbnail beside them.
bool makeBrightMedia(const QString &dir)
{
    for (int n = 1; n <= 3; ++n) {
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral(KVO_FFMPEG_PROGRAM),
                     {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                      "color=c=0xF4F4F0:size=320x240:rate=15", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=16000",
                      "-t", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "15",
                      "-threads", "1", "-c:a", "aac", "-b:a", "32k", "-ac", "1", "-output_ts_offset",
                      QString::number(n), "-f", "mpegts", QStringLiteral("%1/segment%2.ts").arg(dir).arg(n)});
        // waitForFinished is also false when the program could not be started, so a missing ffmpeg
        // gives false here just as a failed or overlong encoding does.
        if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0)
            return false;
    }
    // The thumbnail is copied from the folder the variable names at this moment, so this must run
    // before the variable is pointed at the new folder. QFile::copy does not overwrite, so the
    // target folder must not hold a thumbnail yet.
    return QFile::copy(qEnvironmentVariable("KVO_STANDIN_MEDIA_DIR") + QStringLiteral("/thumbnail.jpg"),
                       dir + QStringLiteral("/thumbnail.jpg"));
}

} // namespace

// Each row opens a new dialog on the shared local cloud, drives it with pointer and key input,
// grabs the real screen and measures the text contrast inside the widgets' rectangles. The cloud,
// the clip fixture, the translators and the storage folder live for the whole run; the dialog, the
// faults and the Chinese translator belong to one row and are taken back in cleanup().
class TestDownloadLook : public QObject
{
    Q_OBJECT

    StandinHarness cloud;
    // Built only after the cloud has started. Being declared after the cloud, it is also destroyed
    // before it.
    std::unique_ptr<ClipFixture> clips;
    QTranslator english;
    QTranslator chinese;
    QTemporaryDir storage;
    std::unique_ptr<RecordingDialog> dialog;

    // Both helpers go through the dialog, so they may be called only while one is open.
    LoadingDialog *wait() const { return dialog->loadingDialog(); }
    QLabel *waitTip() const { return wait()->findChild<QLabel *>("loading_dialog_tip"); }

private slots:
    void initTestCase()
    {
        LogCapture::installQuiet();
        // The resources come before the lines below that read the style sheet and the translations
        // from them.
        initKvoResources();
        registerCloudMetaTypes();
        qApp->setStyleSheet(readResource(":/res/css/general.css"));
        QVERIFY(english.load(":/res/lang/vcam_en.qm"));
        QVERIFY(chinese.load(":/res/lang/vcam_zh_CN.qm"));
        // English stays installed for the whole run. A Chinese row installs its translator on top,
        // and Qt asks the one installed last first.
        QCoreApplication::installTranslator(&english);
        QVERIFY(storage.isValid());
        // Downloads go to a temporary folder, which lets the cancel test look there for leftover
        // files.
        setFileStorageDir(storage.path());
        QVERIFY(cloud.start());
        clips = std::make_unique<ClipFixture>(cloud);
    }
    void cleanup()
    {
        // The dialog goes first, then the pool's tasks are waited for, then what they posted is
        // delivered, so nothing of this row runs on into the next.
        dialog.reset();
        QThreadPool::globalInstance()->waitForDone(60000);
        // Deferred deletions are asked for by type because processEvents() called outside an event
        // loop does not carry them out.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        // A fault with count -1 does not run out by itself and would still hold in the next row.
        cloud.server().faults().clear();
        // After an English row this translator is not installed, and the call then does nothing.
        QCoreApplication::removeTranslator(&chinese);
    }
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    void theDownloadWaitReads_data()
    {
        QTest::addColumn<bool>("zh");
        QTest::newRow("en") << false;
        QTest::newRow("zh") << true;
    }
    void theDownloadWaitReads()
    {
        QFETCH(bool, zh);
        // Installed before the dialog is made, so that its texts are already Chinese when they are
        // first set.
        if (zh)
            QCoreApplication::installTranslator(&chinese);
        // Four segments of 2 s; playback misses the third, which the download then
        // waits for, so the wait shows 50% for a while.
        const QString id = freshClipId("look");
        clips->addClip(id, 4, 2);
        clips->setEvents({ClipFixture::event(kCam, ms(QDate::currentDate(), 9, 0, 0), id, 0, 0, false, "img-l")});
        openGardenDialog(dialog, kCam, 20000);
        // A failed check inside the helper returns only from the helper. Without this test the
        // code below would go on with a dialog that may not have opened.
        if (QTest::currentTestFailed())
            return;
        const QString segment3 = QStringLiteral("/segment/%1/3.ts").arg(id);
        // The 404 is good for one request and is meant for playback. The second fault holds each
        // later request for the segment back by 2.5 s, long enough for the poll below to see the
        // wait.
        cloud.fault({{"path", segment3}, {"host", "media"}, {"status", 404}, {"count", 1}});
        cloud.fault({{"path", segment3}, {"host", "media"}, {"delay_ms", 2500}, {"count", -1}});
        auto *list = dialog->findChild<QListWidget *>("m_lwEvent_");
        // visualItemRect() answers in the viewport's coordinates, so the viewport, not the list,
        // maps the point to the screen.
        QVERIFY(windowinput::clickAt(list->viewport()->mapToGlobal(list->visualItemRect(list->item(0)).center())));
        // Segment 4 in the queue means that playback has passed the third and used up the single
        // 404. A click on download before that could let the download meet the 404 instead of the
        // delay.
        QTRY_VERIFY_WITH_TIMEOUT(idle(dialog.get()) && dialog->currentPlaylist().valid
                                     && dialog->queuedIndexes().contains(4),
                                 30000);
        // The wait of the opening must be gone, or it would cover the texts measured next.
        QTRY_VERIFY_WITH_TIMEOUT(!wait()->isVisible(), 10000);
        // The dialog's own texts read: the day and event-type choosers and the chosen
        // event's text in the list.
        {
            // repaint() draws at once, and the events are then worked off so that the drawing is
            // on the screen before it is grabbed.
            dialog->repaint();
            QCoreApplication::processEvents();
            const QImage image = screenImage();
            QMap<QString, QRect> areas;
            for (const char *name : {"pBtn_event_Date_", "pBtn_event_Type_"})
                areas[QLatin1String(name)] = onScreen(dialog->findChild<QWidget *>(QLatin1String(name)));
            const QRect item = list->visualItemRect(list->item(0));
            // The text half of the row (the thumbnail lies at its right end).
            areas[QStringLiteral("chosen event")] =
                QRect(list->viewport()->mapToGlobal(item.topLeft()), QSize(item.width() / 2, item.height()));
            for (auto it = areas.cbegin(); it != areas.cend(); ++it) {
                const double ratio = textContrast(image, it.value());
                QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("%1 at %2:1").arg(it.key()).arg(ratio)));
            }
        }

        // The poll below fills these in. Starting at 0, a ratio that was never measured fails the
        // check at the end.
        double tipRatio = 0, hintRatio = 0;
        QString hint;
        bool seen = false;
        auto *poll = new QTimer;
        // Two of the four segments done make 50%, and the third is the one held back. Looking at
        // the end of the text only lets one condition serve both languages.
        connect(poll, &QTimer::timeout, this, [&, poll] {
            auto *hintLabel = wait()->findChild<QLabel *>("loading_dialog_hint");
            if (seen || !wait()->isVisible() || !waitTip()->text().endsWith("50%") || !hintLabel
                || !hintLabel->isVisible())
                return;
            poll->stop();
            // The timer is still inside its own signal here, so it is deleted later and not on the
            // spot.
            poll->deleteLater();
            seen = true;
            hint = hintLabel->text();
            // One picture serves both ratios, so the tip and the hint are judged at the same
            // moment.
            const QImage image = screenImage();
            tipRatio = textContrast(image, onScreen(waitTip()));
            hintRatio = textContrast(image, onScreen(hintLabel));
            const QString dir = qEnvironmentVariable("KVO_SCREENS_DIR", QDir::currentPath());
            QDir().mkpath(dir);
            image.save(QStringLiteral("%1/look_%2_download_wait_%3.png").arg(dir, kTag, zh ? "zh" : "en"));
            // Escape comes last because it ends the wait whose text and colours have just been
            // read.
            windowinput::keyTo(wait(), Qt::Key_Escape);
        });
        poll->start(20);
        auto *button = dialog->findChild<QPushButton *>("hk_playing_download_btn_");
        QVERIFY(button && button->isVisible());
        QVERIFY(windowinput::clickAt(windowinput::centreOf(button)));
        // downloading() is also false before the download begins, so without seen this wait could
        // end at once.
        QTRY_VERIFY_WITH_TIMEOUT(seen && !dialog->downloading(), 30000);
        QVERIFY2(hint.contains(QStringLiteral("Esc")), qPrintable(hint));
        QVERIFY2(tipRatio >= 4.5 && hintRatio >= 4.5,
                 qPrintable(QStringLiteral("tip %1:1, hint %2:1").arg(tipRatio).arg(hintRatio)));
        // Escape ended the download; the dialog stays.
        QVERIFY(dialog->isVisible());
        // A cancelled download leaves no finished clip behind. The folder is shared by the rows,
        // so a file left by an earlier one would show here too.
        QVERIFY(QDir(storage.path()).entryList({"*.mp4"}, QDir::Files).isEmpty());
    }

    // Over a bright clip the player's controls keep their backing: the times and the
    // speed read at 4.5:1 or better. Then the calendar's chosen day reads too.
    void playerAndCalendarRead_data()
    {
        QTest::addColumn<bool>("zh");
        QTest::newRow("en") << false;
        QTest::newRow("zh") << true;
    }
    void playerAndCalendarRead()
    {
        QFETCH(bool, zh);
        if (zh)
            QCoreApplication::installTranslator(&chinese);
        QTemporaryDir bright;
        QVERIFY(bright.isValid());
        // Done while the variable still names the usual folder, because the thumbnail is taken
        // from there.
        QVERIFY(makeBrightMedia(bright.path()));
        const QByteArray usual = qgetenv("KVO_STANDIN_MEDIA_DIR");
        qputenv("KVO_STANDIN_MEDIA_DIR", bright.path().toLocal8Bit());
        // The destructor puts the usual folder back on every way out, including the return inside
        // a failed QVERIFY. It runs before the temporary folder, declared earlier, is removed.
        struct Restore {
            QByteArray value;
            ~Restore() { qputenv("KVO_STANDIN_MEDIA_DIR", value); }
        } restore{usual};

        const QString id = freshClipId("bright");
        // Three segments, one for each file makeBrightMedia() wrote.
        clips->addClip(id, 3, 2);
        clips->setEvents({ClipFixture::event(kCam, ms(QDate::currentDate(), 9, 0, 0), id, 0, 0, false, "img-b")});
        openGardenDialog(dialog, kCam, 20000);
        if (QTest::currentTestFailed())
            return;
        auto *list = dialog->findChild<QListWidget *>("m_lwEvent_");
        QVERIFY(windowinput::clickAt(list->viewport()->mapToGlobal(list->visualItemRect(list->item(0)).center())));
        QTRY_VERIFY_WITH_TIMEOUT(idle(dialog.get()) && dialog->currentPlaylist().valid, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!wait()->isVisible(), 10000);
        // The clip's picture is on the screen: the player's middle is bright.
        QWidget *player = dialog->playerArea();
        QVERIFY(windowinput::moveTo(onScreen(player).center()));
        QImage image;
        // The comma expression takes a new picture at each try and then tests it. The clip's
        // colour F4F4F0 has a qGray of (244*11 + 244*16 + 240*5) / 32 = 243, so 220 leaves some
        // room for encoding and scaling.
        QTRY_VERIFY_WITH_TIMEOUT(
            (image = screenImage(),
             qGray(image.pixel(onScreen(player).center())) > 220),
            20000);
        QCoreApplication::processEvents();
        // Grabbed again after pending events, so the controls are measured as last drawn and not
        // as they stood when the picture first turned bright.
        image = screenImage();
        saveLook(image.copy(onScreen(player)), QStringLiteral("clip_player_bright_%1").arg(zh ? "zh" : "en"));
        // The values are gathered first and judged at the end, so a low one does not keep the
        // others from being measured and recorded.
        QMap<QString, double> ratios;
        for (const char *name : {"hk_playing_lbl_time_pos_", "hk_playing_lbl_time_total_", "hk_playing_speed_btn_"}) {
            auto *w = dialog->findChild<QWidget *>(QLatin1String(name));
            QVERIFY2(w && w->isVisible(), name);
            // The trim keeps the widget's edge and the clip around it out of the measurement: a
            // label of 60 x 30 is measured over 56 x 22.
            ratios[QLatin1String(name)] = textContrast(image, onScreen(w).adjusted(2, 4, -2, -4));
        }

        // The calendar with today chosen.
        QVERIFY(windowinput::clickAt(windowinput::centreOf(dialog->findChild<QPushButton *>("pBtn_event_Date_"))));
        auto *calendar = dialog->findChild<QCalendarWidget *>();
        QTRY_VERIFY_WITH_TIMEOUT(calendar && calendar->isVisible(), 10000);
        auto *table = calendar->findChild<QTableView *>();
        QVERIFY(table && table->selectionModel());
        const QModelIndexList chosen = table->selectionModel()->selectedIndexes();
        // With exactly one selected cell, the rectangle below is certain to be that of the chosen
        // day.
        QCOMPARE(chosen.size(), 1);
        calendar->repaint();
        QCoreApplication::processEvents();
        // The earlier picture was taken before the calendar opened, so a new one is needed.
        image = screenImage();
        const QRect cell(table->viewport()->mapToGlobal(table->visualRect(chosen.first()).topLeft()),
                         table->visualRect(chosen.first()).size());
        saveLook(image.copy(onScreen(calendar)), QStringLiteral("calendar_%1").arg(zh ? "zh" : "en"));
        ratios[QStringLiteral("calendar chosen day")] = textContrast(image, cell.adjusted(1, 1, -1, -1));
        QFile record(qEnvironmentVariable("KVO_SCREENS_DIR", QDir::currentPath())
                     + QStringLiteral("/look_%1_contrast_history.txt").arg(kTag));
        // Opened for appending, so the English and Chinese rows end up in one file. A file that
        // cannot be opened only leaves the record out.
        const bool recording = record.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
        QStringList low;
        for (auto it = ratios.cbegin(); it != ratios.cend(); ++it) {
            if (recording)
                record.write(QStringLiteral("[%1] %2 %3:1\n").arg(zh ? "zh" : "en", it.key()).arg(it.value(), 0, 'f', 2).toUtf8());
            // The unrounded ratio decides: 4.496 fails although it is printed as 4.50.
            if (it.value() < 4.5)
                low << QStringLiteral("%1 at %2:1").arg(it.key()).arg(it.value(), 0, 'f', 2);
        }
        QVERIFY2(low.isEmpty(), qPrintable(low.join(", ")));
    }
};

KVO_GUI_TEST_MAIN_SCREEN(TestDownloadLook, KVO_LOOK_SCREEN)
#include "tst_downloadlook.moc"
