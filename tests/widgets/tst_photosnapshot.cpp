// The screenshot toast flies from its anchor to the parent's lower-left corner and
// removes itself; given a folder it names it, stays while pointed at and a click opens
// it; rounded pixmaps keep exactly the corners asked for square.
#include <PhotoSnapshot.h>
#include "resources/kvo_resources.h"

#include "screens.h"
#include "../support/FolderOpener.h"
#include "../support/PrivateDisplay.h"

#include <QApplication>
#include <QDesktopServices>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QtTest>

namespace {

// A picture that looks like a camera frame: sky, ground and a bright spot.
QPixmap cameraPicture(int w, int h)
{
    QPixmap p(w, h);
    QPainter painter(&p);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, QColor(70, 110, 170));
    sky.setColorAt(1, QColor(160, 190, 220));
    painter.fillRect(0, 0, w, h * 2 / 3, sky);
    painter.fillRect(0, h * 2 / 3, w, h - h * 2 / 3, QColor(60, 110, 60));
    painter.setBrush(QColor(250, 220, 120));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPoint(w * 3 / 4, h / 4), h / 8, h / 8);
    painter.end();
    return p;
}

QPixmap opaque(int side)
{
    QPixmap p(side, side);
    p.fill(QColor(200, 40, 40));
    return p;
}

struct Parent
{
    QWidget window;
    QWidget *anchor = nullptr;

    Parent()
    {
        window.setWindowFlags(Qt::FramelessWindowHint);
        window.setObjectName(QStringLiteral("mainWindow"));
        window.setStyleSheet(QStringLiteral("#mainWindow { background: rgb(235, 235, 235); }"));
        window.setGeometry(100, 50, 600, 800);
        anchor = new QWidget(&window);
        anchor->setGeometry(300, 200, 240, 135);
    }

    bool show()
    {
        window.show();
        return QTest::qWaitForWindowExposed(&window);
    }
};

const QRect kLanded(115, 677, 210, 158);

} // namespace

class TestPhotoSnapshot : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void fliesToTheCornerAndGoes();
    void twoInARow();
    void withoutAnchorStartsAtTheParent();
    void withoutParentStaysAndGoes();
    void namesItsFolderAndOpensIt();
    void roundedCorners_data();
    void roundedCorners();
    void topCornersKeepTheBottom();
    void aboveAllCornersIsAllCorners();
    void nullStaysNull();
};

void TestPhotoSnapshot::initTestCase()
{
    initKvoResources();
}

void TestPhotoSnapshot::fliesToTheCornerAndGoes()
{
    Parent parent;
    QVERIFY(parent.show());
    QTRY_COMPARE_WITH_TIMEOUT(parent.window.mapToGlobal(QPoint(0, 0)), QPoint(100, 50), 10000);

    QPointer<PhotoSnapshot> toast = new PhotoSnapshot(cameraPicture(640, 360),
                                                      QStringLiteral("Saved to /home/demo/Pictures"),
                                                      &parent.window, parent.anchor);
    QCOMPARE(toast->objectName(), QStringLiteral("ScreenshotToolTip"));
    QVERIFY(toast->isHidden());
    toast->show(); // returns once landed
    QVERIFY(toast);
    QVERIFY(toast->isVisible());
    // A window's geometry follows the window system's replies: on a busy machine the reply
    // to a step of the flight can come in after the landing.
    QTRY_VERIFY_WITH_TIMEOUT(toast && toast->geometry() == kLanded, 900); // it stays a second
    auto *thumbnail = toast->findChild<QLabel *>(QStringLiteral("QLabelScreenshot"));
    auto *caption = toast->findChild<QLabel *>(QStringLiteral("QLabelName"));
    QVERIFY(thumbnail && caption);
    QVERIFY(!thumbnail->pixmap(Qt::ReturnByValue).isNull());
    QCOMPARE(caption->text(), QStringLiteral("Saved to /home/demo/Pictures"));
    // The program's sheet styles the caption.
    QCOMPARE(caption->palette().color(QPalette::WindowText), QColor(Qt::white));

    QTest::qWait(100); // let the landed card paint before it is photographed
    const QPixmap card = toast->grab();
    saveScreen(card, QStringLiteral("photosnapshot_card"));
    // Painted dark card with a rounded top-left corner.
    const QImage image = card.toImage();
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() - 3).rgb(), QColor(68, 68, 68).rgb());
    QVERIFY(image.pixelColor(0, 0).alpha() < 128);
    saveScreen(QGuiApplication::primaryScreen()->grabWindow(0, 90, 40, 620, 820),
               QStringLiteral("photosnapshot_landed"));

    QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 10000);
}

void TestPhotoSnapshot::twoInARow()
{
    Parent parent;
    QVERIFY(parent.show());
    QTRY_COMPARE_WITH_TIMEOUT(parent.window.mapToGlobal(QPoint(0, 0)), QPoint(100, 50), 10000);
    QPointer<PhotoSnapshot> first = new PhotoSnapshot(cameraPicture(320, 180), QStringLiteral("one.png"),
                                                      &parent.window, parent.anchor);
    first->show();
    QVERIFY(first);
    QTRY_VERIFY_WITH_TIMEOUT(first && first->geometry() == kLanded, 900); // it stays a second
    QPointer<PhotoSnapshot> second = new PhotoSnapshot(cameraPicture(320, 180), QStringLiteral("two.png"),
                                                       &parent.window, parent.anchor);
    second->show();
    QVERIFY(second);
    QTRY_VERIFY_WITH_TIMEOUT(second && second->geometry() == kLanded, 900); // it stays a second
    QTRY_VERIFY_WITH_TIMEOUT(first.isNull() && second.isNull(), 10000);
}

void TestPhotoSnapshot::withoutAnchorStartsAtTheParent()
{
    Parent parent;
    QVERIFY(parent.show());
    QTRY_COMPARE_WITH_TIMEOUT(parent.window.mapToGlobal(QPoint(0, 0)), QPoint(100, 50), 10000);
    QPointer<PhotoSnapshot> toast = new PhotoSnapshot(cameraPicture(320, 180), QStringLiteral("clip.mp4"),
                                                      &parent.window, nullptr);
    toast->show();
    QVERIFY(toast);
    QTRY_VERIFY_WITH_TIMEOUT(toast && toast->geometry() == kLanded, 900); // it stays a second
    QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 10000);
}

void TestPhotoSnapshot::withoutParentStaysAndGoes()
{
    // No window to fly to yet: the toast shows where it is and still removes itself.
    QPointer<PhotoSnapshot> toast = new PhotoSnapshot(QPixmap(), QStringLiteral("x.png"), nullptr, nullptr);
    toast->show();
    QVERIFY(toast);
    QVERIFY(toast->isVisible());
    QCOMPARE(toast->size(), kLanded.size());
    QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 10000);
}

void TestPhotoSnapshot::namesItsFolderAndOpensIt()
{
    Parent parent;
    QVERIFY(parent.show());
    QTRY_COMPARE_WITH_TIMEOUT(parent.window.mapToGlobal(QPoint(0, 0)), QPoint(100, 50), 10000);
    FolderOpener opener;
    const QString folder = QStringLiteral("/home/demo/Videos/KVO Camera/a folder deep enough to be shortened");
    QPointer<PhotoSnapshot> toast = new PhotoSnapshot(cameraPicture(640, 360), QStringLiteral("Saved to"),
                                                      &parent.window, parent.anchor);
    toast->setFolder(folder);
    toast->show();
    QVERIFY(toast);
    // One line more than a plain card, landed at the same corner.
    QCOMPARE(toast->geometry(), QRect(115, 653, 210, 182));
    auto *where = toast->findChild<QLabel *>(QStringLiteral("QLabelFolder"));
    QVERIFY(where && where->isVisible());
    // Too long for the card: its middle gives way, its start and end stay.
    QVERIFY2(where->text().contains(QChar(0x2026)) && where->text().startsWith(QStringLiteral("/home"))
                 && folder.endsWith(where->text().section(QChar(0x2026), -1)),
             qPrintable(where->text()));
    QCOMPARE(toast->toolTip(), folder);
    QTest::qWait(100);
    saveScreen(toast->grab(), QStringLiteral("photosnapshot_folder"));
    // Pointed at, it stays (a plain card is gone after a second) to be clicked.
    QCursor::setPos(toast->geometry().center());
    QTRY_VERIFY_WITH_TIMEOUT(toast && toast->underMouse(), 10000);
    QTest::qWait(1500);
    QVERIFY(toast && toast->isVisible());
    QTest::mouseClick(toast, Qt::LeftButton, Qt::NoModifier, toast->rect().center());
    QCOMPARE(opener.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});
    // The pointer leaves: it goes.
    QCursor::setPos(QPoint(5, 5));
    QTRY_VERIFY_WITH_TIMEOUT(toast.isNull(), 15000);
}

void TestPhotoSnapshot::roundedCorners_data()
{
    // Corners in the order top left, top right, bottom left, bottom right; 1 = rounded.
    QTest::addColumn<int>("which");
    QTest::addColumn<QString>("rounded");
    QTest::newRow("TopLeftCorner") << 0 << "1000";
    QTest::newRow("TopRightCorner") << 1 << "0100";
    QTest::newRow("BottomLeftCorner") << 2 << "0010";
    QTest::newRow("BottomRightCorner") << 3 << "0001";
    QTest::newRow("TopCorners") << 4 << "1100";
    QTest::newRow("BottomCorners") << 5 << "0011";
    QTest::newRow("LeftCorners") << 6 << "1010";
    QTest::newRow("RightCorners") << 7 << "0101";
    QTest::newRow("AllCorners") << 8 << "1111";
    QTest::newRow("above 7") << 13 << "1111";
}

void TestPhotoSnapshot::roundedCorners()
{
    QFETCH(int, which);
    QFETCH(QString, rounded);
    const QImage out = QPixmapUtility::makeRounded(opaque(100), 10, QPixmapUtility::WhichCorners(which))
                           .toImage();
    QCOMPARE(out.size(), QSize(100, 100));
    const QPoint corners[] = {{0, 0}, {99, 0}, {0, 99}, {99, 99}};
    for (int i = 0; i < 4; ++i) {
        const int alpha = out.pixelColor(corners[i]).alpha();
        if (rounded.at(i) == QLatin1Char('1'))
            QVERIFY2(alpha == 0, qPrintable(QStringLiteral("corner %1 alpha %2").arg(i).arg(alpha)));
        else
            QVERIFY2(alpha == 255, qPrintable(QStringLiteral("corner %1 alpha %2").arg(i).arg(alpha)));
    }
    QCOMPARE(out.pixelColor(50, 50), QColor(200, 40, 40));
}

void TestPhotoSnapshot::topCornersKeepTheBottom()
{
    const QPixmap source = cameraPicture(100, 100);
    const QImage in = source.toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage out = QPixmapUtility::makeRounded(source, 5, QPixmapUtility::TopCorners)
                           .toImage()
                           .convertToFormat(QImage::Format_ARGB32);
    for (int y = 95; y < 100; ++y) {
        for (int x : {0, 1, 2, 3, 4, 95, 96, 97, 98, 99})
            QCOMPARE(out.pixel(x, y), in.pixel(x, y));
    }
    // Outside the arcs at the top: transparent.
    QCOMPARE(qAlpha(out.pixel(0, 0)), 0);
    QCOMPARE(qAlpha(out.pixel(99, 0)), 0);
    QCOMPARE(out.pixel(50, 2), in.pixel(50, 2));
}

void TestPhotoSnapshot::aboveAllCornersIsAllCorners()
{
    const QPixmap source = cameraPicture(100, 100);
    const QImage eight = QPixmapUtility::makeRounded(source, 13, QPixmapUtility::AllCorners).toImage();
    const QImage twenty = QPixmapUtility::makeRounded(source, 13, QPixmapUtility::WhichCorners(20)).toImage();
    QCOMPARE(eight, twenty);
    QCOMPARE(qAlpha(eight.pixel(0, 99)), 0);
}

void TestPhotoSnapshot::nullStaysNull()
{
    QVERIFY(QPixmapUtility::makeRounded(QPixmap(), 5, QPixmapUtility::TopCorners).isNull());
}

// It moves the real pointer: on an X server of its own, away from tests beside it.
KVO_GUI_TEST_MAIN(TestPhotoSnapshot)
#include "tst_photosnapshot.moc"
