// Clicks go through the window, as the window system delivers them.
#define QTEST_QPA_MOUSE_HANDLING
#include <QFile>
#include <QLayout>
#include <QSignalSpy>
#include <QToolButton>
#include <QTranslator>

#include "core/AccountStore.h"
#include "core/AppInfo.h"
#include "shell/RoomListBar.h"
#include "shell_parts_support.h"

#include <memory>

namespace {
// The bar's buttons in layout order.
QList<QToolButton *> buttonsInOrder(RoomListBar *bar)
{
    QList<QToolButton *> out;
    for (int i = 0; i < bar->layout()->count(); ++i) {
        // An item that holds a spacer or a nested layout has no widget, and qobject_cast passes
        // the null through. So an index used in the tests counts tool buttons, not layout items.
        if (auto *button = qobject_cast<QToolButton *>(bar->layout()->itemAt(i)->widget()))
            out << button;
    }
    return out;
}

// A file that can't be opened gives the same empty array as an empty file, so a caller comparing
// two snapshots has to check that the first one holds something.
QByteArray settingsBytes()
{
    QFile file(AppInfo::instance().filePath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// The bar stores its choice in AppInfo under "user_" plus the user id, and that store outlasts a
// single test. Each test therefore works with user ids of its own; reusing one would carry a
// stored choice into a test that expects the initial selection.
class TestRoomBar : public QObject
{
    Q_OBJECT

    std::unique_ptr<QWidget> window;

    // A shown bar for the user; the signals it sent while being built are in the spies.
    struct Built
    {
        // Borrowed: the bar is a child of window, so this pointer dangles after the next build()
        // or after cleanup().
        RoomListBar *bar;
        // Held by pointer because a QSignalSpy is a QObject and can't be copied, while Built is
        // returned by value.
        std::unique_ptr<QSignalSpy> all, named, byDefault, shared;
    };
    Built build(const QString &user, const QStringList &names, const QStringList &icons, bool hasDefault,
                bool hasShared)
    {
        // The user has to be set before the bar is filled, because the initial selection is looked
        // up for that user.
        setUserId(user);
        // Deletes the previous window with its bar and buttons, so a test that builds twice must
        // fetch its button pointers again.
        window.reset(new QWidget);
        window->setGeometry(100, 100, 160, 560);
        auto *layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        Built b;
        b.bar = new RoomListBar(window.get());
        layout->addWidget(b.bar);
        // The spies are attached after the bar exists but before setRooms(), which announces the
        // initial selection. Attached later they would miss that signal, and the counts of 1 that
        // tests expect right after build() would be 0.
        b.all.reset(new QSignalSpy(b.bar, &RoomListBar::roomAllSelected));
        b.named.reset(new QSignalSpy(b.bar, &RoomListBar::roomSelected));
        b.byDefault.reset(new QSignalSpy(b.bar, &RoomListBar::roomDefaultSelected));
        b.shared.reset(new QSignalSpy(b.bar, &RoomListBar::roomSharedSelected));
        b.bar->setRooms(names, icons, hasDefault, hasShared);
        window->show();
        // QVERIFY can't stand here: it leaves the function with a plain return, and this one has
        // to return a Built.
        if (!QTest::qWaitForWindowExposed(window.get()))
            qWarning("window not exposed");
        return b;
    }
    static void clear(Built &b)
    {
        // Drops what building and set-up clicks have sent, so that later counts belong to the one
        // action under test.
        b.all->clear();
        b.named->clear();
        b.byDefault->clear();
        b.shared->clear();
    }

private slots:
    void initTestCase() { initShellParts(); }
    // Runs after a failed test as well, so no window is left on screen to catch the next test's
    // clicks.
    void cleanup() { window.reset(); }

    void oneRoomAlone()
    {
        Built b = build("one", {"Kitchen"}, {"kitchen_1"}, false, false);
        const QList<QToolButton *> buttons = buttonsInOrder(b.bar);
        // A single room gets no All Rooms button, so the room itself is selected and announced by
        // name, and roomAllSelected stays silent.
        QCOMPARE(buttons.size(), 1);
        QCOMPARE(buttons.first()->objectName(), QStringLiteral("Kitchen"));
        QCOMPARE(b.bar->selectedButton(), buttons.first());
        QVERIFY(buttons.first()->isChecked());
        QCOMPARE(b.named->count(), 1);
        QCOMPARE(b.named->first().first().toString(), QStringLiteral("Kitchen"));
        QCOMPARE(b.all->count(), 0);
    }

    void twoRoomsAllRoomsLast()
    {
        Built b = build("two", {"Kitchen", "Garden"}, {"kitchen_1", "garden_1"}, false, false);
        const QList<QToolButton *> buttons = buttonsInOrder(b.bar);
        // Two named rooms plus the added All Rooms make three buttons. Nothing is stored for this
        // user, so the choice falls on All Rooms at index 2.
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(buttons.at(0)->objectName(), QStringLiteral("Kitchen"));
        QCOMPARE(buttons.at(1)->objectName(), QStringLiteral("Garden"));
        QCOMPARE(buttons.at(2)->text(), QStringLiteral("All Rooms"));
        QCOMPARE(b.bar->selectedButton(), buttons.at(2));
        QCOMPARE(b.all->count(), 1);
    }

    void fixedButtonsInOrder()
    {
        Built b = build("fixed", {"Kitchen"}, {"no_such_icon"}, true, true);
        const QList<QToolButton *> buttons = buttonsInOrder(b.bar);
        // One named room, Default Room, Shared and All Rooms make four, in that order.
        QCOMPARE(buttons.size(), 4);
        QCOMPARE(buttons.at(1)->text(), QStringLiteral("Default Room"));
        QCOMPARE(buttons.at(2)->text(), QStringLiteral("Shared"));
        QCOMPARE(buttons.at(3)->text(), QStringLiteral("All Rooms"));
        // An icon name without a picture falls back to the default room's picture.
        QVERIFY(!buttons.at(0)->icon().isNull());
        // QIcon has no comparison operator, so both icons are rendered at 30 by 30 and compared as
        // images.
        QCOMPARE(buttons.at(0)->icon().pixmap(30, 30).toImage(),
                 QIcon(":/res/rooms/default_1_normal.png").pixmap(30, 30).toImage());
    }

    void storedChoiceRestoredForTheSameUserOnly()
    {
        {
            Built b = build("alice", {"Kitchen", "Garden"}, {"kitchen_1", "garden_1"}, true, false);
            QTest::mouseClick(buttonsInOrder(b.bar).at(1), Qt::LeftButton);
            // One signal, and it comes from the click: building selected All Rooms, which is
            // counted by the other spy.
            QCOMPARE(b.named->count(), 1);
            QCOMPARE(b.named->first().first().toString(), QStringLiteral("Garden"));
            QCOMPARE(AppInfo::instance().getString("user_alice", "room_type"), QStringLiteral("named"));
            QCOMPARE(AppInfo::instance().getString("user_alice", "room_name"), QStringLiteral("Garden"));
        }
        {
            Built b = build("alice", {"Kitchen", "Garden"}, {"kitchen_1", "garden_1"}, true, false);
            QCOMPARE(b.bar->selectedButton()->objectName(), QStringLiteral("Garden"));
            // No click has happened on this new bar yet, so the one signal is the restored choice
            // being announced by the build.
            QCOMPARE(b.named->count(), 1);
            // The default room is stored as a type of its own.
            QTest::mouseClick(buttonsInOrder(b.bar).at(2), Qt::LeftButton);
            QCOMPARE(b.byDefault->count(), 1);
        }
        {
            Built b = build("alice", {"Kitchen", "Garden"}, {"kitchen_1", "garden_1"}, true, false);
            // With two named rooms the Default Room button is at index 2. It is restored through
            // its own signal, not through roomSelected.
            QCOMPARE(b.byDefault->count(), 1);
            QCOMPARE(b.bar->selectedButton(), buttonsInOrder(b.bar).at(2));
        }
        {
            Built b = build("bob", {"Kitchen", "Garden"}, {"kitchen_1", "garden_1"}, true, false);
            // Alice's stored default room must not reach bob, who has nothing stored and so starts
            // on All Rooms.
            QCOMPARE(b.all->count(), 1);
            QCOMPARE(b.bar->selectedButton()->text(), QStringLiteral("All Rooms"));
        }
    }

    void storedRoomGoneFallsBackToTheFirst()
    {
        setUserId("carol");
        // Written straight into the store to set up a choice the bar can't honour: Attic is not
        // among the rooms. The result is the first room, not All Rooms as for a user with no
        // stored choice.
        AppInfo::instance().setString("user_carol", "room_type", "named");
        AppInfo::instance().setString("user_carol", "room_name", "Attic");
        Built b = build("carol", {"Kitchen", "Garden"}, {"kitchen_1", "garden_1"}, false, false);
        QCOMPARE(b.named->count(), 1);
        QCOMPARE(b.named->first().first().toString(), QStringLiteral("Kitchen"));
    }

    void selectedRoomRemovedFallsBackAndEmits()
    {
        Built b = build("dave", {"Kitchen", "Garden"}, {"kitchen_1", "garden_1"}, false, false);
        QTest::mouseClick(buttonsInOrder(b.bar).at(1), Qt::LeftButton);
        clear(b);
        // Goes from three buttons to one: Garden is removed, and with one room left All Rooms is
        // no longer needed. The selected button is gone, so the bar must choose and announce
        // another.
        b.bar->removeRoom("Garden", false);
        const QList<QToolButton *> buttons = buttonsInOrder(b.bar);
        QCOMPARE(buttons.size(), 1);  // All Rooms went with it
        QCOMPARE(buttons.first()->objectName(), QStringLiteral("Kitchen"));
        QCOMPARE(b.named->count(), 1);
        QCOMPARE(b.named->first().first().toString(), QStringLiteral("Kitchen"));
        QCOMPARE(b.bar->selectedButton(), buttons.first());
    }

    void sharedCameraInANamedRoom()
    {
        // The lead's rule: a camera with a room name belongs to that room, shared or not.
        Built b = build("erin", {"Kitchen"}, {"kitchen_1"}, false, true);
        // The shared flag counts only when the name is empty. Kitchen is found with either flag,
        // while the empty name means Shared with true and Default Room with false, and this bar
        // has no Default Room.
        QVERIFY(b.bar->hasRoomButton("Kitchen", true));
        QVERIFY(b.bar->hasRoomButton("Kitchen", false));
        QVERIFY(!b.bar->hasRoomButton("Garden", true));  // a Shared button is not Garden's
        QVERIFY(b.bar->hasRoomButton(QString(), true));
        QVERIFY(!b.bar->hasRoomButton(QString(), false));
        // Adding a room that already has a button must not make a second one, even with the shared
        // flag set.
        b.bar->addRoom("Kitchen", "kitchen_1", true);
        int kitchens = 0;
        for (QToolButton *button : buttonsInOrder(b.bar))
            kitchens += button->objectName() == QLatin1String("Kitchen");
        QCOMPARE(kitchens, 1);
        b.bar->addRoom("Garden", "garden_1", true);
        QVERIFY(b.bar->hasRoomButton("Garden", false));
        // A new named room goes after the last named one and before the fixed buttons: Kitchen,
        // Garden, Shared, All Rooms.
        QCOMPARE(buttonsInOrder(b.bar).at(1)->objectName(), QStringLiteral("Garden"));

        // Removing the Kitchen (by its name) leaves Shared and Garden alone.
        b.bar->removeRoom("Kitchen", true);
        QVERIFY(!b.bar->hasRoomButton("Kitchen", true));
        QVERIFY(b.bar->hasRoomButton(QString(), true));
        QVERIFY(b.bar->hasRoomButton("Garden", false));
    }

    void addingMakesAllRoomsWhenNeeded()
    {
        Built b = build("frank", {"Kitchen"}, {"kitchen_1"}, false, false);
        // An empty name without the shared flag asks for Default Room. That is the second button,
        // so All Rooms appears too and the count goes from one to three.
        b.bar->addRoom(QString(), QString(), false);
        const QList<QToolButton *> buttons = buttonsInOrder(b.bar);
        QCOMPARE(buttons.size(), 3);
        QCOMPARE(buttons.at(1)->text(), QStringLiteral("Default Room"));
        QCOMPARE(buttons.at(2)->text(), QStringLiteral("All Rooms"));
        QVERIFY(!buttons.at(2)->isChecked());  // a new button is not selected
        b.bar->addRoom(QString(), QString(), true);
        // Shared takes index 2, where All Rooms stood a moment ago, because All Rooms stays last.
        QCOMPARE(buttonsInOrder(b.bar).at(2)->text(), QStringLiteral("Shared"));
    }

    void clickingTheSelectedButtonDoesNothing()
    {
        Built b = build("gina", {"Kitchen", "Garden"}, {"kitchen_1", "garden_1"}, false, false);
        // The bar starts on All Rooms, so this first click really changes the selection; the
        // second one below is the click on a button already selected.
        QTest::mouseClick(buttonsInOrder(b.bar).at(0), Qt::LeftButton);
        clear(b);
        const QByteArray before = settingsBytes();
        // Without this check an unreadable settings file would give two empty snapshots, and the
        // comparison below would pass without proving anything.
        QVERIFY(!before.isEmpty());
        QTest::mouseClick(buttonsInOrder(b.bar).at(0), Qt::LeftButton);
        QVERIFY(buttonsInOrder(b.bar).at(0)->isChecked());
        // Counts can't be negative, so a sum of 0 means that none of the four signals was sent.
        QCOMPARE(b.named->count() + b.all->count() + b.byDefault->count() + b.shared->count(), 0);
        QCOMPARE(settingsBytes(), before);
        // Announces the current selection again on request, without a click and without a change.
        b.bar->emitCurrentRoom();
        QCOMPARE(b.named->count(), 1);
    }

    void counters()
    {
        Built b = build("hank", {"Kitchen", "Garden"}, {"kitchen_1", "garden_1"}, true, true);
        // A pair is shown as numbers when it makes sense as a part of a whole: 1 of 2, 2 of 2, 6
        // of 8. Garden's 3 of 2 and the default room's 0 of 0 are shown as (./.) instead.
        b.bar->setRoomCounts({{"Kitchen", 1, 2}, {"Garden", 3, 2}});
        b.bar->setDefaultRoomCounts({QString(), 0, 0});
        b.bar->setSharedCounts({QString(), 2, 2});
        b.bar->setAllRoomsCounts({QString(), 6, 8});
        const QList<QToolButton *> buttons = buttonsInOrder(b.bar);
        QCOMPARE(buttons.at(0)->text(), QStringLiteral("Kitchen(1/2)"));
        QCOMPARE(buttons.at(0)->toolTip(), QStringLiteral("Kitchen(1/2)"));
        QCOMPARE(buttons.at(1)->text(), QStringLiteral("Garden(./.)"));
        // Wider than the button at the style's size: the name is set smaller and shows
        // whole where that fits it, else gives way with an ellipsis; the count stays, the
        // tip has all.
        const QString shown = buttons.at(2)->text();
        // Measured with the button's own font, which may have been made smaller than the style's.
        const QFontMetrics shownIn(buttons.at(2)->font());
        QVERIFY2((shown == QStringLiteral("Default Room(./.)")
                  && shownIn.horizontalAdvance(shown) <= buttons.at(2)->maximumWidth())
                     || (shown.startsWith(QStringLiteral("Default")) && shown.endsWith(QStringLiteral("\u2026(./.)"))),
                 qPrintable(shown));
        QCOMPARE(buttons.at(2)->toolTip(), QStringLiteral("Default Room(./.)"));
        QCOMPARE(buttons.at(3)->text(), QStringLiteral("Shared(2/2)"));
        QCOMPARE(buttons.at(4)->text(), QStringLiteral("All Rooms(6/8)"));
        QTest::qWait(50);
        saveScreen(window.get(), QStringLiteral("shell_roombar"));

        // A language change retranslates the fixed names and keeps the counters.
        QTranslator chinese;
        QVERIFY(chinese.load(QStringLiteral(":/res/lang/vcam_zh_CN.qm")));
        QCoreApplication::installTranslator(&chinese);
        // The language change reaches the widgets as an event, so the first comparison polls while
        // the event loop runs. Kitchen is a user's name and stays untranslated.
        QTRY_COMPARE_WITH_TIMEOUT(buttons.at(2)->text(), QStringLiteral("默认房间(./.)"), 10000);
        QCOMPARE(buttons.at(3)->text(), QStringLiteral("共享(2/2)"));
        QCOMPARE(buttons.at(4)->text(), QStringLiteral("所有房间(6/8)"));
        QCOMPARE(buttons.at(0)->text(), QStringLiteral("Kitchen(1/2)"));
        QTest::qWait(50);
        saveScreen(window.get(), QStringLiteral("shell_roombar_zh"));
        QCoreApplication::removeTranslator(&chinese);
        // The tip is compared because it holds the full name, while the button text may be
        // shortened with an ellipsis. Of the text only the counter at the end is certain.
        QTRY_COMPARE_WITH_TIMEOUT(buttons.at(2)->toolTip(), QStringLiteral("Default Room(./.)"), 10000);
        QVERIFY(buttons.at(2)->text().endsWith(QStringLiteral("(./.)")));
    }
};

KVO_GUI_TEST_MAIN(TestRoomBar)
#include "tst_roombar.moc"
