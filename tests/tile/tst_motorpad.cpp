// The pan/tilt pad over a tile-sized picture, pressed with real pointer events.
#include <QLabel>
#include <QTimer>

#include "tile/MotorControlWidget.h"
#include "tile_test_support.h"

namespace {
// Only ptz_direction varies. supportMotor stays true even for 0, so the arrows a test finds depend
// on the direction value alone.
CameraTileInfo infoWith(int ptzDirection)
{
    CameraTileInfo info;
    info.profile.model = QStringLiteral("vantrel.camera.pt3");
    info.profile.ptz_direction = ptzDirection;
    info.did = QStringLiteral("VNTL-000123-ABCDE");
    info.supportMotor = true;
    return info;
}
} // namespace

// Each test builds a tile with a pad for one ptz_direction, presses an arrow and counts
// motorDirectionTiggered. A press sends nothing but starts the repeat timer; each tick sends a
// step, and a normal release sends one more and stops the timer. Hiding, disabling or deleting the
// pad ends the hold without that last step.
class TestMotorPad : public QObject
{
    Q_OBJECT

    QWidget *tile = nullptr;
    MotorControlWidget *pad = nullptr;

    void makeTile(int ptzDirection)
    {
        tile = new QWidget;
        tile->setFixedSize(480, 270);
        auto *picture = new QLabel(tile);
        picture->setGeometry(tile->rect());
        picture->setPixmap(videoPicture(tile->size()));
        // Created after the picture, so it stacks above it, and before tile->show(), so it appears
        // with the tile; a child added to a visible parent stays hidden until it is shown itself.
        pad = new MotorControlWidget(infoWith(ptzDirection), tile);
        // A pad of 70 by 70 here leaves 20 pixels to the right and bottom edges: 480 - 390 - 70
        // and 270 - 180 - 70.
        pad->move(390, 180);
        tile->show();
        QVERIFY(QTest::qWaitForWindowExposed(tile, 10000));
    }
    QPushButton *arrow(const char *name) const { return pad->findChild<QPushButton *>(QLatin1String(name)); }
    // Finds the timer by type alone, so a second QTimer inside the pad would make the result
    // ambiguous.
    QTimer *repeatTimer() const { return pad->findChild<QTimer *>(); }
    static QPoint middle(QWidget *w) { return w->rect().center(); }

private slots:
    void initTestCase() { initTileControls(); }

    void cleanup()
    {
        // Deletes the pad too, as its child. If a test has already deleted the pad, the tile no
        // longer lists it.
        delete tile;
        tile = nullptr;
        pad = nullptr;
    }

    // Only 1 and 2 give arrows. The other values give a pad without buttons that still measures 70
    // by 70.
    void arrowsFollowTheProfile_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QStringList>("names");
        const QStringList all{"yuntai_left_btn", "yuntai_up_btn", "yuntai_right_btn", "yuntai_down_btn"};
        QTest::newRow("pans and tilts") << 1 << all;
        QTest::newRow("pans only") << 2 << QStringList{"yuntai_left_btn", "yuntai_right_btn"};
        QTest::newRow("no motor") << 0 << QStringList();
        QTest::newRow("unknown value") << 3 << QStringList();
        QTest::newRow("negative value") << -1 << QStringList();
    }
    void arrowsFollowTheProfile()
    {
        QFETCH(int, value);
        QFETCH(QStringList, names);
        makeTile(value);
        QCOMPARE(pad->size(), QSize(70, 70));
        const QList<QPushButton *> buttons = pad->findChildren<QPushButton *>();
        // The loop below looks up expected names only, so this count is what catches an arrow too
        // many.
        QCOMPARE(buttons.size(), names.size());
        const QHash<QString, QPoint> places{{"yuntai_left_btn", {2, 23}},
                                            {"yuntai_up_btn", {25, 2}},
                                            {"yuntai_right_btn", {46, 23}},
                                            {"yuntai_down_btn", {25, 47}}};
        for (const QString &name : names) {
            auto *b = pad->findChild<QPushButton *>(name);
            QVERIFY2(b, qPrintable(name));
            QVERIFY(b->isVisible());
            // The right arrow, for example, starts at x 46 and is 22 wide, so it ends 2 pixels
            // short of the pad's 70, matching the left arrow's x of 2.
            QCOMPARE(b->geometry(), QRect(places.value(name), QSize(22, 19)));
        }
        // The row for -1 is saved with "m1" in its name, keeping the minus sign out of the file
        // name.
        saveScreen(tile, QStringLiteral("tile_motor_pad_%1").arg(value < 0 ? QStringLiteral("m1") : QString::number(value)));
    }

    // The numbers the signal carries: 1 left, 2 right, 3 up, 4 down.
    void clickSendsOneStep_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("direction");
        QTest::newRow("left") << "yuntai_left_btn" << 1;
        QTest::newRow("right") << "yuntai_right_btn" << 2;
        QTest::newRow("up") << "yuntai_up_btn" << 3;
        QTest::newRow("down") << "yuntai_down_btn" << 4;
    }
    void clickSendsOneStep()
    {
        QFETCH(QString, name);
        QFETCH(int, direction);
        makeTile(1);
        QSignalSpy spy(pad, &MotorControlWidget::motorDirectionTiggered);
        auto *b = pad->findChild<QPushButton *>(name);
        pressAt(b, middle(b));
        // Nothing at the press itself; the step goes at the release.
        QCOMPARE(spy.count(), 0);
        QVERIFY(repeatTimer()->isActive());
        releaseAt(b, middle(b));
        // The button is let go well before the first 300 ms tick, so the release's own step is the
        // only one.
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), direction);
        QVERIFY(!repeatTimer()->isActive());
    }

    void holdingRepeatsEvery300ms()
    {
        makeTile(1);
        QSignalSpy spy(pad, &MotorControlWidget::motorDirectionTiggered);
        QPushButton *up = arrow("yuntai_up_btn");
        QCOMPARE(repeatTimer()->interval(), 300);
        QVERIFY(!repeatTimer()->isSingleShot());
        pressAt(up, middle(up));
        saveScreen(tile, QStringLiteral("tile_motor_pad_pressed"));
        // Held for a second: three steps while held (exactly when depends on the
        // machine's load, so wait for them rather than for the time).
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= 3, 20000);
        // More than three ticks may have passed by the time the wait ends. Counting here makes the
        // check exact: the release adds one step, so 3 becomes 4 and 5 becomes 6.
        const int held = spy.count();
        releaseAt(up, middle(up));
        QCOMPARE(spy.count(), held + 1);
        // qAsConst keeps the loop from detaching the spy's list, which is not const.
        for (const QList<QVariant> &step : qAsConst(spy))
            QCOMPARE(step.at(0).toInt(), 3);
        QVERIFY(!repeatTimer()->isActive());
    }

    void hiddenWhileHeldStopsAtOnce()
    {
        makeTile(1);
        QSignalSpy spy(pad, &MotorControlWidget::motorDirectionTiggered);
        QPushButton *up = arrow("yuntai_up_btn");
        pressAt(up, middle(up));
        QVERIFY(up->isDown());
        pad->hide();
        QVERIFY(!repeatTimer()->isActive());
        // The button must come up as well as the timer stop; a button still down would take the
        // late release as a click and send a step.
        QVERIFY(!up->isDown());
        QCOMPARE(spy.count(), 0);
        // Shown again under the pointer: the late release sends nothing either.
        pad->show();
        releaseAt(up, middle(up));
        QCOMPARE(spy.count(), 0);
        QVERIFY(!repeatTimer()->isActive());
        // And the pad works as before.
        pressAt(up, middle(up));
        releaseAt(up, middle(up));
        QCOMPARE(spy.count(), 1);
    }

    // Here the pad is hidden through its parent, without a hide() call of its own; Qt still sends
    // it a hide event.
    void tileHiddenWhileHeldStopsAtOnce()
    {
        makeTile(2);
        QSignalSpy spy(pad, &MotorControlWidget::motorDirectionTiggered);
        QPushButton *left = arrow("yuntai_left_btn");
        pressAt(left, middle(left));
        tile->hide();
        QVERIFY(!repeatTimer()->isActive());
        QCOMPARE(spy.count(), 0);
    }

    // Disabling the pad disables its buttons with it, so both rows reach the held arrow, one
    // through its parent and one directly.
    void disabledWhileHeldStopsWithoutAStep_data()
    {
        QTest::addColumn<bool>("wholePad");
        QTest::newRow("pad") << true;
        QTest::newRow("button") << false;
    }
    void disabledWhileHeldStopsWithoutAStep()
    {
        QFETCH(bool, wholePad);
        makeTile(1);
        QSignalSpy spy(pad, &MotorControlWidget::motorDirectionTiggered);
        QPushButton *down = arrow("yuntai_down_btn");
        pressAt(down, middle(down));
        if (wholePad)
            pad->setEnabled(false);
        else
            down->setEnabled(false);
        QVERIFY(!repeatTimer()->isActive());
        QCOMPARE(spy.count(), 0);
        // The release comes after the arrow was disabled and must not add the step a normal
        // release sends.
        releaseAt(down, middle(down));
        QCOMPARE(spy.count(), 0);
    }

    void deletedWhileHeldSendsNothing()
    {
        makeTile(1);
        QSignalSpy spy(pad, &MotorControlWidget::motorDirectionTiggered);
        QPushButton *right = arrow("yuntai_right_btn");
        pressAt(right, middle(right));
        delete pad;
        // Keeps the member from pointing at the deleted pad.
        pad = nullptr;
        // Gives events still queued at the deletion a chance to run before the count is read.
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), 0);
    }

    // Moves carry no pressed button, so they only hover.
    void hoverScreenshot()
    {
        makeTile(1);
        // The pointer over the pad, then over its up arrow.
        mouseAt(tile, QEvent::MouseMove, QPoint(10, 10), Qt::NoButton, Qt::NoButton);
        QPushButton *up = arrow("yuntai_up_btn");
        mouseAt(up, QEvent::MouseMove, middle(up), Qt::NoButton, Qt::NoButton);
        // The hover state may arrive with a later event, hence the wait. The pad counts as under
        // the mouse too, because Qt marks the parents of the hovered widget as entered.
        QTRY_VERIFY_WITH_TIMEOUT(up->underMouse(), 10000);
        QVERIFY(pad->underMouse());
        saveScreen(tile, QStringLiteral("tile_motor_pad_hover"));
    }
};

KVO_GUI_TEST_MAIN(TestMotorPad)
#include "tst_motorpad.moc"
