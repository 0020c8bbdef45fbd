// The words a failed play's code shows on a tile, in English and in Chinese: a table of
// every code the two roads of the camera link end a play with (the cloud's results of
// the device pass, the session-library driver's, the TUTK driver's connect, login and
// receive codes), each with the words a user reads and the code kept after them.
#include <QCoreApplication>
#include <QRegularExpression>
#include <QTranslator>
#include <QSet>
#include <QtTest>

#include "../support/TestMain.h"
#include "resources/kvo_resources.h"
#include "cloud/CoreApi.h"
#include "cloud/DravoApi.h"
#include "link/LinkCodes.h"
#include "tile/FailureText.h"

class TestFailureText : public QObject
{
    Q_OBJECT
    QTranslator english;
    QTranslator chinese;

    // A text with no untranslated English word in it.
    static bool noEnglishWords(const QString &text) { return !text.contains(QRegularExpression("[A-Za-z]{2,}")); }

private slots:
    void initTestCase()
    {
        initKvoResources();
        // English is a translation of its own, as the program installs it.
        QVERIFY(english.load(QStringLiteral(":/res/lang/vcam_en.qm")));
        QVERIFY(QCoreApplication::installTranslator(&english));
        QVERIFY(chinese.load(QStringLiteral(":/res/lang/vcam_zh_CN.qm")));
    }

    void codesOfBothRoads_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("words");
        const QString cloudNoAnswer = QStringLiteral("The cloud did not answer");
        const QString unreachable = QStringLiteral("The camera could not be reached");
        const QString noAnswer = QStringLiteral("The camera did not answer");
        const QString lost = QStringLiteral("The connection to the camera was lost");
        const QString busy = QStringLiteral("The camera is busy: too many viewers");
        const QString refused = QStringLiteral("Access to the camera was refused");
        const QString memory = QStringLiteral("This computer ran out of memory for the video");
        // The device pass, on both roads.
        QTest::newRow("pass: cloud failed or late") << int(CoreApi::NetworkError) << cloudNoAnswer;
        QTest::newRow("pass: unusable reply") << int(CoreApi::InvalidReply) << QStringLiteral("The cloud's answer could not be used");
        QTest::newRow("pass: refused") << int(DravoApi::kPassRefused) << refused;
        // The client's own codes.
        QTest::newRow("connect failed") << int(linkcode::kConnectFailed) << unreachable;
        QTest::newRow("too many viewers") << int(linkcode::kTooManyViewers) << busy;
        // Never "offline" under the list's "online" badge: the tile says what it met.
        QTest::newRow("offline") << int(linkcode::kCameraOffline) << unreachable;
        QTest::newRow("unreachable") << int(linkcode::kCameraUnreachable) << unreachable;
        QTest::newRow("offline by the transport") << int(linkcode::kOfflineByApi) << unreachable;
        QTest::newRow("unsupported stream") << int(linkcode::kUnsupportedStream) << QStringLiteral("This camera's video cannot be played here");
        QTest::newRow("asleep") << int(linkcode::kAsleep) << QStringLiteral("The camera is asleep");
        QTest::newRow("no memory") << int(linkcode::kNoMemory) << memory;
        // The session library: a session that ends, a video that does not start.
        QTest::newRow("session dropped") << int(linkcode::kSessionDropped) << lost;
        QTest::newRow("session ended, no code") << 0 << lost;
        QTest::newRow("video start refused") << -1 << noAnswer;
        // The TUTK road: connect, login, receive.
        QTest::newRow("tutk connect timed out") << -13 << unreachable;
        QTest::newRow("tutk unknown device") << -15 << unreachable;
        QTest::newRow("tutk device not found") << -19 << unreachable;
        QTest::newRow("tutk not listening") << -24 << unreachable;
        QTest::newRow("tutk connect stopped") << -27 << unreachable;
        QTest::newRow("tutk no server list") << -32 << unreachable;
        QTest::newRow("tutk resend off") << -5 << unreachable;
        QTest::newRow("tutk invalid session") << -14 << lost;
        QTest::newRow("tutk closed by camera") << -22 << lost;
        QTest::newRow("tutk camera timed out") << -23 << lost;
        QTest::newRow("tutk logged in elsewhere") << -33 << busy;
        QTest::newRow("tutk no memory") << -58 << memory;
        QTest::newRow("av no answer") << -20007 << noAnswer;
        QTest::newRow("av timed out") << -20011 << noAnswer;
        QTest::newRow("av closed by camera") << -20015 << lost;
        QTest::newRow("av camera timed out") << -20016 << lost;
        QTest::newRow("av session closed here") << -20023 << lost;
        QTest::newRow("av no channel") << -20002 << busy;
        QTest::newRow("av no permission") << -20026 << refused;
    }
    void codesOfBothRoads()
    {
        QFETCH(int, code);
        QFETCH(QString, words);
        QVERIFY(FailureText::kindOf(code) != FailureText::Unknown);
        const QString english = FailureText::text(code);
        QCOMPARE(english, QStringLiteral("%1 (code %2)").arg(words).arg(code));

        QVERIFY(QCoreApplication::installTranslator(&chinese));
        const QString zh = FailureText::text(code);
        const QString zhWords = FailureText::words(FailureText::kindOf(code));
        QCoreApplication::removeTranslator(&chinese);
        QVERIFY2(zh.contains(zhWords) && zh.contains(QString::number(code)), qPrintable(zh));
        QVERIFY2(noEnglishWords(zh), qPrintable(zh));
        QVERIFY2(!zhWords.isEmpty() && zhWords != words, qPrintable(zhWords));
    }

    // A code no road is known to give still says that the play failed, and keeps it.
    void unknownCodeKeepsItsCode()
    {
        QCOMPARE(FailureText::kindOf(4242), FailureText::Unknown);
        QCOMPARE(FailureText::text(4242), QStringLiteral("The camera could not be played (code 4242)"));
        QVERIFY(QCoreApplication::installTranslator(&chinese));
        const QString zh = FailureText::text(4242);
        QCoreApplication::removeTranslator(&chinese);
        QVERIFY2(zh.contains(QLatin1String("4242")) && noEnglishWords(zh), qPrintable(zh));
    }

    // Every kind reads differently from every other, in both languages: a user tells
    // "the cloud did not answer" from "the camera could not be reached".
    void kindsReadDifferently()
    {
        for (bool zh : {false, true}) {
            if (zh)
                QVERIFY(QCoreApplication::installTranslator(&chinese));
            QSet<QString> seen;
            for (int k = FailureText::Unknown; k <= FailureText::OutOfMemory; ++k)
                seen.insert(FailureText::words(FailureText::Kind(k)));
            if (zh)
                QCoreApplication::removeTranslator(&chinese);
            QCOMPARE(seen.size(), FailureText::OutOfMemory - FailureText::Unknown + 1);
        }
    }
};

KVO_GUILESS_TEST_MAIN(TestFailureText)
#include "tst_failuretext.moc"
