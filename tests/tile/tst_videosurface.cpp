// The zoom surface inside a tile-sized parent, driven by wheel and pointer events.
#include "tile/VideoSurface.h"
#include "tile/ZoomMode.h"
#include "tile_test_support.h"

namespace {
// The tile around the surface: counts the wheel turns the surface leaves to it.
class Tile : public QWidget
{
public:
    // Qt passes a wheel event that the child ignores on to its parent, so this counts the turns
    // VideoSurface did not accept.
    int wheels = 0;

protected:
    void wheelEvent(QWheelEvent *event) override
    {
        ++wheels;
        event->accept();
    }
};
} // namespace

// Lets QTest::addColumn and QFETCH carry the modifiers in a QVariant; it has to stand outside the
// anonymous namespace and ahead of the type's first use there.
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

class TestVideoSurface : public QObject
{
    Q_OBJECT

    Tile *tile = nullptr;
    VideoSurface *surface = nullptr;

    // The point is in the surface's own coordinates, so the same (200, 150) names another spot of
    // the tile once the surface has moved: with the surface at (-80, -60) it lies at (120, 90) in
    // the tile. A delta of 120 is one notch of a common wheel.
    void up(const QPoint &at, Qt::KeyboardModifiers mods) { wheelAt(surface, at, QPoint(0, 120), mods); }
    // Turned down wherever the pointer is: the tile's middle.
    void down(Qt::KeyboardModifiers mods)
    {
        wheelAt(surface, surface->mapFrom(tile, QPoint(200, 150)), QPoint(0, -120), mods);
    }
    QPoint underTileMiddle() const { return surface->mapFrom(tile, QPoint(200, 150)); }
    // geometry() is given in the parent's coordinates, as is tile->rect(), so the two compare
    // directly; true means no strip of the tile is left bare.
    bool coversTile() const { return surface->geometry().contains(tile->rect()); }

private slots:
    void initTestCase() { initTileControls(); }

    void init()
    {
        // The flag lives outside the surface, so without this a row that switched it on would
        // affect the next one.
        zoomModeEnabled = false;
        tile = new Tile;
        tile->setFixedSize(400, 300);
        surface = new VideoSurface(tile);
        surface->setGeometry(0, 0, 400, 300);
        surface->setScaledContents(true);
        surface->setPixmap(videoPicture(QSize(640, 360)));
        tile->show();
        QVERIFY(QTest::qWaitForWindowExposed(tile, 10000));
    }

    void cleanup()
    {
        // Takes the surface with it, as Qt deletes child widgets with their parent; init() assigns
        // both pointers again before the next use.
        delete tile;
        tile = nullptr;
        zoomModeEnabled = false;
    }

    void zoomsStepByStepAndBack_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("mods");
        QTest::addColumn<bool>("zoomMode");
        QTest::newRow("ctrl held") << Qt::KeyboardModifiers(Qt::ControlModifier) << false;
        QTest::newRow("zoom mode") << Qt::KeyboardModifiers(Qt::NoModifier) << true;
        QTest::newRow("both") << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
    }
    void zoomsStepByStepAndBack()
    {
        QFETCH(Qt::KeyboardModifiers, mods);
        QFETCH(bool, zoomMode);
        zoomModeEnabled = zoomMode;
        // isZoomMode() follows the flag alone: in the row with only Ctrl held it is false, yet the
        // turns below still zoom.
        QCOMPARE(surface->isZoomMode(), zoomMode);
        up(QPoint(200, 150), mods);
        // A step multiplies the size by 1.4 and keeps the point under the pointer in place: 400 x
        // 300 becomes 560 x 420, and the corner moves back by 0.4 of (200, 150), which is 80 and
        // 60.
        QCOMPARE(surface->geometry(), QRect(-80, -60, 560, 420));
        up(QPoint(200, 150), mods);
        QCOMPARE(surface->geometry(), QRect(-160, -120, 784, 588));
        QCOMPARE(surface->zoomLevel(), 2);
        down(mods);
        QCOMPARE(surface->geometry(), QRect(-80, -60, 560, 420));
        down(mods);
        QCOMPARE(surface->geometry(), QRect(0, 0, 400, 300));
        QCOMPARE(surface->zoomLevel(), 0);
        // The surface took every turn; none reached the tile.
        QCOMPARE(tile->wheels, 0);
    }

    void fiveStepsAtMost()
    {
        const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
        // steps[n] is the geometry at zoom level n, beginning with the untouched surface, so the
        // way down can be compared level by level with the way up.
        QVector<QRect> steps{surface->geometry()};
        for (int i = 0; i < 5; ++i) {
            up(underTileMiddle(), ctrl);
            steps << surface->geometry();
        }
        QCOMPARE(surface->zoomLevel(), 5);
        // Fractions are dropped at each step, which adds up: the widths run 400, 560, 784, 1097,
        // 1535, 2149, while 400 times 1.4 to the fifth power would give 2151.
        QCOMPARE(steps.last().size(), QSize(2149, 1612));
        up(underTileMiddle(), ctrl);
        QCOMPARE(surface->zoomLevel(), 5);
        QCOMPARE(surface->geometry(), steps.last());
        for (int i = 4; i >= 0; --i) {
            down(ctrl);
            QCOMPARE(surface->geometry(), steps[i]);
        }
        down(ctrl);
        QCOMPARE(surface->zoomLevel(), 0);
        QCOMPARE(surface->geometry(), QRect(0, 0, 400, 300));
    }

    void plainWheelGoesOnToTheTile()
    {
        up(QPoint(200, 150), Qt::NoModifier);
        down(Qt::NoModifier);
        QCOMPARE(surface->geometry(), QRect(0, 0, 400, 300));
        QCOMPARE(surface->zoomLevel(), 0);
        // Both turns arrive, so the surface has to leave the event unaccepted here and not merely
        // skip the zoom.
        QCOMPARE(tile->wheels, 2);
    }

    void horizontalWheelNeverZooms_data() { zoomsStepByStepAndBack_data(); }
    void horizontalWheelNeverZooms()
    {
        QFETCH(Qt::KeyboardModifiers, mods);
        QFETCH(bool, zoomMode);
        zoomModeEnabled = zoomMode;
        wheelAt(surface, QPoint(200, 150), QPoint(120, 0), mods);
        wheelAt(surface, QPoint(200, 150), QPoint(-120, 0), mods);
        QCOMPARE(surface->geometry(), QRect(0, 0, 400, 300));
        QCOMPARE(surface->zoomLevel(), 0);
        // Taken all the same: the grid does not page meanwhile.
        QCOMPARE(tile->wheels, 0);
    }

    void zoomOutAfterZoomingElsewhere()
    {
        // Each step returns to what the step before it produced, even when the
        // surface has since been zoomed out and in at another point.
        const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
        up(QPoint(200, 150), ctrl);
        up(QPoint(200, 150), ctrl);
        const QRect second = surface->geometry();
        QCOMPARE(second, QRect(-160, -120, 784, 588));
        down(ctrl);
        QCOMPARE(surface->geometry(), QRect(-80, -60, 560, 420));
        up(QPoint(150, 100), ctrl);
        // From (-80, -60) the corner moves back by 0.4 of (150, 100), which is 60 and 40. The
        // earlier second step used (200, 150), so the two results differ by 20 pixels each way at
        // the same size.
        QCOMPARE(surface->geometry(), QRect(-140, -100, 784, 588));
        down(ctrl);
        QCOMPARE(surface->geometry(), second);
        down(ctrl);
        QCOMPARE(surface->geometry(), QRect(0, 0, 400, 300));
    }

    void resetZoomKeepsTheGeometry()
    {
        up(QPoint(200, 150), Qt::ControlModifier);
        surface->resetZoom();
        QCOMPARE(surface->zoomLevel(), 0);
        QCOMPARE(surface->geometry(), QRect(-80, -60, 560, 420));
        down(Qt::ControlModifier);
        QCOMPARE(surface->geometry(), QRect(-80, -60, 560, 420));
    }

    void unzoomedSurfaceCannotBeDragged()
    {
        // With zoom mode on, it is the zoom level of 0 and not a missing modifier that holds the
        // surface still.
        zoomModeEnabled = true;
        pressAt(surface, QPoint(200, 150));
        moveTo(surface, QPoint(260, 190));
        moveTo(surface, QPoint(100, 60));
        releaseAt(surface, QPoint(100, 60));
        QCOMPARE(surface->geometry(), QRect(0, 0, 400, 300));
    }

    void zoomedSurfaceDrags_data()
    {
        QTest::addColumn<Qt::KeyboardModifiers>("mods");
        QTest::addColumn<bool>("zoomMode");
        QTest::addColumn<bool>("moves");
        QTest::newRow("ctrl held") << Qt::KeyboardModifiers(Qt::ControlModifier) << false << true;
        QTest::newRow("zoom mode") << Qt::KeyboardModifiers(Qt::NoModifier) << true << true;
        QTest::newRow("neither") << Qt::KeyboardModifiers(Qt::NoModifier) << false << false;
    }
    void zoomedSurfaceDrags()
    {
        QFETCH(Qt::KeyboardModifiers, mods);
        QFETCH(bool, zoomMode);
        QFETCH(bool, moves);
        // Called directly, so that the row with neither Ctrl nor the flag starts zoomed too; the
        // wheel would not zoom there.
        surface->zoomIn(QPoint(200, 150));
        surface->zoomIn(QPoint(200, 150));
        QCOMPARE(surface->pos(), QPoint(-160, -120));
        zoomModeEnabled = zoomMode;
        // Points are given in the tile, where the pointer is.
        pressAt(tile, QPoint(200, 150), mods);
        moveTo(tile, QPoint(230, 170), mods);
        moveTo(tile, QPoint(250, 180), mods);
        releaseAt(tile, QPoint(250, 180), mods);
        // The pointer travels 50 right and 30 down over the two moves: -160 + 50 = -110 and -120 +
        // 30 = -90.
        QCOMPARE(surface->pos(), moves ? QPoint(-110, -90) : QPoint(-160, -120));
        QCOMPARE(surface->size(), QSize(784, 588));
        // Released: moving on does nothing.
        moveTo(tile, QPoint(300, 250), mods);
        QCOMPARE(surface->pos(), moves ? QPoint(-110, -90) : QPoint(-160, -120));
    }

    void fastDragStopsAtTheEdge_data()
    {
        QTest::addColumn<QPoint>("to");
        QTest::addColumn<QPoint>("expected");
        // From (-160, -120), 784 x 588 in 400 x 300: x in [-384, 0], y in [-288, 0].
        QTest::newRow("right") << QPoint(600, 150) << QPoint(0, -120);
        // 140 down would put y at 20, past its limit, so it is cut to 0; x has not moved and stays
        // at -160.
        QTest::newRow("down") << QPoint(200, 290) << QPoint(-160, 0);
        QTest::newRow("left and up") << QPoint(-800, -700) << QPoint(-384, -288);
        QTest::newRow("right and down") << QPoint(390, 299) << QPoint(0, 0);
    }
    void fastDragStopsAtTheEdge()
    {
        QFETCH(QPoint, to);
        QFETCH(QPoint, expected);
        zoomModeEnabled = true;
        surface->zoomIn(QPoint(200, 150));
        surface->zoomIn(QPoint(200, 150));
        pressAt(tile, QPoint(200, 150));
        moveTo(tile, to); // one event, far
        QCOMPARE(surface->pos(), expected);
        QVERIFY(coversTile());
        releaseAt(tile, to);
        QVERIFY(coversTile());
    }

    void dragAgainstAnEdgeStopsTheWholeMove()
    {
        zoomModeEnabled = true;
        surface->zoomIn(QPoint(200, 150));
        surface->zoomIn(QPoint(200, 150));
        pressAt(tile, QPoint(200, 150));
        moveTo(tile, QPoint(400, 150));
        releaseAt(tile, QPoint(400, 150));
        QCOMPARE(surface->pos(), QPoint(0, -120));
        // At the left edge, a drag right and down moves nothing, not even down.
        pressAt(tile, QPoint(100, 100));
        moveTo(tile, QPoint(120, 130));
        QCOMPARE(surface->pos(), QPoint(0, -120));
        // Back left it follows again.
        moveTo(tile, QPoint(60, 70));
        // Measured from the press at (100, 100) the pointer is 40 left and 30 up, hence (-40,
        // -150). The blocked move did not shift that starting point: counted from (120, 130) the
        // result would be (-60, -180).
        QCOMPARE(surface->pos(), QPoint(-40, -150));
        releaseAt(tile, QPoint(60, 70));
        QVERIFY(coversTile());
        saveScreen(tile, QStringLiteral("tile_zoomed_surface"));
    }
};

KVO_GUI_TEST_MAIN(TestVideoSurface)
#include "tst_videosurface.moc"
