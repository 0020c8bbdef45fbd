// Skinned frames load the style sheet their subclass names, and the child window's
// own event loop answers Accepted only for OK.
#include <KVOChildWindow.h>
#include <KVOWidget.h>

#include "modal_driver.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWheelEvent>
#include <QtTest>

namespace {

// A skinned frame whose sheet is chosen by the test; an empty uri means "does not
// override getCSSUri".
class SkinnedFrame : public KVOWidget
{
public:
    // The sheet is loaded from this constructor's body, not the base's, because a virtual call
    // made while KVOWidget is being constructed would not reach the override below. m_uri and
    // m_overrides are already set by then.
    SkinnedFrame(const QString &uri, bool overrides, const QString &preset)
        : m_uri(uri), m_overrides(overrides)
    {
        // The preset goes on before the load, so a row can tell a sheet that was left alone from
        // one that was replaced or cleared.
        if (!preset.isEmpty())
            setStyleSheet(preset);
        loadCSSFile();
    }

protected:
    // With m_overrides false the base answer is passed through, so the test sees what a subclass
    // without an override gets.
    QString getCSSUri() override { return m_overrides ? m_uri : KVOWidget::getCSSUri(); }

private:
    QString m_uri;
    bool m_overrides;
};

// Register the action before calling showDialog: that call blocks in its own loop, and the action
// runs from inside it.
void whenWindowShown(std::function<void(KVOChildWindow *)> act)
{
    // The filter lets through only KVOChildWindow objects, and the static_cast in the action
    // relies on that.
    whenShown([](QWidget *w) { return qobject_cast<KVOChildWindow *>(w) != nullptr; },
              [act](QWidget *w) { act(static_cast<KVOChildWindow *>(w)); });
}

} // namespace

class TestKvoChildWindow : public QObject
{
    Q_OBJECT

private slots:
    void loadCSSFile_data();
    void loadCSSFile();
    void wheelIsSignalledAndPassedOn();
    void showDialogAnswers_data();
    void showDialogAnswers();
    void showDialogAgainShowsTheSameContent();
    void areasFixedAtConstruction();

private:
    // Shared by the data function, which writes the sheets, and the rows that load them. The
    // folder lives as long as the test object.
    QTemporaryDir m_dir;
};

void TestKvoChildWindow::loadCSSFile_data()
{
    QVERIFY(m_dir.isValid());
    const QString sheetPath = m_dir.filePath(QStringLiteral("frame.css"));
    QFile sheet(sheetPath);
    QVERIFY(sheet.open(QIODevice::WriteOnly));
    // The bytes c3 a9 are é in UTF-8. A Latin-1 reading would give two characters and fail the
    // exact comparison in that row.
    sheet.write("QFrame { color: #123456; } /* \xc3\xa9 */");
    // Closing flushes the text to disk, since the rows open the file again by its path.
    sheet.close();
    const QString emptyPath = m_dir.filePath(QStringLiteral("empty.css"));
    QFile empty(emptyPath);
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();

    const QString preset = QStringLiteral("QFrame { color: red; }");
    QTest::addColumn<QString>("uri");
    QTest::addColumn<bool>("overrides");
    QTest::addColumn<QString>("preset");
    QTest::addColumn<QString>("expected");
    QTest::newRow("base getCSSUri: no sheet") << QString() << false << QString() << QString();
    QTest::newRow("base getCSSUri keeps a preset sheet") << QString() << false << preset << preset;
    QTest::newRow("file on disk, decoded as UTF-8") << sheetPath << true << preset
                                                    << QStringLiteral("QFrame { color: #123456; } /* é */");
    QTest::newRow("absent file leaves the sheet") << m_dir.filePath(QStringLiteral("absent.css")) << true << preset
                                                  << preset;
    QTest::newRow("folder leaves the sheet") << m_dir.path() << true << preset << preset;
    // An empty file differs from an absent one: it was read successfully, so its empty text
    // replaces the red preset.
    QTest::newRow("empty file clears the sheet") << emptyPath << true << preset << QString();
    QTest::newRow("library resource")
        << QStringLiteral(":/KVOWidgets/styles/KVOChildWindow.css") << true << QString() << QStringLiteral("#QWidgetRoot");
}

void TestKvoChildWindow::loadCSSFile()
{
    QFETCH(QString, uri);
    QFETCH(bool, overrides);
    QFETCH(QString, preset);
    QFETCH(QString, expected);
    SkinnedFrame frame(uri, overrides, preset);
    // An expected value starting with # is a fragment to look for, used for the resource whose
    // full text is not repeated here. The other rows are compared whole; their sheets start with
    // QFrame or are empty.
    if (expected.startsWith(QLatin1Char('#')))
        QVERIFY(frame.styleSheet().contains(expected));
    else
        QCOMPARE(frame.styleSheet(), expected);
}

void TestKvoChildWindow::wheelIsSignalledAndPassedOn()
{
    SkinnedFrame frame(QString(), false, QString());
    frame.resize(100, 100);
    // The pointer is only compared with the address of the local event, which outlives the
    // synchronous sendEvent.
    QWheelEvent *seen = nullptr;
    connect(&frame, &KVOWidget::signalMouseWheelEvent, this, [&seen](QWheelEvent *e) { seen = e; });

    const QPoint at(50, 50);
    // No pixel delta and an angle delta of 120, which is one notch of an ordinary wheel.
    QWheelEvent wheel(at, frame.mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    // Accepted beforehand, so that the last check can pass only if the frame itself ignored the
    // event.
    wheel.accept();
    QApplication::sendEvent(&frame, &wheel);
    QCOMPARE(seen, &wheel);
    // Left ignored, so Qt hands a real wheel event on to the parent (a grid pages
    // with the wheel over its tiles).
    QVERIFY(!wheel.isAccepted());
}

void TestKvoChildWindow::showDialogAnswers_data()
{
    // Holds the object name of the button to click, or the word close() for closing the window
    // without a button.
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("expected");
    QTest::newRow("OK") << "QPushButtonOK" << int(QDialog::Accepted);
    QTest::newRow("Cancel") << "QPushButtonCancel" << int(QDialog::Rejected);
    // Closed by the window system: answered as Cancel instead of waiting for ever.
    QTest::newRow("window closed") << "close()" << int(QDialog::Rejected);
}

void TestKvoChildWindow::showDialogAnswers()
{
    QFETCH(QString, how);
    QFETCH(int, expected);
    KVOChildWindow window;
    window.setTitle(QStringLiteral("Pick one"));
    // Runs while showDialog below is waiting. A failed check in here returns from the lambda
    // alone, but still counts against the current row.
    whenWindowShown([how](KVOChildWindow *w) {
        QVERIFY(w->isWindow());
        QCOMPARE(w->findChild<QLabel *>(QStringLiteral("QLabelTitle"))->text(), QStringLiteral("Pick one"));
        if (how == QLatin1String("close()")) {
            w->close();
            return;
        }
        auto *button = w->findChild<QPushButton *>(how);
        QVERIFY(button && button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton);
    });
    // The cast is needed because the expected column holds a plain int and QCOMPARE wants both
    // sides of one type.
    QCOMPARE(int(window.showDialog()), expected);
    QVERIFY(!window.isVisible());
}

void TestKvoChildWindow::showDialogAgainShowsTheSameContent()
{
    KVOChildWindow window;
    auto *page = new QLabel(QStringLiteral("page"));
    QPointer<QLabel> guard(page);
    window.setContent(page);
    // The second round shows that ending the first run neither deletes the page nor takes it out
    // of the window.
    for (int round = 0; round < 2; ++round) {
        // Starts false in each round, so a result from the first cannot hide a missing page in the
        // second.
        bool pageShown = false;
        whenWindowShown([&](KVOChildWindow *w) {
            pageShown = page->isVisible() && w->isAncestorOf(page);
            QTest::mouseClick(w->findChild<QPushButton *>(QStringLiteral("QPushButtonOK")), Qt::LeftButton);
        });
        QCOMPARE(window.showDialog(), QDialog::Accepted);
        QVERIFY2(pageShown, qPrintable(QStringLiteral("round %1").arg(round)));
    }
    // setContent took over a page made without a parent: it now belongs to the content area and
    // fills it.
    auto *content = window.findChild<QWidget *>(QStringLiteral("QWidgetContent"));
    QCOMPARE(page->parentWidget(), content);
    QCOMPARE(page->size(), content->size());
}

void TestKvoChildWindow::areasFixedAtConstruction()
{
    KVOChildWindow window;
    const QSize initial = window.size();
    auto *root = window.findChild<QWidget *>(QStringLiteral("QWidgetRoot"));
    auto *content = window.findChild<QWidget *>(QStringLiteral("QWidgetContent"));
    QVERIFY(root && content);
    // Content: window width, height less the 50-pixel title and the 45-pixel buttons.
    QCOMPARE(content->size(), QSize(initial.width(), initial.height() - 95));
    // The window grows by 100 pixels each way, yet both areas are still measured against the
    // initial size: they do not follow the window.
    window.resize(initial + QSize(100, 100));
    QCOMPARE(root->size(), initial);
    QCOMPARE(content->size(), QSize(initial.width(), initial.height() - 95));
}

QTEST_MAIN(TestKvoChildWindow)
#include "tst_kvochildwindow.moc"
