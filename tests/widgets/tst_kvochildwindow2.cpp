// The large child window: its fixed areas, its own event loop ended by the close
// button or by the system's close, and dragging by the left button.
#define QTEST_QPA_MOUSE_HANDLING
#include <KVOChildWindow2.h>

#include "modal_driver.h"
#include "pointer.h"
#include "screens.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>
#include <QWindow>
#include <QtTest>

namespace {

// Same arrangement as for the smaller window: register first, then call showDialog, whose loop
// runs the action. The type filter is what justifies the static_cast.
void whenWindowShown(std::function<void(KVOChildWindow2 *)> act)
{
    whenShown([](QWidget *w) { return qobject_cast<KVOChildWindow2 *>(w) != nullptr; },
              [act](QWidget *w) { act(static_cast<KVOChildWindow2 *>(w)); });
}

// Searches the whole tree below the window, not just its direct children, and gives null when no
// widget has that name.
QWidget *named(QWidget *window, const char *name)
{
    return window->findChild<QWidget *>(QLatin1String(name));
}

// A settings-like page: a few rows of text and a button.
QWidget *makeContent()
{
    // Made without a parent; the tests hand it to setContent, which puts it into the window.
    auto *page = new QWidget;
    // The callbacks find the page again by this name.
    page->setObjectName(QStringLiteral("page"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(30, 20, 30, 20);
    for (const char *text : {"Storage folder: /home/demo/KVO Camera", "Hardware acceleration: on", "Region: Europe"})
        layout->addWidget(new QLabel(QString::fromLatin1(text), page));
    layout->addWidget(new QPushButton(QStringLiteral("Apply"), page), 0, Qt::AlignLeft);
    layout->addStretch(1);
    return page;
}

} // namespace

class TestKvoChildWindow2 : public QObject
{
    Q_OBJECT

private slots:
    void areas_data();
    void areas();
    void closeButtonEndsTheLoop();
    void systemCloseEndsTheLoop();
    void secondRunShowsTheSameContent();
    void dragging_data();
    void dragging();
};

void TestKvoChildWindow2::areas_data()
{
    QTest::addColumn<int>("titleBarHeight");
    // Zero is a marker for the constructor without arguments, not a bar of no height; the test
    // then expects 45 pixels.
    QTest::newRow("default title bar") << 0;
    QTest::newRow("50-pixel title bar") << 50;
}

void TestKvoChildWindow2::areas()
{
    QFETCH(int, titleBarHeight);
    KVOChildWindow2 *window = titleBarHeight ? new KVOChildWindow2(nullptr, titleBarHeight) : new KVOChildWindow2;
    // The window is on the heap because the row picks its constructor. The scoped pointer deletes
    // it even when a failed check returns early.
    QScopedPointer<KVOChildWindow2> owner(window);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QCOMPARE(window->size(), QSize(1177, 632));
    QCOMPARE(named(window, "QWidgetRoot")->size(), QSize(1177, 632));
    QCOMPARE(named(window, "QWidgetTitle")->size(), QSize(1177, titleBarHeight ? titleBarHeight : 45));
    QCOMPARE(named(window, "QWidgetTitle")->pos(), QPoint(0, 0));
    // The content lies below the title bar and its separator, inside the window.
    const int bar = titleBarHeight ? titleBarHeight : 45;
    QWidget *content = named(window, "QWidgetContent");
    // mapTo gives window coordinates whatever the nesting, whereas pos() would be relative to the
    // content's own parent.
    const QRect contentRect(content->mapTo(window, QPoint(0, 0)), content->size());
    const QRect titleRect(named(window, "QWidgetTitle")->mapTo(window, QPoint(0, 0)), QSize(1177, bar));
    const QString where = QStringLiteral("content %1,%2 %3x%4").arg(contentRect.x()).arg(contentRect.y())
                              .arg(contentRect.width()).arg(contentRect.height());
    QVERIFY2(window->rect().contains(contentRect), qPrintable(where));
    QVERIFY2(!contentRect.intersects(titleRect), qPrintable(where));
    // With the default bar the title takes rows 0 to 44, the separator row 45, and the content
    // starts at 46 with 632 - 45 - 1 = 586 rows. With a 50-pixel bar it starts at 51 and has 581.
    QCOMPARE(contentRect, QRect(0, bar + 1, 1177, 632 - bar - 1));
    QCOMPARE(named(window, "QWidgetSeparator")->size(), QSize(1177, 1));
    QCOMPARE(named(window, "QWidgetSeparator")->mapTo(window, QPoint(0, 0)), QPoint(0, bar));
    auto *close = qobject_cast<QPushButton *>(named(window, "QPushButtonClose"));
    QVERIFY(close);
    QCOMPARE(close->size(), QSize(26, 26));
    QCOMPARE(close->toolTip(), QStringLiteral("CloseWindow"));
    QCOMPARE(window->getLabelTitle()->objectName(), QStringLiteral("QLabelTitle"));
    // The label keeps its 45 pixels in both rows, even when the bar around it is 50 high.
    QCOMPARE(window->getLabelTitle()->height(), 45);
    QVERIFY(window->windowFlags() & Qt::FramelessWindowHint);
    QCOMPARE(window->windowModality(), Qt::ApplicationModal);
    // The sheet took: the root panel is white.
    QCOMPARE(window->grab().toImage().pixelColor(600, 300), QColor(Qt::white));
}

void TestKvoChildWindow2::closeButtonEndsTheLoop()
{
    KVOChildWindow2 window(nullptr, 50);
    window.setTitle(QStringLiteral("Settings"));
    window.getLabelTitle()->setAlignment(Qt::AlignCenter);
    window.setContent(makeContent());
    // The spy has to be attached before showDialog, as the signal is sent before that call
    // returns.
    QSignalSpy closed(&window, &KVOChildWindow2::sig_KvoChildWindowsClose);
    bool acted = false;
    // Stays -1 if the signal never comes; otherwise it records 1 for a window still visible at
    // that moment and 0 for one already hidden.
    int closedBeforeReturn = -1;
    connect(&window, &KVOChildWindow2::sig_KvoChildWindowsClose, this, [&] {
        // The signal comes while the loop still runs.
        closedBeforeReturn = window.isVisible() ? 1 : 0;
    });
    whenWindowShown([&](KVOChildWindow2 *w) {
        acted = true;
        // The page is stretched over the content area: 632 less the 50-pixel bar and the 1-pixel
        // separator leaves 581.
        QCOMPARE(w->findChild<QWidget *>(QStringLiteral("page"))->size(), QSize(1177, 581));
        saveScreen(w->grab(), QStringLiteral("kvochildwindow2"));
        saveRootScreen(QStringLiteral("kvochildwindow2_screen"));
        // This click ends the loop, so the screenshots must be taken before it.
        QTest::mouseClick(named(w, "QPushButtonClose"), Qt::LeftButton);
    });
    QCOMPARE(window.showDialog(), QDialog::Accepted);
    // Proves that the callback ran, since its checks would otherwise be skipped unnoticed.
    QVERIFY(acted);
    QCOMPARE(closed.count(), 1);
    QCOMPARE(closedBeforeReturn, 1);
    QVERIFY(!window.isVisible());
}

void TestKvoChildWindow2::systemCloseEndsTheLoop()
{
    // The window system's close command on the frameless window answers as the close
    // button does instead of leaving showDialog waiting on a hidden window.
    KVOChildWindow2 window;
    QSignalSpy closed(&window, &KVOChildWindow2::sig_KvoChildWindowsClose);
    // Closing goes through the QWindow, as a request from the window system does, and not through
    // the close button. The answer is Accepted here too, unlike the smaller window, which answers
    // Rejected when closed.
    whenWindowShown([](KVOChildWindow2 *w) { w->windowHandle()->close(); });
    QCOMPARE(window.showDialog(), QDialog::Accepted);
    QCOMPARE(closed.count(), 1);
    QVERIFY(!window.isVisible());
}

void TestKvoChildWindow2::secondRunShowsTheSameContent()
{
    KVOChildWindow2 window;
    QWidget *content = makeContent();
    window.setContent(content);
    for (int run = 0; run < 2; ++run) {
        bool sawContent = false;
        whenWindowShown([&](KVOChildWindow2 *w) {
            // Comparing pointers shows it is the very widget passed to setContent, not a copy or a
            // replacement.
            sawContent = w->findChild<QWidget *>(QStringLiteral("page")) == content && content->isVisible();
            QTest::mouseClick(named(w, "QPushButtonClose"), Qt::LeftButton);
        });
        QCOMPARE(window.showDialog(), QDialog::Accepted);
        QVERIFY2(sawContent, qPrintable(QStringLiteral("run %1").arg(run + 1)));
    }
}

void TestKvoChildWindow2::dragging_data()
{
    QTest::addColumn<int>("button");
    QTest::addColumn<bool>("moves");
    // The button travels as an int, so the column needs no type beyond the built-in ones; the test
    // casts it back.
    QTest::newRow("left drag on the title bar") << int(Qt::LeftButton) << true;
    QTest::newRow("right drag") << int(Qt::RightButton) << false;
}

void TestKvoChildWindow2::dragging()
{
    QFETCH(int, button);
    QFETCH(bool, moves);
    KVOChildWindow2 window;
    window.move(100, 80);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // The window system may place the window some time after show. The global points below are
    // worked out from its position, so it must have settled first.
    QTRY_COMPARE_WITH_TIMEOUT(window.mapToGlobal(QPoint(0, 0)), QPoint(100, 80), 10000);
    QWidget *titleBar = named(&window, "QWidgetTitle");
    const QPoint start = window.pos();
    const QPoint grip(300, 20); // on the title bar, beside the title text
    QVERIFY(titleBar->geometry().contains(grip));
    // isAncestorOf is false for the bar itself, so the grip must lie on a widget inside the bar.
    // The drag therefore has to work through a child that covers the bar.
    QVERIFY(titleBar->isAncestorOf(window.childAt(grip)));
    // Pointer positions are global: a window at 100,80 and a grip at 300,20 give 400,100.
    const QPoint g = start + grip;

    pressAt(&window, g, Qt::MouseButton(button));
    moveTo(&window, g + QPoint(40, 25));
    releaseAt(&window, g + QPoint(40, 25), Qt::MouseButton(button));
    // The pointer went from 400,100 to 440,125, so a left drag takes the window from 100,80 to
    // 140,105. With the right button it stays at 100,80.
    QCOMPARE(window.pos(), moves ? start + QPoint(40, 25) : start);

    // After the release a plain move does not drag.
    const QPoint after = window.pos();
    // No button is down now. A drag state left over from the press would make the window follow
    // this move.
    moveTo(&window, g + QPoint(60, 40));
    QCOMPARE(window.pos(), after);
}

QTEST_MAIN(TestKvoChildWindow2)
#include "tst_kvochildwindow2.moc"
