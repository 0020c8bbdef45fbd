// Real mouse input goes through the window, so the box's cover is hit-tested.
#define QTEST_QPA_MOUSE_HANDLING
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTextEdit>
#include <QTimer>

#include "shell/MMessageBox.h"
#include "shell_parts_support.h"

#include <functional>

namespace {
// Once the box is on screen, runs act from inside its event loop; when act fails or
// the box never shows, the box is ended so that the test fails instead of hanging.
void whenShown(MMessageBox *box, std::function<void()> act, int triesLeft = 1000)
{
    // The timer can fire after the box has been destroyed. The guard is null by then and the
    // callback does nothing.
    QPointer<MMessageBox> guard(box);
    // Each miss arms a new 10 ms timer with one try fewer, so 1000 tries poll for about ten
    // seconds. The lambda holds its own copy of act, but whatever act captured by reference must
    // still be alive when it runs.
    QTimer::singleShot(10, [guard, act, triesLeft] {
        if (!guard)
            return;
        if (guard->isVisible()) {
            act();
            // The guard is tested again because act may have deleted the box. A failed check
            // returns from act before its closing click, which would leave exec waiting, so the
            // close button is clicked here.
            if (guard && guard->isVisible() && QTest::currentTestFailed())
                QTest::mouseClick(guard->findChild<QPushButton *>("msg_close_btn_"), Qt::LeftButton);
        } else if (triesLeft > 0) {
            whenShown(guard, act, triesLeft - 1);
        }
    });
}
} // namespace

// The tests share one window and build their own boxes. exec blocks until the box is answered, so
// each test arms whenShown first and does its clicking and checking from inside that wait. Results
// needed afterwards are copied to locals.
class TestMessageBox : public QObject
{
    Q_OBJECT

    QWidget *window = nullptr;
    // A child of window, so deleting the window deletes it as well.
    QPushButton *behind = nullptr;

private slots:
    void initTestCase()
    {
        initShellParts();
        window = new QWidget;
        darkWindow(window);
        // The fixed size matters to later numbers: a centred panel of 304 by 180 spans x 198 to
        // 501 and y 135 to 314, which leaves the point (650, 400) on the bare cover.
        window->setGeometry(100, 100, 700, 450);
        behind = new QPushButton(QStringLiteral("Behind"), window);
        behind->setGeometry(20, 20, 120, 40);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
    }
    void cleanupTestCase() { delete window; }

    // A row gives either a button's name or a key; key 0 means click the button. The expected
    // result is 1 for OK, Return and Enter, and 0 for Cancel, close and Escape.
    void buttonsEndTheBox_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("okOnly");
        QTest::addColumn<int>("expected");
        QTest::addColumn<int>("key");  // pressed in the window instead of a click
        QTest::newRow("ok") << "msg_ok_btn_" << false << 1 << 0;
        QTest::newRow("cancel") << "msg_cancel_btn_" << false << 0 << 0;
        QTest::newRow("close") << "msg_close_btn_" << false << 0 << 0;
        QTest::newRow("ok only, ok") << "msg_ok_btn_" << true << 1 << 0;
        QTest::newRow("ok only, close") << "msg_close_btn_" << true << 0 << 0;
        // The keys, pressed in the window while the focus was on a control behind the box.
        QTest::newRow("escape") << QString() << false << 0 << int(Qt::Key_Escape);
        QTest::newRow("return") << QString() << false << 1 << int(Qt::Key_Return);
        QTest::newRow("keypad enter") << QString() << false << 1 << int(Qt::Key_Enter);
        QTest::newRow("ok only, escape") << QString() << true << 0 << int(Qt::Key_Escape);
    }
    void buttonsEndTheBox()
    {
        QFETCH(QString, button);
        QFETCH(bool, okOnly);
        QFETCH(int, expected);
        QFETCH(int, key);
        // Puts the focus on a control outside the box, so the key rows show that the box gets its
        // keys even then.
        behind->setFocus();
        MMessageBox box(window);
        QCOMPARE(box.objectName(), QStringLiteral("msg_shadow_window_"));
        QVERIFY(!box.isVisible());
        // Starts as true so that an OK-only row fails if the callback never ran. The value is
        // taken while the box is up, because the children of a hidden box report themselves as not
        // visible.
        bool cancelShown = true;
        bool keyIgnored = false;
        whenShown(&box, [&] {
            cancelShown = box.findChild<QPushButton *>("msg_cancel_btn_")->isVisible();
            if (key) {
                // The key is sent to the native window and not to the box, so Qt's usual routing
                // decides who receives it.
                QTest::keyClick(window->windowHandle(), Qt::Key(key));
                // A key the box ignores must fail the row, not leave it waiting.
                if ((keyIgnored = box.isVisible()))
                    QTest::mouseClick(box.findChild<QPushButton *>("msg_close_btn_"), Qt::LeftButton);
            } else {
                QTest::mouseClick(box.findChild<QPushButton *>(button), Qt::LeftButton);
            }
        });
        QCOMPARE(box.exec(QStringLiteral("Question"), QStringLiteral("Proceed?"), okOnly), expected);
        QVERIFY2(!keyIgnored, "the key did not answer the box");
        QCOMPARE(cancelShown, !okOnly);
        QVERIFY(!box.isVisible());
    }

    void coversItsParentAndKeepsClicks()
    {
        MMessageBox box(window);
        // The box has its parent's size from construction, before exec is called.
        QCOMPARE(box.size(), window->size());
        QSignalSpy behindClicks(behind, &QPushButton::clicked);
        QRect panel;
        whenShown(&box, [&] {
            // Copied while the box is up and compared after exec has returned.
            panel = box.findChild<QFrame *>("msg_window_")->geometry();
            QCOMPARE(box.geometry(), window->rect());
            // The button behind the cover and the cover itself take no click to the parent.
            QTest::mouseClick(behind, Qt::LeftButton);
            QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(650, 400));
            QTest::mouseClick(box.findChild<QPushButton *>("msg_ok_btn_"), Qt::LeftButton);
        });
        QCOMPARE(box.exec(QStringLiteral("Cover"), QStringLiteral("Clicks stay here."), false), 1);
        QCOMPARE(behindClicks.count(), 0);
        QCOMPARE(panel.size(), QSize(304, 180));
        // The box covers the window from (0, 0), so both centres are in the same coordinates. The
        // panel at (198, 135) has its centre at (349, 224), the same as a 700 by 450 window.
        QCOMPARE(panel.center(), window->rect().center());
        // Without the box the same click reaches the button.
        QTest::mouseClick(behind, Qt::LeftButton);
        // Proves that the zero count above came from the cover and not from clicks that miss the
        // button.
        QCOMPARE(behindClicks.count(), 1);
    }

    // The two runs give different answers, 0 and then 1, so a result or a title left over from the
    // first exec would be noticed.
    void execTwiceOnOneBox()
    {
        MMessageBox box(window);
        whenShown(&box, [&] { QTest::mouseClick(box.findChild<QPushButton *>("msg_cancel_btn_"), Qt::LeftButton); });
        QCOMPARE(box.exec(QStringLiteral("First"), QStringLiteral("One"), false), 0);
        whenShown(&box, [&] {
            QCOMPARE(box.findChild<QLabel *>("msg_head_")->text(), QStringLiteral("Second"));
            QTest::mouseClick(box.findChild<QPushButton *>("msg_ok_btn_"), Qt::LeftButton);
        });
        QCOMPARE(box.exec(QStringLiteral("Second"), QStringLiteral("Two"), false), 1);
    }

    void parentGoneWhileWaiting()
    {
        // The box dies with its parent while exec waits: exec ends with 0 and touches
        // nothing of the box afterwards.
        auto *parent = new QWidget;
        parent->resize(400, 300);
        parent->show();
        QVERIFY(QTest::qWaitForWindowExposed(parent));
        // On the heap because the parent deletes it as its child; a box on the stack would be
        // destroyed a second time at the end of the scope.
        auto *box = new MMessageBox(parent);
        whenShown(box, [parent] { delete parent; });
        // The pointer dangles once exec returns, so nothing may use box after this line.
        QCOMPARE(box->exec(QStringLiteral("Gone"), QStringLiteral("The window closes."), false), 0);
    }

    // The buttons only end a running exec. With a plain show() a click on OK must leave the box
    // open.
    void buttonWithoutExecDoesNothing()
    {
        MMessageBox box(window);
        box.show();
        QTest::mouseClick(box.findChild<QPushButton *>("msg_ok_btn_"), Qt::LeftButton);
        QVERIFY(box.isVisible());
    }

    void bodyFitsItsText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("grows");
        QTest::newRow("short") << QStringLiteral("Do you want to sign out?") << false;
        // A translation of four lines: its last line is the question the buttons answer.
        QTest::newRow("four lines")
            << QString::fromUtf8("切换服务器后, 在当前服务器中已绑定的设备将无法在客户端中进行播放, "
                                 "且之前已经产生的设备数据无法查看或删除。仍切换?")
            << true;
    }
    void bodyFitsItsText()
    {
        QFETCH(QString, text);
        QFETCH(bool, grows);
        MMessageBox box(window);
        whenShown(&box, [&] {
            auto *body = box.findChild<QTextEdit *>("msg_body_");
            auto *panel = box.findChild<QFrame *>("msg_window_");
            QCOMPARE(body->width(), 252);
            // 74 is the body's base height: a short text must not exceed it and a long one must.
            QCOMPARE(body->height() > 74, grows);
            // The panel grows by exactly as much as the body, which keeps the remaining 106 pixels
            // constant: a body of 100 means a panel of 206.
            QCOMPARE(panel->height() - body->height(), 180 - 74);
            // The whole text shows: the document fits the body, no scroll bars.
            QVERIFY(body->document()->size().height() <= body->viewport()->height());
            QVERIFY(!body->verticalScrollBar()->isVisible());
            QVERIFY(panel->rect().contains(body->geometry()));
            QTest::mouseClick(box.findChild<QPushButton *>("msg_ok_btn_"), Qt::LeftButton);
        });
        QCOMPARE(box.exec(QStringLiteral("Server"), text, false), 1);
    }

    // 400 sentences are far more than fits. The body keeps its width and shows no scroll bars, and
    // the panel may grow no higher than the window's 450 pixels.
    void overlongTextStaysInsideTheParent()
    {
        MMessageBox box(window);
        QString text;
        for (int i = 0; i < 400; ++i)
            text += QStringLiteral("A rather long notice line %1. ").arg(i);
        whenShown(&box, [&] {
            auto *body = box.findChild<QTextEdit *>("msg_body_");
            QCOMPARE(body->width(), 252);
            QVERIFY(!body->verticalScrollBar()->isVisible());
            QVERIFY(!body->horizontalScrollBar()->isVisible());
            auto *panel = box.findChild<QFrame *>("msg_window_");
            QVERIFY(panel->rect().contains(body->geometry()));
            QVERIFY(panel->height() <= window->height());
            QTest::mouseClick(box.findChild<QPushButton *>("msg_ok_btn_"), Qt::LeftButton);
        });
        QCOMPARE(box.exec(QStringLiteral("Long"), text, true), 1);
    }

    void screenshot()
    {
        MMessageBox box(window);
        whenShown(&box, [&] {
            // Gives the box time to be painted before the grab. The parent window is saved rather
            // than the box, so the cover is seen over what lies behind it.
            QTest::qWait(50);
            saveScreen(window, QStringLiteral("shell_messagebox"));
            QTest::mouseClick(box.findChild<QPushButton *>("msg_ok_btn_"), Qt::LeftButton);
        });
        QCOMPARE(box.exec(QStringLiteral("Sign out"),
                          QStringLiteral("Do you want to sign out of this account now?"), false),
                 1);
    }
};

KVO_GUI_TEST_MAIN(TestMessageBox)
#include "tst_messagebox.moc"
