#include "domain/local_file_error.h"
#include "infrastructure/engine/file_check.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;

Q_DECLARE_METATYPE(loftbay::FileSnapshot)

namespace {

const ContentIdentity kRecorded{.path = QStringLiteral("/data/a.bin"),
                                .mtimeMs = 1000,
                                .device = 1,
                                .file = 42,
                                .sampleSha256 = QStringLiteral("abc")};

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
        QTest::addColumn<FileSnapshot>("now");
        QTest::addColumn<bool>("same");
        QTest::newRow("untouched") << snapshotWith([](FileSnapshot&) {}) << true;
        QTest::newRow("other size") << snapshotWith([](FileSnapshot& s) { s.size = 101; }) << false;
        QTest::newRow("other time") << snapshotWith([](FileSnapshot& s) { s.content.mtimeMs = 1001; }) << false;
        QTest::newRow("other samples") << snapshotWith([](FileSnapshot& s) { s.content.sampleSha256 = "abd"; })
                                       << false;
        QTest::newRow("replaced at its path") << snapshotWith([](FileSnapshot& s) { s.content.file = 43; }) << false;
        QTest::newRow("found elsewhere") << snapshotWith([](FileSnapshot& s) {
            s.content.path = QStringLiteral("/moved/a.bin");
            s.content.file = 43;
        }) << true;
        QTest::newRow("no disk identity now") << snapshotWith([](FileSnapshot& s) {
            s.content.device.reset();
            s.content.file.reset();
        }) << true;
    }
    void sameContent() {
        QFETCH(FileSnapshot, now);
        QFETCH(bool, same);
        QCOMPARE(loftbay::sameContent(kRecorded, 100, now), same);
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
