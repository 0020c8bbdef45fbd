// The status overlay on a shown tile-sized window: text, buffering, timeout.
#include <QLabel>
#include <QTimer>

#include "ImagesLabel.h"
#include "tile/StatusInfoFrame.h"
#include "tile_test_support.h"

// Checks the overlay through what a user would see and through its two timers, one stepping the
// buffering pictures and one hiding the frame after a timeout. init() lays the frame over a still
// picture in a fresh tile and looks up its labels by name, and cleanup() deletes the lot. The
// tests then switch between buffering, text and hidden, and check that each change shows or hides
// the right parts and starts or stops the right timer.
class TestStatusInfo : public QObject
{
    Q_OBJECT

    QWidget *tile = nullptr;
    // These three belong to tile and are valid only between init() and cleanup().
    StatusInfoFrame *frame = nullptr;
    QLabel *info = nullptr;
    ImagesLabel *images = nullptr;

    QTimer *imageTimer() const { return images->findChild<QTimer *>(); }
    // Direct children only: the images label lies inside the frame and has a timer of its own,
    // which a full search could return instead.
    QTimer *hideTimer() const { return frame->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly); }

private slots:
    void initTestCase() { initTileControls(); }

    void init()
    {
        tile = new QWidget;
        tile->setFixedSize(480, 270);
        auto *picture = new QLabel(tile);
        picture->setGeometry(tile->rect());
        // Gives the overlay something to be transparent over, which the empty frame test and the
        // screenshots depend on.
        picture->setPixmap(videoPicture(tile->size()));
        frame = new StatusInfoFrame(tile);
        frame->setGeometry(tile->rect());
        info = frame->findChild<QLabel *>(QStringLiteral("p_label_info_"));
        images = frame->findChild<ImagesLabel *>(QStringLiteral("p_imgs_label_"));
        tile->show();
        QVERIFY(QTest::qWaitForWindowExposed(tile, 10000));
    }

    void cleanup()
    {
        delete tile;
        tile = nullptr;
    }

    void builtHidden()
    {
        QCOMPARE(frame->objectName(), QStringLiteral("status_info_frame"));
        QVERIFY(info);
        QVERIFY(images);
        QCOMPARE(images->size(), QSize(64, 64));
        QVERIFY(images->hasScaledContents());
        // The tile is already shown, and showing a parent shows its children too unless they were
        // hidden explicitly, so the frame must have hidden itself.
        QVERIFY(!frame->isVisible());
        QVERIFY(!frame->isBuffering());
    }

    void bufferingPlaysTheSequence()
    {
        frame->showBuffering();
        QVERIFY(frame->isBuffering());
        QVERIFY(frame->isVisible());
        QVERIFY(images->isVisible());
        QVERIFY(info->isVisible());
        QCOMPARE(info->text(), QStringLiteral(" Buffering... "));
        // While buffering the text has a fully transparent background and no rounded box, unlike
        // the look showText() gives it.
        QVERIFY(info->styleSheet().contains(QLatin1String("rgba(20, 20, 20, 0)")));
        QVERIFY(!info->styleSheet().contains(QLatin1String("border-radius")));
        QTimer *timer = imageTimer();
        QVERIFY(timer);
        QVERIFY(timer->isActive());
        // At 50 ms a step, the 26 pictures take 1.3 seconds a round.
        QCOMPARE(timer->interval(), 50);

        // One picture per step, numbered 0 to 25, then round again.
        QVector<QImage> expected;
        for (int n = 0; n < 26; ++n) {
            // Through a pixmap, as the label holds it.
            expected << QPixmap(QStringLiteral(":/res/gif/state_sequencen_%1.png").arg(n)).toImage().convertToFormat(
                QImage::Format_ARGB32);
            // A missing picture fails here, before it could be taken for a step that shows
            // nothing.
            QVERIFY(!expected.last().isNull());
        }
        QVector<int> shown;
        QObject watching; // ends the connection with this function, however it returns
        connect(timer, &QTimer::timeout, &watching, [&] {
            // Runs after the label's own step, which was connected first.
            const QImage now = images->pixmap(Qt::ReturnByValue).toImage().convertToFormat(QImage::Format_ARGB32);
            // Records the position in the sequence. An unknown picture gives 26, the distance to
            // the end, which the loop below rejects. This needs 26 different pictures, as find()
            // stops at the first match.
            shown << int(std::find(expected.begin(), expected.end(), now) - expected.begin());
        });
        // 28 pictures give 27 changes, one more than a full round, so the jump from 25 to 0 is
        // seen wherever the recording began.
        QTRY_VERIFY_WITH_TIMEOUT(shown.size() >= 28, 20000);
        // The first step after showing may land anywhere the sequence had reached.
        for (int i = 1; i < shown.size(); ++i) {
            QVERIFY2(shown[i] < 26, "a step showed a picture that is not one of the sequence");
            // After picture 25 the expected one is (25 + 1) % 26 = 0.
            QCOMPARE(shown[i], (shown[i - 1] + 1) % 26);
        }
        saveScreen(tile, QStringLiteral("tile_buffering_overlay"));
    }

    void textAfterBufferingStopsTheImages()
    {
        frame->showBuffering();
        QVERIFY(imageTimer()->isActive());
        frame->showText(QStringLiteral(" 12:34:56 "));
        QVERIFY(!frame->isBuffering());
        QVERIFY(!images->isVisible());
        // Hiding the label is not enough: a timer left running would go on stepping pictures
        // nobody sees.
        QVERIFY(!imageTimer()->isActive());
        QVERIFY(info->isVisible());
        QCOMPARE(info->text(), QStringLiteral(" 12:34:56 "));
        QVERIFY(info->styleSheet().contains(QLatin1String("rgba(20, 20, 20, 180)")));
        QVERIFY(info->styleSheet().contains(QLatin1String("border-radius: 4px")));
        // Only the text has a visible background; the frame around it stays transparent. These are
        // plain string matches, so even the spacing inside rgba() counts.
        QVERIFY(frame->styleSheet().contains(QLatin1String("rgba(20,20,20,0)")));
        saveScreen(tile, QStringLiteral("tile_status_text"));
    }

    void hidingKeepsTheBufferingFlag()
    {
        frame->showBuffering();
        frame->hideInfo();
        QVERIFY(!frame->isVisible());
        QVERIFY(!imageTimer()->isActive());
        // The flag tells what was last asked for, not what is on screen: hideInfo() leaves it set,
        // while showText() clears it.
        QVERIFY(frame->isBuffering());
    }

    void emptyTextWithoutImagesIsAnEmptyFrame()
    {
        frame->showInfo(-1, QString(), 0, QString(), QString(), 0);
        QVERIFY(frame->isVisible());
        QVERIFY(!info->isVisible());
        QVERIFY(!images->isVisible());
        // Nothing of the frame itself shows: the picture under it is untouched.
        const QImage over = tile->grab().toImage();
        frame->hide();
        const QImage bare = tile->grab().toImage();
        // The same tile is grabbed with the frame and without it, so a single pixel drawn by the
        // frame would make the two differ.
        QCOMPARE(over, bare);
    }

    void timeoutHidesTheOverlay()
    {
        frame->showInfo(2000, QStringLiteral("soon gone"), 0, QString(), QString(), 0);
        QVERIFY(frame->isVisible());
        QVERIFY(hideTimer()->isActive());
        // The first argument of showInfo() is the timeout in milliseconds, used as the timer's
        // interval.
        QCOMPARE(hideTimer()->interval(), 2000);
        QTRY_VERIFY_WITH_TIMEOUT(!frame->isVisible(), 15000);
        // The timer must not keep firing, or it would hide whatever is shown next.
        QVERIFY(!hideTimer()->isActive());
    }

    void hidingBeforeTheTimeoutStopsTheTimer()
    {
        frame->showInfo(2000, QStringLiteral("gone early"), 0, QString(), QString(), 0);
        QVERIFY(hideTimer()->isActive());
        frame->hideInfo();
        // Left running, this timer would take away a text shown within the 2 seconds that
        // followed.
        QVERIFY(!hideTimer()->isActive());
        QVERIFY(!frame->isVisible());
        // A later show without a timeout stays.
        frame->showText(QStringLiteral("stays"));
        QVERIFY(!hideTimer()->isActive());
    }
};

KVO_GUI_TEST_MAIN(TestStatusInfo)
#include "tst_statusinfo.moc"
