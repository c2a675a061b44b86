// The model under the files and folders card: folders first, rows keyed by path and id, refreshes that change
// nothing announce nothing, changed entries are updated in place, and entries are found again by key.
#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/files_model.h"

#include <QAbstractItemModelTester>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

using namespace loftbay;

namespace {

FolderEntry folder(const QString& path, qint64 items = 0) {
    return FolderEntry{.name = path.section(QLatin1Char('/'), -1), .path = path, .itemCount = items};
}

FileEntry file(const QString& id, const QString& name, qint64 size = 1, const QString& in = {}) {
    return FileEntry{.id = id, .name = name, .size = size, .folder = in};
}

} // namespace

class FilesModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void foldersComeFirstAndRowsAreKeyed() {
        FilesModel model;
        model.setEntries({folder("a"), folder("a/b")}, {file("7", "x.bin"), file("9", "y.bin")});
        QCOMPARE(model.rowCount(), 4);
        QCOMPARE(model.data(model.index(1)).toString(), QStringLiteral("b"));
        QCOMPARE(model.data(model.index(2)).toString(), QStringLiteral("x.bin"));
        QCOMPARE(model.kindAt(1), FilesModel::Kind::folder);
        QCOMPARE(model.kindAt(2), FilesModel::Kind::file);
        QCOMPARE(model.data(model.index(3), FilesModel::KeyRole).toString(), QStringLiteral("file:9"));
        QVERIFY(!model.fileAt(1) && !model.folderAt(2) && !model.fileAt(4));
    }

    // What the grid and the list paint comes from these roles: names and texts from the portal on one line,
    // the status in the portal's spelling and in words, the facts formatted.
    void rolesGiveWhatTheViewsShow_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("expected");
        QTest::newRow("folder name") << 0 << int(FilesModel::NameRole) << QVariant("two lines");
        QTest::newRow("folder count") << 0 << int(FilesModel::ItemCountTextRole) << QVariant("1 items");
        QTest::newRow("folder has no status") << 0 << int(FilesModel::StatusRole) << QVariant();
        QTest::newRow("file name") << 1 << int(FilesModel::NameRole) << QVariant("a b.bin");
        QTest::newRow("display keeps the name") << 1 << int(Qt::DisplayRole) << QVariant("a\nb.bin");
        QTest::newRow("accessible name") << 1 << int(Qt::AccessibleTextRole) << QVariant("a b.bin");
        QTest::newRow("status") << 1 << int(FilesModel::StatusRole) << QVariant("in_progress");
        QTest::newRow("status in words") << 1 << int(FilesModel::StatusTextRole) << QVariant("in progress");
        QTest::newRow("not complete") << 1 << int(FilesModel::CompleteRole) << QVariant(false);
        QTest::newRow("complete") << 2 << int(FilesModel::CompleteRole) << QVariant(true);
        QTest::newRow("archived") << 2 << int(FilesModel::ArchivedTextRole) << QVariant("Archived");
        QTest::newRow("not archived") << 1 << int(FilesModel::ArchivedTextRole) << QVariant(QString());
        QTest::newRow("path") << 1 << int(FilesModel::UploadPathRole) << QVariant("/in x");
        QTest::newRow("size") << 1 << int(FilesModel::SizeTextRole) << QVariant("2.0 KB");
        QTest::newRow("chunk") << 1 << int(FilesModel::ChunkSizeTextRole) << QVariant("64 MiB");
        QTest::newRow("concurrency") << 1 << int(FilesModel::ConcurrencyTextRole) << QVariant("4");
        QTest::newRow("rate") << 1 << int(FilesModel::RateTextRole) << QVariant("12.35 Mb/s");
        QTest::newRow("negative time") << 2 << int(FilesModel::UploadTimeTextRole) << QVariant("0s");
        QTest::newRow("no such row") << 3 << int(FilesModel::NameRole) << QVariant();
    }
    void rolesGiveWhatTheViewsShow() {
        QFETCH(int, row);
        QFETCH(int, role);
        QFETCH(QVariant, expected);
        FilesModel model;
        FileEntry partial = file("1", "a\nb.bin", 2048);
        partial.status = QStringLiteral("in_progress");
        partial.uploadPath = QStringLiteral("/in\tx");
        partial.chunkSizeBytes = 64 << 20;
        partial.concurrency = 4;
        partial.rateMbps = 12.346;
        FileEntry archived = file("2", "done.bin");
        archived.archived = true;
        archived.durationSec = -5;
        model.setEntries({folder("two\nlines", 1)}, {partial, archived});
        QCOMPARE(model.data(model.index(row), role), expected);
    }

    // The five-second poll brings the same listing again and again: views must not be disturbed by it.
    void refreshesKeepRowsWhereTheyCan() {
        FilesModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        const QList<FolderEntry> folders{folder("a", 1), folder("b", 2)};
        QList<FileEntry> files{file("1", "one"), file("2", "two"), file("3", "three")};
        model.setEntries(folders, files);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        model.setEntries(folders, files);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changes.size(), 0);

        // A file that grew and one renamed: two separate rows change in place.
        files[0].size = 99;
        files[2].name = QStringLiteral("three-renamed");
        model.setEntries(folders, files);
        QCOMPARE(resets.size(), 0);
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes[0][0].toModelIndex().row(), 2);
        QCOMPARE(changes[1][0].toModelIndex().row(), 4);
        QCOMPARE(model.fileAt(4)->name, QStringLiteral("three-renamed"));

        // Another order of rows (a new sort or search) resets.
        std::swap(files[0], files[1]);
        model.setEntries(folders, files);
        QCOMPARE(resets.size(), 1);
    }

    // A dialog opened for one entry acts on that entry after a refresh moved it, and on nothing once it is gone.
    void entriesAreFoundAgainByKey() {
        FilesModel model;
        model.setEntries({folder("docs")}, {file("1", "one"), file("2", "two")});
        const QString key = model.keyAt(2);
        QCOMPARE(key, QStringLiteral("file:2"));

        model.setEntries({folder("docs"), folder("new")}, {file("0", "zero"), file("2", "two")});
        QCOMPARE(model.rowOf(key), 3);
        QCOMPARE(model.file(key)->name, QStringLiteral("two"));
        QCOMPARE(model.folder(QStringLiteral("folder:new"))->path, QStringLiteral("new"));
        QVERIFY(!model.folder(key));

        model.setEntries({folder("docs")}, {file("1", "one")});
        QCOMPARE(model.rowOf(key), -1);
        QVERIFY(!model.file(key));
    }

    // Entries the portal listed without an id, or with an id another entry has, each get a key of their own,
    // the same after a refresh that brings the same entries, and lead back to their own entry from the sorted
    // rows the card shows.
    void entriesWithoutAnIdAreToldApart() {
        const QList<FileEntry> listing{file("", "b.txt"),           file("", "a.txt"),  file("", "a.txt", 2),
                                       file("", "a.txt", 1, "sub"), file("7", "x.bin"), file("7", "y.bin"),
                                       file("7#2", "z.bin")};
        const QStringList keys = fileKeys(listing);
        QCOMPARE(QSet<QString>(keys.cbegin(), keys.cend()).size(), listing.size());
        QCOMPARE(keys.value(4), QStringLiteral("file:7"));
        QCOMPARE(fileKeys(listing), keys);

        DashboardState state;
        state.files = listing;
        state.sortField = SortField::name;
        state.sortDescending = false;
        const VisibleEntries visible = visibleEntries(state);
        QCOMPARE(visible.files.first().name, QStringLiteral("a.txt"));
        FilesModel model;
        model.setEntries({}, visible.files, visible.fileKeys);
        QCOMPARE(model.rowCount(), listing.size());
        for (qsizetype i = 0; i < listing.size(); ++i)
            QVERIFY2(model.file(keys[i]) == listing[i], qPrintable(keys[i]));

        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        const VisibleEntries again = visibleEntries(state);
        model.setEntries({}, again.files, again.fileKeys);
        QCOMPARE(resets.size(), 0);
    }
};

QTEST_GUILESS_MAIN(FilesModelTest)
#include "files_model_test.moc"
