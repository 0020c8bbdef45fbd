// Resources are really compiled in (also from the static resource library), are
// what their readers expect, and match what the artwork script draws.
#include <KVOToolTip.h>
#include "resources/kvo_resources.h"
#include "../core/LogCapture.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QMovie>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

namespace {

// The warnings and errors logged since the last LogCapture::clear().
QStringList warnings()
{
    return LogCapture::all({QtWarningMsg, QtCriticalMsg, QtFatalMsg});
}

// Distinct colours of an image: a drawn picture has many, a placeholder one or two.
int distinctColours(const QImage &image)
{
    QSet<QRgb> colours;
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x)
            colours.insert(argb.pixel(x, y));
    return colours.size();
}

} // namespace

class TestKvoResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void styleSheetsParse_data();
    void styleSheetsParse();
    void windowIconHasSeveralSizes();
    void closeButtonStrip();
    void threeStateStrips_data();
    void threeStateStrips();
    void spinnerFrames();
    void waitingAnimationIsAnimatedGif();
    void translationsLoadAndTranslate_data();
    void translationsLoadAndTranslate();
    void artworkMatchesTheScript();
};

void TestKvoResources::initTestCase()
{
    initKvoResources();
    // The library's resources come with the library: using one of its classes makes
    // sure it is loaded, as it is in the program.
    KVOToolTip libraryInUse;
    Q_UNUSED(libraryInUse);
    LogCapture::install();
}

void TestKvoResources::styleSheetsParse_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mustHold");
    QTest::newRow("general") << ":/res/css/general.css" << "QDialog";
    QTest::newRow("message box") << ":/css/KVOMessageBox.KVO.css" << "#KVOMessageBox";
    QTest::newRow("message box, partner skin") << ":/css/KVOMessageBox.QOR.css" << "#KVOMessageBox";
    QTest::newRow("child window") << ":/KVOWidgets/styles/KVOChildWindow.css" << "#QWidgetRoot";
    QTest::newRow("large child window") << ":/css/KVOChildWindow2.KVO.css" << ":/res/btns/close.png";
    QTest::newRow("large child window, partner skin") << ":/css/KVOChildWindow2.QOR.css"
                                                      << ":/res/zorbix/btns/close.png";
    QTest::newRow("screenshot toast") << ":/res/css/ScreenshotToolTip.css" << "#QLabelName";
    QTest::newRow("pager rules") << ":/res/css/general.css" << ".MNavigateBar > QPushButton#nav_page_down_";
}

void TestKvoResources::styleSheetsParse()
{
    QFETCH(QString, path);
    QFETCH(QString, mustHold);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    const QString sheet = QString::fromUtf8(file.readAll());
    QVERIFY(sheet.contains(mustHold));

    // Qt reports a sheet it cannot parse when a widget is polished with it.
    LogCapture::clear();
    qApp->setStyleSheet(sheet);
    QPushButton probe;
    probe.setObjectName(QStringLiteral("QPushButtonClose"));
    probe.ensurePolished();
    probe.grab();
    qApp->setStyleSheet(QString());
    QVERIFY2(warnings().isEmpty(), qPrintable(warnings().join(QLatin1Char('\n'))));
}

void TestKvoResources::windowIconHasSeveralSizes()
{
    const QIcon icon(QStringLiteral(":/res/icons/VuCamera.ico"));
    QVERIFY(!icon.isNull());
    const QList<QSize> sizes = icon.availableSizes();
    for (int side : {16, 32, 48, 256})
        QVERIFY2(sizes.contains(QSize(side, side)), qPrintable(QStringLiteral("%1 px").arg(side)));
    for (int side : {16, 256}) {
        const QImage image = icon.pixmap(side, side).toImage();
        QCOMPARE(image.size(), QSize(side, side));
        QVERIFY(image.hasAlphaChannel());
        QVERIFY(distinctColours(image) > 8);
    }
}

void TestKvoResources::closeButtonStrip()
{
    // Three 25 x 25 states side by side; the message box's sheet slices them.
    const QImage strip(QStringLiteral(":/res/imgs/close.png"));
    QCOMPARE(strip.size(), QSize(75, 25));
    QVERIFY(strip.hasAlphaChannel());
    QVector<QImage> states;
    for (int i = 0; i < 3; ++i) {
        states << strip.copy(i * 25, 0, 25, 25);
        QVERIFY(distinctColours(states.last()) > 2);
    }
    QVERIFY(states[0] != states[1] && states[1] != states[2] && states[0] != states[2]);
}

void TestKvoResources::threeStateStrips_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("cell");
    // One picture under the close path, the library's 120 x 40 strip, although the
    // program's resources are registered too.
    QTest::newRow("library close strip") << ":/res/btns/close.png" << 40;
    QTest::newRow("partner close strip") << ":/res/zorbix/btns/close.png" << 40;
    QTest::newRow("page up") << ":/res/btns/page_up.png" << 60;
    QTest::newRow("page down") << ":/res/btns/page_down.png" << 60;
}

void TestKvoResources::threeStateStrips()
{
    // Three states side by side: normal, hover, pressed.
    QFETCH(QString, path);
    QFETCH(int, cell);
    const QImage strip(path);
    QCOMPARE(strip.size(), QSize(3 * cell, cell));
    QVERIFY(strip.hasAlphaChannel());
    QVector<QImage> states;
    for (int i = 0; i < 3; ++i) {
        states << strip.copy(i * cell, 0, cell, cell);
        QVERIFY(distinctColours(states.last()) > 2);
    }
    QVERIFY(states[0] != states[1] && states[1] != states[2] && states[0] != states[2]);
}

void TestKvoResources::spinnerFrames()
{
    // The loading spinner: frames 0 to 25, one size, each different from the last.
    QImage previous;
    for (int n = 0; n < 26; ++n) {
        const QImage frame(QStringLiteral(":/res/gif/state_sequencen_%1.png").arg(n));
        QVERIFY2(!frame.isNull(), qPrintable(QString::number(n)));
        QCOMPARE(frame.size(), QSize(64, 64));
        QVERIFY(frame.hasAlphaChannel());
        QVERIFY(frame != previous);
        previous = frame;
    }
    QVERIFY(QImage(QStringLiteral(":/res/gif/state_sequencen_26.png")).isNull());
}

void TestKvoResources::waitingAnimationIsAnimatedGif()
{
    const QString path = QStringLiteral(":/res/imgs/dot_waiting.gif");
    // The splash screen shows the first frame as a plain pixmap.
    QVERIFY(!QPixmap(path).isNull());

    QMovie movie(path);
    QVERIFY(movie.isValid());
    QCOMPARE(movie.format(), QByteArray("gif"));
    QVERIFY2(movie.frameCount() > 1, qPrintable(QString::number(movie.frameCount())));
    QVector<QImage> frames;
    for (int i = 0; i < movie.frameCount(); ++i) {
        QVERIFY(movie.jumpToFrame(i));
        frames << movie.currentImage();
        QVERIFY(!frames.last().isNull());
    }
    // Each frame's own delay, from the file: QMovie's nextFrameDelay() is that delay less
    // the time the frame took to decode, zero on a busy machine.
    QImageReader reader(path);
    QVERIFY(reader.supportsAnimation());
    for (int i = 0; i < movie.frameCount(); ++i) {
        QVERIFY(!reader.read().isNull());
        QVERIFY2(reader.nextImageDelay() > 0, qPrintable(QString::number(i)));
    }
    QSet<QByteArray> unique;
    for (const QImage &f : frames)
        unique.insert(QByteArray(reinterpret_cast<const char *>(f.constBits()), int(f.sizeInBytes())));
    QVERIFY2(unique.size() > 1, "frames differ");
    QVERIFY(frames.first().hasAlphaChannel());
}

void TestKvoResources::translationsLoadAndTranslate_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("context");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // The built-in set that start-up installs without a language pack.
    QTest::newRow("program, Chinese") << ":/res/lang/vcam_zh_CN.qm" << "CommonStringTable" << "CST_LOGIN_FAILED"
                                      << QStringLiteral("登录失败，请重试。");
    QTest::newRow("library, Chinese") << ":/KVOWidgets/langs/KVOWidgets_zh.qm" << "KVOMessageBox" << "QPushButtonOK"
                                      << QStringLiteral("确定");
    // English is a translation too.
    QTest::newRow("program, English") << ":/res/lang/vcam_en.qm" << "CommonStringTable" << "CST_LOGIN_FAILED"
                                      << "Sign-in failed. Please try again.";
    QTest::newRow("program, English title") << ":/res/lang/vcam_en.qm" << "CommonStringTable"
                                            << "CST_MSGBOX_TITLE_INFO" << "Information";
    QTest::newRow("library, English") << ":/KVOWidgets/langs/KVOWidgets_en.qm" << "KVOMessageBox"
                                      << "QPushButtonClose" << "Close";
    QTest::newRow("library, close tool tip") << ":/KVOWidgets/langs/KVOWidgets_en.qm" << "KVOChildWindow2"
                                             << "CloseWindow" << "Close";
    QTest::newRow("library, close tool tip, Chinese") << ":/KVOWidgets/langs/KVOWidgets_zh.qm" << "KVOChildWindow2"
                                                      << "CloseWindow" << QStringLiteral("关闭");
}

void TestKvoResources::translationsLoadAndTranslate()
{
    QFETCH(QString, path);
    QFETCH(QString, context);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    QTranslator translator;
    // Loaded the way start-up loads them: empty directory, delimiters and suffix.
    QVERIFY2(translator.load(path, QString(), QString(), QString()), qPrintable(path));
    QVERIFY(QCoreApplication::installTranslator(&translator));
    const QString text = QCoreApplication::translate(context.toLatin1().constData(), key.toLatin1().constData());
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(text, expected);
}

void TestKvoResources::artworkMatchesTheScript()
{
    // The pictures are committed; drawing them again must give the same bytes, so the
    // script and the files never drift apart.
    const QString source = qEnvironmentVariable("KVO_SOURCE_DIR");
    QVERIFY(!source.isEmpty());
    QTemporaryDir out;
    QVERIFY(out.isValid());
    QProcess script;
    script.start(QStringLiteral("python3"),
                 {QDir(source).filePath(QStringLiteral("scripts/make_artwork.py")), out.path()});
    QVERIFY(script.waitForFinished(120000));
    QVERIFY2(script.exitStatus() == QProcess::NormalExit && script.exitCode() == 0,
             script.readAllStandardError().constData());
    // Source-tree folder of each picture: the program's or the library's.
    QStringList files{QStringLiteral("app/resources/res/icons/VuCamera.ico"),
                      QStringLiteral("app/resources/res/icons/VuCamera_256.png"),
                      QStringLiteral("app/resources/res/imgs/close.png"),
                      QStringLiteral("app/resources/res/imgs/dot_waiting.gif"),
                      QStringLiteral("app/resources/res/btns/page_up.png"),
                      QStringLiteral("app/resources/res/btns/page_down.png"),
                      QStringLiteral("app/resources/res/btns/icon_down.png"),
                      QStringLiteral("app/resources/res/btns/icon_up.png"),
                      QStringLiteral("app/resources/res/imgs/house_keeping_alarm.png"),
                      QStringLiteral("app/resources/res/imgs/house_keeping_close.png"),
                      QStringLiteral("widgets/res/btns/close.png"),
                      QStringLiteral("widgets/res/zorbix/btns/close.png")};
    for (int n = 0; n < 26; ++n)
        files << QStringLiteral("app/resources/res/gif/state_sequencen_%1.png").arg(n);
    for (const QString &name : files) {
        QFile drawn(out.filePath(name));
        const QString resource = name.mid(name.indexOf(QLatin1String("/res/")));
        QFile compiledIn(QLatin1Char(':') + resource);
        // The committed file is the one compiled in.
        QFile committed(QDir(source).filePath(name));
        QVERIFY2(committed.open(QIODevice::ReadOnly), qPrintable(name));
        QVERIFY2(drawn.open(QIODevice::ReadOnly), qPrintable(name));
        QVERIFY2(compiledIn.open(QIODevice::ReadOnly), qPrintable(name));
        const QByteArray bytes = drawn.readAll();
        QVERIFY2(bytes == compiledIn.readAll(), qPrintable(name));
        QVERIFY2(bytes == committed.readAll(), qPrintable(name));
    }
}

QTEST_MAIN(TestKvoResources)
#include "tst_kvo_resources.moc"
