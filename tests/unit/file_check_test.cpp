#include "domain/local_file_error.h"
#include "infrastructure/engine/file_check.h"
#include "platform/files.h"
#include "support/test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <cstdio>

using namespace loftbay;
using namespace loftbay::test;

Q_DECLARE_METATYPE(loftbay::FileSnapshot)
Q_DECLARE_METATYPE(loftbay::ContentIdentity)

namespace {

const ContentIdentity kRecorded{.path = QStringLiteral("/data/a.bin"),
                                .mtimeMs = 1000,
                                .device = 1,
                                .file = 42,
                                .sampleSha256 = QStringLiteral("abc"),
                                .ctimeNs = 1'000'000'123};

FileSnapshot snapshotWith(std::function<void(FileSnapshot&)> change) {
    FileSnapshot s{.size = 100, .content = kRecorded};
    change(s);
    return s;
}

} // namespace

class FileCheckTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameContent_data() {
        QTest::addColumn<ContentIdentity>("recorded");
        QTest::addColumn<FileSnapshot>("now");
        QTest::addColumn<bool>("same");
        ContentIdentity beforeChangeTimes = kRecorded;
        beforeChangeTimes.ctimeNs.reset();
        const auto row = [](const char* name, const ContentIdentity& recorded, const FileSnapshot& now, bool same) {
            QTest::newRow(name) << recorded << now << same;
        };
        row("untouched", kRecorded, snapshotWith([](FileSnapshot&) {}), true);
        row("other size", kRecorded, snapshotWith([](FileSnapshot& s) { s.size = 101; }), false);
        row("other time", kRecorded, snapshotWith([](FileSnapshot& s) { s.content.mtimeMs = 1001; }), false);
        row("other samples", kRecorded, snapshotWith([](FileSnapshot& s) { s.content.sampleSha256 = "abd"; }), false);
        row("replaced at its path", kRecorded, snapshotWith([](FileSnapshot& s) { s.content.file = 43; }), false);
        // Written between the samples and its modification time set back; or its permissions changed, which
        // cannot be told apart.
        row("changed at its path", kRecorded, snapshotWith([](FileSnapshot& s) { ++*s.content.ctimeNs; }), false);
        // Moved (a rename moves the change time) or copied with its modification time.
        row("found elsewhere", kRecorded, snapshotWith([](FileSnapshot& s) {
                s.content.path = QStringLiteral("/moved/a.bin");
                s.content.file = 43;
                ++*s.content.ctimeNs;
            }),
            true);
        row("no disk identity or change time now", kRecorded, snapshotWith([](FileSnapshot& s) {
                s.content.device.reset();
                s.content.file.reset();
                s.content.ctimeNs.reset();
            }),
            true);
        row("recorded before change times", beforeChangeTimes,
            snapshotWith([](FileSnapshot& s) { ++*s.content.ctimeNs; }), true);
        row("recorded before change times, replaced", beforeChangeTimes,
            snapshotWith([](FileSnapshot& s) { s.content.file = 43; }), false);
    }
    void sameContent() {
        QFETCH(ContentIdentity, recorded);
        QFETCH(FileSnapshot, now);
        QFETCH(bool, same);
        QCOMPARE(loftbay::sameContent(recorded, 100, now), same);
    }

    // The samples cover the start, the end and blocks between; a change elsewhere in a large file is left to the
    // modification time.
    void samplesSeeTheEdgesOfALargeFile() {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.bin"));
        QByteArray bytes(5 * 1024 * 1024, 'a');
        const auto snapshotOf = [&](const QByteArray& content) {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
                qFatal("cannot write the test file");
            file.close();
            return takeFileSnapshot(path);
        };
        const FileSnapshot first = snapshotOf(bytes);
        QCOMPARE(first.size, bytes.size());
        QCOMPARE(first.content.path, path);
        QVERIFY(first.content.device && first.content.file);
        QCOMPARE(first.content.sampleSha256.size(), 64);
        QCOMPARE(snapshotOf(bytes).content.sampleSha256, first.content.sampleSha256);
        for (const qsizetype at : {qsizetype(0), bytes.size() - 1}) {
            QByteArray edited = bytes;
            edited[at] = 'b';
            QVERIFY(snapshotOf(edited).content.sampleSha256 != first.content.sampleSha256);
        }
    }

    // An edit between the samples with the modification time set back leaves size, time and samples as they
    // were: only the change time tells, and a resume at the same path is refused.
    void editBetweenTheSamplesShowsInTheChangeTime() {
        QTemporaryDir dir;
        const QString path = writeTestFile(dir.path(), QStringLiteral("big.bin"), randomBytes(5 * 1024 * 1024));
        const FileSnapshot recorded = takeFileSnapshot(path);
        QVERIFY(recorded.content.ctimeNs);
        QVERIFY(loftbay::sameContent(recorded.content, recorded.size, takeFileSnapshot(path)));

        QVERIFY(editKeepingModificationTime(path, 1024 * 1024 + 4096, "EDIT"));
        const FileSnapshot now = takeFileSnapshot(path);
        QCOMPARE(now.size, recorded.size);
        QCOMPARE(now.content.mtimeMs, recorded.content.mtimeMs);
        QCOMPARE(now.content.sampleSha256, recorded.content.sampleSha256); // not sampled
        QVERIFY(!loftbay::sameContent(recorded.content, recorded.size, now));
        QVERIFY(!unchangedSince(recorded, *statFile(path)));
    }

    // At the end of a run the file is looked up by its path again: it must still be the file the run began with.
    void unchangedSinceTellsAnotherFileAtThePath() {
        QTemporaryDir dir;
        const QByteArray bytes = randomBytes(1000);
        const QString path = writeTestFile(dir.path(), QStringLiteral("a.bin"), bytes);
        const FileSnapshot atStart = takeFileSnapshot(path);
        // The metadata read from the open file and from the path agree.
        const auto untouched = statFile(path);
        QVERIFY(untouched);
        QCOMPARE(untouched->size, atStart.size);
        QCOMPARE(untouched->content.mtimeMs, atStart.content.mtimeMs);
        QCOMPARE(untouched->content.ctimeNs, atStart.content.ctimeNs);
        QVERIFY(unchangedSince(atStart, *untouched));

        // Same bytes and same modification time, renamed over it: another file all the same.
        const QString other = writeTestFile(dir.path(), QStringLiteral("other.bin"), bytes);
        {
            QFile file(other);
            QVERIFY(file.open(QIODevice::ReadWrite));
            QVERIFY(file.setFileTime(QFileInfo(path).lastModified(), QFileDevice::FileModificationTime));
        }
        QVERIFY(!platform::replaceFileDurably(other.toStdString(), path.toStdString()));
        const auto replaced = statFile(path);
        QVERIFY(replaced);
        QCOMPARE(replaced->content.mtimeMs, atStart.content.mtimeMs);
        QVERIFY(!unchangedSince(atStart, *replaced));

        QVERIFY(QFile::remove(path));
        QVERIFY(!statFile(path));
    }

    void unreadableFileSaysWhy() {
        try {
            takeFileSnapshot(QStringLiteral("/nonexistent/file.bin"));
            QFAIL("read a file that does not exist");
        } catch (const LocalFileError& e) {
            QVERIFY2(e.message().startsWith(QStringLiteral("Cannot read /nonexistent/file.bin: ")),
                     qPrintable(e.message()));
        }
    }
};

QTEST_GUILESS_MAIN(FileCheckTest)
#include "file_check_test.moc"
