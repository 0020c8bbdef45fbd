// The pager under the camera grid: which page buttons show and which is checked
// after each call, and what the user's clicks and keys report.
#define QTEST_QPA_MOUSE_HANDLING
#include <MNavigateBar.h>
#include "resources/kvo_resources.h"

#include "screens.h"

#include <QApplication>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

namespace {

// The row as the user sees it: "<" / ">" for the arrows ("<x" when shown but
// disabled), page numbers with the checked one in brackets, "..." for an ellipsis.
QString describe(MNavigateBar &bar)
{
    QStringList tokens;
    // Walking the layout gives the widgets in the order they stand on screen, which a search of
    // the bar's children would not promise.
    auto *row = qobject_cast<QHBoxLayout *>(bar.layout());
    for (int i = 0; i < row->count(); ++i) {
        QWidget *w = row->itemAt(i)->widget();
        // Spacer items carry no widget. Children of a window that has not been shown count as
        // invisible, so the bar must be on screen first or the result is an empty string.
        if (!w || !w->isVisible())
            continue;
        // The arrows are push buttons too, so they are told apart by object name before the
        // general button branch can take them for pages.
        if (w->objectName() == QLatin1String("nav_page_up_"))
            tokens << (w->isEnabled() ? QStringLiteral("<") : QStringLiteral("<x"));
        else if (w->objectName() == QLatin1String("nav_page_down_"))
            tokens << (w->isEnabled() ? QStringLiteral(">") : QStringLiteral(">x"));
        else if (auto *label = qobject_cast<QLabel *>(w))
            tokens << label->text();
        else if (auto *b = qobject_cast<QPushButton *>(w))
            tokens << (b->isChecked() ? QLatin1Char('[') + b->text() + QLatin1Char(']') : b->text());
    }
    return tokens.join(QLatin1Char(' '));
}

// Finds a page button only while its number is on show. With 20 pages just after a reset that
// means 1 to 8 and 20; page 12 would give null, so callers ask for numbers they know are in the
// row.
QPushButton *pageButton(MNavigateBar &bar, int page)
{
    for (QPushButton *b : bar.findChildren<QPushButton *>()) {
        if (b->isVisible() && b->isCheckable() && b->text() == QString::number(page))
            return b;
    }
    return nullptr;
}

// The bar's shortcuts work in the active window only. Other test programs share the
// X server and may take its focus at any moment, so the bar is made the active window
// right before each key.
void pressKey(MNavigateBar &bar, Qt::Key key)
{
    QApplication::setActiveWindow(&bar);
    QTest::keyClick(&bar, key);
}

// Gives an empty string when the resource cannot be opened, which initTestCase turns into a
// failure.
QString generalSheet()
{
    QFile file(QStringLiteral(":/res/css/general.css"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

} // namespace

class TestNavigateBar : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase once before the other slots, and a slot ending in _data supplies
    // the rows for the slot of the same name.
    void initTestCase();
    void twentyPages_data();
    void twentyPages();
    void pageCounts_data();
    void pageCounts();
    void sameCountTwiceChangesNothing();
    void pageDownArrowStaysHiddenAfterReset();
    void keys();
    void clicks();
    void screenshot();

private:
    // Kept out of the slots so that Qt Test does not run it as a test.
    void showBar(MNavigateBar &bar);
};

void TestNavigateBar::initTestCase()
{
    // Has to come before generalSheet, which reads from the resource path.
    initKvoResources();
    // The program's application sheet styles the bar.
    const QString sheet = generalSheet();
    QVERIFY(sheet.contains(QStringLiteral(".MNavigateBar")));
    qApp->setStyleSheet(sheet);
}

void TestNavigateBar::showBar(MNavigateBar &bar)
{
    bar.move(40, 40);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
}

// Each row repeats the whole path of selections because every run starts with a fresh bar, and the
// path matters: page 1 after a reset shows a disabled left arrow, page 1 reached by select shows
// none.
void TestNavigateBar::twentyPages_data()
{
    QTest::addColumn<QList<int>>("pages");
    QTest::addColumn<QString>("row");
    QTest::newRow("reset (20)") << QList<int>{} << "<x [1] 2 3 4 5 6 7 8 ... 20 >";
    QTest::newRow("select 5") << QList<int>{5} << "< 1 2 3 4 [5] 6 7 8 ... 20 >";
    // From page 6 the row slides, with three neighbours on either side: 6 - 3 = 3 up to 6 + 3 = 9.
    // Up to page 5 it stays at 1 to 8.
    QTest::newRow("select 6") << QList<int>{5, 6} << "< 1 ... 3 4 5 [6] 7 8 9 ... 20 >";
    QTest::newRow("select 15") << QList<int>{5, 6, 15} << "< 1 ... 12 13 14 [15] 16 17 18 ... 20 >";
    // Within four pages of the end the last eight stand still: 20 - 7 = 13 up to 20, whether 16,
    // 18 or 20 is checked.
    QTest::newRow("select 16") << QList<int>{5, 6, 15, 16} << "< 1 ... 13 14 15 [16] 17 18 19 20 >";
    QTest::newRow("select 18") << QList<int>{5, 6, 15, 16, 18} << "< 1 ... 13 14 15 16 17 [18] 19 20 >";
    QTest::newRow("select 20") << QList<int>{5, 6, 15, 16, 18, 20} << "< 1 ... 13 14 15 16 17 18 19 [20]";
    QTest::newRow("select 5 again") << QList<int>{5, 6, 15, 16, 18, 20, 5} << "< 1 2 3 4 [5] 6 7 8 ... 20 >";
    QTest::newRow("select 1") << QList<int>{5, 6, 15, 16, 18, 20, 5, 1} << "[1] 2 3 4 5 6 7 8 ... 20 >";
}

void TestNavigateBar::twentyPages()
{
    QFETCH(QList<int>, pages);
    QFETCH(QString, row);
    MNavigateBar bar;
    showBar(bar);
    QSignalSpy changed(&bar, &MNavigateBar::onPageNumberChanged);
    bar.reset(20, false);
    for (int page : pages)
        bar.select(page, false);
    QCOMPARE(describe(bar), row);
    // With false as second argument neither reset nor select emits, however many pages were passed
    // through.
    QCOMPARE(changed.count(), 0);
}

void TestNavigateBar::pageCounts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("select");
    QTest::addColumn<QString>("row");
    QTest::addColumn<int>("emitted");
    QTest::newRow("1 page") << 1 << 0 << "<x [1] >x" << 1;
    // Nine pages still fit without an ellipsis; the tenth brings it in.
    QTest::newRow("9 pages") << 9 << 0 << "<x [1] 2 3 4 5 6 7 8 9 >" << 1;
    QTest::newRow("9 pages, select 8: no sliding") << 9 << 8 << "< 1 2 3 4 5 6 7 [8] 9 >" << 1;
    QTest::newRow("10 pages") << 10 << 0 << "<x [1] 2 3 4 5 6 7 8 ... 10 >" << 1;
    // Here 6 is already within four of the end, so the last eight, 3 to 10, show and only the left
    // side has an ellipsis.
    QTest::newRow("10 pages, select 6") << 10 << 6 << "< 1 ... 3 4 5 [6] 7 8 9 10 >" << 1;
}

void TestNavigateBar::pageCounts()
{
    QFETCH(int, count);
    QFETCH(int, select);
    QFETCH(QString, row);
    QFETCH(int, emitted);
    MNavigateBar bar;
    showBar(bar);
    // The spy must exist before the reset, whose own signal is counted.
    QSignalSpy changed(&bar, &MNavigateBar::onPageNumberChanged);
    bar.reset(count, true);
    QCOMPARE(changed.count(), emitted);
    QCOMPARE(changed.first().at(0).toInt(), 1);
    // Page numbers start at 1, so 0 in the column means no selection.
    if (select)
        bar.select(select, false);
    QCOMPARE(describe(bar), row);
}

void TestNavigateBar::sameCountTwiceChangesNothing()
{
    MNavigateBar bar;
    showBar(bar);
    bar.reset(12, false);
    bar.select(7, false);
    const QString before = describe(bar);
    QSignalSpy changed(&bar, &MNavigateBar::onPageNumberChanged);
    // Even when asked to report, a reset to the count already set emits nothing and keeps page 7
    // checked.
    bar.reset(12, true);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(describe(bar), before);
}

void TestNavigateBar::pageDownArrowStaysHiddenAfterReset()
{
    MNavigateBar bar;
    showBar(bar);
    bar.reset(3, false);
    // Selecting the last page hides the right arrow. The reset to 5 enables it again without
    // showing it; only the next select does that.
    bar.select(3, false);
    QCOMPARE(describe(bar), QStringLiteral("< 1 2 [3]"));
    bar.reset(5, false);
    auto *down = bar.findChild<QPushButton *>(QStringLiteral("nav_page_down_"));
    // Checked on the button itself, since describe leaves out hidden widgets and so cannot tell
    // whether one is enabled.
    QVERIFY(down->isEnabled());
    QVERIFY(!down->isVisible());
    bar.select(1, false);
    QVERIFY(down->isVisible());
}

void TestNavigateBar::keys()
{
    MNavigateBar bar;
    showBar(bar);
    bar.reset(12, false);
    QSignalSpy changed(&bar, &MNavigateBar::onPageNumberChanged);

    // Page 1: the page-up arrow is hidden and disabled, so its key does nothing.
    pressKey(bar, Qt::Key_PageUp);
    QCOMPARE(describe(bar), QStringLiteral("<x [1] 2 3 4 5 6 7 8 ... 12 >"));

    // A shortcut clicks its button the animated way, a moment after the key.
    pressKey(bar, Qt::Key_PageDown);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 1, 10000);
    QCOMPARE(changed.last().at(0).toInt(), 2);
    QCOMPARE(describe(bar), QStringLiteral("< 1 [2] 3 4 5 6 7 8 ... 12 >"));

    pressKey(bar, Qt::Key_PageUp);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 2, 10000);
    QCOMPARE(changed.last().at(0).toInt(), 1);
    QCOMPARE(describe(bar), QStringLiteral("[1] 2 3 4 5 6 7 8 ... 12 >"));

    // Back on page 1 Page Up is dead again; Page Down still works, so the key did
    // arrive and was ignored rather than lost.
    pressKey(bar, Qt::Key_PageUp);
    pressKey(bar, Qt::Key_PageDown);
    QTRY_COMPARE_WITH_TIMEOUT(changed.count(), 3, 10000);
    QCOMPARE(changed.last().at(0).toInt(), 2);
}

void TestNavigateBar::clicks()
{
    MNavigateBar bar;
    showBar(bar);
    bar.reset(20, false);
    QSignalSpy changed(&bar, &MNavigateBar::onPageNumberChanged);

    // Mouse clicks report at once, so the counts need no waiting here, unlike those after keys.
    QTest::mouseClick(pageButton(bar, 7), Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.last().at(0).toInt(), 7);
    QCOMPARE(describe(bar), QStringLiteral("< 1 ... 4 5 6 [7] 8 9 10 ... 20 >"));

    // The checked button stays checked and reports nothing.
    QTest::mouseClick(pageButton(bar, 7), Qt::LeftButton);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(describe(bar), QStringLiteral("< 1 ... 4 5 6 [7] 8 9 10 ... 20 >"));

    QTest::mouseClick(pageButton(bar, 20), Qt::LeftButton);
    QCOMPARE(changed.last().at(0).toInt(), 20);
    QCOMPARE(describe(bar), QStringLiteral("< 1 ... 13 14 15 16 17 18 19 [20]"));

    QTest::mouseClick(bar.findChild<QPushButton *>(QStringLiteral("nav_page_up_")), Qt::LeftButton);
    QCOMPARE(changed.last().at(0).toInt(), 19);
    QTest::mouseClick(pageButton(bar, 1), Qt::LeftButton);
    // The four reports are 7, 20, 19 and 1; the second click on 7 added none.
    QCOMPARE(changed.count(), 4);
    QCOMPARE(describe(bar), QStringLiteral("[1] 2 3 4 5 6 7 8 ... 20 >"));
}

void TestNavigateBar::screenshot()
{
    QWidget window;
    window.setStyleSheet(QStringLiteral("background: white;"));
    auto *bar = new MNavigateBar(&window);
    auto *layout = new QHBoxLayout(&window);
    layout->addWidget(bar);
    bar->reset(20, false);
    bar->select(6, false);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Every button's text fits.
    for (QPushButton *b : bar->findChildren<QPushButton *>()) {
        // Hidden buttons may not have been laid out and the arrows may carry no text, so neither
        // is measured.
        if (b->isVisible() && !b->text().isEmpty())
            QVERIFY2(b->width() >= b->fontMetrics().horizontalAdvance(b->text()), qPrintable(b->text()));
    }
    saveScreen(window.grab(), QStringLiteral("navigatebar_20_pages"));
}

// This entry point creates the QApplication before the slots run, so qApp is ready in
// initTestCase.
QTEST_MAIN(TestNavigateBar)
#include "tst_navigatebar.moc"
