/*
 * Exercises the guide sheet, which lies over the main window and aims bubbles at its buttons by
 * object name. One main window with two test cameras serves all the cases, because the zoom button
 * the bubbles aim at belongs to the camera page. Cases that show a sheet write their own manifest
 * into a temporary folder, load it through showGuide() or straight into a GuideWindow, and read
 * back the bubbles. Left clicks close a sheet and it then deletes itself, so a QPointer is used
 * where that is checked. Bubble shapes, colours and the choice of manifest are checked as plain
 * functions.
 */
#include "../support/TestMain.h"
#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QtTest>

#include "../core/LogCapture.h"
#include "shell/GuideLauncher.h"
#include "shell/GuideWindow.h"
#include "shell/MainWindow.h"
#include "shell/MainWindowUI.h"
#include "core/Startup.h"
#include "link/VuCameraClient.h"
#include "tile/ZoomMode.h"

namespace {
// Since the case began (init()).
bool logged(const QString &line)
{
    return LogCapture::exactCount(line) > 0;
}

// One manifest entry for a bubble of 200 x 100; the cases compute expected positions from that
// size. offsetX shifts the bubble sideways from its target, and placement 0 puts the arrow at the
// bottom.
QJsonObject guide(const QString &target, int offsetX, int placement = 0)
{
    return QJsonObject{{"id", 1},
                       {"width", 200},
                       {"height", 100},
                       {"closePolicy", QJsonObject{{"policy", 2}}},
                       {"placement", placement},
                       {"placementTarget", target},
                       {"placementTargetOffsetX", offsetX},
                       {"placementTargetOffsetY", 0},
                       {"background", "rgb(10,20,30)"},
                       {"title", "Zoom"},
                       {"content", "Turn zoom on"}};
}

// The file closes when f goes out of scope, so the text is on disk when the caller loads it. A
// failed open ends this helper, not the case.
void writeManifest(const QString &path, const QJsonArray &guides)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QJsonDocument(QJsonObject{{"version", 3}, {"guides", guides}}).toJson());
}
} // namespace

class TestGuide : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;
    // Shared by all the cases, so one that leaves the camera page has to show it again, as
    // mainWindowHasZoomButton() does.
    MainWindow *window = nullptr;
    // Owned by the test. The view is given these same pointers, so they are deleted after the
    // window.
    QList<VuCameraClient *> cameras;

    // The zoom button lives on the camera page: show two cameras the test makes.
    void showCameraPage()
    {
        window->view()->setPageStatus(PageLoading);
        window->view()->onCameraListLoaded(cameras);
        QCOMPARE(window->view()->pageStatus(), int(PageCameras));
        // An earlier page is deleted later: wait until the new button is the only one.
        QPointer<QPushButton> zoom = window->view()->zoomButton();
        QVERIFY(zoom);
        // Guides find their target by object name; with two buttons of that name a bubble could
        // aim at the one about to go.
        QTRY_VERIFY(zoom->isVisible() && window->findChildren<QPushButton *>("QPushButtonZoom").size() == 1);
    }

private slots:
    void initTestCase()
    {
        window = new MainWindow;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        mainWindow = window;
        for (const char *did : {"cam-guide-1", "cam-guide-2"}) {
            DravoCameraStat record;
            record.did = QString::fromLatin1(did);
            record.name = record.did;
            record.model = QStringLiteral("quenta.camera.c1");
            record.isOnline = true;
            cameras << new VuCameraClient(record);
        }
        showCameraPage();
    }
    void cleanupTestCase()
    {
        mainWindow = nullptr;
        delete window;
        for (VuCameraClient *c : qAsConst(cameras)) {
            bool gone = false;
            // A direct connection runs the lambda wherever the signal is emitted, whatever the
            // thread, so the flag does not depend on a queued event.
            connect(c, &VuCameraClient::destroyed, c, [&gone] { gone = true; }, Qt::DirectConnection);
            // The teardown may finish later, so the delete has to wait for the signal.
            c->destroy();
            QTRY_VERIFY(gone);
            // The flag can be seen while the emitting code is still returning; the pause gives it
            // time to finish before the object goes.
            QTest::qWait(20);
            delete c;
        }
    }
    void init() { LogCapture::installQuiet(); }
    void cleanup() { qInstallMessageHandler(nullptr); }

    void mainWindowHasZoomButton()
    {
        QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
        auto *zoom = window->findChild<QPushButton *>("QPushButtonZoom");
        QVERIFY(zoom);
        QVERIFY(zoom->isVisible());
        QTest::mouseClick(zoom, Qt::LeftButton);
        QVERIFY(zoomModeEnabled);
        // The second click also turns the global off again for later cases.
        QTest::mouseClick(zoom, Qt::LeftButton);
        QVERIFY(!zoomModeEnabled);
        window->checkVersion();
        QVERIFY(window->isVisible());
        // Back to the camera page for the guide.
        bool stopped = false;
        // The callback may come well after the call, hence the wait of up to 20 seconds.
        window->stopCameras([&stopped] { stopped = true; });
        QTRY_VERIFY_WITH_TIMEOUT(stopped, 20000);
        showCameraPage();
    }

    // The exact name English picks the English manifest; a missing name, another language and a
    // different letter case all fall back to guides_cn.json.
    void manifestChoice_data()
    {
        QTest::addColumn<QString>("packName");
        QTest::addColumn<QString>("file");
        QTest::newRow("English") << "English" << "guides_en.json";
        QTest::newRow("no pack") << QString() << "guides_cn.json";
        QTest::newRow("Chinese") << QString::fromUtf8("中文") << "guides_cn.json";
        QTest::newRow("lower case") << "english" << "guides_cn.json";
    }
    void manifestChoice()
    {
        QFETCH(QString, packName);
        QFETCH(QString, file);
        QCOMPARE(guideManifestPath("/opt/kvo", packName), "/opt/kvo/" + file);
    }

    void guideShowsOnceThenManifestsAreGone_data()
    {
        QTest::addColumn<QString>("packName");
        QTest::addColumn<QString>("shown");
        QTest::newRow("no pack") << QString() << "guides_cn.json";
        QTest::newRow("English") << "English" << "guides_en.json";
    }
    void guideShowsOnceThenManifestsAreGone()
    {
        QFETCH(QString, packName);
        QFETCH(QString, shown);
        // The row name becomes a folder name, no pack giving no_pack, so each row has manifests of
        // its own to use up.
        const QString folder = dir.filePath(QTest::currentDataTag()).replace(' ', '_');
        QDir().mkpath(folder);
        // Two guides here against one in the English file, so the bubble count tells which
        // manifest was read.
        writeManifest(folder + "/guides_cn.json", {guide("QPushButtonZoom", 0), guide("QPushButtonClose", 0)});
        writeManifest(folder + "/guides_en.json", {guide("QPushButtonZoom", 0)});

        QPointer<GuideWindow> sheet = showGuide(window, packName, folder);
        QVERIFY(sheet);
        QCOMPARE(sheet->bubbles().size(), shown == "guides_cn.json" ? 2 : 1);
        QCOMPARE(sheet->version(), 3);
        QCOMPARE(sheet->size(), window->size());
        // On the screen (Xvfb runs no compositor): the window shows through, darkened.
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        // The sheet is as large as the window, so one spot near the bottom edge serves for both.
        const QPoint spot(sheet->width() / 2, sheet->height() - 12);
        // grab() renders the window alone, without the sheet on top, which gives the undarkened
        // colour to compare with.
        const QColor under = window->grab().toImage().pixelColor(spot);
        QColor seen;
        // The comma expression takes a new screenshot on every retry and then compares: the sheet
        // leaves 6/10 of the lightness, give or take 8. For a lightness of 100, 52 to 68 passes.
        QTRY_VERIFY_WITH_TIMEOUT((seen = QGuiApplication::primaryScreen()
                                             ->grabWindow(0, sheet->x() + spot.x(), sheet->y() + spot.y(), 1, 1)
                                             .toImage()
                                             .pixelColor(0, 0),
                                  qAbs(seen.lightness() - under.lightness() * 6 / 10) <= 8),
                                 5000);
        // Above 60 the plain colour lies more than 20 away from the darkened one, well beyond the
        // tolerance of 8, so a sheet that darkens nothing cannot pass.
        QVERIFY2(under.lightness() > 60, qPrintable(under.name()));
        // Both manifests go, not just the one shown, so a later change of language does not bring
        // the guide back.
        QVERIFY(!QFile::exists(folder + "/guides_cn.json"));
        QVERIFY(!QFile::exists(folder + "/guides_en.json"));
        QVERIFY(!showGuide(window, packName, folder));

        // Each left click dismisses the first bubble; the last one closes the sheet.
        const int bubbles = sheet->bubbles().size();
        // The right button must dismiss nothing.
        QTest::mouseClick(sheet, Qt::RightButton);
        QCOMPARE(sheet->bubbles().size(), bubbles);
        for (int i = 0; i < bubbles; ++i)
            QTest::mouseClick(sheet, Qt::LeftButton);
        // The deletion may come through the event loop; the QPointer turns null by itself when it
        // does.
        QTRY_VERIFY(sheet.isNull());
        QVERIFY(logged("GuideWindow destoryed"));
    }

    void missingManifestShowsNothing()
    {
        const QString folder = dir.filePath("only_english");
        QDir().mkpath(folder);
        writeManifest(folder + "/guides_en.json", {guide("QPushButtonZoom", 0)});
        // Without a pack name guides_cn.json is wanted and absent. The English file is neither
        // used in its place nor deleted.
        QVERIFY(!showGuide(window, QString(), folder));
        QVERIFY(QFile::exists(folder + "/guides_en.json"));
    }

    void bubbleSitsAboveItsTarget_data()
    {
        QTest::addColumn<int>("offsetX");
        QTest::newRow("centred") << 0;
        QTest::newRow("shifted right") << 20;
    }
    void bubbleSitsAboveItsTarget()
    {
        QFETCH(int, offsetX);
        const QString path = dir.filePath(QString("bubble_%1.json").arg(offsetX));
        writeManifest(path, {guide("QPushButtonZoom", offsetX)});
        auto *sheet = new GuideWindow;
        sheet->show();
        // Set before loading, because the bubbles look up their buttons in this window.
        sheet->setTarget(window);
        sheet->load(path);
        QCOMPARE(sheet->bubbles().size(), 1);
        const GuideWidget *bubble = sheet->bubbles().first();
        auto *zoom = window->findChild<QPushButton *>("QPushButtonZoom");
        QCOMPARE(bubble->item().placementTarget, zoom);
        const QPoint top = zoom->mapToGlobal(QPoint(zoom->width() / 2, 0));
        // Half the width to the left and the full height up. With no offset the bubble reaches 100
        // pixels to each side of the button's middle; with offset 20 it starts 80 to the left of
        // it.
        QCOMPARE(bubble->pos(), QPoint(top.x() - 100 + offsetX, top.y() - 100));
        QCOMPARE(bubble->size(), QSize(200, 100));
        // The arrow tip still points at the middle of the target.
        const QPolygon arrow = GuideWidget::arrowPolygon(bubble->item());
        // The arrow takes the shift back: at offset 20 the tip lies at x = 80 inside the bubble,
        // and top.x() - 80 + 80 is the middle of the button again.
        QCOMPARE(bubble->mapToGlobal(arrow.at(0)).x(), top.x());
        QCOMPARE(bubble->item().closePolicy, 2);
        // No click closes this sheet, so it is deleted by hand.
        delete sheet;
    }

    void badManifestGivesEmptySheet_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("broken") << QByteArray("{\"guides\": [");
    }
    void badManifestGivesEmptySheet()
    {
        QFETCH(QByteArray, content);
        const QString path = dir.filePath(QString("bad_%1.json").arg(QTest::currentDataTag()));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(content);
        f.close();
        QPointer<GuideWindow> sheet = new GuideWindow;
        sheet->show();
        sheet->setTarget(window);
        sheet->load(path);
        // Broken JSON and an empty file end alike: no bubbles, a log line, and a sheet that is
        // still open.
        QVERIFY(sheet->bubbles().isEmpty());
        QVERIFY(logged("guide manifest is empty"));
        // With no bubble to dismiss, the first click has to close the sheet; otherwise an empty
        // one would stay over the window.
        QTest::mouseClick(sheet, Qt::LeftButton);
        QTRY_VERIFY(sheet.isNull());
    }

    // The arrow or strip takes 8 pixels from one side: 100 - 8 = 92 high with it below or on top,
    // 200 - 8 = 192 wide with it at the right or left. An unknown placement gives a null
    // rectangle.
    void bubbleShapes_data()
    {
        QTest::addColumn<int>("placement");
        QTest::addColumn<QRect>("rect");
        QTest::newRow("arrow below") << 0 << QRect(0, 0, 200, 92);
        QTest::newRow("strip on top") << 1 << QRect(0, 8, 200, 92);
        QTest::newRow("strip right") << 2 << QRect(0, 0, 192, 100);
        QTest::newRow("strip left") << 3 << QRect(8, 0, 192, 100);
        QTest::newRow("unknown") << 7 << QRect();
    }
    void bubbleShapes()
    {
        QFETCH(int, placement);
        QTEST(GuideWidget::bubbleRect(placement, 200, 100), "rect");
        GuideItem item;
        item.width = 200;
        item.height = 100;
        item.placement = placement;
        const QPolygon arrow = GuideWidget::arrowPolygon(item);
        QCOMPARE(arrow.size(), 3);
        // The tip is the middle of the bottom edge, 200 / 2 across and 100 down. The other
        // placements collapse the triangle to one point, whose bounding rectangle QPolygon reports
        // as 1 x 1.
        if (placement == 0)
            QCOMPARE(arrow.at(0), QPoint(100, 100));
        else
            QCOMPARE(arrow.boundingRect().size(), QSize(1, 1));
    }

    // The accepted form is lower-case rgb with three numbers, and spaces after the commas do no
    // harm. The other forms tried here turn black. Numbers outside 0 to 255 are clamped: 300
    // becomes 255 and -5 becomes 0.
    void backgroundColours_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QColor>("colour");
        QTest::newRow("rgb") << "rgb(10,20,30)" << QColor(10, 20, 30);
        QTest::newRow("spaces") << "rgb(10, 20, 30)" << QColor(10, 20, 30);
        QTest::newRow("upper case") << "RGB(10,20,30)" << QColor(Qt::black);
        QTest::newRow("hex") << "#ff0000" << QColor(Qt::black);
        QTest::newRow("two parts") << "rgb(10,20)" << QColor(Qt::black);
        QTest::newRow("empty") << QString() << QColor(Qt::black);
        QTest::newRow("out of range") << "rgb(300,-5,30)" << QColor(255, 0, 30);
    }
    void backgroundColours()
    {
        QFETCH(QString, text);
        QTEST(guideBackgroundColor(text), "colour");
    }
};

KVO_TEST_MAIN(TestGuide)
#include "tst_guide.moc"
