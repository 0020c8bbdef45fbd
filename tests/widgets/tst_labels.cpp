// Image series step through their frames on their own timers, labels report clicks
// and hover, and date buttons click only when the pointer did not move.
#define QTEST_QPA_MOUSE_HANDLING
#include <ImagesLabel.h>
#include <MLabel.h>
#include <VuAntimationWidget.h>
#include <VuDateButton.h>
#include "../support/PrivateDisplay.h"

#include <QApplication>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>
#include <QtTest>

namespace {

// Width of the picture a label shows now; 0 when it shows none. Frame n of the test
// series is 10 + n wide, the unnumbered picture 5.
int shownWidth(const QLabel &label)
{
    const QPixmap p = label.pixmap(Qt::ReturnByValue);
    return p.isNull() ? 0 : p.width();
}

// Records what the label shows each time its timer fires, before the step runs: the
// n-th record is the label after n steps. Nothing is missed however late a step is.
class StepRecorder : public QObject
{
public:
    StepRecorder(QTimer *timer, QLabel *label) : m_label(label) { timer->installEventFilter(this); }
    QVector<int> widths;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::Timer)
            widths << shownWidth(*m_label);
        return false;
    }

private:
    QLabel *m_label;
};

} // namespace

class TestLabels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void seriesRunsThroughAndWraps();
    void intervalZeroNeverSteps();
    void countZeroHidesAtFirstStep();
    void animationWithoutImagesStops();
    void animationScalesAndTakesNewIntervalAtNextShow();
    void animationKeepsFrameWhenMissing();
    void dateButtonClicksOnlyWithoutMove_data();
    void dateButtonClicksOnlyWithoutMove();
    void mlabelReportsEveryButtonAndHover();

private:
    QTemporaryDir m_dir;
    QString m_prefix;
};

void TestLabels::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_prefix = m_dir.filePath(QStringLiteral("f_"));
    QImage base(5, 5, QImage::Format_ARGB32);
    base.fill(Qt::gray);
    QVERIFY(base.save(m_prefix + QStringLiteral(".png")));
    for (int n = 0; n < 26; ++n) {
        QImage frame(10 + n, 10, QImage::Format_ARGB32);
        frame.fill(QColor::fromHsv(n * 12, 200, 200));
        QVERIFY(frame.save(m_prefix + QString::number(n) + QStringLiteral(".png")));
    }
}

void TestLabels::seriesRunsThroughAndWraps()
{
    QWidget window;
    auto *label = new ImagesLabel(&window);
    window.resize(120, 60);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *timer = label->findChild<QTimer *>();
    QVERIFY(timer);
    StepRecorder recorder(timer, label);

    label->show(5, m_prefix, QStringLiteral(".png"), 26);
    QVERIFY(label->isVisible());
    QCOMPARE(shownWidth(*label), 5);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.widths.size() >= 28, 20000);
    label->hide();
    QVERIFY(!timer->isActive());
    QVERIFY(!label->isVisible());

    QVector<int> expected{5};
    for (int n = 0; n < 26; ++n)
        expected << 10 + n;
    expected << 10; // frame 0 again
    QCOMPARE(recorder.widths.mid(0, 28), expected);
}

void TestLabels::intervalZeroNeverSteps()
{
    QWidget window;
    auto *label = new ImagesLabel(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto *timer = label->findChild<QTimer *>();
    // A running series is stopped by a new one without interval.
    label->show(5, m_prefix, QStringLiteral(".png"), 26);
    QVERIFY(timer->isActive());
    label->show(0, m_prefix, QStringLiteral(".png"), 26);
    QVERIFY(!timer->isActive());
    QVERIFY(label->isVisible());
    QCOMPARE(shownWidth(*label), 5);
    QTest::qWait(50);
    QCOMPARE(shownWidth(*label), 5);
}

void TestLabels::countZeroHidesAtFirstStep()
{
    QWidget window;
    auto *label = new ImagesLabel(&window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // No unnumbered picture: the label is shown empty until the first step hides it.
    label->show(5, m_dir.filePath(QStringLiteral("none_")), QStringLiteral(".png"), 0);
    QVERIFY(label->isVisible());
    QCOMPARE(shownWidth(*label), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!label->isVisible(), 10000);
    QVERIFY(!label->findChild<QTimer *>()->isActive());
}

void TestLabels::animationWithoutImagesStops()
{
    QWidget window;
    auto *anim = new VuAntimationWidget(&window);
    auto *timer = anim->findChild<QTimer *>();
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 100);
    QTRY_VERIFY_WITH_TIMEOUT(!timer->isActive(), 10000);
    QVERIFY(anim->isVisible());
}

void TestLabels::animationScalesAndTakesNewIntervalAtNextShow()
{
    QWidget window;
    auto *anim = new VuAntimationWidget(&window);
    anim->setFixedSize(64, 48);
    anim->setImages(m_prefix, QStringLiteral(".png"), 26, 40);
    auto *timer = anim->findChild<QTimer *>();
    QVERIFY(!timer->isActive());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 40);
    // Every frame is scaled to the label, aspect ratio ignored.
    QTRY_VERIFY_WITH_TIMEOUT(!anim->pixmap(Qt::ReturnByValue).isNull(), 10000);
    QCOMPARE(anim->pixmap(Qt::ReturnByValue).size(), QSize(64, 48));

    anim->setImages(m_prefix, QStringLiteral(".png"), 26, 15);
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 40);
    // Hiding the parent stops it; showing again starts it with the new interval.
    window.hide();
    QVERIFY(!timer->isActive());
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(timer->isActive());
    QCOMPARE(timer->interval(), 15);
}

void TestLabels::animationKeepsFrameWhenMissing()
{
    QWidget window;
    auto *anim = new VuAntimationWidget(&window);
    anim->setFixedSize(30, 10);
    anim->setImages(m_prefix, QStringLiteral(".png"), 26, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_VERIFY_WITH_TIMEOUT(!anim->pixmap(Qt::ReturnByValue).isNull(), 10000);
    const qint64 shown = anim->pixmap(Qt::ReturnByValue).cacheKey();
    anim->setImages(m_dir.filePath(QStringLiteral("none_")), QStringLiteral(".png"), 3, 10);
    StepRecorder recorder(anim->findChild<QTimer *>(), anim);
    QTRY_VERIFY_WITH_TIMEOUT(recorder.widths.size() >= 4, 10000);
    QCOMPARE(anim->pixmap(Qt::ReturnByValue).cacheKey(), shown);
}

void TestLabels::dateButtonClicksOnlyWithoutMove_data()
{
    QTest::addColumn<bool>("move");
    QTest::addColumn<int>("clicks");
    QTest::newRow("press, release") << false << 1;
    QTest::newRow("press, move, release") << true << 0;
}

void TestLabels::dateButtonClicksOnlyWithoutMove()
{
    QFETCH(bool, move);
    QFETCH(int, clicks);
    QWidget window;
    auto *button = new VuDateButton(&window);
    button->setText(QStringLiteral("12"));
    button->setGeometry(20, 20, 80, 40);
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy pressed(button, &VuDateButton::mousePressed);
    QSignalSpy moved(button, &VuDateButton::mouseMoved);
    QSignalSpy released(button, &VuDateButton::mouseReleased);
    QSignalSpy clicked(button, &QPushButton::clicked);

    QTest::mousePress(button, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    if (move)
        QTest::mouseMove(button, QPoint(11, 10));
    QTest::mouseRelease(button, Qt::LeftButton, Qt::NoModifier, move ? QPoint(11, 10) : QPoint(10, 10));

    QCOMPARE(pressed.count(), 1);
    QCOMPARE(moved.count(), move ? 1 : 0);
    QCOMPARE(released.count(), 1);
    QCOMPARE(clicked.count(), clicks);
}

void TestLabels::mlabelReportsEveryButtonAndHover()
{
    QWidget window;
    auto *label = new MLabel(&window);
    label->setText(QStringLiteral("retry"));
    label->setGeometry(50, 50, 100, 30);
    window.resize(250, 150);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QSignalSpy clicked(label, &MLabel::Clicked);
    QSignalSpy entered(label, &MLabel::onEnterEvent);
    QSignalSpy left(label, &MLabel::onLeaveEvent);

    // Other test programs share the X server and may sweep its pointer across this
    // window too, so entering and leaving are counted as "at least once".
    QTest::mouseMove(&window, QPoint(10, 10));
    QTest::mouseMove(&window, QPoint(60, 60));
    QTRY_VERIFY_WITH_TIMEOUT(entered.count() >= 1, 10000);
    QTest::mouseClick(label, Qt::LeftButton);
    QTest::mouseClick(label, Qt::RightButton);
    QCOMPARE(clicked.count(), 2);
    QCOMPARE(clicked.at(1).at(0).value<MLabel *>(), label);
    QTest::mouseMove(&window, QPoint(200, 120));
    QTRY_VERIFY_WITH_TIMEOUT(left.count() >= 1, 10000);
}

// It moves the real pointer: on an X server of its own, away from tests beside it.
KVO_GUI_TEST_MAIN(TestLabels)
#include "tst_labels.moc"
