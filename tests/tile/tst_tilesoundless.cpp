// A computer without an audio output (here: Qt finds no audio plugin): the tile's sound
// control, clicked by hand, stays off, says why in a toast and in its tip, and the log
// says why once, however often it is clicked.
#include "../support/TestMain.h"
#include "../support/WindowInput.h"
#include "../core/LogCapture.h"

#include "core/GlobalConfig.h"
#include "core/Startup.h"
#include "tileview_support.h"

#include <QAudioDeviceInfo>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>

namespace {

// Qt's plugin folders without the audio plugins, as on a system that lacks them. Set
// before the application exists, so the platform plugin still loads from here.
void hideAudioPlugins()
{
    static QTemporaryDir dir;
    const QDir plugins(QLibraryInfo::location(QLibraryInfo::PluginsPath));
    for (const QString &name : plugins.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (name != QLatin1String("audio"))
            QFile::link(plugins.filePath(name), dir.filePath(name));
    QCoreApplication::setLibraryPaths({dir.path()});
}

} // namespace

// The texts a label was shown with: a toast lasts seconds, and a busy machine may check
// only after it has gone again.
class ShownTexts : public QObject
{
public:
    explicit ShownTexts(QLabel *label) { label->installEventFilter(this); }
    QStringList texts;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show)
            texts << static_cast<QLabel *>(watched)->text();
        return false;
    }
};

class TestTileSoundless : public QObject
{
    Q_OBJECT
    QTemporaryDir storage;
    std::unique_ptr<QWidget> window;
    TestTile *tile = nullptr;
    QVector<DecodedFrame> frames;

private slots:
    void initTestCase()
    {
        LogCapture::install();
        initTileControls();
        QVERIFY(storage.isValid());
        setFileStorageDir(storage.path());
        frames = decodeTestFrames(1);
        QCOMPARE(frames.size(), 1);
        window.reset(new QWidget);
        window->resize(720, 460);
        mainWindow = window.get();
        tile = new TestTile(tileInfo(QStringLiteral("quenta.camera.c1"), false), QStringLiteral("Front door"),
                            window.get());
        tile->setGeometry(10, 10, 680, 420);
        tile->view->setOpenGlRendering(false);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }
    void cleanupTestCase()
    {
        mainWindow = nullptr;
        window.reset();
    }

    void soundStaysOffAndSaysWhy()
    {
        QVERIFY2(QAudioDeviceInfo::defaultOutputDevice().isNull(), "this process still finds an audio output");
        VuCameraWidgetUI *view = tile->view;
        QSignalSpy on(view, &VuCameraWidgetUI::soundOnTriggered);
        view->setState(Playing);
        view->showFrame(frames.first().picture, frames.first().info);
        auto *sound = tile->findChild<QPushButton *>(QStringLiteral("sound_btn_"));
        auto *mute = tile->findChild<QPushButton *>(QStringLiteral("mute_btn_"));
        QVERIFY(sound && mute);
        LogCapture::clear();
        const QString why = QStringLiteral("No sound: this computer has no audio output");
        // The speaker is clicked where it rests: a click while the bar slides lands beside it.
        auto barAtRest = [&] {
            for (QPropertyAnimation *slide : view->findChildren<QPropertyAnimation *>())
                if (slide->targetObject() == view->bottomBar() && slide->state() == QAbstractAnimation::Running)
                    return false;
            return windowinput::widgetAt(windowinput::centreOf(sound)) == sound;
        };
        for (int click = 0; click < 2; ++click) {
            view->hideToast();
            // The bar slides in under the pointer; then the speaker is clicked.
            hoverAt(window.get(), QPoint(window->width() - 5, window->height() - 5));
            hoverAt(tile, QPoint(tile->width() / 2, tile->height() / 3));
            QTRY_VERIFY_WITH_TIMEOUT(sound->isVisible() && !view->bottomBar()->geometry().isEmpty(), 10000);
            QTRY_VERIFY_WITH_TIMEOUT(barAtRest(), 10000);
            ShownTexts toast(view->toastLabel());
            QVERIFY(windowinput::clickAt(windowinput::centreOf(sound)));
            QTRY_COMPARE_WITH_TIMEOUT(toast.texts.size(), 1, 10000);
            QCOMPARE(toast.texts.first(), why);
            if (click == 0)
                saveScreen(window.get(), QStringLiteral("tilesoundless_toast"));
        }
        QCOMPARE(on.count(), 0);
        QVERIFY(!view->isSoundOn());
        QVERIFY(sound->isVisible());
        QVERIFY(!mute->isVisible());
        QCOMPARE(sound->toolTip(), why);

        // In Chinese the tip follows the language and the toast fits the tile.
        QTranslator chinese;
        QVERIFY(chinese.load(QStringLiteral(":/res/lang/vcam_zh_CN.qm")));
        QCoreApplication::installTranslator(&chinese);
        const QString zh = QCoreApplication::translate("VuCameraWidgetUI", "No sound: this computer has no audio output");
        QVERIFY(zh != why);
        QTRY_COMPARE_WITH_TIMEOUT(sound->toolTip(), zh, 10000);
        view->hideToast();
        QTRY_VERIFY_WITH_TIMEOUT(barAtRest(), 10000);
        ShownTexts toastZh(view->toastLabel());
        QVERIFY(windowinput::clickAt(windowinput::centreOf(sound)));
        QTRY_COMPARE_WITH_TIMEOUT(toastZh.texts.size(), 1, 10000);
        QCOMPARE(toastZh.texts.first(), zh);
        QVERIFY(view->toastLabel()->geometry().width() < tile->width());
        saveScreen(window.get(), QStringLiteral("tilesoundless_toast_zh"));
        QCoreApplication::removeTranslator(&chinese);

        QCOMPARE(on.count(), 0);
        QCOMPARE(LogCapture::count(QStringLiteral("no audio output device")), 1);
    }
};

KVO_TEST_MAIN_WITH(hideAudioPlugins(), QApplication, TestTileSoundless)
#include "tst_tilesoundless.moc"
