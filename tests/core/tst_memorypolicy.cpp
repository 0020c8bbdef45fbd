// The allocator policy the program sets at start-up: picture-sized blocks are mappings
// of their own every time, so a freed one leaves the process at once instead of staying
// in a heap as free memory.
#include "core/MemoryPolicy.h"

#include <QtTest>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

class TestMemoryPolicy : public QObject {
    Q_OBJECT

    static size_t mappedBytes() { return mallinfo2().hblkhd; }

private slots:
    void freedPicturesLeaveTheProcess()
    {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        QSKIP("a sanitizer's allocator stands in for glibc's, whose policy this checks");
#endif
        QVERIFY(applyMemoryPolicy());
        // A 1920x1080 RGB picture and the plane buffer, each made and freed again and
        // again, as a camera's pictures are.
        const size_t sizes[] = {size_t(1920) * 1080 * 3, size_t(2560) * 1440 * 3 / 2, kBigBlockBytes};
        for (int round = 0; round < 3; ++round) {
            for (size_t size : sizes) {
                const size_t before = mappedBytes();
                void *block = std::malloc(size);
                QVERIFY(block);
                std::memset(block, 0x5a, size);
                QVERIFY2(mappedBytes() >= before + size,
                         qPrintable(QStringLiteral("round %1: %2 bytes came from a heap").arg(round).arg(size)));
                std::free(block);
                QCOMPARE(mappedBytes(), before);
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestMemoryPolicy)
#include "tst_memorypolicy.moc"
