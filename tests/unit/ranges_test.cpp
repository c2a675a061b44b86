#include "domain/byte_range.h"
#include "infrastructure/engine/ranges.h"
#include "infrastructure/engine/retry_policy.h"

#include <QSet>
#include <QStringList>
#include <QTest>
#include <limits>
#include <unordered_set>

using namespace loftbay;
using namespace std::chrono_literals;

using Ranges = QList<ByteRange>;

namespace {

constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();
constexpr qint64 MiB = 1048576;

// Lists are compared through their text form so that a failure shows both lists.
QString show(const Ranges& ranges) {
    QStringList parts;
    for (const auto& r : ranges)
        parts << r.toString();
    return parts.join(QLatin1Char(' '));
}

} // namespace

class RangesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void byteRangeValue();
    void length_data();
    void length();
    void json_data();
    void json();

    void splitFile_data();
    void splitFile();
    void mergeRanges_data();
    void mergeRanges();
    void splitRanges_data();
    void splitRanges();
    void coveredBytes_data();
    void coveredBytes();
    void clipRanges_data();
    void clipRanges();

    void delayForDraw_data();
    void delayForDraw();
    void delayForStaysWithinJitter_data();
    void delayForStaysWithinJitter();
    void sharedGeneratorIsUniformInUnitInterval();
};

void RangesTest::byteRangeValue() {
    QCOMPARE(ByteRange({0, 1048575}).toString(), QStringLiteral("[0,1048575]"));
    QCOMPARE(ByteRange({0, -1}).toString(), QStringLiteral("[0,-1]"));
    QCOMPARE(ByteRange({kMin, kMax}).toString(), QStringLiteral("[-9223372036854775808,9223372036854775807]"));
    QCOMPARE(ByteRange(), ByteRange({0, -1}));

    QVERIFY(ByteRange({4, 7}) == ByteRange({4, 7}));
    QVERIFY(ByteRange({4, 7}) != ByteRange({4, 8}));
    QVERIFY(ByteRange({4, 7}) != ByteRange({7, 4}));

    // Usable as a key in both hash flavours; swapped ends are a different key.
    QSet<ByteRange> qset{{0, 3}, {0, 3}, {3, 0}, {4, 7}};
    QCOMPARE(qset.size(), 3);
    std::unordered_set<ByteRange> stdset{{0, 3}, {0, 3}, {3, 0}, {4, 7}};
    QCOMPARE(stdset.size(), size_t(3));
    QVERIFY(qHash(ByteRange{0, 3}) != qHash(ByteRange{3, 0}));
}

void RangesTest::length_data() {
    QTest::addColumn<ByteRange>("range");
    QTest::addColumn<qint64>("length");
    QTest::newRow("first MiB") << ByteRange{0, 1048575} << MiB;
    QTest::newRow("one byte") << ByteRange{0, 0} << qint64(1);
    QTest::newRow("empty file record") << ByteRange{0, -1} << qint64(0);
    QTest::newRow("reversed covers nothing") << ByteRange{10, 2} << qint64(0);
    QTest::newRow("reversed extremes") << ByteRange{kMax, kMin} << qint64(0);
    QTest::newRow("up to the top") << ByteRange{1, kMax} << kMax;
    QTest::newRow("whole 64-bit span saturates") << ByteRange{kMin, kMax} << kMax;
}

void RangesTest::length() {
    QFETCH(ByteRange, range);
    QFETCH(qint64, length);
    QCOMPARE(range.length(), length);
}

void RangesTest::json_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<Ranges>("ranges");
    QTest::newRow("two pairs") << "[[0,1048575],[1048576,2097151]]" << true << Ranges{{0, 1048575}, {1048576, 2097151}};
    QTest::newRow("order kept") << "[[8,9],[0,3]]" << true << Ranges{{8, 9}, {0, 3}};
    QTest::newRow("empty file record") << "[[0,-1]]" << true << Ranges{{0, -1}};
    QTest::newRow("64-bit ends") << "[[0,9223372036854775807]]" << true << Ranges{{0, kMax}};
    QTest::newRow("null") << "null" << true << Ranges{};
    QTest::newRow("empty array") << "[]" << true << Ranges{};
    QTest::newRow("object") << R"({"start":0,"end":3})" << false << Ranges{};
    QTest::newRow("flat pair") << "[0,3]" << false << Ranges{};
    QTest::newRow("short pair") << "[[0]]" << false << Ranges{};
    QTest::newRow("long pair") << "[[0,3,5]]" << false << Ranges{};
    QTest::newRow("real") << "[[0,3.0]]" << false << Ranges{};
    QTest::newRow("text") << R"([["0","3"]])" << false << Ranges{};
    QTest::newRow("null element") << "[[0,null]]" << false << Ranges{};
    QTest::newRow("beyond int64") << "[[0,9223372036854775808]]" << false << Ranges{};
    QTest::newRow("one bad pair spoils the list") << "[[0,3],[4,true]]" << false << Ranges{};
}

void RangesTest::json() {
    QFETCH(QString, text);
    QFETCH(bool, valid);
    QFETCH(Ranges, ranges);

    const auto parsed = rangesFromJson(nlohmann::ordered_json::parse(text.toStdString()));
    QCOMPARE(parsed.has_value(), valid);
    if (!valid)
        return;
    QCOMPARE(show(*parsed), show(ranges));
    // Writing gives the same shape back (null becomes an empty array).
    const auto written = rangesToJson(*parsed);
    QVERIFY(written.is_array());
    QCOMPARE(rangesFromJson(written), parsed);
    if (!ranges.isEmpty())
        QCOMPARE(QString::fromStdString(written.dump()), text);
}

void RangesTest::splitFile_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<Ranges>("expected");
    QTest::newRow("remainder last") << qint64(10) << qint64(4) << Ranges{{0, 3}, {4, 7}, {8, 9}};
    QTest::newRow("exact multiple, no empty tail") << qint64(8) << qint64(4) << Ranges{{0, 3}, {4, 7}};
    QTest::newRow("one byte") << qint64(1) << qint64(4) << Ranges{{0, 0}};
    QTest::newRow("chunk equals size") << qint64(4) << qint64(4) << Ranges{{0, 3}};
    QTest::newRow("chunk of one byte") << qint64(3) << qint64(1) << Ranges{{0, 0}, {1, 1}, {2, 2}};
    QTest::newRow("zero-byte file") << qint64(0) << qint64(4) << Ranges{};
    QTest::newRow("negative size") << qint64(-5) << qint64(4) << Ranges{};
    QTest::newRow("MiB chunks") << 2 * MiB + 1 << MiB << Ranges{{0, MiB - 1}, {MiB, 2 * MiB - 1}, {2 * MiB, 2 * MiB}};
    QTest::newRow("5 GiB, 2 GiB chunks") << 5 * 1024 * MiB << 2 * 1024 * MiB
                                         << Ranges{{0, 2048 * MiB - 1},
                                                   {2048 * MiB, 4096 * MiB - 1},
                                                   {4096 * MiB, 5120 * MiB - 1}};
    // s + chunk would overflow here; the last range must still end at size - 1.
    QTest::newRow("largest size") << kMax << (kMax / 2 + 1) << Ranges{{0, kMax / 2}, {kMax / 2 + 1, kMax - 1}};
    QTest::newRow("largest chunk") << kMax << kMax << Ranges{{0, kMax - 1}};
    QTest::newRow("chunk beyond size") << qint64(3) << kMax << Ranges{{0, 2}};
}

void RangesTest::splitFile() {
    QFETCH(qint64, size);
    QFETCH(qint64, chunk);
    QFETCH(Ranges, expected);
    const Ranges got = loftbay::splitFile(size, chunk);
    QCOMPARE(show(got), show(expected));
    QCOMPARE(loftbay::coveredBytes(got), std::max<qint64>(size, 0));
}

void RangesTest::clipRanges_data() {
    QTest::addColumn<Ranges>("input");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<Ranges>("expected");
    QTest::addColumn<int>("changed");
    QTest::newRow("inside, merged") << Ranges{{4, 7}, {0, 3}} << qint64(10) << Ranges{{0, 7}} << 0;
    QTest::newRow("past the end cut") << Ranges{{5, 100}} << qint64(10) << Ranges{{5, 9}} << 1;
    QTest::newRow("wholly past the end dropped") << Ranges{{0, 3}, {10, 20}} << qint64(10) << Ranges{{0, 3}} << 1;
    QTest::newRow("negative start cut") << Ranges{{-5, 2}} << qint64(10) << Ranges{{0, 2}} << 1;
    QTest::newRow("wholly negative dropped") << Ranges{{-9, -2}} << qint64(10) << Ranges{} << 1;
    QTest::newRow("reversed dropped") << Ranges{{7, 3}} << qint64(10) << Ranges{} << 1;
    QTest::newRow("to 2^62 on a small file") << Ranges{{0, qint64(1) << 62}} << qint64(1000) << Ranges{{0, 999}} << 1;
    QTest::newRow("whole 64-bit span") << Ranges{{kMin, kMax}} << qint64(3) << Ranges{{0, 2}} << 1;
    QTest::newRow("empty file") << Ranges{{0, 0}, {0, -1}} << qint64(0) << Ranges{} << 2;
}

void RangesTest::clipRanges() {
    QFETCH(Ranges, input);
    QFETCH(qint64, size);
    QFETCH(Ranges, expected);
    QFETCH(int, changed);
    int count = -1;
    QCOMPARE(loftbay::clipRanges(input, size, &count), expected);
    QCOMPARE(count, changed);
    // What is planned from them stays within the file: at most one chunk per started chunk size.
    const QList<ByteRange> pieces = loftbay::splitRanges(loftbay::clipRanges(input, size), 4);
    QVERIFY(pieces.size() <= (size + 3) / 4 + expected.size());
}

void RangesTest::mergeRanges_data() {
    QTest::addColumn<Ranges>("input");
    QTest::addColumn<Ranges>("expected");
    QTest::newRow("empty") << Ranges{} << Ranges{};
    QTest::newRow("single") << Ranges{{5, 9}} << Ranges{{5, 9}};
    QTest::newRow("adjacent, out of order") << Ranges{{4, 7}, {0, 3}} << Ranges{{0, 7}};
    QTest::newRow("contained") << Ranges{{0, 9}, {2, 3}} << Ranges{{0, 9}};
    QTest::newRow("gap of one byte kept") << Ranges{{0, 3}, {5, 7}} << Ranges{{0, 3}, {5, 7}};
    QTest::newRow("overlap") << Ranges{{0, 5}, {3, 8}} << Ranges{{0, 8}};
    QTest::newRow("equal starts, short first") << Ranges{{0, 2}, {0, 9}, {10, 12}} << Ranges{{0, 12}};
    QTest::newRow("equal starts, long first") << Ranges{{0, 9}, {0, 2}, {10, 12}} << Ranges{{0, 12}};
    QTest::newRow("duplicates") << Ranges{{4, 7}, {4, 7}} << Ranges{{4, 7}};
    QTest::newRow("one range swallows a chain")
        << Ranges{{3, 4}, {0, 20}, {6, 7}, {30, 31}, {21, 21}} << Ranges{{0, 21}, {30, 31}};
    QTest::newRow("acked chunks in arrival order")
        << Ranges{{2 * MiB, 3 * MiB - 1}, {0, MiB - 1}, {4 * MiB, 5 * MiB - 1}, {MiB, 2 * MiB - 1}}
        << Ranges{{0, 3 * MiB - 1}, {4 * MiB, 5 * MiB - 1}};
    // Empty ranges cover nothing. Kept in, [5,3] could sort before [5,7] and keep it apart from [0,4]'s
    // neighbour, so the result would depend on sort order.
    QTest::newRow("empty file record alone") << Ranges{{0, -1}} << Ranges{};
    QTest::newRow("reversed range dropped") << Ranges{{0, 3}, {5, 3}, {5, 7}} << Ranges{{0, 3}, {5, 7}};
    QTest::newRow("reversed range between touching ones") << Ranges{{0, 4}, {5, 3}, {5, 7}} << Ranges{{0, 7}};
    QTest::newRow("ends at the top") << Ranges{{kMax - 1, kMax}, {0, 1}, {kMax, kMax}}
                                     << Ranges{{0, 1}, {kMax - 1, kMax}};
    QTest::newRow("touching at the top") << Ranges{{10, kMax - 5}, {kMax - 4, kMax}} << Ranges{{10, kMax}};
}

void RangesTest::mergeRanges() {
    QFETCH(Ranges, input);
    QFETCH(Ranges, expected);
    const Ranges before = input;
    QCOMPARE(show(loftbay::mergeRanges(input)), show(expected));
    QCOMPARE(input, before);

    // The result does not depend on the order of the input.
    Ranges reversed(input.rbegin(), input.rend());
    QCOMPARE(show(loftbay::mergeRanges(reversed)), show(expected));
}

void RangesTest::splitRanges_data() {
    QTest::addColumn<Ranges>("input");
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<Ranges>("expected");
    QTest::newRow("empty") << Ranges{} << qint64(4) << Ranges{};
    QTest::newRow("one range") << Ranges{{0, 9}} << qint64(4) << Ranges{{0, 3}, {4, 7}, {8, 9}};
    QTest::newRow("two short ranges") << Ranges{{0, 3}, {8, 9}} << qint64(4) << Ranges{{0, 3}, {8, 9}};
    QTest::newRow("pieces straddle a seam") << Ranges{{0, 2}, {3, 5}} << qint64(4) << Ranges{{0, 3}, {4, 5}};
    QTest::newRow("cut from the range's own start")
        << Ranges{{5, 14}} << qint64(4) << Ranges{{5, 8}, {9, 12}, {13, 14}};
    QTest::newRow("overlaps merged first") << Ranges{{6, 9}, {0, 5}, {2, 4}} << qint64(5) << Ranges{{0, 4}, {5, 9}};
    QTest::newRow("exact multiple") << Ranges{{10, 17}} << qint64(4) << Ranges{{10, 13}, {14, 17}};
    QTest::newRow("empty file record") << Ranges{{0, -1}} << qint64(4) << Ranges{};
    QTest::newRow("needed MiB ranges") << Ranges{{MiB, 3 * MiB - 1}, {5 * MiB, 5 * MiB + 9}} << MiB
                                       << Ranges{{MiB, 2 * MiB - 1}, {2 * MiB, 3 * MiB - 1}, {5 * MiB, 5 * MiB + 9}};
    // c + chunk - 1 and c + chunk would overflow here.
    QTest::newRow("up to the top") << Ranges{{kMax - 9, kMax}} << qint64(4)
                                   << Ranges{{kMax - 9, kMax - 6}, {kMax - 5, kMax - 2}, {kMax - 1, kMax}};
    QTest::newRow("huge chunk at the top") << Ranges{{kMax - 9, kMax}} << kMax << Ranges{{kMax - 9, kMax}};
    QTest::newRow("whole 64-bit span") << Ranges{{kMin, kMax}} << (kMax / 2 + 1)
                                       << Ranges{{kMin, kMin / 2 - 1},
                                                 {kMin / 2, -1},
                                                 {0, kMax / 2},
                                                 {kMax / 2 + 1, kMax}};
}

void RangesTest::splitRanges() {
    QFETCH(Ranges, input);
    QFETCH(qint64, chunk);
    QFETCH(Ranges, expected);
    const Ranges before = input;
    const Ranges got = loftbay::splitRanges(input, chunk);
    QCOMPARE(show(got), show(expected));
    QCOMPARE(input, before);
    for (const auto& piece : got)
        QVERIFY2(piece.length() <= chunk, qPrintable(piece.toString()));
    QCOMPARE(show(loftbay::mergeRanges(got)), show(loftbay::mergeRanges(input)));
}

void RangesTest::coveredBytes_data() {
    QTest::addColumn<Ranges>("input");
    QTest::addColumn<qint64>("bytes");
    QTest::newRow("empty") << Ranges{} << qint64(0);
    QTest::newRow("overlap counted once") << Ranges{{0, 3}, {2, 5}} << qint64(6);
    QTest::newRow("adjacent") << Ranges{{0, 3}, {4, 7}} << qint64(8);
    QTest::newRow("gap") << Ranges{{0, 3}, {8, 9}} << qint64(6);
    QTest::newRow("contained") << Ranges{{0, 9}, {2, 3}, {2, 3}} << qint64(10);
    QTest::newRow("empty file record") << Ranges{{0, -1}} << qint64(0);
    QTest::newRow("reversed range does not subtract") << Ranges{{3, 4}, {10, 2}} << qint64(2);
    QTest::newRow("terabytes") << Ranges{{0, 4 * MiB * MiB - 1}, {2 * MiB * MiB, 6 * MiB * MiB - 1}} << 6 * MiB * MiB;
    QTest::newRow("top of the range") << Ranges{{0, kMax - 1}, {kMax, kMax}} << kMax;
    QTest::newRow("whole 64-bit span saturates") << Ranges{{kMin, -1}, {0, kMax}} << kMax;
}

void RangesTest::coveredBytes() {
    QFETCH(Ranges, input);
    QFETCH(qint64, bytes);
    const Ranges before = input;
    QCOMPARE(loftbay::coveredBytes(input), bytes);
    QCOMPARE(input, before);
}

void RangesTest::delayForDraw_data() {
    QTest::addColumn<int>("attempt");
    QTest::addColumn<double>("r");
    QTest::addColumn<qint64>("ms");
    // r = 0.5 is the un-jittered back-off.
    QTest::newRow("1") << 1 << 0.5 << qint64(1000);
    QTest::newRow("2") << 2 << 0.5 << qint64(2000);
    QTest::newRow("3") << 3 << 0.5 << qint64(4000);
    QTest::newRow("4") << 4 << 0.5 << qint64(8000);
    QTest::newRow("5") << 5 << 0.5 << qint64(16000);
    QTest::newRow("6 hits the cap") << 6 << 0.5 << qint64(30000);
    QTest::newRow("0 halves the base") << 0 << 0.5 << qint64(500);
    QTest::newRow("-1") << -1 << 0.5 << qint64(250);
    QTest::newRow("-3 rounds half up") << -3 << 0.5 << qint64(63); // 62.5
    QTest::newRow("-4 rounds down") << -4 << 0.5 << qint64(31);    // 31.25
    QTest::newRow("very negative") << -100000 << 0.5 << qint64(0);
    QTest::newRow("lowest int") << std::numeric_limits<int>::min() << 0.99 << qint64(0);
    QTest::newRow("64 would overflow a shift") << 64 << 0.5 << qint64(30000);
    QTest::newRow("highest int") << std::numeric_limits<int>::max() << 0.5 << qint64(30000);
    // The spread: factor 0.8 at r = 0, approaching 1.2 as r approaches 1.
    QTest::newRow("1 low end") << 1 << 0.0 << qint64(800);
    QTest::newRow("1 high end") << 1 << std::nextafter(1.0, 0.0) << qint64(1200);
    QTest::newRow("5 low end") << 5 << 0.0 << qint64(12800);
    QTest::newRow("5 high end") << 5 << std::nextafter(1.0, 0.0) << qint64(19200);
    QTest::newRow("capped before jitter, low") << 7 << 0.0 << qint64(24000);
    QTest::newRow("capped before jitter, high") << 7 << std::nextafter(1.0, 0.0) << qint64(36000);
}

void RangesTest::delayForDraw() {
    QFETCH(int, attempt);
    QFETCH(double, r);
    QFETCH(qint64, ms);
    QCOMPARE(RetryPolicy{}.delayFor(attempt, r).count(), ms);
}

void RangesTest::delayForStaysWithinJitter_data() {
    QTest::addColumn<int>("attempt");
    QTest::addColumn<qint64>("low");
    QTest::addColumn<qint64>("high");
    QTest::newRow("1") << 1 << qint64(800) << qint64(1200);
    QTest::newRow("2") << 2 << qint64(1600) << qint64(2400);
    QTest::newRow("3") << 3 << qint64(3200) << qint64(4800);
    QTest::newRow("4") << 4 << qint64(6400) << qint64(9600);
    QTest::newRow("5") << 5 << qint64(12800) << qint64(19200);
    QTest::newRow("6") << 6 << qint64(24000) << qint64(36000);
    QTest::newRow("7") << 7 << qint64(24000) << qint64(36000);
    QTest::newRow("1000") << 1000 << qint64(24000) << qint64(36000);
    QTest::newRow("0") << 0 << qint64(400) << qint64(600);
    QTest::newRow("-2") << -2 << qint64(100) << qint64(150);
}

void RangesTest::delayForStaysWithinJitter() {
    QFETCH(int, attempt);
    QFETCH(qint64, low);
    QFETCH(qint64, high);
    const RetryPolicy policy;
    QCOMPARE(policy.maxAttempts, 6);
    qint64 seenLow = high;
    qint64 seenHigh = low;
    for (int i = 0; i < 2000; ++i) {
        const qint64 ms = policy.delayFor(attempt).count();
        QVERIFY2(ms >= low && ms <= high, qPrintable(QString::number(ms)));
        seenLow = std::min(seenLow, ms);
        seenHigh = std::max(seenHigh, ms);
    }
    // Really jittered: the draws spread over most of the allowed band.
    QVERIFY2(seenLow < low + (high - low) / 10 && seenHigh > high - (high - low) / 10,
             qPrintable(QStringLiteral("%1..%2").arg(seenLow).arg(seenHigh)));
}

void RangesTest::sharedGeneratorIsUniformInUnitInterval() {
    int buckets[10] = {};
    constexpr int draws = 20000;
    for (int i = 0; i < draws; ++i) {
        const double r = RetryPolicy::nextRandom();
        QVERIFY(r >= 0.0 && r < 1.0);
        ++buckets[static_cast<int>(r * 10)];
    }
    for (int b : buckets)
        QVERIFY2(b > draws / 10 * 8 / 10 && b < draws / 10 * 12 / 10, qPrintable(QString::number(b)));
}

QTEST_APPLESS_MAIN(RangesTest)
#include "ranges_test.moc"
