// Times and intervals in cloud replies are JSON numbers read as qint64. One that no
// qint64 holds (the event list once converted it as it came, which is undefined) reads
// as 0, like a missing one; the largest ones that fit are kept.
#include "cloud/CloudRecords.h"
#include "cloud/EventMedia.h"

#include <QJsonDocument>
#include <QtTest>

namespace {
QJsonObject obj(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}
} // namespace

class TestReplyNumbers : public QObject {
    Q_OBJECT
private slots:
    void numbers_data()
    {
        QTest::addColumn<QString>("number");
        QTest::addColumn<qint64>("read");
        QTest::newRow("milliseconds") << "1700000000123" << qint64(1700000000123);
        QTest::newRow("negative") << "-5" << qint64(-5);
        QTest::newRow("fraction") << "9.9" << qint64(9);
        QTest::newRow("largest that fits") << "9223372036854774784" << qint64(9223372036854774784LL);
        QTest::newRow("smallest") << "-9223372036854775808" << std::numeric_limits<qint64>::min();
        QTest::newRow("2^63") << "9223372036854775808" << qint64(0);
        QTest::newRow("far too large") << "1.7e22" << qint64(0);
        QTest::newRow("far too small") << "-1e300" << qint64(0);
        QTest::newRow("text") << "\"12\"" << qint64(0);
    }
    void numbers()
    {
        QFETCH(QString, number);
        QFETCH(qint64, read);

        bool ok = false;
        const EventListPage page = parseEventList(
            obj(QString(R"({"data":{"nextTime":%1,"thirdPartPlayUnits":[
                {"createTime":%1,"expireTime":%1,"startDuration":%1}]}})")
                    .arg(number)),
            ok);
        QVERIFY(ok);
        QCOMPARE(page.nextTime, read);
        QCOMPARE(page.events.size(), 1);
        QCOMPARE(page.events.first().createTime, read);
        QCOMPARE(page.events.first().expireTime, read);
        QCOMPARE(page.events.first().startDuration, read);

        const AppVipStatus vip = parseAppVipStatus(
            obj(QString(R"({"result":"ok","code":0,"data":{"startTime":%1,"endTime":%1,"rollingSaveInterval":%1}})")
                    .arg(number)),
            ok);
        QVERIFY(ok);
        QCOMPARE(vip.startTime, read);
        QCOMPARE(vip.endTime, read);
        QCOMPARE(vip.rollingSaveInterval, read);
    }
};

QTEST_GUILESS_MAIN(TestReplyNumbers)
#include "tst_reply_numbers.moc"
