#pragma once
// A long table of rows run as several tests (kvo_test's SHARDS): KVO_TEST_SHARD="i/n" makes
// the rows whose place in the table, counted from 0, is i - 1 modulo n this test's; the
// others are skipped. Without it every row is this test's. Rows are added through `newRow`.

#include <QByteArray>
#include <QSet>
#include <QtTest>

class TestShard {
public:
    TestShard()
    {
        const QList<QByteArray> v = qgetenv("KVO_TEST_SHARD").split('/');
        if (v.size() == 2 && v[0].toInt() >= 1 && v[1].toInt() >= v[0].toInt()) {
            shard_ = v[0].toInt() - 1;
            count_ = v[1].toInt();
        }
    }
    QTestData &newRow(const char *tag)
    {
        if (row_++ % count_ == shard_)
            mine_.insert(QByteArray(tag));
        return QTest::newRow(tag);
    }
    // Whether the row running now is this test's.
    bool mine() const { return mine_.contains(QByteArray(QTest::currentDataTag())); }

private:
    int shard_ = 0;
    int count_ = 1;
    int row_ = 0;
    QSet<QByteArray> mine_;
};
