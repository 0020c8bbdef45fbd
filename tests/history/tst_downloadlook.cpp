// The wait of a clip download as the screen shows it, in English and Chinese, on the
// screen the test is built for (1280 x 720 or 3840 x 2160): its progress and its hint on
// how to cancel read at 4.5:1 or better, and Escape ends it.
#include "HistoryTestSupport.h"
#include "../support/PrivateDisplay.h"
#include "../support/ScreenContrast.h"
#include "../support/WindowInput.h"

#include "cloud/DravoApi.h"
#include "core/GlobalConfig.h"
#include "resources/kvo_resources.h"

#include <QApplication>
#include <QGuiApplication>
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
const QString kTag = QStringLiteral(KVO_LOOK_TAG);

QString readResource(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QRect onScreen(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

} // namespace

class TestDownloadLook : public QObject
{
    Q_OBJECT

    StandinHarness cloud;
    std::unique_ptr<ClipFixture> clips;
    QTranslator english;
    QTranslator chinese;
    QTemporaryDir storage;
    std::unique_ptr<RecordingDialog> dialog;

    LoadingDialog *wait() const { return dialog->loadingDialog(); }
    QLabel *waitTip() const { return wait()->findChild<QLabel *>("loading_dialog_tip"); }

private slots:
    void initTestCase()
    {
        LogCapture::installQuiet();
        initKvoResources();
        registerCloudMetaTypes();
        qApp->setStyleSheet(readResource(":/res/css/general.css"));
        QVERIFY(english.load(":/res/lang/vcam_en.qm"));
        QVERIFY(chinese.load(":/res/lang/vcam_zh_CN.qm"));
        QCoreApplication::installTranslator(&english);
        QVERIFY(storage.isValid());
        setFileStorageDir(storage.path());
        QVERIFY(cloud.start());
        clips = std::make_unique<ClipFixture>(cloud);
    }
    void cleanup()
    {
        dialog.reset();
        QThreadPool::globalInstance()->waitForDone(60000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        cloud.server().faults().clear();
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
        if (zh)
            QCoreApplication::installTranslator(&chinese);
        // Four segments of 2 s; playback misses the third, which the download then
        // waits for, so the wait shows 50% for a while.
        const QString id = freshClipId("look");
        clips->addClip(id, 4, 2);
        clips->setEvents({ClipFixture::event(kCam, ms(QDate::currentDate(), 9, 0, 0), id, 0, 0, false, "img-l")});
        HouseKeepingDeviceInfo info;
        info.did = kCam;
        info.name = "Garden";
        info.model = "vantrel.camera.v2";
        dialog.reset(new RecordingDialog(nullptr, info));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        dialog->move(screen.center() - QPoint(dialog->minimumWidth() / 2, dialog->minimumHeight() / 2));
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QTRY_VERIFY_WITH_TIMEOUT(idle(dialog.get()) && thumbnailsLoaded(dialog.get()), 20000);
        const QString segment3 = QStringLiteral("/segment/%1/3.ts").arg(id);
        cloud.fault({{"path", segment3}, {"host", "media"}, {"status", 404}, {"count", 1}});
        cloud.fault({{"path", segment3}, {"host", "media"}, {"delay_ms", 2500}, {"count", -1}});
        auto *list = dialog->findChild<QListWidget *>("m_lwEvent_");
        QVERIFY(windowinput::clickAt(list->viewport()->mapToGlobal(list->visualItemRect(list->item(0)).center())));
        QTRY_VERIFY_WITH_TIMEOUT(idle(dialog.get()) && dialog->currentPlaylist().valid
                                     && dialog->queuedIndexes().contains(4),
                                 30000);
        QTRY_VERIFY_WITH_TIMEOUT(!wait()->isVisible(), 10000);
        // The dialog's own texts read: the day and event-type choosers and the chosen
        // event's text in the list.
        {
            dialog->repaint();
            QCoreApplication::processEvents();
            const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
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

        double tipRatio = 0, hintRatio = 0;
        QString hint;
        bool seen = false;
        auto *poll = new QTimer;
        connect(poll, &QTimer::timeout, this, [&, poll] {
            auto *hintLabel = wait()->findChild<QLabel *>("loading_dialog_hint");
            if (seen || !wait()->isVisible() || !waitTip()->text().endsWith("50%") || !hintLabel
                || !hintLabel->isVisible())
                return;
            poll->stop();
            poll->deleteLater();
            seen = true;
            hint = hintLabel->text();
            const QImage image = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
            tipRatio = textContrast(image, onScreen(waitTip()));
            hintRatio = textContrast(image, onScreen(hintLabel));
            const QString dir = qEnvironmentVariable("KVO_SCREENS_DIR", QDir::currentPath());
            QDir().mkpath(dir);
            image.save(QStringLiteral("%1/look_%2_download_wait_%3.png").arg(dir, kTag, zh ? "zh" : "en"));
            windowinput::keyTo(wait(), Qt::Key_Escape);
        });
        poll->start(20);
        auto *button = dialog->findChild<QPushButton *>("hk_playing_download_btn_");
        QVERIFY(button && button->isVisible());
        QVERIFY(windowinput::clickAt(windowinput::centreOf(button)));
        QTRY_VERIFY_WITH_TIMEOUT(seen && !dialog->downloading(), 30000);
        QVERIFY2(hint.contains(QStringLiteral("Esc")), qPrintable(hint));
        QVERIFY2(tipRatio >= 4.5 && hintRatio >= 4.5,
                 qPrintable(QStringLiteral("tip %1:1, hint %2:1").arg(tipRatio).arg(hintRatio)));
        // Escape ended the download; the dialog stays.
        QVERIFY(dialog->isVisible());
        QVERIFY(QDir(storage.path()).entryList({"*.mp4"}, QDir::Files).isEmpty());
    }
};

KVO_GUI_TEST_MAIN_SCREEN(TestDownloadLook, KVO_LOOK_SCREEN)
#include "tst_downloadlook.moc"
