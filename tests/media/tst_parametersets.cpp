// The recorder's reading of sequence parameter sets for the reorder depth: sets written
// bit by bit here, among them a camera's broken set whose scaling-list delta is far out
// of its range (an overflow the undefined-behaviour sanitizer reports where it was added).
#include "media/record/kvomp4v2_p.h"

#include <QtTest>

#include <string>
#include <vector>

namespace {

// Bits of a unit's payload written as a camera's encoder writes them, emulation
// prevention included.
class Bits {
public:
    Bits &u(uint64_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i)
            bits_ += ((v >> i) & 1) ? '1' : '0';
        return *this;
    }
    Bits &ue(uint64_t v)
    {
        const uint64_t code = v + 1;
        int n = 0;
        while ((code >> n) > 1)
            ++n;
        return u(0, n).u(code, n + 1);
    }
    Bits &se(int64_t v) { return ue(v > 0 ? uint64_t(2 * v - 1) : uint64_t(-2 * v)); }
    // The unit: its header byte, the payload with its stop bit, escaped.
    std::vector<uint8_t> unit(uint8_t header) const
    {
        std::string b = bits_ + '1';
        while (b.size() % 8)
            b += '0';
        std::vector<uint8_t> out{header};
        int zeros = 0;
        for (size_t i = 0; i < b.size(); i += 8) {
            const uint8_t byte = uint8_t(std::stoi(b.substr(i, 8), nullptr, 2));
            if (zeros >= 2 && byte <= 3) {
                out.push_back(3);
                zeros = 0;
            }
            zeros = byte == 0 ? zeros + 1 : 0;
            out.push_back(byte);
        }
        return out;
    }

private:
    std::string bits_;
};

// An H.264 set up to its frame cropping; `high`: profile 100 with a scaling list whose
// first delta is given.
Bits h264Start(bool high, int64_t delta = 0)
{
    Bits b;
    b.u(high ? 100 : 66, 8).u(0, 8).u(30, 8).ue(0);
    if (high) {
        b.ue(1).ue(0).ue(0).u(0, 1); // 4:2:0, 8-bit, no lossless
        b.u(1, 1).u(1, 1).se(delta); // a scaling list, its first delta
        if ((8 + delta) % 256 != 0)
            b.se(-(8 + delta));       // ... and the one that ends the list (next 0)
        for (int i = 1; i < 8; ++i)
            b.u(0, 1);
    }
    b.ue(0).ue(0).ue(4); // frame_num bits, order count type 0, its bits
    b.ue(3).u(0, 1);     // reference frames, no gaps
    b.ue(19).ue(14).u(1, 1).u(1, 1).u(0, 1); // 320x240 in macroblocks, frames only, 8x8 inference, no cropping
    return b;
}

} // namespace

class TestParameterSets : public QObject {
    Q_OBJECT
private slots:
    void h264ReorderDepth_data()
    {
        QTest::addColumn<QByteArray>("unit");
        QTest::addColumn<int>("depth");
        auto row = [](const char *tag, const std::vector<uint8_t> &unit, int depth) {
            QTest::newRow(tag) << QByteArray(reinterpret_cast<const char *>(unit.data()), int(unit.size())) << depth;
        };
        row("baseline never reorders", h264Start(false).u(0, 1).unit(0x67), 0);
        // VUI with a bitstream restriction naming 2 pictures to reorder.
        Bits vui = h264Start(true, 8);
        vui.u(1, 1).u(0, 1).u(0, 1).u(0, 1).u(0, 1).u(0, 1).u(0, 1).u(0, 1).u(0, 1).u(1, 1);
        vui.u(1, 1).ue(2).ue(1).ue(16).ue(16).ue(2).ue(3);
        row("high, VUI names 2", vui.unit(0x67), 2);
        row("high without VUI: its reference frames", h264Start(true, -8).u(0, 1).unit(0x67), 3);
        // A delta far out of its range (-128..127) is a broken set: read no further.
        row("scaling-list delta out of range", h264Start(true, 0x7FFFFFFF).u(0, 1).unit(0x67), 0);
        row("scaling-list delta below its range", h264Start(true, -0x7FFFFFFF).u(0, 1).unit(0x67), 0);
        row("cut after the profile", std::vector<uint8_t>{0x67, 100, 0, 30}, 0);
    }
    void h264ReorderDepth()
    {
        QFETCH(QByteArray, unit);
        QFETCH(int, depth);
        const std::vector<uint8_t> body(unit.begin(), unit.end());
        QCOMPARE(kvomp4v2_internal::h264ReorderDepth(body), depth);
    }
};

QTEST_APPLESS_MAIN(TestParameterSets)
#include "tst_parametersets.moc"
