// The tile controls' pictures and menu sheet: compiled in, of the sizes the sheets
// slice, and what the artwork script draws.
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

class TestTileArt : public QObject
{
    Q_OBJECT

    QStringList pictures; // resource paths below res/, from the tile controls' .qrc

private slots:
    void initTestCase()
    {
        initKvoResources();
        const QString source = qEnvironmentVariable("KVO_SOURCE_DIR");
        QVERIFY(!source.isEmpty());
        QFile qrc(QDir(source).filePath("app/resources/kvo_tilecontrols_resources.qrc"));
        QVERIFY(qrc.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(qrc.readAll());
        QRegularExpression file(QStringLiteral("<file>(res/[^<]+\\.png)</file>"));
        for (auto it = file.globalMatch(text); it.hasNext();)
            pictures << it.next().captured(1);
        QCOMPARE(pictures.size(), 6);
    }

    void sizesTheSheetsRelyOn_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        // The pad: two looks of 164 px; each arrow: three looks of 44 px.
        QTest::newRow("pad") << ":/res/btns/yuntai.png" << QSize(328, 164);
        QTest::newRow("left") << ":/res/btns/yuntai_left.png" << QSize(132, 38);
        QTest::newRow("up") << ":/res/btns/yuntai_up.png" << QSize(132, 38);
        QTest::newRow("right") << ":/res/btns/yuntai_right.png" << QSize(132, 38);
        QTest::newRow("down") << ":/res/btns/yuntai_down.png" << QSize(132, 38);
        QTest::newRow("pin line") << ":/res/imgs/pincode_bg.png" << QSize(52, 52);
    }
    void sizesTheSheetsRelyOn()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        const QImage image(path);
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), size);
    }

    void bufferingSequenceByItsOwnPrefix()
    {
        // The overlay names its pictures ":res/gif/..." (no slash after the colon).
        for (int n = 0; n < 26; ++n)
            QVERIFY(!QImage(QStringLiteral(":res/gif/state_sequencen_%1.png").arg(n)).isNull());
    }

    void menuSheetCompiledIn()
    {
        QFile sheet(":/css/VideoQualitySwitcher.KVO.css");
        QVERIFY(sheet.open(QIODevice::ReadOnly));
        const QByteArray text = sheet.readAll();
        QVERIFY(text.contains("QMenu::item:selected"));
        QVERIFY(text.contains("height: 90px"));
    }

    void artworkMatchesTheScript()
    {
        verifyArtworkMatchesScript(pictures);
    }
};

KVO_TEST_MAIN(TestTileArt)
#include "tst_tileart.moc"
