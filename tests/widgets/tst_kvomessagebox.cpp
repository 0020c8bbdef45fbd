// The message box answers true only for OK, whichever way it is answered, and the
// tool tip draws its title and content on its dark panel.
#include <KVOMessageBox.h>
#include <KVOToolTip.h>

#include "modal_driver.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QTranslator>
#include <QtTest>

namespace {

// The box is recognised by its object name, because showMessage returns only the answer and never
// a pointer to the box.
bool isMessageBox(QWidget *w)
{
    return w->objectName() == QLatin1String("KVOMessageBox");
}

QWidget *visibleMessageBox()
{
    return visibleTopLevel(isMessageBox);
}

// Call this before showMessage, which does not return until the box is answered; the action given
// here has to answer it.
void whenBoxShown(std::function<void(QWidget *)> act)
{
    whenShown(isMessageBox, std::move(act));
}

// Finds the button by object name, not by its text, so it works in any language. A failed check
// returns from this helper only, and the calling lambda carries on.
void clickChild(QWidget *box, const char *name)
{
    auto *button = box->findChild<QPushButton *>(QLatin1String(name));
    QVERIFY2(button, name);
    QVERIFY(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
}

} // namespace

// Order matters: Qt Test runs the slots as declared, and the text test has to make the first call
// to showMessage. It fixes the button texts and records the box that oneBoxServesEveryCall
// compares with.
class TestKvoMessageBox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buttonTextsTakenOnceAtFirstUse();
    void answerIsTrueOnlyForOk_data();
    void answerIsTrueOnlyForOk();
    void oneBoxServesEveryCall();
    void nestedCallIsRefusedAndLeavesTheWaitingBox();
    void toolTipDrawsTitleAndContent();

private:
    QTranslator m_chinese;
    // Set by the first test and only compared later; the test does not own the box.
    QWidget *m_firstBox = nullptr;
};

void TestKvoMessageBox::initTestCase()
{
    // The program installs the library's Chinese file as part of its built-in set.
    QVERIFY(m_chinese.load(QStringLiteral(":/KVOWidgets/langs/KVOWidgets_zh.qm"), QString(), QString(), QString()));
    // Must be installed before the first showMessage, because that is when the box takes its
    // button texts.
    QVERIFY(QCoreApplication::installTranslator(&m_chinese));
}

void TestKvoMessageBox::buttonTextsTakenOnceAtFirstUse()
{
    QString ok, cancel, closeTip, title, body;
    QWidget *parentWindow = new QWidget;
    parentWindow->show();
    whenBoxShown([&](QWidget *box) {
        m_firstBox = box;
        // The texts are copied out while the box is up and compared after the call, so a mismatch
        // is reported once the box has been answered.
        ok = box->findChild<QPushButton *>(QStringLiteral("QPushButtonOK"))->text();
        cancel = box->findChild<QPushButton *>(QStringLiteral("QPushButtonCancel"))->text();
        closeTip = box->findChild<QPushButton *>(QStringLiteral("QPushButtonClose"))->toolTip();
        title = box->findChild<QLabel *>(QStringLiteral("QLabelTitle"))->text();
        body = box->findChild<QTextEdit *>(QStringLiteral("QTextEditBody"))->toPlainText();
        // The parent passed in has no effect: the box is its own top-level dialog.
        QVERIFY(box->isWindow());
        QCOMPARE(box->parentWidget(), nullptr);
        QCOMPARE(box->size(), QSize(304, 180));
        QVERIFY(!box->styleSheet().isEmpty());
        clickChild(box, "QPushButtonOK");
    });
    QVERIFY(KVOMessageBox::showMessage(QStringLiteral("Title one"), QStringLiteral("Body one"), parentWindow));
    // The box is not a child of this window, so deleting it leaves the box alive for the tests
    // that follow.
    delete parentWindow;
    QCOMPARE(ok, QStringLiteral("确定"));
    QCOMPARE(cancel, QStringLiteral("取消"));
    QCOMPARE(closeTip, QStringLiteral("关闭"));
    QCOMPARE(title, QStringLiteral("Title one"));
    QCOMPARE(body, QStringLiteral("Body one"));

    // A language change after the first call leaves the texts as they were.
    QCoreApplication::removeTranslator(&m_chinese);
    QString okLater;
    whenBoxShown([&](QWidget *box) {
        okLater = box->findChild<QPushButton *>(QStringLiteral("QPushButtonOK"))->text();
        clickChild(box, "QPushButtonCancel");
    });
    QVERIFY(!KVOMessageBox::showMessage(QStringLiteral("t"), QStringLiteral("b"), nullptr));
    QCOMPARE(okLater, QStringLiteral("确定"));
}

void TestKvoMessageBox::answerIsTrueOnlyForOk_data()
{
    // An object name for a button to click, the word close(), or the name of a key to press.
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("expected");
    QTest::newRow("OK button") << "QPushButtonOK" << true;
    QTest::newRow("Cancel button") << "QPushButtonCancel" << false;
    QTest::newRow("close button") << "QPushButtonClose" << false;
    // Closed by the window system rather than a button: must not leave it waiting.
    QTest::newRow("window closed") << "close()" << false;
    // The keys, pressed in the box's window.
    QTest::newRow("Escape") << "Escape" << false;
    // The row is called Enter, but the key sent is Qt::Key_Return, the one on the main keyboard.
    QTest::newRow("Enter") << "Return" << true;
}

void TestKvoMessageBox::answerIsTrueOnlyForOk()
{
    QFETCH(QString, how);
    QFETCH(bool, expected);
    whenBoxShown([&](QWidget *box) {
        if (how == QLatin1String("close()")) {
            box->close();
        } else if (how == QLatin1String("Escape") || how == QLatin1String("Return")) {
            // Sent to the window, not to a chosen widget, so Qt routes the key through the box's
            // focus and default button handling as it does for a real one.
            QTest::keyClick(box->windowHandle(), how == QLatin1String("Escape") ? Qt::Key_Escape : Qt::Key_Return);
            // A key the box ignores fails the row rather than leaving it waiting.
            if (box->isVisible()) {
                // The box must be answered before QFAIL, which returns from the lambda at once;
                // the other way round showMessage would go on waiting.
                clickChild(box, "QPushButtonClose");
                QFAIL("the key did not answer the box");
            }
        } else {
            // The temporary byte array lives until the end of this statement, so the pointer stays
            // valid throughout the click.
            clickChild(box, how.toLatin1().constData());
        }
    });
    const bool answer = KVOMessageBox::showMessage(QStringLiteral("Question"), QStringLiteral("Go on?"), nullptr);
    QCOMPARE(answer, expected);
    // After any answer the box is hidden, not merely finished with its loop. It is kept for the
    // next call, as oneBoxServesEveryCall checks.
    QCOMPARE(visibleMessageBox(), nullptr);
}

void TestKvoMessageBox::oneBoxServesEveryCall()
{
    QWidget *seen = nullptr;
    QString title, body;
    whenBoxShown([&](QWidget *box) {
        seen = box;
        title = box->findChild<QLabel *>(QStringLiteral("QLabelTitle"))->text();
        body = box->findChild<QTextEdit *>(QStringLiteral("QTextEditBody"))->toPlainText();
        clickChild(box, "QPushButtonOK");
    });
    QVERIFY(KVOMessageBox::showMessage(QStringLiteral("Second title"), QStringLiteral("Second body"), nullptr));
    // Filled by buttonTextsTakenOnceAtFirstUse, so this test passes only when that one has run
    // before it in the same process.
    QVERIFY(m_firstBox);
    QCOMPARE(seen, m_firstBox);
    QCOMPARE(title, QStringLiteral("Second title"));
    QCOMPARE(body, QStringLiteral("Second body"));
}

void TestKvoMessageBox::nestedCallIsRefusedAndLeavesTheWaitingBox()
{
    // Starts as true, so the false checked at the end can come only from the refused call.
    bool nestedAnswer = true;
    QString titleAfterNested;
    whenBoxShown([&](QWidget *box) {
        // A timer firing inside the wait asks for another message.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("message box busy")));
        // Returns false at once instead of waiting, otherwise the lines after it would not be
        // reached with the outer box still open.
        nestedAnswer = KVOMessageBox::showMessage(QStringLiteral("Nested"), QStringLiteral("nested body"), nullptr);
        titleAfterNested = box->findChild<QLabel *>(QStringLiteral("QLabelTitle"))->text();
        QVERIFY(box->isVisible());
        // This click answers the outer call, which still returns true: the refusal did not disturb
        // its loop or its result.
        clickChild(box, "QPushButtonOK");
    });
    QVERIFY(KVOMessageBox::showMessage(QStringLiteral("Outer"), QStringLiteral("outer body"), nullptr));
    QVERIFY(!nestedAnswer);
    QCOMPARE(titleAfterNested, QStringLiteral("Outer"));
}

void TestKvoMessageBox::toolTipDrawsTitleAndContent()
{
    KVOToolTip tip;
    tip.setTitle(QStringLiteral("<span style=\"color:#ffffff;font-size:14px\">Zoom</span>"));
    const QString longText = QStringLiteral("Scroll the wheel over a camera to zoom in and out; "
                                            "drag the picture to move around inside it while zoomed.");
    tip.setContent(QStringLiteral("<span style=\"color:#ffffff\">%1</span>").arg(longText));
    tip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tip));

    // Long content is wrapped inside the margins and cut by the fixed size.
    QCOMPARE(tip.size(), QSize(240, 63));
    auto *title = tip.findChild<QLabel *>(QStringLiteral("QLabelTitle"));
    auto *content = tip.findChild<QLabel *>(QStringLiteral("QLabelContent"));
    QVERIFY(title && content);
    // A frameless, see-through top-level frame that its owner places and shows.
    QCOMPARE(tip.objectName(), QStringLiteral("KVOToolTip"));
    QVERIFY(tip.isWindow());
    QVERIFY(tip.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(tip.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(title->textFormat(), Qt::AutoText);
    QCOMPARE(title->geometry().topLeft(), QPoint(10, 10));
    QVERIFY(content->alignment().testFlag(Qt::AlignTop));
    QVERIFY(content->wordWrap());
    // right() is the last column inside the rectangle, so the limit of 231 lets the label reach
    // column 230 at most.
    QVERIFY(content->geometry().right() < 240 - 10 + 1);
    QVERIFY(tip.rect().contains(content->geometry()));

    // Converted to a format with an alpha channel, because the checks below read transparency as
    // well as colour.
    const QImage image = tip.grab().toImage().convertToFormat(QImage::Format_ARGB32);
    // Counts opaque pixels that are nearly white. The white text qualifies while the panel, with a
    // grey of 68, does not, so any count comes from the drawn text.
    const auto lightPixels = [&image](const QRect &area) {
        int count = 0;
        // bottom() and right() belong to the rectangle, hence the inclusive limits in both loops.
        for (int y = area.top(); y <= area.bottom(); ++y) {
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                count += (c.alpha() == 255 && c.lightness() > 200) ? 1 : 0;
            }
        }
        return count;
    };
    // A low threshold shows that something was drawn without depending on the font or its
    // smoothing.
    QVERIFY2(lightPixels(title->geometry()) > 10, "title text drawn");
    QVERIFY2(lightPixels(content->geometry()) > 10, "content text drawn");
    // Dark rounded panel: the centre of the margin is panel grey, the very corner is
    // outside the rounded shape.
    QCOMPARE(image.pixelColor(120, 3).rgb(), QColor(68, 68, 68).rgb());
    // Anything short of opaque passes, since smoothing may leave a little colour on the rounded
    // edge.
    QVERIFY(image.pixelColor(0, 0).alpha() < 255);
}

QTEST_MAIN(TestKvoMessageBox)
#include "tst_kvomessagebox.moc"
