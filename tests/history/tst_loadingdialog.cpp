// The wait dialog, shown for real: its parts and places, its tip, the cancel button and
// where centerOn puts it. A screenshot goes to build/screens/.
#include "../support/TestMain.h"
#include "history/LoadingDialog.h"
#include "resources/kvo_resources.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMovie>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

namespace {
QString readResource(const QString &path)
{
    // A file that cannot be opened gives the same empty string as an empty file, so the caller
    // cannot tell the two apart.
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void saveScreen(QWidget *w, const QString &name)
{
    // With KVO_SCREENS_DIR unset, the pictures go to the directory the test was started in.
    const QString dir = qEnvironmentVariable("KVO_SCREENS_DIR", QDir::currentPath());
    QDir().mkpath(dir);
    // QVERIFY returns from this helper only: a failed save marks the test as failed, yet the
    // calling test runs on.
    QVERIFY(w->grab().save(dir + "/" + name));
}
} // namespace

// Each test builds its own dialog, so only the style sheet and the translator set up in
// initTestCase are shared between them.
class TestLoadingDialog : public QObject
{
    Q_OBJECT

    QTranslator english;

private slots:
    void initTestCase()
    {
        // Has to come first, as both the style sheet and the translation are read from resource
        // paths.
        initKvoResources();
        qApp->setStyleSheet(readResource(":/res/css/general.css"));
        QVERIFY(english.load(":/res/lang/vcam_en.qm", QString(), QString(), QString()));
        // Installing takes no ownership, so the translator must outlive the tests; as a member it
        // does.
        QCoreApplication::installTranslator(&english);
    }

    void builtAsSpecified()
    {
        LoadingDialog dialog;
        QCOMPARE(dialog.size(), QSize(250, 250));
        QCOMPARE(dialog.windowFlags() & (Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
                 Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
        // Qt::Tool shares bits with other window types, so the masked value is compared whole
        // instead of testing a bit.
        QCOMPARE(dialog.windowFlags() & Qt::WindowType_Mask, Qt::Tool);
        QVERIFY(dialog.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(!dialog.isModal());
        auto *tip = dialog.findChild<QLabel *>("loading_dialog_tip");
        QVERIFY(tip);
        QCOMPARE(tip->geometry(), QRect(0, 180, 250, 40));
        QCOMPARE(tip->alignment(), Qt::AlignCenter);
        QCOMPARE(tip->text(), QStringLiteral("Loading, please wait..."));
        QCOMPARE(tip->styleSheet(), QStringLiteral("QLabel{font-size: 15px;color: #000000;}"));
        auto *cancel = dialog.findChild<QPushButton *>("cancelBtn");
        QVERIFY(cancel);
        QCOMPARE(cancel->geometry(), QRect(10, 195, 220, 35));
        QVERIFY(!cancel->isEnabled());
        // isVisible() would be false for any child of a dialog not yet shown; isHidden() proves
        // that the button itself is hidden.
        QVERIFY(cancel->isHidden());
        QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
        QLabel *image = nullptr;
        // The animation's label is recognised by its movie, which the tip does not have.
        for (QLabel *l : dialog.findChildren<QLabel *>())
            if (l->movie())
                image = l;
        QVERIFY(image);
        // Centred across the dialog: (250 - 140) / 2 = 55.
        QCOMPARE(image->geometry(), QRect(55, 20, 140, 140));
        QCOMPARE(image->movie()->state(), QMovie::Running);
        QVERIFY(image->movie()->isValid());
        QCOMPARE(image->movie()->scaledSize(), QSize(140, 140));
    }

    void cancelEmitsOnceAndEnds()
    {
        LoadingDialog dialog;
        dialog.setModal(true);
        // The button starts disabled and hidden, and a disabled one would not react to the click.
        dialog.setCancelEnabled(true);
        dialog.setCancelVisible(true);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QSignalSpy spy(&dialog, &LoadingDialog::cancelWaiting);
        QTest::mouseClick(dialog.findChild<QPushButton *>("cancelBtn"), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);
        // -1 differs from both QDialog::Rejected (0) and QDialog::Accepted (1), so a cancelled
        // wait can be told from either.
        QCOMPARE(dialog.result(), -1);
        QVERIFY(!dialog.isVisible());
    }

    void tipTextAndStyle()
    {
        LoadingDialog dialog;
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        auto *tip = dialog.findChild<QLabel *>("loading_dialog_tip");
        dialog.setTipStyleSheet("QLabel{font-size: 12px;color: #112233;}");
        // A null sheet is ignored and the tip keeps the previous one.
        dialog.setTipStyleSheet(QString());
        QCOMPARE(tip->styleSheet(), QStringLiteral("QLabel{font-size: 12px;color: #112233;}"));
        dialog.setTipText("Loading failed,ErrorCode:3");
        QCOMPARE(tip->text(), QStringLiteral("Loading failed,ErrorCode:3"));
    }

    void centerOnTakesTheWidgetsOwnPosition()
    {
        QWidget host;
        host.setGeometry(100, 100, 900, 700);
        auto *area = new QWidget(&host);
        area->setGeometry(40, 30, 600, 400);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));

        LoadingDialog dialog;
        dialog.move(11, 12);
        // A null widget leaves the dialog where it is.
        dialog.centerOn(nullptr);
        QCOMPARE(dialog.pos(), QPoint(11, 12));

        dialog.centerOn(area);
        // pos() is relative to the host but is mapped as a point inside area, so the offset counts
        // twice. With the host's contents at (100, 100), area starts at (140, 130), ref is (180,
        // 160) and the dialog lands at (180 + 175, 160 + 75) = (355, 235).
        const QPoint ref = area->mapToGlobal(area->pos());
        QCOMPARE(dialog.pos(), QPoint(ref.x() + (600 - 250) / 2, ref.y() + (400 - 250) / 2));
        // The reference point lies the widget's own offset beyond its top left corner.
        QCOMPARE(ref, area->mapToGlobal(QPoint(0, 0)) + QPoint(40, 30));

        // Integer division truncates toward zero for a widget smaller than the dialog.
        area->resize(101, 51);
        // Resizing does not move area, so ref still holds. The offsets are -149 / 2 = -74 and -199
        // / 2 = -99, where rounding down would give -75 and -100.
        dialog.centerOn(area);
        QCOMPARE(dialog.pos(), QPoint(ref.x() + (101 - 250) / 2, ref.y() + (51 - 250) / 2));
    }

    void screenshot()
    {
        QWidget backdrop;
        backdrop.setStyleSheet("background-color: white;");
        backdrop.setGeometry(200, 200, 400, 400);
        backdrop.show();
        QVERIFY(QTest::qWaitForWindowExposed(&backdrop));
        LoadingDialog dialog;
        dialog.setModal(true);
        dialog.centerOn(&backdrop);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QTest::qWait(200); // a few frames of the animation, for the picture only
        saveScreen(&dialog, "history_loading_dialog.png");
        dialog.setCancelEnabled(true);
        dialog.setCancelVisible(true);
        saveScreen(&dialog, "history_loading_dialog_cancel.png");
    }
};

KVO_TEST_MAIN(TestLoadingDialog)
#include "tst_loadingdialog.moc"
