// The PIN boxes on a shown window, typed into with real key events.
#include <QClipboard>
#include <QLabel>
#include <QVBoxLayout>

#include "tile/PinCodeLineEdit.h"
#include "tile/PinCodeWidget.h"
#include "tile_test_support.h"

// Runs every test on a window of its own holding the four boxes. init() builds and activates it
// and waits until the first box has the focus, and cleanup() deletes it. Keys go to the window
// instead of a box, so Qt hands each one to whichever box has the focus then, and the widget's own
// moves between boxes are part of what is tested. The tests then compare the boxes' text, focus
// and enabled state and count the signals that carry the finished PIN.
class TestPinCode : public QObject
{
    Q_OBJECT

    QWidget *window = nullptr;
    // Both pin and the boxes are owned by window, so these pointers are valid only between init()
    // and cleanup().
    PinCodeWidget *pin = nullptr;
    PinCodeLineEdit *box[4] = {};

    // Null until the window has been shown, as the native window is created then; init() shows it
    // before any test types.
    QWindow *handle() { return window->windowHandle(); }
    // Lets the focus move between two keys: "123" typed from the first box lands in boxes 0, 1 and
    // 2. Keep to Latin-1 characters, since toLatin1() turns others into 0.
    void type(const QString &keys)
    {
        for (QChar c : keys)
            QTest::keyClick(handle(), c.toLatin1());
    }
    int enabledBoxes() const
    {
        int n = 0;
        for (auto *b : box)
            n += b->isEnabled() ? 1 : 0;
        return n;
    }

private slots:
    void initTestCase() { initTileControls(); }

    void init()
    {
        window = new QWidget;
        window->resize(400, 300);
        auto *column = new QVBoxLayout(window);
        pin = new PinCodeWidget(window);
        column->addWidget(pin);
        // The names run from lineEditPin0 to lineEditPin3; one that isn't found leaves a null
        // pointer, which boxesAreSetUp() checks for.
        for (int i = 0; i < 4; ++i)
            box[i] = pin->findChild<PinCodeLineEdit *>(QStringLiteral("lineEditPin%1").arg(i));
        window->show();
        window->activateWindow();
        // Being exposed is not enough here: without an active window no box has the keyboard focus
        // and typed keys would reach none of them.
        QVERIFY(QTest::qWaitForWindowActive(window, 10000));
        pin->reset();
        QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), box[0], 10000);
    }

    void cleanup()
    {
        delete window;
        window = nullptr;
    }

    void boxesAreSetUp()
    {
        for (auto *b : box) {
            QVERIFY(b);
            QCOMPARE(b->echoMode(), QLineEdit::Password);
            QCOMPARE(b->contextMenuPolicy(), Qt::NoContextMenu);
            QCOMPARE(b->maxLength(), 1);
            // Masked because alignment() also carries the vertical flags, which would make a plain
            // comparison fail.
            QCOMPARE(b->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
            // The application sheet's size.
            QCOMPARE(b->size(), QSize(52, 52));
        }
        QCOMPARE(box[0]->parentWidget()->size(), QSize(280, 90));
        QCOMPARE(enabledBoxes(), 1);
        QVERIFY(box[0]->isEnabled());
    }

    void fourDigitsReportOnce()
    {
        QSignalSpy spy(pin, &PinCodeWidget::onPinCodeChanged);
        type(QStringLiteral("123"));
        // Three digits are not yet a PIN: the focus has reached the last box, the only one
        // enabled, but nothing is reported.
        QCOMPARE(spy.count(), 0);
        QCOMPARE(QApplication::focusWidget(), box[3]);
        QCOMPARE(enabledBoxes(), 1);
        type(QStringLiteral("4"));
        QCOMPARE(spy.count(), 1);
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("1234"));
        // The last box keeps its digit and stays the one enabled.
        QVERIFY(box[3]->isEnabled());
        QCOMPARE(box[3]->text(), QStringLiteral("4"));
    }

    // The length of "before" also picks the box under test: "12" fills boxes 0 and 1, so the key
    // goes to box 2. It can be three digits at most, as the test uses that length as an index into
    // box.
    void nonDigitsNeverStay_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("key");
        QTest::newRow("letter in the first box") << QString() << QStringLiteral("a");
        QTest::newRow("letter in the third box") << QStringLiteral("12") << QStringLiteral("x");
        // A sign may start a number but is no digit, so a check that merely accepts the beginning
        // of an integer would let it through.
        QTest::newRow("minus sign") << QStringLiteral("1") << QStringLiteral("-");
        QTest::newRow("plus sign") << QString() << QStringLiteral("+");
        QTest::newRow("blank") << QStringLiteral("123") << QStringLiteral(" ");
    }
    void nonDigitsNeverStay()
    {
        QFETCH(QString, before);
        QFETCH(QString, key);
        QSignalSpy spy(pin, &PinCodeWidget::onPinCodeChanged);
        type(before);
        const int at = before.size();
        QCOMPARE(QApplication::focusWidget(), box[at]);
        type(key);
        QCOMPARE(box[at]->text(), QString());
        // The refused key must not move on either: the same box keeps the focus and stays the only
        // one enabled, ready for a proper digit.
        QCOMPARE(QApplication::focusWidget(), box[at]);
        QCOMPARE(enabledBoxes(), 1);
        QCOMPARE(spy.count(), 0);
    }

    void stepBackReplacesTheDigit_data()
    {
        QTest::addColumn<int>("key");
        QTest::newRow("backspace") << int(Qt::Key_Backspace);
        QTest::newRow("delete") << int(Qt::Key_Delete);
    }
    void stepBackReplacesTheDigit()
    {
        QFETCH(int, key);
        QSignalSpy spy(pin, &PinCodeWidget::onPinCodeChanged);
        type(QStringLiteral("12"));
        QCOMPARE(QApplication::focusWidget(), box[2]);
        // Pressed in the empty third box, the key goes back to the second and disables the one it
        // left.
        QTest::keyClick(handle(), Qt::Key(key));
        QCOMPARE(QApplication::focusWidget(), box[1]);
        QVERIFY(!box[2]->isEnabled());
        // The selection is what lets the next key replace the digit; a box holding its one allowed
        // character would otherwise refuse another.
        QCOMPARE(box[1]->selectedText(), QStringLiteral("2"));
        type(QStringLiteral("7"));
        QCOMPARE(box[1]->text(), QStringLiteral("7"));
        QCOMPARE(QApplication::focusWidget(), box[2]);
        type(QStringLiteral("34"));
        QCOMPARE(spy.count(), 1);
        // The 7 took the place of the 2, so 1, 7, 3 and 4 are reported, and only once.
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("1734"));
    }

    void stepBackInTheFirstBoxOnlyEmpties()
    {
        type(QStringLiteral("1"));
        QTest::keyClick(handle(), Qt::Key_Backspace); // box 1 back to box 0
        QCOMPARE(QApplication::focusWidget(), box[0]);
        // The digit is still there after the first step back. With no box before this one, the
        // second press deletes it and the focus stays.
        QTest::keyClick(handle(), Qt::Key_Backspace);
        QCOMPARE(box[0]->text(), QString());
        QCOMPARE(QApplication::focusWidget(), box[0]);
        QCOMPARE(enabledBoxes(), 1);
    }

    void aFocusedDigitStaysSelected()
    {
        type(QStringLiteral("5"));
        // Stepping back is how a box that already holds a digit gets the focus.
        QTest::keyClick(handle(), Qt::Key_Backspace);
        QCOMPARE(box[0]->selectedText(), QStringLiteral("5"));
        // Moving the cursor would drop the selection; the box selects the digit again.
        QTest::keyClick(handle(), Qt::Key_End);
        QCOMPARE(box[0]->selectedText(), QStringLiteral("5"));
        QTest::keyClick(handle(), Qt::Key_Left);
        QCOMPARE(box[0]->selectedText(), QStringLiteral("5"));
    }

    void pasteIsCutToOneDigit()
    {
        QApplication::clipboard()->setText(QStringLiteral("9876"));
        QSignalSpy spy(pin, &PinCodeWidget::onPinCodeChanged);
        QTest::keyClick(handle(), Qt::Key_V, Qt::ControlModifier);
        // The length limit of 1 keeps only the 9 of "9876". It then counts like a typed digit: the
        // focus moves on by one box, and with one digit of four nothing is reported.
        QCOMPARE(box[0]->text(), QStringLiteral("9"));
        QCOMPARE(QApplication::focusWidget(), box[1]);
        QCOMPARE(spy.count(), 0);
    }

    void lockEmptiesAndDisablesUntilItEnds()
    {
        // Shortens the lock so that it ends within the 10 second wait below. The checks up to the
        // typed "3456" have to run while it still holds, so don't put waits between them.
        pin->setMinuteLength(1500);
        QSignalSpy spy(pin, &PinCodeWidget::onPinCodeChanged);
        type(QStringLiteral("12"));
        pin->lock(1);
        QVERIFY(pin->isLocked());
        QCOMPARE(enabledBoxes(), 0);
        for (auto *b : box)
            QCOMPARE(b->text(), QString());
        // State changes of the tile reset the boxes; while locked that does nothing.
        pin->reset();
        QCOMPARE(enabledBoxes(), 0);
        // With every box disabled these digits have nowhere to go, and they must not turn up in
        // the PIN typed after the lock.
        type(QStringLiteral("3456"));
        QCOMPARE(spy.count(), 0);
        // The lock ends by itself: the first box is open and focused again.
        QTRY_VERIFY_WITH_TIMEOUT(!pin->isLocked(), 10000);
        QCOMPARE(enabledBoxes(), 1);
        QVERIFY(box[0]->isEnabled());
        // Compared without polling: the focus has to be back by the time isLocked() is seen to be
        // false.
        QCOMPARE(QApplication::focusWidget(), box[0]);
        type(QStringLiteral("2468"));
        QCOMPARE(spy.count(), 1);
        // Neither the "12" from before the lock nor the "3456" typed during it is left over.
        QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("2468"));
    }

    void overlayScreenshot()
    {
        // The PIN overlay of a tile: the boxes over a dimmed picture, two digits in.
        QWidget tile;
        tile.setFixedSize(480, 270);
        auto *picture = new QLabel(&tile);
        picture->setGeometry(tile.rect());
        QPixmap frame = videoPicture(tile.size());
        {
            // The painter lives in its own block so that it has finished with the pixmap before
            // the label is given it.
            QPainter dim(&frame);
            dim.fillRect(frame.rect(), QColor(0, 0, 0, 150));
        }
        picture->setPixmap(frame);
        // Created after the picture, so it is stacked above it.
        auto *overlay = new QWidget(&tile);
        overlay->setGeometry(tile.rect());
        auto *column = new QVBoxLayout(overlay);
        auto *shown = new PinCodeWidget(overlay);
        column->addWidget(shown);
        tile.show();
        tile.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&tile, 10000));
        shown->reset();
        QTRY_VERIFY_WITH_TIMEOUT(shown->findChild<PinCodeLineEdit *>(QStringLiteral("lineEditPin0"))->hasFocus(),
                                 10000);
        QTest::keyClick(tile.windowHandle(), '4');
        QTest::keyClick(tile.windowHandle(), '2');
        saveScreen(&tile, QStringLiteral("tile_pin_overlay"));
    }
};

KVO_GUI_TEST_MAIN(TestPinCode)
#include "tst_pincode.moc"
