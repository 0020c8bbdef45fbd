// What the user sees, read from the screen (not from a widget's own grab): a playing
// tile's bottom bar whole and reachable in every grid mode, room names in the room bar,
// the quit question's and the timeline's text contrast, the camera name's tool tip, the
// PIN boxes after a wrong PIN, leaving a tile's full screen, the storage folder shown,
// the main window's, the settings pages' and (over a bright picture) the tile's texts
// at 4.5:1 or better, a long camera name elided with "…". The same cases run on a
// 1280 x 720 screen and on a 3840 x 2160 one; the measured figures are written beside
// the screenshots.
#include <QAbstractButton>
#include <QCheckBox>
#include <QGuiApplication>
#include <QMenu>
#include <QOpenGLWidget>
#include <QPainter>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScreen>
#include <QTextEdit>
#include <QToolButton>

#include <cmath>

#include "../link/MediaClip.h"
#include "../support/ScreenContrast.h"
#include "../support/WindowInput.h"
#include "MainWindowTestSupport.h"
#include "core/AppInfo.h"
#include "core/GlobalConfig.h"
#include "core/Startup.h"
#include "core/storage_paths.h"
#include "media/frame/KVOVideoFrame.h"
#include "media/video/VideoBuffer.h"
#include "KVOChildWindow2.h"
#include "shell/DeviceRow.h"
#include "shell/MMessageBox.h"
#include "shell/MainWindow.h"
#include "MNavigateBar.h"
#include "shell/FaceMenu.h"
#include "shell/MainWindowUI.h"
#include "shell/ManageFilesWidget.h"
#include "shell/TitleBar.h"
#include "shell/RoomListBar.h"
#include "tile/FailureLabel.h"
#include "tile/PinCodeWidget.h"
#include "tile/ReplayBackdrop.h"
#include "tile/ReplayWaitPanel.h"
#include "tile/TimeDateLineWidget.h"
#include "tile/TimeLineToolsWidget.h"
#include "tile/VuCameraWidget.h"
#include "tile/VuCameraWidgetUI.h"

namespace {
const QString kTag = QStringLiteral(KVO_LOOK_TAG);

QRect onScreen(const QWidget *w)
{
    return QRect(w->mapToGlobal(QPoint(0, 0)), w->size());
}

// The last whole screen grabbed, in the screen's own pixels (twice the window's
// coordinates under QT_SCALE_FACTOR=2), kept for its screenshot.
QImage &lastFullScreen()
{
    static QImage image;
    return image;
}

// The screen in window coordinates: under a scale factor every other device pixel,
// nearest ones only, so the colours measured are the screen's own.
QImage screenImage()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    const QImage full = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    lastFullScreen() = full;
    const QSize logical = screen->geometry().size();
    return full.size() == logical ? full : full.scaled(logical, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

void saveShot(const QImage &image, const QString &name)
{
    // A whole screen is saved in its own pixels.
    const QImage &full = lastFullScreen();
    const bool whole = image.size() == QGuiApplication::primaryScreen()->geometry().size() && !full.isNull()
        && full.size() != image.size();
    saveScreen(QPixmap::fromImage(whole ? full : image), QStringLiteral("look_%1_%2").arg(kTag, name));
}

// One picture of the 360p test clip, decoded as the camera link decodes it.
QPixmap cameraPicture()
{
    const QVector<ClipPacket> packets = loadClip(QStringLiteral("h264_360p.h264"));
    VideoBuffer buffer(false, QByteArray(), nullptr, VideoBuffer::Mode::Software);
    for (const ClipPacket &packet : packets) {
        DeviceFrameInfo header;
        header.flags = packet.key ? 1 : 0;
        KVOVideoFrame frame(reinterpret_cast<const uint8_t *>(packet.data.constData()), packet.data.size(),
                            reinterpret_cast<const uint8_t *>(&header));
        bool decoded = false;
        const QPixmap picture = buffer.decodeFrame(&frame, decoded, true);
        if (decoded && !picture.isNull())
            return picture;
    }
    return QPixmap();
}

// Recordings of the last three days up to a minute ago, every other one with motion.
QVector<RecordFileHeader> recordings()
{
    QVector<RecordFileHeader> out;
    const qint64 now = QDateTime::currentSecsSinceEpoch() - 60;
    for (qint64 t = now - 3 * 86400; t < now; t += 240) {
        RecordFileHeader h;
        h.startTime = uint32_t(t);
        h.length = 240;
        h.motioned = (t / 240) % 2;
        out << h;
    }
    RecordFileHeader writing; // the one being written, which the timeline drops
    writing.startTime = uint32_t(now);
    writing.length = 30;
    out << writing;
    return out;
}

// The controls the bar shows: its buttons and the timeline's (the date strip's own
// buttons aside, which scroll inside the strip), the date strip and the ruler.
QList<QWidget *> shownBarControls(VuCameraWidgetUI *view)
{
    QList<QWidget *> out;
    for (QAbstractButton *b : view->bottomBar()->findChildren<QAbstractButton *>())
        if (b->objectName() != QLatin1String("btnDate") && b->isVisible())
            out << b;
    out << view->timeLine()->dateStrip() << view->timeLine()->ruler();
    return out;
}

QString describe(const QWidget *w)
{
    const QRect r = onScreen(w);
    return QStringLiteral("%1 %2 at %3,%4 %5x%6")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
        .arg(r.x())
        .arg(r.y())
        .arg(r.width())
        .arg(r.height());
}

// A bright camera picture: a white wall with a little grey detail, the worst ground for
// white letters.
QPixmap brightPicture(const QSize &size)
{
    QPixmap p(size);
    p.fill(QColor(250, 250, 250));
    QPainter painter(&p);
    painter.fillRect(QRect(size.width() / 3, size.height() / 3, size.width() / 8, size.height() / 6), QColor(215, 215, 210));
    painter.end();
    return p;
}

// Every measured text reads at 4.5:1 or better; the figures go to the log either way.
void expectReadable(const QMap<QString, double> &ratios, const QString &where)
{
    // The figures also go beside the screenshots, for the record.
    QFile record(qEnvironmentVariable("KVO_SCREENS_DIR", QDir::currentPath())
                 + QStringLiteral("/look_%1_contrast.txt").arg(kTag));
    const bool recording = record.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
    QStringList low;
    for (auto it = ratios.cbegin(); it != ratios.cend(); ++it) {
        if (recording)
            record.write(QStringLiteral("%1 [%2]: %3 %4:1\n")
                             .arg(where, QTest::currentDataTag(), it.key())
                             .arg(it.value(), 0, 'f', 2)
                             .toUtf8());
        if (it.value() < 4.5)
            low << QStringLiteral("%1 at %2:1").arg(it.key()).arg(it.value(), 0, 'f', 2);
    }
    QVERIFY2(low.isEmpty(), qPrintable(where + QStringLiteral(": ") + low.join(QStringLiteral(", "))));
}

QWidget *visibleTopLevel(const char *className)
{
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->inherits(className))
            return w;
    return nullptr;
}
} // namespace

class TestLook : public QObject
{
    Q_OBJECT

    LocalCameras cameras;
    MainWindow *window = nullptr;
    QPixmap picture;

    MainWindowUI *view() const { return window->view(); }
    QRect screenRect() const { return QGuiApplication::primaryScreen()->geometry(); }
    // Where the program opens its window on this screen.
    QRect programGeometry() const { return MainWindowUI::calcInitialGeometry(screenRect().size()); }

    void openWindow(const QList<VuCameraClient *> &list, int mode, const QRect &geometry)
    {
        AppInfo::instance().setInt("settings", "page_mode", mode);
        window = new MainWindow;
        mainWindow = window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->setGeometry(geometry);
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), geometry, 10000);
        view()->setPageStatus(PageLoading);
        view()->onCameraListLoaded(list);
        QCOMPARE(view()->pageStatus(), int(PageCameras));
        QCoreApplication::processEvents();
    }
    void closeWindow()
    {
        mainWindow = nullptr;
        delete window;
        window = nullptr;
        cameras.clear();
    }

    // The tile plays: its overlay, a live picture and three days of recordings.
    void play(VuCameraWidget *tile)
    {
        VuCameraWidgetUI *v = tile->view();
        v->setState(Playing);
        v->timeLine()->updateFileHeaders(recordings());
        FrameInfo live;
        live.time = uint32_t(QDateTime::currentSecsSinceEpoch());
        live.width = picture.width();
        live.height = picture.height();
        v->showFrame(picture, live);
        v->setNetSpeed(123456);
    }
    // The pointer comes from the room bar onto the tile, and the bar slides in.
    void hover(VuCameraWidget *tile)
    {
        const QPoint away = onScreen(view()->roomBar()).center();
        QVERIFY(windowinput::moveTo(away - QPoint(1, 1)));
        QVERIFY(windowinput::moveTo(away));
        QVERIFY(windowinput::moveTo(onScreen(tile).center()));
        QTRY_VERIFY_WITH_TIMEOUT(tile->view()->isHovered(), 10000);
        QFrame *bar = tile->view()->bottomBar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->height() == 80 && onScreen(bar).bottom() == onScreen(tile).bottom(), 10000);
        QCoreApplication::processEvents();
    }

    void checkBar(VuCameraWidget *tile, const QString &where)
    {
        VuCameraWidgetUI *v = tile->view();
        const QRect tileRect = onScreen(tile);
        const QRect barRect = onScreen(v->bottomBar());
        QVERIFY2(tileRect.contains(barRect), qPrintable(where + QStringLiteral(": the bar leaves the tile")));
        const QList<QWidget *> controls = shownBarControls(v);
        for (const char *name : {"stop_play_btn_", "sound_btn_", "quality_cbx_", "playback_speed_cbx_",
                                 "QPushButtonScreenshot", "record_btn_on_", "full_screen_btn_"}) {
            auto *control = v->bottomBar()->findChild<QWidget *>(QLatin1String(name));
            QVERIFY2(control && controls.contains(control), qPrintable(where + QStringLiteral(": no ") + name));
        }
        for (QWidget *c : controls) {
            const QRect r = onScreen(c);
            QVERIFY2(r.width() >= 8 && barRect.contains(r),
                     qPrintable(where + QStringLiteral(": not whole on the tile: ") + describe(c)));
            QWidget *hit = windowinput::widgetAt(r.center());
            QVERIFY2(hit && (hit == c || c->isAncestorOf(hit)),
                     qPrintable(where + QStringLiteral(": a click at ") + describe(c) + QStringLiteral(" reaches ")
                                + (hit ? describe(hit) : QStringLiteral("nothing"))));
        }
        for (int i = 0; i < controls.size(); ++i)
            for (int j = i + 1; j < controls.size(); ++j)
                QVERIFY2(!onScreen(controls[i]).intersects(onScreen(controls[j])),
                         qPrintable(where + QStringLiteral(": ") + describe(controls[i]) + QStringLiteral(" overlaps ")
                                    + describe(controls[j])));
        // The strip shows its chosen day (here Live) whole, and a click reaches it.
        TimeDateLineWidget *strip = v->timeLine()->dateStrip();
        QAbstractButton *chosen = nullptr;
        for (QAbstractButton *b : strip->findChildren<QAbstractButton *>())
            if (b->isChecked())
                chosen = b;
        QVERIFY2(chosen, qPrintable(where + QStringLiteral(": no date chosen")));
        QVERIFY2(onScreen(strip).contains(onScreen(chosen)),
                 qPrintable(where + QStringLiteral(": the chosen date is cut: ") + describe(chosen) + " in "
                            + describe(strip)));
        QCOMPARE(windowinput::widgetAt(onScreen(chosen).center()), static_cast<QWidget *>(chosen));
    }

private slots:
    void initTestCase()
    {
        initShellParts();
        QFile::remove("DevicesSort.txt");
        picture = cameraPicture();
        QVERIFY(!picture.isNull());
        qInfo("screen %dx%d", screenRect().width(), screenRect().height());
    }
    void init()
    {
        LogCapture::installQuiet();
        useLanguage(false);
    }
    void cleanup()
    {
        qInstallMessageHandler(nullptr);
        closeWindow();
        useLanguage(false);
        QFile::remove("DevicesSort.txt");
    }

    // Every control of a playing tile's bar is whole on the tile and a click at its
    // middle reaches it, in every grid mode, in the window the program opens on this
    // screen and in one that fills the screen, on tiles with and without the pan/tilt
    // pad, in English and Chinese.
    void tileBarIsWholeAndReachable_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<bool>("chinese");
        // On the large screen every control has room to spare and each frame costs far
        // more to draw: there the opening size alone, Chinese where it is photographed.
        const bool large = kTag == QLatin1String("2160");
        for (int mode : {1, 2, 3, 4})
            for (bool filled : {false, true})
                for (bool chinese : {false, true}) {
                    if (large && (filled || (chinese && mode != 2 && mode != 3)))
                        continue;
                    // The Chinese texts are no wider in the larger window.
                    if (filled && chinese)
                        continue;
                    QTest::addRow("mode %d, %s, %s", mode, filled ? "screen" : "opening size",
                                  chinese ? "zh" : "en")
                        << mode << filled << chinese;
                }
    }
    void tileBarIsWholeAndReachable()
    {
        QFETCH(int, mode);
        QFETCH(bool, filled);
        QFETCH(bool, chinese);
        useLanguage(chinese);
        QList<VuCameraClient *> list;
        for (int i = 0; i < 9; ++i)
            list << cameras.add(QStringLiteral("cam-%1").arg(i), QString(), false, true,
                                i % 2 ? QStringLiteral("quenta.camera.rx4") : QStringLiteral("quenta.camera.c1"));
        openWindow(list, mode, filled ? screenRect() : programGeometry());
        QCOMPARE(view()->pageMode(), mode);
        const QList<VuCameraWidget *> tiles = view()->shownTiles();
        QVERIFY(!tiles.isEmpty());
        // The first tile (no pad), the second (pad) and the last shown.
        QList<VuCameraWidget *> checked{tiles.first()};
        if (tiles.size() > 1)
            checked << tiles.at(1) << tiles.last();
        for (VuCameraWidget *tile : checked) {
            play(tile);
            hover(tile);
            const QString where = QStringLiteral("tile %1 (%2x%3, %4)")
                                      .arg(tile->cameraClient()->did())
                                      .arg(tile->width())
                                      .arg(tile->height())
                                      .arg(tile->view()->motorControl() ? "pad" : "no pad");
            checkBar(tile, where);
            if (QTest::currentTestFailed())
                saveShot(screenImage(), QStringLiteral("failed_mode%1").arg(mode));
            QVERIFY(!QTest::currentTestFailed());
        }
        // The screenshots the issue asks for: 9 and 4 tiles at the opening size, with the
        // last tile's bar shown.
        if (!filled && (mode == 3 || mode == 2))
            saveShot(screenImage(),
                     QStringLiteral("grid%1_playing_bar_%2").arg(mode == 3 ? 9 : 4).arg(chinese ? "zh" : "en"));
    }

    // The timeline's hour labels read at 4.5:1 or better over the recordings, and none
    // is crossed by the centre marker.
    void timelineLabelsRead_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("en") << false;
        QTest::newRow("zh") << true;
    }
    void timelineLabelsRead()
    {
        QFETCH(bool, chinese);
        useLanguage(chinese);
        // One tile: a ruler long enough for several hour labels.
        QList<VuCameraClient *> list = cameras.addMany(1);
        openWindow(list, 1, programGeometry());
        VuCameraWidget *tile = view()->shownTiles().first();
        play(tile);
        hover(tile);
        // The user picks yesterday: the ruler then lies over recordings end to end.
        TimeDateLineWidget *strip = tile->view()->timeLine()->dateStrip();
        const QString yesterday = QDate::currentDate().addDays(-1).toString(QStringLiteral(" MM/dd "));
        QAbstractButton *day = nullptr;
        for (QAbstractButton *b : strip->findChildren<QAbstractButton *>())
            if (b->text() == yesterday)
                day = b;
        QVERIFY(day && onScreen(strip).contains(onScreen(day)));
        QVERIFY(windowinput::clickAt(onScreen(day).center()));
        QTRY_VERIFY_WITH_TIMEOUT(day->isChecked(), 10000);
        TimeLineWidget *ruler = tile->view()->timeLine()->ruler();
        const qint64 midnight = QDateTime(QDate::currentDate().addDays(-1), QTime(0, 0)).toSecsSinceEpoch();
        QTRY_VERIFY_WITH_TIMEOUT(qAbs(ruler->centreTime() - midnight) < 2, 10000);
        ruler->repaint();
        QCoreApplication::processEvents();
        const QRect r = onScreen(ruler);
        const QImage screen = screenImage();
        const QRect labels(r.left(), r.bottom() - 18, r.width(), 18);
        const double ratio = textContrast(screen, labels);
        saveShot(screen.copy(onScreen(tile->view()->bottomBar()).adjusted(-4, -4, 4, 4)),
                 QStringLiteral("timeline_%1").arg(chinese ? "zh" : "en"));
        QVERIFY2(ratio >= 4.5, qPrintable(QStringLiteral("hour labels at %1:1").arg(ratio, 0, 'f', 2)));
        // At the marker's column the label band shows no light label pixel.
        const int centre = r.left() + ruler->width() / 2;
        for (int y = labels.top(); y <= labels.bottom(); ++y)
            for (int x = centre - 1; x <= centre + 1; ++x)
                QVERIFY2(luminance(screen.pixel(x, y)) < 0.6,
                         qPrintable(QStringLiteral("label text at the marker, %1,%2").arg(x).arg(y)));
    }

    // The quit question's title, text and buttons read at 4.5:1 or better.
    void quitQuestionReads_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("en") << false;
        QTest::newRow("zh") << true;
    }
    void quitQuestionReads()
    {
        QFETCH(bool, chinese);
        useLanguage(chinese);
        openWindow(cameras.addMany(9), 3, programGeometry());
        QMap<QString, double> ratios;
        bool seen = false;
        auto *poll = new QTimer;
        connect(poll, &QTimer::timeout, this, [&, poll] {
            auto *box = window->findChild<MMessageBox *>();
            if (!box || !box->isVisible() || !QTest::qWaitForWindowExposed(window))
                return;
            poll->stop();
            poll->deleteLater();
            QCoreApplication::processEvents();
            const QImage screen = screenImage();
            for (const char *name : {"msg_head_", "msg_body_", "msg_ok_btn_", "msg_cancel_btn_"}) {
                auto *w = box->findChild<QWidget *>(QLatin1String(name));
                ratios[QLatin1String(name)] = w ? textContrast(screen, onScreen(w)) : 0.0;
            }
            saveShot(screen, QStringLiteral("quit_question_%1").arg(chinese ? "zh" : "en"));
            seen = true;
            windowinput::clickAt(windowinput::centreOf(box->findChild<QPushButton *>("msg_cancel_btn_")));
        });
        poll->start(20);
        view()->confirmCloseApp();
        QTRY_VERIFY_WITH_TIMEOUT(seen, 10000);
        QVERIFY(window->isVisible());
        for (auto it = ratios.cbegin(); it != ratios.cend(); ++it)
            QVERIFY2(it.value() >= 4.5, qPrintable(QStringLiteral("%1 at %2:1").arg(it.key()).arg(it.value(), 0, 'f', 2)));
    }

    // Long room names keep their counts whole; the name gives way, the tip holds it all.
    void roomNamesKeepTheirCounts_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("en") << false;
        QTest::newRow("zh") << true;
    }
    void roomNamesKeepTheirCounts()
    {
        QFETCH(bool, chinese);
        useLanguage(chinese);
        const QString living = QStringLiteral("Living room on the ground floor");
        const QString shadow = QStringLiteral("Shadow garden at the east gate");
        for (int i = 0; i < 4; ++i)
            cameras.add(QStringLiteral("liv-%1").arg(i), living);
        for (int i = 0; i < 3; ++i)
            cameras.add(QStringLiteral("sha-%1").arg(i), shadow);
        cameras.add(QStringLiteral("ele-0"), QStringLiteral("电视机所在的客厅西侧的角落"));
        // A short name the bar has room for shows whole, count and all.
        const QString shortName = QStringLiteral("Living room");
        for (int i = 0; i < 6; ++i)
            cameras.add(QStringLiteral("sho-%1").arg(i), shortName);
        openWindow(cameras.list, 3, programGeometry());
        window->repaint();
        QCoreApplication::processEvents();
        saveShot(screenImage(), QStringLiteral("rooms_%1").arg(chinese ? "zh" : "en"));
        const QMap<QString, QString> counts{{living, "(4/4)"},
                                            {shadow, "(3/3)"},
                                            {QStringLiteral("电视机所在的客厅西侧的角落"), "(1/1)"}};
        RoomListBar *bar = view()->roomBar();
        QToolButton *shortButton = nullptr;
        for (QToolButton *b : bar->findChildren<QToolButton *>())
            if (b->objectName() == shortName)
                shortButton = b;
        QVERIFY(shortButton && shortButton->isVisible());
        QCOMPARE(shortButton->text(), shortName + QStringLiteral("(6/6)"));
        QVERIFY2(shortButton->fontMetrics().horizontalAdvance(shortButton->text()) <= shortButton->width() - 6,
                 qPrintable(QStringLiteral("%1 px in %2").arg(shortButton->fontMetrics().horizontalAdvance(shortButton->text())).arg(shortButton->width())));
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            QToolButton *button = nullptr;
            for (QToolButton *b : bar->findChildren<QToolButton *>())
                if (b->objectName() == it.key())
                    button = b;
            QVERIFY2(button && button->isVisible(), qPrintable(it.key()));
            const QString text = button->text();
            QVERIFY2(text.endsWith(it.value()), qPrintable(text));
            const QString shown = text.left(text.size() - it.value().size());
            // The start of the name shows, cut at its end with "…".
            QVERIFY2(shown.size() >= 4 && shown.endsWith(QChar(0x2026)) && it.key().startsWith(shown.left(shown.size() - 1)),
                     qPrintable(text));
            QVERIFY2(button->fontMetrics().horizontalAdvance(text) <= button->width(),
                     qPrintable(QStringLiteral("%1 wider than %2").arg(text).arg(button->width())));
            QCOMPARE(button->toolTip(), it.key() + it.value());
        }
    }

    // A name typed with runs of spaces shows in its tip as typed, on one line.
    void nameTipKeepsTheName()
    {
        const QString name = QStringLiteral("Front  door   camera over the west wing garage  and the drive");
        VuCameraClient *client = cameras.add(QStringLiteral("tip-1"));
        openWindow(cameras.list, 2, programGeometry());
        VuCameraWidget *tile = view()->shownTiles().first();
        tile->view()->setName(name);
        auto *label = tile->findChild<QLabel *>("name_label_");
        QVERIFY(label);
        QVERIFY(windowinput::moveTo(windowinput::centreOf(label)));
        // The name's own tip: on a busy machine the tip of a control the pointer passed on
        // its way (shown late, from the hover) may take the one tip window first.
        QWidget *tip = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                     tip = visibleTopLevel("QTipLabel");
                                     auto *text = qobject_cast<QLabel *>(tip);
                                     if (text && text->text() == label->toolTip())
                                         return true;
                                     QHelpEvent help(QEvent::ToolTip, label->rect().center(),
                                                     windowinput::centreOf(label));
                                     QApplication::sendEvent(label, &help);
                                     return false;
                                 }()),
                                 10000);
        QVERIFY(QTest::qWaitForWindowExposed(tip));
        tip->repaint();
        QCoreApplication::processEvents();
        const QImage screen = screenImage();
        saveShot(screen, "name_tip_en");
        const QFontMetrics metrics(tip->font());
        QVERIFY2(tip->width() >= metrics.horizontalAdvance(name),
                 qPrintable(QStringLiteral("tip %1 wide, name %2").arg(tip->width()).arg(metrics.horizontalAdvance(name))));
        // One line of text on the screen: the rows holding ink form one run.
        const QRect inside = onScreen(tip).adjusted(2, 2, -2, -2);
        const QRgb ground = screen.pixel(inside.topLeft());
        int runs = 0;
        bool inRun = false;
        for (int y = inside.top(); y <= inside.bottom(); ++y) {
            bool ink = false;
            for (int x = inside.left(); x <= inside.right() && !ink; ++x)
                ink = contrast(screen.pixel(x, y), ground) > 3.0;
            runs += ink && !inRun;
            inRun = ink;
        }
        QCOMPARE(runs, 1);
        // The tip's text is on the screen: light pixels across its width.
        const double ratio = textContrast(screen, onScreen(tip).adjusted(2, 2, -2, -2));
        QVERIFY2(ratio >= 4.5, qPrintable(QString::number(ratio)));
        Q_UNUSED(client)
    }

    // After a wrong PIN (and after the lock message) the boxes stay where they were.
    void pinBoxesStayAfterAnError()
    {
        openWindow(cameras.addMany(4), 2, programGeometry());
        VuCameraWidget *tile = view()->shownTiles().first();
        VuCameraWidgetUI *v = tile->view();
        v->setState(Pincode);
        PinCodeWidget *pin = v->pinCodeWidget();
        QTRY_VERIFY_WITH_TIMEOUT(pin->isVisible(), 10000);
        QCoreApplication::processEvents();
        const QRect before = onScreen(pin);
        const QImage boxesBefore = screenImage().copy(before);
        v->showPlayError();
        auto *error = tile->findChild<QLabel *>("auth_err_");
        QTRY_VERIFY_WITH_TIMEOUT(error->isVisible() && !error->text().isEmpty(), 10000);
        QCoreApplication::processEvents();
        QImage screen = screenImage();
        saveShot(screen, "pin_wrong_en");
        QCOMPARE(onScreen(pin), before);
        // The screen shows the boxes at the same place: their pixels did not move (a
        // blinking cursor aside).
        const QImage boxesAfter = screen.copy(before);
        int differing = 0;
        for (int y = 0; y < boxesAfter.height(); ++y)
            for (int x = 0; x < boxesAfter.width(); ++x)
                differing += boxesAfter.pixel(x, y) != boxesBefore.pixel(x, y);
        QVERIFY2(differing < boxesAfter.width() * boxesAfter.height() / 100, qPrintable(QString::number(differing)));
        v->lockPinCode(1);
        QCoreApplication::processEvents();
        saveShot(screenImage(), "pin_locked_en");
        QCOMPARE(onScreen(pin), before);
    }

    // Leaving a tile's full screen puts the window back where it was.
    void leavingFullScreenKeepsThePlace()
    {
        openWindow(cameras.addMany(9), 3, programGeometry());
        const QRect before = window->geometry();
        VuCameraWidget *tile = view()->shownTiles().at(4);
        play(tile);
        hover(tile);
        QVERIFY(windowinput::clickAt(windowinput::centreOf(tile->view()->bottomBar()->findChild<QWidget *>(
            "full_screen_btn_"))));
        QTRY_VERIFY_WITH_TIMEOUT(tile->view()->isFullScreen() && window->geometry().contains(screenRect()), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(tile->geometry().width() > before.width() / 2, 10000);
        windowinput::keyTo(tile, Qt::Key_Escape);
        QTRY_VERIFY_WITH_TIMEOUT(!tile->view()->isFullScreen(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(window->geometry(), before, 10000);
        QCOMPARE(QApplication::topLevelAt(before.topLeft() + QPoint(5, 5)), static_cast<QWidget *>(window));
        // Back in the grid, the tile's bar is whole again, its chosen day in view.
        hover(tile);
        checkBar(tile, QStringLiteral("after full screen"));
        saveShot(screenImage(), "after_full_screen");
    }

    // The main window's own texts read at 4.5:1 or better on the screen: room names,
    // the account name, the title, the page numbers, the online and offline badges,
    // the wake-up button of a sleeping camera and the account menu's entries.
    void mainWindowTextReads_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("en") << false;
        QTest::newRow("zh") << true;
    }
    void mainWindowTextReads()
    {
        QFETCH(bool, chinese);
        useLanguage(chinese);
        for (int i = 0; i < 12; ++i)
            cameras.add(QStringLiteral("rd-%1").arg(i), i < 6 ? QStringLiteral("Hall") : QStringLiteral("Garden"), false,
                        i % 3 != 2);
        openWindow(cameras.list, 3, programGeometry());
        view()->setUserInfo(QStringLiteral("demo@kvo.example"), QByteArray());
        VuCameraWidget *sleeping = view()->shownTiles().first();
        sleeping->view()->setState(StoppedForSleep);
        auto *wake = sleeping->findChild<QPushButton *>(QStringLiteral("wake_up_btn"));
        QTRY_VERIFY_WITH_TIMEOUT(wake && wake->isVisible(), 10000);
        window->repaint();
        QCoreApplication::processEvents();
        const QImage screen = screenImage();
        saveShot(screen, QStringLiteral("main_window_%1").arg(chinese ? "zh" : "en"));

        QMap<QString, double> ratios;
        auto measure = [&](const QString &name, const QRect &area) { ratios[name] = textContrast(screen, area); };
        for (QToolButton *b : view()->roomBar()->findChildren<QToolButton *>())
            if (b->isVisible()) {
                // The text line under the icon.
                const QRect r = onScreen(b);
                measure(QStringLiteral("room ") + b->text(), QRect(r.left() + 2, r.top() + 44, r.width() - 4, 24));
            }
        measure(QStringLiteral("account name"), onScreen(view()->userNameLabel()));
        measure(QStringLiteral("title"), onScreen(view()->titleBar()->findChild<QLabel *>(QStringLiteral("app_title_"))));
        int pageTexts = 0;
        for (QWidget *w : view()->pager()->findChildren<QWidget *>()) {
            auto *label = qobject_cast<QLabel *>(w);
            auto *button = qobject_cast<QPushButton *>(w);
            const QString text = label ? label->text() : button ? button->text() : QString();
            if (w->isVisible() && !text.isEmpty()) {
                measure(QStringLiteral("page %1").arg(text), onScreen(w).adjusted(1, 1, -1, -1));
                ++pageTexts;
            }
        }
        QVERIFY2(pageTexts >= 2, "no page numbers shown");
        int online = 0, offline = 0;
        for (VuCameraWidget *tile : view()->shownTiles()) {
            for (const char *name : {"online_flag_", "offline_flag_"}) {
                auto *flag = tile->findChild<QLabel *>(QLatin1String(name));
                if (flag && flag->isVisible() && !flag->text().isEmpty()) {
                    measure(QStringLiteral("%1 %2").arg(QLatin1String(name), tile->cameraClient()->did()), onScreen(flag));
                    (QLatin1String(name) == QLatin1String("online_flag_") ? online : offline)++;
                }
            }
        }
        QVERIFY2(online > 0 && offline > 0, qPrintable(QStringLiteral("badges shown: %1 online, %2 offline").arg(online).arg(offline)));
        measure(QStringLiteral("wake up"), onScreen(wake).adjusted(2, 2, -2, -2));
        expectReadable(ratios, QStringLiteral("main window"));

        // The account menu's entries, from the menu's own pixels (where its window
        // stacks on the screen is not what is measured here).
        FaceMenu face(nullptr);
        face.retranslateUi();
        QMenu *menu = face.mainMenu();
        menu->ensurePolished();
        menu->adjustSize();
        const QImage menuImage = menu->grab().toImage().convertToFormat(QImage::Format_RGB32);
        saveShot(menuImage, QStringLiteral("account_menu_%1").arg(chinese ? "zh" : "en"));
        QMap<QString, double> entries;
        for (QAction *action : menu->actions())
            if (action->isVisible() && !action->isSeparator() && !action->text().isEmpty())
                entries[QStringLiteral("menu ") + action->text()] = textContrast(menuImage, menu->actionGeometry(action).adjusted(2, 2, -2, -2));
        QVERIFY(entries.size() >= 4);
        expectReadable(entries, QStringLiteral("account menu"));
    }

    // Over a bright picture, the tile's texts keep a backing of their own: the quality
    // and speed choosers ("Auto", "x1") in the bar, the name in the top bar.
    void tileTextsReadOverABrightPicture_data()
    {
        QTest::addColumn<bool>("chinese");
        QTest::newRow("en") << false;
        QTest::newRow("zh") << true;
    }
    void tileTextsReadOverABrightPicture()
    {
        QFETCH(bool, chinese);
        useLanguage(chinese);
        openWindow(cameras.addMany(4), 2, programGeometry());
        VuCameraWidget *tile = view()->shownTiles().first();
        VuCameraWidgetUI *v = tile->view();
        play(tile);
        // A bright wall where the picture lies, under the bars: what a daylight picture
        // puts behind them (the test's screen has no OpenGL to draw the video itself).
        QWidget *surface = v->bottomBar()->parentWidget();
        QLabel wall(surface);
        wall.setPixmap(brightPicture(surface->size()));
        wall.setGeometry(surface->rect());
        wall.show();
        // Just above the video's own widget, below every control.
        wall.lower();
        for (QWidget *w : surface->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (w != &wall && (w->inherits("QOpenGLWidget") || w->findChild<QOpenGLWidget *>()))
                w->lower();
        auto *name = tile->findChild<QLabel *>(QStringLiteral("name_label_"));
        QVERIFY(name);
        QWidget *topBar = name->parentWidget();
        QLabel topWall(topBar->parentWidget());
        topWall.setPixmap(brightPicture(topBar->size()));
        topWall.setGeometry(topBar->geometry());
        topWall.show();
        topWall.stackUnder(topBar);
        hover(tile);
        v->bottomBar()->repaint();
        QCoreApplication::processEvents();
        const QImage screen = screenImage();
        saveShot(screen.copy(onScreen(tile)), QStringLiteral("tile_bright_%1").arg(chinese ? "zh" : "en"));
        QMap<QString, double> ratios;
        for (const char *name : {"quality_cbx_", "playback_speed_cbx_"}) {
            auto *chooser = v->bottomBar()->findChild<QPushButton *>(QLatin1String(name));
            QVERIFY2(chooser && chooser->isVisible(), name);
            ratios[QStringLiteral("%1 \"%2\"").arg(QLatin1String(name), chooser->text())] =
                textContrast(screen, onScreen(chooser).adjusted(1, 1, -1, -1));
        }
        if (name->isVisible())
            ratios[QStringLiteral("name")] = textContrast(screen, onScreen(name));
        // The wall is on the screen around the bar: the measure was over a bright ground.
        const QRect barRect = onScreen(v->bottomBar());
        QVERIFY2(qGray(screen.pixel(barRect.center().x(), barRect.top() - 8)) > 230, "no bright picture above the bar");
        expectReadable(ratios, QStringLiteral("tile over a bright picture"));
    }

    // In the nine-camera grid of the window the program opens on this screen, in
    // Chinese: the failure overlay, a waiting replay over the failure card and over a
    // last picture, and a replay's attempt show their failure whole, broken only before
    // the code, whose "（代码 N）" stays on one line; the waiting tile's time stamp is
    // clear of its panel. Read from the screen: each line of ink as wide as its text.
    void failureWordsWholeInNineView()
    {
        useLanguage(true);
        openWindow(cameras.addMany(9), 3, programGeometry());
        const QList<VuCameraWidget *> tiles = view()->shownTiles();
        QCOMPARE(tiles.size(), 9);
        VuCameraWidgetUI *error = tiles[0]->view();
        error->setState(StoppedForError);
        error->showError(3);
        tiles[1]->view()->showReplayWait(-20010, 60000, 11, 0);
        play(tiles[2]);
        VuCameraWidgetUI *stamped = tiles[2]->view();
        stamped->setGlPicture(picture, QDateTime::currentMSecsSinceEpoch()); // as the OpenGL road keeps it
        stamped->showReplayWait(1001, 60000, 11, 0);
        VuCameraWidgetUI *attempt = tiles[3]->view();
        attempt->setState(Connecting);
        attempt->showReplayAttempt(12, 0, -90);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        window->repaint();
        QCoreApplication::processEvents();
        const QImage screen = screenImage();
        saveShot(screen, QStringLiteral("failure_nine_view_zh"));
        saveShot(screen.copy(onScreen(tiles[2])), QStringLiteral("stamp_nine_view_zh"));

        const QList<QLabel *> labels{error->errorTextLabel(),
                                     tiles[1]->view()->replayPanel()->findChild<QLabel *>("replay_failure_"),
                                     stamped->replayPanel()->findChild<QLabel *>("replay_failure_"),
                                     attempt->replayAttemptLabel()};
        const QRegularExpression code(QStringLiteral("（代码 -?\\d+）$"));
        for (QLabel *label : labels) {
            auto *failure = qobject_cast<FailureLabel *>(label);
            QVERIFY(failure && failure->isVisible());
            const QString text = failure->text();
            const QString last = text.section(QLatin1Char('\n'), -1);
            const QRegularExpressionMatch m = code.match(last);
            QVERIFY2(m.hasMatch(), qPrintable(text));
            QStringList allowed = text.split(QLatin1Char('\n'));
            allowed << last.left(m.capturedStart()) << m.captured(0);
            const FailureLabel::Layout layout = failure->shownLayout();
            for (const QString &line : layout.lines)
                QVERIFY2(allowed.contains(line), qPrintable(QStringLiteral("\"%1\" breaks inside a word").arg(line)));
            // The lines of ink on the screen, each as wide as its text.
            QFont font = failure->font();
            font.setPixelSize(layout.pixelSize);
            const QFontMetrics metrics(font);
            const QRect r = onScreen(failure);
            QList<QPair<int, int>> bands; // the ink's left and right of each line
            bool inBand = false;
            for (int y = r.top(); y <= r.bottom(); ++y) {
                int left = -1, right = -1;
                for (int x = r.left(); x <= r.right(); ++x)
                    if (qGray(screen.pixel(x, y)) > 170) {
                        left = left < 0 ? x : left;
                        right = x;
                    }
                if (left >= 0 && !inBand)
                    bands << qMakePair(left, right);
                else if (left >= 0)
                    bands.last() = qMakePair(qMin(bands.last().first, left), qMax(bands.last().second, right));
                inBand = left >= 0;
            }
            const QString where = QStringLiteral("\"%1\" shown as \"%2\"").arg(text, layout.lines.join(QLatin1Char('|')));
            QVERIFY2(bands.size() == layout.lines.size(),
                     qPrintable(where + QStringLiteral(": %1 lines of ink").arg(bands.size())));
            for (int i = 0; i < bands.size(); ++i) {
                const int ink = bands[i].second - bands[i].first + 1;
                const int wanted = metrics.tightBoundingRect(layout.lines[i]).width();
                // (A fallback font's glyphs measure a little wider than their ink.)
                QVERIFY2(ink <= wanted + 4 && ink >= wanted * 85 / 100 && bands[i].first > r.left()
                             && bands[i].second < r.right(),
                         qPrintable(where + QStringLiteral(": line %1 has %2 px of ink for %3 px of text")
                                                .arg(i).arg(ink).arg(wanted)));
            }
        }

        // The stamp: whole, on the tile, clear of the panel, its text on the screen.
        ReplayBackdrop *backdrop = stamped->replayBackdrop();
        QVERIFY(backdrop->hasPicture());
        const QRect stamp(backdrop->mapToGlobal(backdrop->stampRect().topLeft()), backdrop->stampRect().size());
        QVERIFY2(!stamp.isEmpty() && onScreen(backdrop).contains(stamp), "the stamp leaves the tile");
        QVERIFY2(!stamp.intersects(onScreen(stamped->replayPanel())), "the panel covers the stamp");
        int left = -1, right = -1;
        for (int y = stamp.top(); y <= stamp.bottom(); ++y)
            for (int x = stamp.left(); x <= stamp.right(); ++x)
                if (qGray(screen.pixel(x, y)) > 170) {
                    left = left < 0 ? x : qMin(left, x);
                    right = qMax(right, x);
                }
        QFont stampFont = backdrop->font();
        stampFont.setPixelSize(13);
        const int wanted = QFontMetrics(stampFont).tightBoundingRect(backdrop->stampText()).width();
        QVERIFY2(left > 0 && right - left + 1 <= wanted + 4 && right - left + 1 >= wanted * 85 / 100,
                 qPrintable(QStringLiteral("%1 px of stamp ink for %2 px of \"%3\"")
                                .arg(right - left + 1).arg(wanted).arg(backdrop->stampText())));
        expectReadable({{QStringLiteral("stamp"), textContrast(screen, stamp)}}, QStringLiteral("nine-view stamp"));
    }

    // A long camera name in the 9-view gives way with "…" at its end, never cut
    // mid-letter by the bar's edge.
    void longNameIsElided()
    {
        openWindow(cameras.addMany(9), 3, programGeometry());
        VuCameraWidget *tile = view()->shownTiles().first();
        auto *label = tile->findChild<QLabel *>(QStringLiteral("name_label_"));
        QVERIFY(label);
        // Longer than the tile is wide, on every screen.
        QString name = QStringLiteral("Garage door camera above the west driveway");
        while (QFontMetrics(label->font()).horizontalAdvance(name) <= tile->width())
            name += QStringLiteral(" and the garden gate");
        tile->view()->setName(name);
        QCOMPARE(label->text(), name); // the whole name stays the file names' base
        QCoreApplication::processEvents();
        const QRect labelRect = onScreen(label);
        QWidget *bar = label->parentWidget();
        QVERIFY2(onScreen(bar).contains(labelRect), qPrintable(describe(label) + " leaves " + describe(bar)));
        const QFontMetrics metrics(label->font());
        QVERIFY2(metrics.horizontalAdvance(name) > label->contentsRect().width(), "the name fits: nothing to elide");
        // The siblings to its right are not overlapped.
        for (QWidget *w : bar->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
            if (w != label && w->isVisible())
                QVERIFY2(!onScreen(w).intersects(labelRect), qPrintable(describe(w)));
        label->repaint();
        QCoreApplication::processEvents();
        const QImage shot = screenImage().copy(labelRect);
        saveShot(screenImage().copy(onScreen(tile)), QStringLiteral("long_name_9view"));
        // What the label paints is its text elided to its width: compare with a label
        // showing that elided text itself.
        QLabel reference(metrics.elidedText(name, Qt::ElideRight, label->contentsRect().width()));
        QVERIFY(reference.text().endsWith(QChar(0x2026)));
        reference.setFont(label->font());
        reference.setPalette(label->palette());
        reference.setStyleSheet(QStringLiteral("color: white; background: black;"));
        reference.resize(label->size());
        const QImage expected = reference.grab().toImage().scaled(label->size(), Qt::IgnoreAspectRatio,
                                                                  Qt::FastTransformation);
        // The last ink column of the shown name lies where the reference's "…" ends.
        auto lastInk = [](const QImage &img) {
            for (int x = img.width() - 1; x >= 0; --x)
                for (int y = 0; y < img.height(); ++y)
                    if (qGray(img.pixel(x, y)) > 200)
                        return x;
            return -1;
        };
        const int shownEnd = lastInk(shot);
        const int expectedEnd = lastInk(expected.convertToFormat(QImage::Format_RGB32));
        QVERIFY2(shownEnd > 0 && qAbs(shownEnd - expectedEnd) <= 3,
                 qPrintable(QStringLiteral("ink ends at %1, elided text at %2").arg(shownEnd).arg(expectedEnd)));
    }

    // The settings pages' texts read at 4.5:1 or better, the region page's Save button
    // while no country is chosen and the general page's hardware-acceleration tip too.
    void settingsPagesRead_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<bool>("chinese");
        for (bool chinese : {false, true}) {
            QTest::addRow("region %s", chinese ? "zh" : "en") << 0 << chinese;
            QTest::addRow("general %s", chinese ? "zh" : "en") << 3 << chinese;
        }
    }
    void settingsPagesRead()
    {
        QFETCH(int, page);
        QFETCH(bool, chinese);
        useLanguage(chinese);
        // In its window with the title and the close mark, as the program shows it.
        KVOChildWindow2 window(nullptr, 50);
        auto *page_ = new ManageFilesWidget(nullptr, page);
        ManageFilesWidget &settings = *page_;
        window.setContent(page_);
        window.setTitle(settingsWindowTitle());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.repaint();
        QCoreApplication::processEvents();
        const QImage screen = screenImage();
        saveShot(screen.copy(onScreen(&window)), QStringLiteral("settings_page%1_%2").arg(page).arg(chinese ? "zh" : "en"));
        QMap<QString, double> ratios;
        // The close mark is a picture on the window's white: it reads as text must.
        auto *close = window.findChild<QPushButton *>(QStringLiteral("QPushButtonClose"));
        QVERIFY(close && close->isVisible());
        ratios[QStringLiteral("close mark")] = textContrast(screen, onScreen(close));
        for (QWidget *w : settings.findChildren<QWidget *>()) {
            if (!w->isVisible())
                continue;
            QString text;
            if (auto *l = qobject_cast<QLabel *>(w))
                text = l->pixmap(Qt::ReturnByValue).isNull() ? l->text() : QString();
            else if (auto *b = qobject_cast<QAbstractButton *>(w))
                text = b->text();
            if (text.trimmed().isEmpty())
                continue;
            QRect area = onScreen(w).adjusted(2, 2, -2, -2);
            if (auto *box = qobject_cast<QCheckBox *>(w))
                area.setLeft(area.left() + box->iconSize().width() + 8); // the text, not the box
            ratios[QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), text.left(24))] =
                textContrast(screen, area);
        }
        QVERIFY(ratios.size() >= 2);
        if (page == 0) {
            bool disabledSave = false;
            for (QPushButton *b : settings.findChildren<QPushButton *>())
                disabledSave |= b->isVisible() && !b->isEnabled() && !b->text().isEmpty();
            QVERIFY2(disabledSave, "no disabled Save shown");
        }
        expectReadable(ratios, QStringLiteral("settings page %1").arg(page));
    }

    // With no folder chosen, the files page shows the folder the media go to.
    void storageFolderShowsWhereMediaGo()
    {
        setFileStorageDir(QString());
        ManageFilesWidget files(nullptr, 1);
        files.resize(900, 560);
        files.show();
        QVERIFY(QTest::qWaitForWindowExposed(&files));
        QLineEdit *field = nullptr;
        for (QLineEdit *e : files.findChildren<QLineEdit *>())
            if (!e->isEnabled() && e->isVisible())
                field = e;
        QVERIFY(field);
        QCOMPARE(field->text(), mediaFolder(QString()));
        files.repaint();
        QCoreApplication::processEvents();
        const QImage screen = screenImage();
        saveShot(screen, "files_page_en");
        // The field shows text on the screen.
        QVERIFY2(textContrast(screen, onScreen(field).adjusted(4, 4, -4, -4)) > 3.0, "no folder on the screen");
        // The page's own texts read: caption, hint and buttons.
        QWidget *page = field->parentWidget();
        QList<QWidget *> texts;
        for (QLabel *l : page->findChildren<QLabel *>())
            if (l->isVisible() && !l->text().isEmpty())
                texts << l;
        for (QPushButton *b : page->findChildren<QPushButton *>())
            if (b->isVisible() && !b->text().isEmpty())
                texts << b;
        QVERIFY(texts.size() >= 4);
        for (QWidget *w : texts) {
            const double ratio = textContrast(screen, onScreen(w).adjusted(2, 2, -2, -2));
            QVERIFY2(ratio >= 4.5, qPrintable(describe(w) + QStringLiteral(" at %1:1").arg(ratio, 0, 'f', 2)));
        }
    }
};

KVO_GUI_TEST_MAIN_SCREEN(TestLook, KVO_LOOK_SCREEN)
#include "tst_look.moc"
