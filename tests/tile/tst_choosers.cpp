// The quality and playback-speed choosers: values, their menus opened and chosen
// from with real clicks, a language change, and a tile deleted while a menu is open.
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include <functional>

#include "tile/VideoPlayBackSpeedCombobox.h"
#include "tile/VideoSolutionCombobox.h"
#include "tile_test_support.h"

// Drives two StreamChooser subclasses, one for quality and one for speed, through one set of
// data-driven tests, picking the class by a "kind" string. Before each data row `init` puts up a
// fresh active window, `make` adds a chooser to it, and `cleanup` deletes the window. Opening a
// menu blocks the clicking code in the menu's own event loop, so work on an open menu is passed to
// `whileMenuOpen` as a callback that a timer runs inside that loop. The values noted there are
// compared once the menu has gone.
class TestChoosers : public QObject
{
    Q_OBJECT

    QWidget *window = nullptr;

    // Any kind other than "quality" gives the speed chooser, so a misspelt kind goes unnoticed
    // here.
    StreamChooser *make(const QString &kind, bool menuAbove)
    {
        StreamChooser *chooser = nullptr;
        if (kind == QLatin1String("quality"))
            chooser = new VideoSolutionCombobox(window, menuAbove);
        else
            chooser = new VideoPlayBackSpeedCombobox(window, menuAbove);
        // Leaves 110 pixels of window above the button: a menu that starts 90 pixels higher has
        // its top at window y 20.
        chooser->setGeometry(125, 110, 50, 30);
        // The window is already on show, and Qt does not show a child added to a visible parent by
        // itself.
        chooser->show();
        return chooser;
    }
    static const char *changeSignal(StreamChooser *chooser)
    {
        // The two classes announce a change through differently named signals, so the spy is given
        // the signal as a string, chosen by the object's real type.
        return qobject_cast<VideoSolutionCombobox *>(chooser) ? SIGNAL(currentQualityChanged(int))
                                                              : SIGNAL(currentPlayBackChanged(int));
    }

    // Clicks the chooser and runs `act` on its menu once the menu is up; returns when
    // the menu has closed (the click itself waits in the menu's loop).
    void whileMenuOpen(StreamChooser *chooser, const std::function<void(QMenu *)> &act)
    {
        // The timer has to exist before the click, because the click returns only after the menu
        // closes; its timeouts are delivered by the menu's loop. The lambda's references to locals
        // stay valid because the connection ends with `poll`.
        QTimer poll;
        QElapsedTimer waited;
        waited.start();
        connect(&poll, &QTimer::timeout, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (menu && menu->isVisible() && menu->windowHandle() && menu->windowHandle()->isExposed()) {
                // Stopped before `act`, whose simulated input can process events: another timeout
                // would run `act` a second time. From here on nothing in this helper closes the
                // menu, so `act` must bring about its end.
                poll.stop();
                act(menu);
            } else if (waited.elapsed() > 20000) {
                // After 20 seconds the popup is closed, as the click above could otherwise wait in
                // its loop for good.
                poll.stop();
                if (menu)
                    menu->close();
            }
        });
        poll.start(20);
        QTest::mouseClick(window->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                          chooser->mapTo(window, chooser->rect().center()));
        // A timer still running means the click came back without the poll having met a menu. A
        // failure returns from this helper only, and the calling test goes on.
        QVERIFY2(!poll.isActive(), "the menu never opened");
    }

    static void clickItem(QMenu *menu, const QString &text)
    {
        // The match is on the exact text in the language now shown. `actionGeometry` is in the
        // menu's own coordinates, which are also those of its window, so the centre needs no
        // mapping.
        for (QAction *action : menu->actions()) {
            if (action->text() == text) {
                QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                                  menu->actionGeometry(action).center());
                return;
            }
        }
        QFAIL(qPrintable(QStringLiteral("no item ") + text));
    }

private slots:
    // The English texts loaded here are what the rows compare with, such as "Auto".
    void initTestCase() { initTileControls(); }

    void init()
    {
        window = new QWidget;
        // Puts the button at screen point (885, 550), since 760 + 125 = 885 and 440 + 110 = 550,
        // with room on the screen above it for the menu.
        window->setGeometry(760, 440, 300, 250);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, QColor(20, 20, 20));
        window->setPalette(palette);
        window->setAutoFillBackground(true);
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window, 10000));
    }

    void cleanup()
    {
        // Takes the choosers parented to the window along, so no value or open menu carries over
        // to the next row.
        delete window;
        window = nullptr;
    }

    // The rows "without an item" expect a split result: speed 7 is kept and announced as 7, while
    // the text falls back to "x1"; quality 5 likewise shows "Auto".
    void setCurrentValue_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("speed x4") << "speed" << 4 << "x4";
        QTest::newRow("speed x16") << "speed" << 16 << "x16";
        QTest::newRow("speed x1") << "speed" << 1 << "x1";
        QTest::newRow("speed without an item") << "speed" << 7 << "x1";
        QTest::newRow("quality auto") << "quality" << 2 << "Auto";
        QTest::newRow("quality sd") << "quality" << 1 << "SD";
        QTest::newRow("quality hd") << "quality" << 3 << "HD";
        QTest::newRow("quality without an item") << "quality" << 5 << "Auto";
    }
    void setCurrentValue()
    {
        QFETCH(QString, kind);
        QFETCH(int, value);
        QFETCH(QString, text);
        StreamChooser *chooser = make(kind, true);
        // A new chooser holds 0 and shows no text, which is no choice at all, so the first set
        // value counts as a change.
        QCOMPARE(chooser->currentValue(), 0);
        QCOMPARE(chooser->text(), QString());
        QSignalSpy spy(chooser, changeSignal(chooser));
        chooser->setCurrentValue(value);
        QCOMPARE(chooser->text(), text);
        QCOMPARE(chooser->currentValue(), value);
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toInt(), value);
        // Setting the same value again must stay silent: the count remains 1.
        chooser->setCurrentValue(value);
        QCOMPARE(spy.count(), 1);
    }

    // A value of -1 marks the rows that pick the item already shown. A start of 0 leaves the
    // chooser as it was made, with nothing chosen.
    void choosingFromTheMenu_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("start");
        QTest::addColumn<QString>("item");
        QTest::addColumn<int>("value");
        QTest::newRow("quality to hd") << "quality" << 2 << "HD" << 3;
        QTest::newRow("quality to sd") << "quality" << 3 << "SD" << 1;
        QTest::newRow("quality to auto") << "quality" << 1 << "Auto" << 2;
        QTest::newRow("quality from none to auto") << "quality" << 0 << "Auto" << 2;
        QTest::newRow("speed to x16") << "speed" << 1 << "x16" << 16;
        QTest::newRow("speed to x1") << "speed" << 4 << "x1" << 1;
        QTest::newRow("shown quality item") << "quality" << 1 << "SD" << -1;
        QTest::newRow("shown speed item") << "speed" << 4 << "x4" << -1;
    }
    void choosingFromTheMenu()
    {
        QFETCH(QString, kind);
        QFETCH(int, start);
        QFETCH(QString, item);
        QFETCH(int, value);
        StreamChooser *chooser = make(kind, true);
        chooser->setCurrentValue(start);
        // Made after the start value is set, so that only the change made through the menu is
        // counted.
        QSignalSpy changed(chooser, changeSignal(chooser));
        QSignalSpy before(chooser, &StreamChooser::beforePopup);
        QSignalSpy after(chooser, &StreamChooser::afterPopup);
        // Stays -1 if the callback never runs, which tells that case from a menu opened without
        // `beforePopup` (0).
        int beforeSeenInMenu = -1;
        whileMenuOpen(chooser, [&](QMenu *menu) {
            beforeSeenInMenu = before.count();
            QCOMPARE(after.count(), 0);
            clickItem(menu, item);
        });
        QCOMPARE(beforeSeenInMenu, 1);
        QCOMPARE(after.count(), 1);
        if (value < 0) {
            // The item already shown: nothing changes, nothing is announced.
            QCOMPARE(changed.count(), 0);
            QCOMPARE(chooser->currentValue(), start);
        } else {
            QCOMPARE(changed.count(), 1);
            QCOMPARE(changed.at(0).at(0).toInt(), value);
            QCOMPARE(chooser->currentValue(), value);
        }
        QCOMPARE(chooser->text(), item);
    }

    void menuPlace_data()
    {
        QTest::addColumn<bool>("above");
        QTest::newRow("above") << true;
        QTest::newRow("below") << false;
    }
    void menuPlace()
    {
        QFETCH(bool, above);
        StreamChooser *chooser = make(QStringLiteral("quality"), above);
        chooser->setCurrentValue(3);
        QSignalSpy changed(chooser, changeSignal(chooser));
        QSignalSpy after(chooser, &StreamChooser::afterPopup);
        const QPoint corner = chooser->mapToGlobal(QPoint(0, 0));
        QRect menuRect;
        QStringList items;
        whileMenuOpen(chooser, [&](QMenu *menu) {
            menuRect = menu->geometry();
            for (QAction *action : menu->actions())
                items << action->text();
            if (above) {
                // The button and its menu as the user sees them.
                const QRect area = menuRect.united(QRect(corner, chooser->size())).adjusted(-20, -20, 20, 20);
                // Window 0 means the whole screen; the menu is a window of its own and would be
                // absent from a grab of the test window.
                const QPixmap shot = QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(),
                                                                                  area.width(), area.height());
                QVERIFY(shot.save(screensDir() + QStringLiteral("/tile_quality_menu.png")));
            }
            // Escape closes the menu without a choice: `afterPopup` is still due once, but no
            // change.
            QTest::keyClick(menu->windowHandle(), Qt::Key_Escape);
        });
        QCOMPARE(items, (QStringList{"Auto", "SD", "HD"}));
        QCOMPARE(menuRect.left(), corner.x());
        // With the button's top at window y 110 the menu starts at 20 when above, and at 110 + 30
        // = 140 when below.
        if (above)
            QCOMPARE(menuRect.top(), corner.y() - 90);
        else
            QCOMPARE(menuRect.top(), corner.y() + chooser->height());
        QCOMPARE(after.count(), 1);
        QCOMPARE(changed.count(), 0);
        QCOMPARE(chooser->currentValue(), 3);
    }

    void menuStyle()
    {
        StreamChooser *chooser = make(QStringLiteral("speed"), true);
        // Looks at the text of the style sheet, not at pixels, so the colour must be written with
        // this very spacing.
        QVERIFY(chooser->styleSheet().contains(QLatin1String("QMenu::item:selected")));
        QVERIFY(chooser->styleSheet().contains(QLatin1String("rgb(240, 123, 32)")));
    }

    void languageChangeRelabels()
    {
        auto *quality = static_cast<VideoSolutionCombobox *>(make(QStringLiteral("quality"), true));
        auto *speed = static_cast<VideoPlayBackSpeedCombobox *>(make(QStringLiteral("speed"), true));
        quality->setCurrentValue(1);
        // Moved below the quality button, which covers y 110 to 140, so that the later click on
        // that one is not caught by this one.
        speed->move(125, 180);
        speed->setCurrentValue(16);
        QCOMPARE(quality->text(), QStringLiteral("SD"));
        QSignalSpy qualitySpy(quality, &VideoSolutionCombobox::currentQualityChanged);
        QSignalSpy speedSpy(speed, &VideoPlayBackSpeedCombobox::currentPlayBackChanged);

        QTranslator chinese;
        QVERIFY(chinese.load(QStringLiteral(":/res/lang/vcam_zh_CN.qm")));
        const QString sd = chinese.translate("VideoSolutionCombobox", "SD");
        // `translate` gives an empty string for a missing entry. Together with the next check this
        // makes sure that the label compared below can only come from a real switch of language.
        QVERIFY(!sd.isEmpty());
        QVERIFY(sd != QLatin1String("SD"));
        QVERIFY(!chinese.translate("VideoSolutionCombobox", "Auto").isEmpty());
        QVERIFY(!chinese.translate("VideoSolutionCombobox", "HD").isEmpty());
        QVERIFY(!chinese.translate("StatusInfoFrame", "Buffering...").isEmpty());
        // The translator installed last is searched first, so it overrides the English one until
        // it is removed.
        QCoreApplication::installTranslator(&chinese);
        // Widgets get the language change through the event queue, so the label is waited for.
        QTRY_COMPARE_WITH_TIMEOUT(quality->text(), sd, 10000);
        // The speeds have no translations: they stay as written.
        QCOMPARE(speed->text(), QStringLiteral("x16"));
        // Relabelling is no choice: the value stays and neither chooser announces anything.
        QCOMPARE(quality->currentValue(), 1);
        QCOMPARE(qualitySpy.count(), 0);
        QCOMPARE(speedSpy.count(), 0);
        // The menu's items are relabelled too.
        QStringList items;
        whileMenuOpen(quality, [&](QMenu *menu) {
            for (QAction *action : menu->actions())
                items << action->text();
            QTest::keyClick(menu->windowHandle(), Qt::Key_Escape);
        });
        // Index 1 is SD in the order Auto, SD, HD. `value` yields an empty string for a short
        // list, which fails the comparison instead of reading past the end.
        QCOMPARE(items.value(1), sd);

        QCoreApplication::removeTranslator(&chinese);
        QTRY_COMPARE_WITH_TIMEOUT(quality->text(), QStringLiteral("SD"), 10000);
        QCOMPARE(qualitySpy.count(), 0);
    }

    void deletedWhileTheMenuIsOpen()
    {
        // A camera removed by the list poll takes its tile with a deferred delete, which
        // the menu's own loop carries out; the chooser must not go on to announce the
        // menu's end on itself.
        QPointer<StreamChooser> chooser = make(QStringLiteral("quality"), true);
        chooser->setCurrentValue(2);
        int afterCount = 0;
        // The count lives in a local and the connection's context is the window, so both outlast
        // the chooser.
        connect(chooser, &StreamChooser::afterPopup, window, [&] { ++afterCount; });
        bool menuWasOpen = false;
        whileMenuOpen(chooser, [&](QMenu *) {
            menuWasOpen = true;
            // The callback does not close the menu itself; the deletion has to end the menu's loop
            // and let the click return.
            chooser->deleteLater();
        });
        QVERIFY(menuWasOpen);
        QTRY_VERIFY_WITH_TIMEOUT(chooser.isNull(), 10000);
        QCOMPARE(afterCount, 0);
        // No popup may be left behind once its chooser is gone.
        QVERIFY(!QApplication::activePopupWidget());
    }
};

KVO_GUI_TEST_MAIN(TestChoosers)
#include "tst_choosers.moc"
