// Every input kept in tests/fuzz/corpus, the hand-written seeds and the inputs that once broke a reader, run
// through its fuzz target in the normal build: a reader that throws something unexpected or breaks one of the
// targets' invariants again fails here, without clang or a fuzzing run.
#include "targets.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTest>
#include <exception>

using namespace loftbay::fuzz;

namespace {

const QString kCorpus = QStringLiteral(LOFTBAY_FUZZ_CORPUS_DIR);

} // namespace

class FuzzCorpusReplayTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false")); }

    void everyCorpusFolderBelongsToATarget() {
        const QStringList folders = QDir(kCorpus).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        QVERIFY(!folders.isEmpty());
        for (const QString& folder : folders)
            QVERIFY2(findFuzzTarget(folder.toStdString()), qPrintable(folder + QStringLiteral(" names no target")));
    }

    void replay_data() {
        QTest::addColumn<QString>("target");
        for (const FuzzTarget& target : fuzzTargets())
            QTest::newRow(target.name) << QString::fromLatin1(target.name);
    }

    void replay() {
        QFETCH(QString, target);
        const FuzzTarget* fuzzTarget = findFuzzTarget(target.toStdString());
        QVERIFY(fuzzTarget);
        const QDir folder(kCorpus + u'/' + target);
        const QStringList files = folder.entryList(QDir::Files, QDir::Name);
        QVERIFY2(!files.isEmpty(), qPrintable(folder.path() + QStringLiteral(" holds no input")));
        for (const QString& name : files) {
            QFile file(folder.filePath(name));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            const QByteArray bytes = file.readAll();
            try {
                fuzzTarget->run(reinterpret_cast<const std::uint8_t*>(bytes.constData()), std::size_t(bytes.size()));
            } catch (const std::exception& e) {
                QFAIL(qPrintable(name + QStringLiteral(": ") + QString::fromUtf8(e.what())));
            }
        }
    }
};

QTEST_GUILESS_MAIN(FuzzCorpusReplayTest)
#include "replay_test.moc"
