// The shell's pictures: compiled in, complete, and what the artwork script draws.
#include "../support/TestMain.h"
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "../support/ArtworkCheck.h"
#include "resources/kvo_resources.h"

// Checks the pictures and the style sheet compiled into the resource tree. The shell's .qrc is
// read from the source directory once at the start, and the paths found there are handed to the
// artwork comparison in the last case. The cases in between look straight into ":/" and depend
// only on the resources having been registered first.
class TestShellArt : public QObject
{
    Q_OBJECT

    QStringList pictures;  // resource paths below res/, from the shell's .qrc

private slots:
    void initTestCase()
    {
        initKvoResources();
        const QString source = qEnvironmentVariable("KVO_SOURCE_DIR");
        QVERIFY(!source.isEmpty());
        QFile qrc(QDir(source).filePath("app/resources/kvo_shell_resources.qrc"));
        QVERIFY(qrc.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(qrc.readAll());
        // The capture holds the bare path: the entry for the min button yields res/btns/min.png,
        // without the ":/" that run-time lookups add.
        QRegularExpression file(QStringLiteral("<file>(res/[^<]+\\.png)</file>"));
        for (auto it = file.globalMatch(text); it.hasNext();)
            pictures << it.next().captured(1);
        // The bound equals the room count in roomPicturesComplete(), so a list that came out
        // empty, or held nothing but the rooms, fails here instead of leaving the artwork
        // comparison with too few paths.
        QVERIFY(pictures.size() > 56);
    }

    void roomPicturesComplete()
    {
        const QStringList rooms = QDir(":/res/rooms").entryList(QDir::Files);
        // An exact count: adding or removing a room picture means changing this number too.
        QCOMPARE(rooms.size(), 56);
        for (const QString &name : rooms)
            QVERIFY2(name.endsWith(QLatin1String("_normal.png")), qPrintable(name));
        QVERIFY(QFile::exists(":/res/rooms/default_1_normal.png"));
        QVERIFY(QFile::exists(":/res/rooms/all_1_normal.png"));
        QVERIFY(QFile::exists(":/res/rooms/share_1_normal.png"));
    }

    void sizesTheSheetsRelyOn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        QTest::newRow("min") << ":/res/btns/min.png" << QSize(120, 40);
        QTest::newRow("max") << ":/res/btns/max.png" << QSize(120, 40);
        QTest::newRow("restore") << ":/res/btns/restore.png" << QSize(120, 40);
        QTest::newRow("grid") << ":/res/btns/grid.png" << QSize(56, 28);
        QTest::newRow("dot") << ":/res/imgs/dot_white.png" << QSize(6, 6);
        QTest::newRow("room") << ":/res/rooms/kitchen_1_normal.png" << QSize(30, 30);
    }
    void sizesTheSheetsRelyOn()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QImage image(path);
        // A missing or unreadable picture gives a null image, so this reports the path before the
        // size is compared.
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
    }

    void sheetCompiledIn()
    {
        QFile sheet(":/css/FaceMenu.KVO.css");
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        QVERIFY(sheet.readAll().contains("QMenu::item"));
    }

    void artworkMatchesTheScript()
    {
        verifyArtworkMatchesScript(pictures);
    }
};

KVO_TEST_MAIN(TestShellArt)
#include "tst_shellart.moc"
