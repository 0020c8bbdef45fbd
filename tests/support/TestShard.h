#pragma once
// A long test run as several tests (kvo_test's SHARDS): KVO_TEST_SHARD="i/n" makes every
// n-th test function or row, from the i-th on, in the order QtTest runs them, this test's;
// the others are skipped. Without it all are this test's. The test's init() asks `next`.

#include <QByteArray>
#include <QList>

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
    // Whether the function or row about to run is this test's.
    bool next() { return row_++ % count_ == shard_; }

private:
    int shard_ = 0;
    int count_ = 1;
    int row_ = 0;
};
