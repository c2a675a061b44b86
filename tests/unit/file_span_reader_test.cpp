// Reading a request body's file span from the page cache or a block ahead on a reader thread: the bytes and
// their order, moving back for a resend, a file that ends early, and a reader dropped while a read is in flight.
// Tables run each case both ways: from the cache first (a freshly written file is there) and through the thread
// only.
#include "infrastructure/http/file_span_reader.h"
#include "platform/files.h"
#include "support/test_files.h"

#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

using namespace loftbay;
using namespace loftbay::test;

namespace {

platform::FileHandle openRead(const QString& path) {
    return platform::openForReading(path.toStdString()).file;
}

struct Drained {
    QByteArray bytes;
    int pending = 0; // how often take() had to wait for the reader thread
    std::optional<QString> error;
    bool ended = false; // the file ended before the span (rather than failing to read)
};

// Takes `max` bytes at a time until the span ends or fails, waiting on the event loop whenever asked to.
Drained drain(FileSpanReader& reader, std::size_t max, qint64 stopAfter = -1) {
    Drained out;
    bool ready = false;
    reader.setOnReady([&ready] { ready = true; });
    QByteArray buffer(qsizetype(max), '\0');
    for (;;) {
        if (stopAfter >= 0 && out.bytes.size() >= stopAfter)
            return out;
        const std::size_t want =
            stopAfter >= 0 ? std::min<std::size_t>(max, std::size_t(stopAfter - out.bytes.size())) : max;
        const auto got = reader.take(buffer.data(), want);
        switch (got.kind) {
        case FileSpanReader::Take::Kind::bytes:
            if (got.count == 0)
                return out;
            out.bytes.append(buffer.constData(), qsizetype(got.count));
            break;
        case FileSpanReader::Take::Kind::pending:
            ++out.pending;
            ready = false;
            if (!QTest::qWaitFor([&ready] { return ready; }, 5000))
                qFatal("the reader never became ready");
            break;
        case FileSpanReader::Take::Kind::ended:
            out.ended = true;
            out.error = got.error;
            return out;
        case FileSpanReader::Take::Kind::failed:
            out.error = got.error;
            return out;
        }
    }
}

void addBothWays() {
    QTest::addColumn<bool>("fromCacheFirst");
    QTest::newRow("cache first") << true;
    QTest::newRow("thread") << false;
}

} // namespace

class FileSpanReaderTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QThreadPool pool;
    QByteArray source = randomBytes(1000, 7);
    QString path;

private Q_SLOTS:
    void initTestCase() { path = writeTestFile(dir.path(), QStringLiteral("source.bin"), source); }

    void readsTheSpan_data() {
        QTest::addColumn<bool>("fromCacheFirst");
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<qint64>("length");
        QTest::addColumn<int>("block");
        QTest::addColumn<int>("take");
        for (const bool cacheFirst : {true, false}) {
            const char* way = cacheFirst ? "cache first" : "thread";
            QTest::addRow("%s: whole file, takes smaller than blocks", way)
                << cacheFirst << qint64(0) << qint64(1000) << 64 << 10;
            QTest::addRow("%s: takes larger than blocks", way) << cacheFirst << qint64(0) << qint64(1000) << 64 << 300;
            QTest::addRow("%s: middle span, uneven sizes", way) << cacheFirst << qint64(123) << qint64(457) << 50 << 33;
            QTest::addRow("%s: one byte", way) << cacheFirst << qint64(999) << qint64(1) << 64 << 64;
            QTest::addRow("%s: empty span", way) << cacheFirst << qint64(10) << qint64(0) << 64 << 64;
        }
    }
    void readsTheSpan() {
        QFETCH(bool, fromCacheFirst);
        QFETCH(qint64, offset);
        QFETCH(qint64, length);
        QFETCH(int, block);
        QFETCH(int, take);
        FileSpanReader reader(openRead(path), pool, std::size_t(block), fromCacheFirst);
        reader.seek(offset, length);
        const Drained got = drain(reader, std::size_t(take));
        QVERIFY(!got.error);
        QCOMPARE(got.bytes, source.mid(offset, length));
        if (!fromCacheFirst && length > 0)
            QVERIFY(got.pending > 0); // the reader thread did the reading
    }

    void seekDropsWhatWasReadForAnotherPlace_data() { addBothWays(); }
    void seekDropsWhatWasReadForAnotherPlace() {
        QFETCH(bool, fromCacheFirst);
        FileSpanReader reader(openRead(path), pool, 64, fromCacheFirst);
        reader.seek(0, 1000);
        QCOMPARE(drain(reader, 40, 200).bytes, source.left(200));
        // A resend on a fresh connection starts the body over, here while a read ahead may be in flight.
        reader.seek(100, 500);
        QCOMPARE(drain(reader, 40).bytes, source.mid(100, 500));
        reader.seek(0, 1000);
        reader.seek(900, 100); // twice before any take: only the last place counts
        QCOMPARE(drain(reader, 1000).bytes, source.mid(900, 100));
    }

    void aFileThatEndsEarlyFailsAfterItsLastByte_data() { addBothWays(); }
    void aFileThatEndsEarlyFailsAfterItsLastByte() {
        QFETCH(bool, fromCacheFirst);
        const QString shortPath = writeTestFile(dir.path(), QStringLiteral("short.bin"), source.left(300));
        FileSpanReader reader(openRead(shortPath), pool, 64, fromCacheFirst);
        reader.seek(200, 500);
        const Drained got = drain(reader, 50);
        QCOMPARE(got.bytes, source.mid(200, 100));
        QVERIFY(got.ended);
        QCOMPARE(got.error, std::optional<QString>(QStringLiteral("end of file")));
        // Moving back to a place the file has clears the failure.
        reader.seek(0, 300);
        const Drained again = drain(reader, 50);
        QVERIFY(!again.error);
        QCOMPARE(again.bytes, source.left(300));
    }

    void aReadFailureIsReported_data() { addBothWays(); }
    void aReadFailureIsReported() {
        QFETCH(bool, fromCacheFirst);
        // A folder opens for reading, but reading it fails.
        FileSpanReader reader(openRead(dir.path()), pool, 64, fromCacheFirst);
        reader.seek(0, 10);
        const Drained got = drain(reader, 10);
        QVERIFY(got.bytes.isEmpty());
        QVERIFY(got.error);
        QVERIFY(!got.ended); // told apart from a file that ends early, which is a changed file
        QVERIFY(*got.error != QStringLiteral("end of file"));
    }

    void droppingTheReaderWithAReadInFlightIsSafe() {
        bool called = false;
        for (int i = 0; i < 50; ++i) {
            auto reader = std::make_unique<FileSpanReader>(openRead(path), pool, 64, false);
            reader->setOnReady([&called] { called = true; });
            reader->seek(0, 1000);
            char byte = 0;
            reader->take(&byte, 1); // pending: onReady would follow
            reader.reset();
        }
        pool.waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(!called);
    }
};

QTEST_GUILESS_MAIN(FileSpanReaderTest)
#include "file_span_reader_test.moc"
