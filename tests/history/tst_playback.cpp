// A chosen event's clip played in the event-history dialog, shown under X and driven by
// real mouse and key events, against the stand-in cloud over a real socket: the
// thumbnail, then decoded pictures; the segments of the event's part of the clip; moving
// on to the newer event of the same clip; seeking by the slider in plain and cut events;
// replays from the cache; the panel's buttons; closing during a segment run.
#include "../support/TestMain.h"
#include "HistoryTestSupport.h"

#include "cloud/DravoApi.h"
#include "history/XSlider.h"
#include "history/XVideoThread.h"
#include "resources/kvo_resources.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QThreadPool>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <memory>

using namespace historytest;

namespace {
const char kCam[] = "cam-vantrel-02";

QString readResource(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
} // namespace

class TestPlayback : public QObject
{
    Q_OBJECT

    StandinHarness cloud;
    std::unique_ptr<ClipFixture> clips;
    QTranslator english;
    std::unique_ptr<RecordingDialog> dialog;

    RecordingDialog *open()
    {
        HouseKeepingDeviceInfo info;
        info.did = kCam;
        info.name = "Hallway";
        info.model = "vantrel.camera.v2";
        dialog.reset(new RecordingDialog(nullptr, info));
        dialog->move(40, 40);
        dialog->show();
        if (!QTest::qWaitForWindowExposed(dialog.get()))
            return nullptr;
        return dialog.get();
    }
    template <typename T> T *child(const char *name) const { return dialog->findChild<T *>(name); }
    XSlider *slider() const { return child<XSlider>("hk_playing_slider_"); }
    bool playButtonBack() const
    {
        return child<QPushButton>("hk_playing_start_play_btn_")->isVisible()
            && !child<QPushButton>("hk_playing_stop_play_btn_")->isVisible();
    }
    QLabel *videoLabel() const
    {
        QWidget *area = dialog->playerArea();
        for (QLabel *l : area->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
            if (l->hasScaledContents())
                return l;
        return nullptr;
    }

    // Three events sharing one clip of 5 segments of 4 s: at 0 s (segment 1), 8 s
    // (segment 3) and 16 s (segment 5). Listed newest first.
    QString threeEventClip(bool middleCut, bool withNewest = true, bool withOldest = true)
    {
        const QString id = freshClipId("five");
        clips->addClip(id, 5, 4);
        const QDate today = QDate::currentDate();
        QJsonArray events;
        if (withOldest)
            events.append(ClipFixture::event(kCam, ms(today, 10, 0, 0), id, 0, 0, false, "img-a"));
        events.append(ClipFixture::event(kCam, ms(today, 10, 0, 8), id, 2, 8, middleCut, "img-b"));
        if (withNewest)
            events.append(ClipFixture::event(kCam, ms(today, 10, 0, 16), id, 4, 16, false, "img-c"));
        clips->setEvents(events);
        return id;
    }
    bool openListed(int events)
    {
        if (!open())
            return false;
        bool ok = false;
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(idle(dialog.get()) && thumbnailsLoaded(dialog.get())
                                         && dialog->listedEvents().size() == events,
                                     30000);
            ok = true;
        }();
        return ok;
    }

    // Presses the slider's handle, drags it to the value and lets go.
    void dragSliderTo(int value)
    {
        XSlider *s = slider();
        QStyleOptionSlider option;
        option.initFrom(s);
        option.orientation = s->orientation();
        option.minimum = s->minimum();
        option.maximum = s->maximum();
        option.sliderPosition = s->sliderPosition();
        option.sliderValue = s->value();
        option.subControls = QStyle::SC_SliderHandle;
        const QRect handle = s->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, s);
        int x = -1;
        for (int px = 0; px <= s->width(); ++px)
            if (s->valueAt(px) == value) {
                x = px;
                break;
            }
        QVERIFY(x >= 0);
        QTest::mousePress(s, Qt::LeftButton, {}, handle.center());
        QVERIFY(s->isSliderDown());
        QMouseEvent move(QEvent::MouseMove, QPointF(x, handle.center().y()),
                         s->mapToGlobal(QPoint(x, handle.center().y())), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(s, &move);
        QCOMPARE(s->value(), value);
        QTest::mouseRelease(s, Qt::LeftButton, {}, QPoint(x, handle.center().y()));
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
        QVERIFY(cloud.start());
        clips = std::make_unique<ClipFixture>(cloud);
    }
    void init()
    {
        LogCapture::clear();
        cloud.server().requestLog().clear();
    }
    void cleanup()
    {
        dialog.reset();
        QThreadPool::globalInstance()->waitForDone(60000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        cloud.server().faults().clear();
    }
    void cleanupTestCase() { qInstallMessageHandler(nullptr); }

    // The event at 8 s (segment 3) of a clip of 5 segments of 4 s: alone it plays to the
    // clip's end; with a newer event of the clip at segment 5 above it, its part ends
    // with segment 4 and the newer event plays on.
    void playsItsPart_data()
    {
        QTest::addColumn<bool>("neighbour");
        QTest::addColumn<QList<int>>("ownPart");
        QTest::addColumn<int>("lastOfPart");
        QTest::newRow("alone") << false << QList<int>{3, 4, 5} << 5;
        QTest::newRow("newer neighbour continues the clip") << true << QList<int>{3, 4} << 4;
    }
    void playsItsPart()
    {
        QFETCH(bool, neighbour);
        QFETCH(QList<int>, ownPart);
        QFETCH(int, lastOfPart);
        const QString id = threeEventClip(false, neighbour, false);
        QVERIFY(openListed(neighbour ? 2 : 1));
        const int row = neighbour ? 1 : 0;
        const QByteArray thumbnail = dialog->listedEvents().at(row).thumbnailData;
        QLabel *video = videoLabel();
        QVERIFY(video);

        // Watch the picture and the slider while the click's segment run goes on.
        QList<QImage> pictures;
        qint64 lastKey = 0;
        QList<int> sliderValues;
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, this, [&] {
            const QPixmap *p = video->pixmap();
            if (p && !p->isNull() && p->cacheKey() != lastKey) {
                lastKey = p->cacheKey();
                pictures << p->toImage();
            }
            if (sliderValues.isEmpty() || sliderValues.last() != slider()->value())
                sliderValues << slider()->value();
        });
        watch.start();
        clickRow(dialog.get(), row);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->queued.size() >= ownPart.size(), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(pictures.size() >= 4, 30000);

        // The thumbnail first, scaled to the picture, then decoded pictures.
        const QImage expected = QPixmap::fromImage(QImage::fromData(thumbnail, "jpeg"))
                                    .scaled(pictures.first().size(), Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                    .toImage();
        QCOMPARE(pictures.first().convertToFormat(QImage::Format_RGB32),
                 expected.convertToFormat(QImage::Format_RGB32));
        QVERIFY(pictures.at(2) != pictures.first());

        QCOMPARE(slider()->maximum(), 20);
        QCOMPARE(child<QLabel>("hk_playing_lbl_time_total_")->text(), QStringLiteral("00:00:20"));
        sliderValues.removeAll(0); // before the playlist came the range was empty
        QCOMPARE(sliderValues.first(), 8);
        QTRY_VERIFY_WITH_TIMEOUT(slider()->value() >= 9, 30000);
        QVERIFY(child<QPushButton>("hk_playing_stop_play_btn_")->isVisible());
        saveScreen(dialog.get(), neighbour ? "history_playing_part.png" : "history_playing.png");

        QCOMPARE(dialog->queuedIndexes().mid(0, ownPart.size()), ownPart);
        for (int i = 0; i < ownPart.size(); ++i) {
            QCOMPARE(dialog->queued.at(i).startOffset, 0.0);
            QCOMPARE(dialog->queued.at(i).last, ownPart.at(i) == lastOfPart);
        }
        for (int n : ownPart)
            QCOMPARE(clips->segmentRequests(id, n), 1);
        QCOMPARE(clips->segmentRequests(id, 1), 0);
        QCOMPARE(clips->segmentRequests(id, 2), 0);

        auto *list = dialog->findChild<QListWidget *>("m_lwEvent_");
        if (neighbour) {
            // The part ends at the newer event's segment; that row plays on from segment 5.
            QTRY_VERIFY_WITH_TIMEOUT(list->currentRow() == 0 && dialog->queued.size() == 3, 40000);
            QCOMPARE(dialog->queuedIndexes(), (QList<int>{3, 4, 5}));
            QVERIFY(dialog->queued.at(2).last);
            QCOMPARE(dialog->currentEvent().startDuration, qint64(16));
            QTRY_VERIFY_WITH_TIMEOUT(playButtonBack(), 40000);
            QCOMPARE(slider()->value(), 16);
            QCOMPARE(clips->segmentRequests(id, 5), 1);
            return;
        }
        // At the clip's end the play button returns and the slider goes back to the start.
        QTRY_VERIFY_WITH_TIMEOUT(playButtonBack(), 40000);
        QCOMPARE(slider()->value(), 8);
        QCOMPARE(list->currentRow(), 0);

        // Play again: the playlist is asked again, the segments come from the cache.
        const int playlists = clips->playlistRequests();
        dialog->queued.clear();
        QTest::mouseClick(child<QPushButton>("hk_playing_start_play_btn_"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->queued.size() == 3, 30000);
        QCOMPARE(dialog->queuedIndexes(), (QList<int>{3, 4, 5}));
        QCOMPARE(clips->playlistRequests(), playlists + 1);
        QCOMPARE(clips->allSegmentRequests(id, 5), 3);
        QTRY_VERIFY_WITH_TIMEOUT(playButtonBack(), 40000);
    }

    // A release of the slider: inside a plain event it queues from the segment holding
    // the position; in a cut event past its part it replays the event that holds it.
    void seekByRelease_data()
    {
        QTest::addColumn<bool>("cut");
        QTest::addColumn<int>("releaseAt");
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("firstIndex");
        QTest::addColumn<double>("startOffset");
        QTest::addColumn<int>("sliderFloor");
        QTest::addColumn<int>("newFetches");
        // A plain event's seek runs to the clip's end: segment 5 is fetched, and dropped
        // as it lies past the newer event's start.
        QTest::newRow("13 s in a plain event") << false << 13 << 1 << 4 << 1.0 << 12 << 1;
        QTest::newRow("18 s in a cut event of 8..16 s") << true << 18 << 0 << 5 << 2.0 << 16 << 1;
        QTest::newRow("10 s inside a cut event") << true << 10 << 1 << 3 << 2.0 << 8 << 0;
    }
    void seekByRelease()
    {
        QFETCH(bool, cut);
        QFETCH(int, releaseAt);
        QFETCH(int, row);
        QFETCH(int, firstIndex);
        QFETCH(double, startOffset);
        QFETCH(int, sliderFloor);
        QFETCH(int, newFetches);
        const QString id = threeEventClip(cut);
        QVERIFY(openListed(3));
        clickRow(dialog.get(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->queued.size() >= 2 && idle(dialog.get()), 30000);
        QCOMPARE(dialog->queuedIndexes().mid(0, 2), (QList<int>{3, 4}));
        const int fetched = clips->allSegmentRequests(id, 5);

        dialog->queued.clear();
        QList<int> values; // what the slider shows from the release on
        dragSliderTo(releaseAt);
        connect(slider(), &QSlider::valueChanged, this, [&](int v) { values << v; });
        auto *list = dialog->findChild<QListWidget *>("m_lwEvent_");
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->queued.isEmpty(), 30000);
        QCOMPARE(list->currentRow(), row);
        QCOMPARE(dialog->queued.first().index, firstIndex);
        QCOMPARE(dialog->queued.first().startOffset, startOffset);
        QTRY_VERIFY_WITH_TIMEOUT(!values.isEmpty() && *std::max_element(values.begin(), values.end()) > releaseAt,
                                 30000);
        QVERIFY(*std::min_element(values.begin(), values.end()) >= sliderFloor);
        QTRY_VERIFY_WITH_TIMEOUT(idle(dialog.get()), 30000);
        // Segments of the clip fetched before come from the cache.
        QCOMPARE(clips->allSegmentRequests(id, 5), fetched + newFetches);
    }

    // Play, stop, sound, mute, speed and full screen on a playing clip.
    void panelButtons()
    {
        threeEventClip(false, false, false);
        QVERIFY(openListed(1));
        clickRow(dialog.get(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(dialog->queued.size() == 3 && idle(dialog.get()), 30000);
        auto *play = child<QPushButton>("hk_playing_start_play_btn_");
        auto *stop = child<QPushButton>("hk_playing_stop_play_btn_");
        auto *sound = child<QPushButton>("hk_playing_sound_btn_");
        auto *mute = child<QPushButton>("hk_playing_mute_btn_");
        auto *speed = child<QPushButton>("hk_playing_speed_btn_");
        auto *full = child<QPushButton>("hk_playing_full_screen_btn_");
        auto *normal = child<QPushButton>("hk_playing_normal_screen_btn_");
        QVERIFY(child<QPushButton>("hk_playing_download_btn_")->isVisible());
        QCOMPARE(speed->text(), QStringLiteral("x1"));
        QVERIFY(sound->isVisible() && !mute->isVisible() && full->isVisible() && !normal->isVisible());

        QTest::mouseClick(sound, Qt::LeftButton);
        QVERIFY(!sound->isVisible() && mute->isVisible());
        QTest::mouseClick(mute, Qt::LeftButton);
        QVERIFY(sound->isVisible() && !mute->isVisible());

        // x2 turns the sound off and disables it; x1 enables it, the sound stays off.
        QTest::mouseClick(sound, Qt::LeftButton);
        QTest::mouseClick(speed, Qt::LeftButton);
        QCOMPARE(speed->text(), QStringLiteral("x2"));
        QCOMPARE(speed->toolTip(), QStringLiteral("x2"));
        QVERIFY(sound->isVisible() && !mute->isVisible() && !sound->isEnabled());
        QTest::mouseClick(speed, Qt::LeftButton);
        QCOMPARE(speed->text(), QStringLiteral("x1"));
        QVERIFY(sound->isVisible() && sound->isEnabled());

        // Full screen and back into the dialog's layout.
        const QRect inDialog = dialog->playerArea()->geometry();
        QTest::mouseClick(full, Qt::LeftButton);
        QVERIFY(dialog->playerArea()->isWindow());
        QTRY_VERIFY_WITH_TIMEOUT(dialog->playerArea()->isFullScreen(), 10000);
        QVERIFY(!full->isVisible() && normal->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(dialog->playerArea()->width() > inDialog.width(), 10000);
        QCOMPARE(dialog->playerArea()->geometry(), dialog->screen()->geometry());
        QTest::qWait(300);
        saveScreen(dialog->playerArea(), "history_full_screen.png");
        QTest::mouseClick(normal, Qt::LeftButton);
        QVERIFY(!dialog->playerArea()->isWindow());
        QVERIFY(full->isVisible() && !normal->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(dialog->playerArea()->geometry(), inDialog, 10000);

        // Stop keeps the picture; play replays from the slider's position.
        QTest::mouseClick(stop, Qt::LeftButton);
        QVERIFY(play->isVisible() && !stop->isVisible());
        QVERIFY(videoLabel()->pixmap() && !videoLabel()->pixmap()->isNull());
        dialog->queued.clear();
        QTest::mouseClick(play, Qt::LeftButton);
        QVERIFY(!play->isVisible() && stop->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!dialog->queued.isEmpty(), 30000);
    }

    // Closing while a segment is still being fetched: the decoder ends before the
    // dialog closes, the run ends at its next step, nothing is used after it is gone.
    void closeDuringRun_data()
    {
        QTest::addColumn<bool>("escape");
        QTest::newRow("close button") << false;
        QTest::newRow("escape") << true;
    }
    void closeDuringRun()
    {
        QFETCH(bool, escape);
        const QString id = threeEventClip(false, false, false);
        cloud.fault(QJsonObject{{"path", QStringLiteral("/segment/%1/4.ts").arg(id)}, {"host", "media"},
                                {"delay_ms", 2000}, {"count", 1}});
        QVERIFY(openListed(1));
        QPointer<XVideoThread> decoder;
        bool closeAsked = false;
        dialog->onQueued = [&] {
            if (closeAsked)
                return;
            closeAsked = true;
            decoder = dialog->decoder();
            QTimer::singleShot(300, dialog.get(), [&] {
                if (escape)
                    QTest::keyClick(dialog.get(), Qt::Key_Escape);
                else
                    QTest::mouseClick(child<QPushButton>("close_btn_"), Qt::LeftButton);
            });
        };
        QSignalSpy finished(dialog.get(), &QDialog::finished);
        clickRow(dialog.get(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 30000);
        QVERIFY(!dialog->isVisible());
        QCOMPARE(LogCapture::exactCount("1 C"), 1);
        QVERIFY(!dialog->decoder());
        QTRY_VERIFY_WITH_TIMEOUT(decoder.isNull(), 10000);
        // Segment 5 was never asked for: the run ended at its next step.
        QCOMPARE(clips->segmentRequests(id, 5), 0);
        QCOMPARE(dialog->queuedIndexes(), (QList<int>{3}));
    }
};

KVO_TEST_MAIN(TestPlayback)
#include "tst_playback.moc"
