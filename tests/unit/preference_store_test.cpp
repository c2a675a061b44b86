/*
 * Checks that typed preferences survive the trip through an INI file and that bad content or a
 * failed write does no harm. Values go in through set, which announces each key with a signal, and
 * come back through value, which converts the stored text to the key's type. Some tests write the
 * file directly with QSettings to play the part of a user editing it. Each test function works on
 * its own file below one shared temporary folder, so their order does not matter.
 */
#include "infrastructure/store/preference_store.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;

class PreferenceStoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

    // The file is named after the running test function, not the data row, so the rows of one test
    // share a file; each row must write the key it reads. The subfolder is not created here.
    QString path() const {
        return m_dir.filePath(QStringLiteral("%1/preferences.ini").arg(QTest::currentTestFunction()));
    }

private Q_SLOTS:
    void valuesAreWrittenAndReadByType() {
        PreferenceStore store(path());
        QSignalSpy changed(&store, &PreferenceStore::changed);
        QCOMPARE(store.value(preferences::chunkMiB), std::nullopt);
        QCOMPARE(store.value(preferences::concurrency), std::nullopt);
        QCOMPARE(store.value(preferences::darkMode), std::nullopt);

        store.set({preferences::chunkMiB(256), preferences::concurrency(6)});
        store.set({preferences::darkMode(true)});
        // One signal per key, not per call: two keys in the first set and one in the second make
        // three, in the order given.
        QCOMPARE(changed.count(), 3);
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("chunk_mib"));
        QCOMPARE(changed.at(2).at(0).toString(), QStringLiteral("dark_mode"));
        QCOMPARE(store.value(preferences::chunkMiB), 256);
        QCOMPARE(store.value(preferences::concurrency), 6);
        QCOMPARE(store.value(preferences::darkMode), true);
        store.set({preferences::darkMode(false)});
        QCOMPARE(store.value(preferences::darkMode), false);
        QCOMPARE(store.value(preferences::chunkMiB), 256);

        // Another store on the same file (another process) reads what this one wrote.
        QCOMPARE(PreferenceStore(path()).value(preferences::concurrency), 6);
    }

    // Hand-edited values: what reads as the key's type counts, anything else as not chosen (or the default).
    void storedTextIsReadLeniently_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QVariant>("expected"); // invalid: none
        QTest::newRow("number with spaces") << "chunk_mib" << " 8 " << QVariant(8);
        QTest::newRow("not a number") << "chunk_mib" << "lots" << QVariant();
        QTest::newRow("bool as 1") << "dark_mode" << "1" << QVariant(true);
        QTest::newRow("bool upper case") << "dark_mode" << "FALSE" << QVariant(false);
        QTest::newRow("not a bool") << "dark_mode" << "maybe" << QVariant();
    }
    void storedTextIsReadLeniently() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QVariant, expected);
        // The temporary QSettings writes its file when destroyed at the end of this statement,
        // before the store below opens it.
        QSettings(path(), QSettings::IniFormat).setValue(key, text);
        const PreferenceStore store(path());
        // Maps "no value" to an invalid QVariant, so that int and bool keys fit one expected
        // column.
        const auto asVariant = [](const auto& value) { return value ? QVariant(*value) : QVariant(); };
        const QVariant read = key == QLatin1String("chunk_mib") ? asVariant(store.value(preferences::chunkMiB))
                                                                : asVariant(store.value(preferences::darkMode));
        QCOMPARE(read, expected);
    }

    void aKeyWithADefaultGivesItUntilSet() {
        static constexpr Preference<int> retries{"retries", 3};
        PreferenceStore store(path());
        QCOMPARE(store.value(retries), 3);
        QSettings(path(), QSettings::IniFormat).setValue(QStringLiteral("retries"), QStringLiteral("many"));
        // Text that is no number falls back to the key's default of 3.
        QCOMPARE(store.value(retries), 3);
        // Zero is a choice like any other and must not be taken for "unset", which would give 3
        // again.
        store.set({retries(0)});
        QCOMPARE(store.value(retries), 0);
    }

    void anUnwritableFileIsAnError() {
        // A file where the folder should be: nothing can be written below it.
        const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        PreferenceStore store(blocker + QStringLiteral("/preferences.ini"));
        QSignalSpy changed(&store, &PreferenceStore::changed);
        QVERIFY_THROWS_EXCEPTION(StoreError, store.set({preferences::chunkMiB(8)}));
        // A failed write announces nothing and, as the next line checks, leaves no value behind in
        // memory, so listeners and readers never see a setting that was not saved.
        QCOMPARE(changed.count(), 0);
        QCOMPARE(store.value(preferences::chunkMiB), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(PreferenceStoreTest)
#include "preference_store_test.moc"
