// The models under the dashboard's upload lists: updates by key (rows that stay change in place, and only in the
// roles that changed; new rows are inserted, gone rows removed, moved rows moved; never a reset), the texts their
// rows show, the bars that slide in the list view, and the resumable list's buttons by mouse and keyboard.
#include "infrastructure/store/json_job_store.h"
#include "infrastructure/store/preference_store.h"
#include "presentation/state/branding_notifier.h"
#include "presentation/state/dashboard_controller.h"
#include "presentation/state/theme_mode_notifier.h"
#include "presentation/widgets/file_pickers.h"
#include "presentation/widgets/fitted_list_view.h"
#include "presentation/widgets/queue_delegate.h"
#include "presentation/widgets/queue_model.h"
#include "presentation/widgets/remote_uploads_model.h"
#include "presentation/widgets/resumable_bar.h"
#include "presentation/widgets/resumables_delegate.h"
#include "presentation/widgets/resumables_model.h"
#include "presentation/widgets/workers_model.h"
#include "support/dialogs.h"
#include "support/list_rows.h"
#include "theme/orvu_theme.h"
#include "util/gate.h"

#include <QAbstractItemModelTester>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

using namespace loftbay;
using namespace loftbay::test;

namespace {

// The rows differ in nothing but id and the name made from it, so two lists with the same id hold
// equal rows for it and an update by key has no data change to report.
QList<QueueItem> queueOf(const QStringList& ids) {
    QList<QueueItem> items;
    for (const QString& id : ids)
        items.append({.id = id, .name = id + QStringLiteral(".bin"), .size = 1024, .status = QueueStatus::queued});
    return items;
}

// Every structural signal of a model, counted.
struct Signals {
    // The spies count from the moment they are attached. Make this after the model's first
    // filling, or the rows inserted then are counted as well.
    explicit Signals(QAbstractItemModel* model)
        : inserted(model, &QAbstractItemModel::rowsInserted), removed(model, &QAbstractItemModel::rowsRemoved),
          moved(model, &QAbstractItemModel::rowsMoved), changed(model, &QAbstractItemModel::dataChanged),
          resets(model, &QAbstractItemModel::modelReset), layouts(model, &QAbstractItemModel::layoutChanged) {}
    QSignalSpy inserted, removed, moved, changed, resets, layouts;
};

// A fixed server time in UTC, so that the age of a heartbeat comes out the same on any machine and
// at any hour.
QDateTime serverTime() {
    return QDateTime(QDate(2024, 3, 7), QTime(9, 5), Qt::UTC);
}

// heartbeatAgo is in seconds before serverTime(): 5 gives 09:04:55 and 60 gives 09:04:00. In these
// tests the first counts as alive and the second as stalled while uploading.
RemoteUpload remote(const QString& key, qint64 received, int heartbeatAgo) {
    return {.storedName = key, .originalName = key + QStringLiteral(".mov"), .size = 8 * 1048576,
            .bytesReceived = received, .folder = QStringLiteral("Video"), .speedMbps = 12.5,
            .lastHeartbeat = serverTime().addSecs(-heartbeatAgo)};
}

// Without a local path the row offers Locate in place of Resume. The path names a file that is not
// created here; the model goes by the upload's fields.
ResumableUpload resumable(const QString& key, bool located = true) {
    ResumableUpload upload{.storedName = key, .originalName = key + QStringLiteral(".bin"), .size = 2048,
                           .percent = 25, .status = QStringLiteral("paused")};
    if (located)
        upload.localPath = QStringLiteral("/tmp/") + upload.originalName;
    return upload;
}

} // namespace

// Feeds the models lists made by the helpers above and watches what they emit and show. The first
// tests put signal spies and Qt's model tester on bare models, the middle ones place the queue
// model in a real list view to follow its bars and tool tips, and the last ones drive a whole
// ResumableBar with a controller and a replaced file picker. The theme objects are made once in
// initTestCase and stay for all the tests, because the views paint with them.
class UploadListModelsTest : public QObject {
    Q_OBJECT

    // The views paint in the built-in theme; its light/dark choice is kept in a throw-away folder.
    QTemporaryDir prefsDir;
    // Each of these is built from ones declared above it. Members are destroyed in reverse order,
    // so the controller goes first and the preferences last; keep the declarations in this order.
    std::unique_ptr<PreferenceStore> prefs;
    std::unique_ptr<BrandingNotifier> branding;
    std::unique_ptr<ThemeModeNotifier> mode;
    std::unique_ptr<OrvuThemeController> theme;

private Q_SLOTS:
    void initTestCase() {
        loadOrvuFonts();
        prefs = std::make_unique<PreferenceStore>(prefsDir.filePath(QStringLiteral("preferences.ini")));
        branding = std::make_unique<BrandingNotifier>();
        // There is no portal in these tests, so the notifier is given a getter that returns null.
        mode = std::make_unique<ThemeModeNotifier>(*prefs, [] { return static_cast<PortalApi*>(nullptr); });
        theme = std::make_unique<OrvuThemeController>(*branding, *mode);
    }

    // The shared keyed update, over the queue's model: the rows end in the new order, every row that stayed is
    // still the same row (a persistent index follows it), and the signals are the fewest that say so.
    void updatesByKey_data() {
        // The last three columns count signals, not rows: neighbouring rows that come or go
        // together make one signal. Adding b and c between a and d is therefore one insert.
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("inserts");
        QTest::addColumn<int>("removes");
        QTest::addColumn<int>("moves");
        QTest::newRow("identical") << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"} << 0 << 0 << 0;
        QTest::newRow("first rows") << QStringList{} << QStringList{"a", "b"} << 1 << 0 << 0;
        QTest::newRow("insert in the middle") << QStringList{"a", "d"} << QStringList{"a", "b", "c", "d"} << 1 << 0 << 0;
        QTest::newRow("insert at both ends") << QStringList{"b"} << QStringList{"a", "b", "c"} << 2 << 0 << 0;
        QTest::newRow("remove in the middle") << QStringList{"a", "b", "c", "d"} << QStringList{"a", "d"} << 0 << 1 << 0;
        // a, c and e have no removed neighbour, so each goes in a removal of its own: three
        // signals for three rows.
        QTest::newRow("remove apart") << QStringList{"a", "b", "c", "d", "e"} << QStringList{"b", "d"} << 0 << 3 << 0;
        QTest::newRow("all gone") << QStringList{"a", "b"} << QStringList{} << 0 << 1 << 0;
        QTest::newRow("swap") << QStringList{"a", "b", "c"} << QStringList{"a", "c", "b"} << 0 << 0 << 1;
        // One of the four rows can stay where it is while the others are moved round it, so three
        // moves are enough.
        QTest::newRow("reverse") << QStringList{"a", "b", "c", "d"} << QStringList{"d", "c", "b", "a"} << 0 << 0 << 3;
        // a and c are not next to each other, which makes two removals; d then moves in front of
        // b, and x is inserted between them.
        QTest::newRow("move, insert and remove") << QStringList{"a", "b", "c", "d"} << QStringList{"d", "x", "b"}
                                                 << 1 << 2 << 1;
        QTest::newRow("replaced") << QStringList{"a", "b"} << QStringList{"c", "d"} << 1 << 1 << 0;
    }
    void updatesByKey() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(int, inserts);
        QFETCH(int, removes);
        QFETCH(int, moves);
        QueueModel model;
        // Follows the model's signals and checks that they agree with its rows. In Fatal mode a
        // breach stops the program at the update that caused it.
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setQueue(queueOf(before));
        // A persistent index is moved along by the model's own signals. It ends at the right row
        // only if the inserts, removes and moves were announced as they really happened.
        QList<QPersistentModelIndex> kept;
        for (int row = 0; row < model.rowCount(); ++row)
            kept.append(model.index(row));

        // Attached after the first list is in, so that just the step from before to after is
        // counted.
        Signals spy(&model);
        model.setQueue(queueOf(after));
        QCOMPARE(roleTexts(&model, QueueModel::KeyRole), after);
        QCOMPARE(spy.inserted.size(), inserts);
        QCOMPARE(spy.removed.size(), removes);
        QCOMPARE(spy.moved.size(), moves);
        QCOMPARE(spy.changed.size(), 0); // the rows that stayed are unchanged
        QCOMPARE(spy.resets.size(), 0);
        QCOMPARE(spy.layouts.size(), 0);
        for (qsizetype i = 0; i < before.size(); ++i) {
            // A row whose key is gone must lose its index. A row whose key stays must keep it,
            // which a remove and insert in place of a move would not do.
            QCOMPARE(kept[i].isValid(), after.contains(before[i]));
            if (kept[i].isValid()) {
                QCOMPARE(kept[i].row(), after.indexOf(before[i]));
                // The lookup by key has to follow the same shifts as the rows; an index of keys
                // left at old positions would show here.
                QCOMPARE(model.rowOf(before[i]), kept[i].row());
            }
        }
        QCOMPARE(model.rowOf(QStringLiteral("nowhere")), -1);
    }

    // A change of one field of one row emits dataChanged for that row alone, with the roles it changes and
    // none it leaves alone; the same list again emits nothing.
    void oneChangeChangesOneRow_data() {
        // The two role lists need not cover all roles: those in the first must be announced, those
        // in the second must not, and a role in neither is not judged.
        QTest::addColumn<QString>("list");
        QTest::addColumn<QList<int>>("changed");
        QTest::addColumn<QList<int>>("unchanged");
        QTest::newRow("queue progress") << "queue progress" << QList<int>{QueueModel::ProgressRole}
                                        << QList<int>{QueueModel::NameRole, QueueModel::StatusRole};
        QTest::newRow("queue status")
            << "queue status"
            << QList<int>{QueueModel::StatusRole, QueueModel::StatusTextRole, QueueModel::IconRole,
                          QueueModel::ShowsBarRole}
            << QList<int>{QueueModel::NameRole, QueueModel::SizeTextRole};
        QTest::newRow("worker back-off") << "worker back-off"
                                         << QList<int>{WorkersModel::RetryingRole, WorkersModel::FillRole}
                                         << QList<int>{WorkersModel::ProgressRole, WorkersModel::TitleRole};
        QTest::newRow("worker progress")
            << "worker progress" << QList<int>{WorkersModel::ProgressRole, WorkersModel::PercentRole}
            << QList<int>{WorkersModel::CountsRole, WorkersModel::FillRole};
        QTest::newRow("remote bytes") << "remote bytes"
                                      << QList<int>{RemoteUploadsModel::ProgressRole, RemoteUploadsModel::DetailRole}
                                      << QList<int>{RemoteUploadsModel::NameRole, RemoteUploadsModel::StaleRole};
        // The local path is lost, so the button turns from Resume to Locate, while the text and
        // whether the button is enabled stay as they were.
        QTest::newRow("resumable file gone")
            << "resumable file gone" << QList<int>{ResumablesModel::ActionRole}
            << QList<int>{ResumablesModel::TextRole, ResumablesModel::ActionEnabledRole};
    }
    void oneChangeChangesOneRow() {
        QFETCH(QString, list);
        QFETCH(QList<int>, changed);
        QFETCH(QList<int>, unchanged);
        QueueModel queue;
        WorkersModel workers;
        RemoteUploadsModel remotes;
        ResumablesModel resumables;
        // Builds the whole list again on each call, as a refresh would, so the model has to find
        // the difference itself. The change is made to the middle row, which shows that neither
        // neighbour is touched.
        std::function<void(bool)> set; // the list before (false) or after (true) the change
        QAbstractItemModel* model = nullptr;
        if (list.startsWith(QLatin1String("queue"))) {
            model = &queue;
            set = [&](bool after) {
                QList<QueueItem> items = queueOf({"a", "b", "c"});
                if (list == QLatin1String("queue progress")) {
                    // The status is uploading both before and after, which leaves the progress,
                    // 0.25 to 0.5, as the one difference.
                    items[1].status = QueueStatus::uploading;
                    items[1].progress = after ? 0.5 : 0.25;
                }
                if (after && list == QLatin1String("queue status"))
                    items[1].status = QueueStatus::complete;
                queue.setQueue(items);
            };
        } else if (list.startsWith(QLatin1String("worker"))) {
            model = &workers;
            set = [&](bool after) {
                QList<WorkerStats> stats{{.index = 1, .done = 1, .planned = 4, .progress = 0.25},
                                         {.index = 2, .done = 1, .planned = 4, .progress = 0.25},
                                         {.index = 3, .done = 1, .planned = 4, .progress = 0.25}};
                if (after && list == QLatin1String("worker back-off"))
                    stats[1].retrying = true;
                if (after && list == QLatin1String("worker progress"))
                    stats[1].progress = 0.3;
                workers.setWorkers(stats);
            };
        } else if (list.startsWith(QLatin1String("remote"))) {
            model = &remotes;
            set = [&](bool after) {
                // The middle upload goes from 2 MB to 3 MB of 8 MB. Heartbeats and server time
                // stay the same, so the stale state must not be announced.
                remotes.setUploads({remote("a", 1048576, 5), remote("b", after ? 3145728 : 2097152, 5),
                                    remote("c", 1048576, 5)},
                                   serverTime());
            };
        } else {
            model = &resumables;
            set = [&](bool after) {
                resumables.setResumables({resumable("a"), resumable("b", !after), resumable("c")}, true);
            };
        }
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        set(false);
        // The list is set once before the spies are attached and once after. The second time
        // nothing differs, so nothing may be emitted.
        Signals spy(model);
        set(false);
        QCOMPARE(spy.changed.size(), 0);

        set(true);
        // One signal whose first and last row are both 1, the middle row; a range that took in a
        // neighbour would fail.
        QCOMPARE(spy.changed.size(), 1);
        QCOMPARE(spy.changed[0][0].toModelIndex().row(), 1);
        QCOMPARE(spy.changed[0][1].toModelIndex().row(), 1);
        // The third argument of dataChanged is the list of roles. Were it empty, Qt would take it
        // to mean that all roles may have changed, and the check for the expected roles would
        // fail.
        const auto roles = spy.changed[0][2].value<QList<int>>();
        for (int role : changed)
            QVERIFY2(roles.contains(role), qPrintable(QString::number(role)));
        for (int role : unchanged)
            QVERIFY2(!roles.contains(role), qPrintable(QString::number(role)));
        QCOMPARE(spy.inserted.size() + spy.removed.size() + spy.moved.size() + spy.resets.size(), 0);
    }

    // The texts the rows show, made by the same helpers the rows always used.
    void rowsShowTheirTexts() {
        // 1610612736 bytes is 1.5 times 1024 to the third power, shown as 1.5 GB; the progress of
        // 0.42 is shown as 42.0%.
        QueueModel queue;
        queue.setQueue({{.id = "j1", .name = "film.mov", .size = 1610612736, .status = QueueStatus::uploading,
                         .progress = 0.42, .localPath = "/home/ana/film.mov"}});
        const QModelIndex job = queue.index(0);
        QCOMPARE(job.data(QueueModel::SizeTextRole).toString(), QStringLiteral("1.5 GB"));
        QCOMPARE(job.data(QueueModel::StatusTextRole).toString(), QString()); // no pill while it uploads
        QCOMPARE(job.data(Qt::ToolTipRole).toString(), QStringLiteral("/home/ana/film.mov"));
        QCOMPARE(job.data(Qt::DisplayRole).toString(), QStringLiteral("film.mov, 1.5 GB, Uploading 42.0%"));

        WorkersModel workers;
        // The counts 3 of 8 and the progress of 0.375 are separate fields that agree here. The
        // accessible text puts all the parts in one sentence and ends with Stalled because the
        // worker is retrying.
        workers.setWorkers({{.index = 2, .done = 3, .planned = 8, .progress = 0.375, .speedMbps = 96.4,
                             .retrying = true}});
        const QModelIndex worker = workers.index(0);
        QCOMPARE(worker.data(WorkersModel::TitleRole).toString(), QStringLiteral("Worker 2"));
        QCOMPARE(worker.data(WorkersModel::CountsRole).toString(), QStringLiteral("3/8"));
        QCOMPARE(worker.data(WorkersModel::PercentRole).toString(), QStringLiteral("37.5%"));
        QCOMPARE(worker.data(WorkersModel::SpeedRole).toString(), QStringLiteral("96.4 Mb/s"));
        QCOMPARE(WorkersModel::Fill(worker.data(WorkersModel::FillRole).toInt()), WorkersModel::Fill::retrying);
        QCOMPARE(worker.data(Qt::AccessibleTextRole).toString(),
                 QStringLiteral("Worker 2: 3/8, 37.5%, 96.4 Mb/s, Stalled"));
        // Every byte of the chunk out, and refused: still the back-off's fill, not the finished one.
        workers.setWorkers({{.index = 2, .done = 3, .planned = 4, .progress = 1.0, .speedMbps = 0, .retrying = true}});
        QCOMPARE(WorkersModel::Fill(workers.index(0).data(WorkersModel::FillRole).toInt()),
                 WorkersModel::Fill::retrying);

        RemoteUploadsModel remotes;
        // Its heartbeat is as old as that of "s", yet it must not count as stale, because its
        // status is finalizing. The cleared original name makes the row fall back on the stored
        // one.
        RemoteUpload finalizing = remote("f", 8 * 1048576, 60);
        finalizing.status = QStringLiteral("finalizing");
        finalizing.originalName.clear();
        remotes.setUploads({remote("a", 1048576, 5), remote("s", 1048576, 60), finalizing}, serverTime());
        QCOMPARE(remotes.index(0).data(RemoteUploadsModel::DetailRole).toString(),
                 QStringLiteral("1.0 MB / 8.0 MB  \u2022  Uploading  \u2022  by another device in Video  \u2022  "
                                "12.5 Mb/s"));
        QCOMPARE(remotes.index(1).data(RemoteUploadsModel::StateRole).toString(),
                 QStringLiteral("Stalled (no heartbeat)"));
        QVERIFY(remotes.index(1).data(RemoteUploadsModel::StaleRole).toBool());
        // The upload still has a speed of 12.5 in its data; a stalled row leaves it out of the
        // text.
        QVERIFY(!remotes.index(1).data(RemoteUploadsModel::DetailRole).toString().contains(QStringLiteral("Mb/s")));
        QCOMPARE(remotes.index(2).data(RemoteUploadsModel::NameRole).toString(), QStringLiteral("f")); // stored name
        QVERIFY(!remotes.index(2).data(RemoteUploadsModel::StaleRole).toBool());

        ResumablesModel resumables;
        // This one has its local path like "r", but changed content goes before that: the row
        // offers to start over and not to resume.
        ResumableUpload changed = resumable("e");
        changed.contentChanged = true;
        resumables.setResumables({resumable("r"), resumable("l", false), changed}, true);
        QCOMPARE(resumables.index(0).data(ResumablesModel::TextRole).toString(),
                 QStringLiteral("r.bin  \u2014  2.0 KB  \u2014  Paused at 25%"));
        QCOMPARE(ResumablesModel::Action(resumables.index(0).data(ResumablesModel::ActionRole).toInt()),
                 ResumablesModel::Action::resume);
        QCOMPARE(ResumablesModel::Action(resumables.index(1).data(ResumablesModel::ActionRole).toInt()),
                 ResumablesModel::Action::locate);
        QCOMPARE(ResumablesModel::Action(resumables.index(2).data(ResumablesModel::ActionRole).toInt()),
                 ResumablesModel::Action::startOver);

        // The view and the tests find rows by key, so each of the four models has to give the key
        // role under the same name.
        for (const QAbstractItemModel* model :
             std::initializer_list<const QAbstractItemModel*>{&queue, &workers, &remotes, &resumables})
            QCOMPARE(model->roleNames().value(KeyedListModel::KeyRole), QByteArray("key"));
    }

    // A bar slides to a new value on the shared clock, as the bar widget does, and shows it at once when the
    // view is hidden.
    void barsSlideInTheView() {
        QueueModel model;
        // The last argument tells the view which role holds the value its bars slide to.
        FittedListView view(&model, new QueueDelegate(&model), QueueModel::ProgressRole);
        view.resize(600, 100);
        QList<QueueItem> items = queueOf({"a", "b"});
        items[0].status = QueueStatus::uploading;
        items[0].progress = 0.1;
        model.setQueue(items);
        QCOMPARE(view.shownProgress(model.index(0)), 0.1); // a new row shows its value at once
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The height asked for is that of the two rows together, with nothing added, so the list
        // fits its rows exactly.
        QCOMPARE(view.heightForWidth(600), 2 * view.visualRect(model.index(0)).height());

        items[0].progress = 0.9;
        model.setQueue(items);
        // Looked at straight after the update, before the event loop can move the bar on: the
        // slide has begun and the end value is not shown yet. The second row did not change and
        // must stay still.
        QVERIFY(view.isSliding(model.index(0)));
        QVERIFY(view.shownProgress(model.index(0)) < 0.9);
        QVERIFY(!view.isSliding(model.index(1)));
        QTRY_VERIFY(!view.isSliding(model.index(0)));
        QCOMPARE(view.shownProgress(model.index(0)), 0.9);

        // Hidden before the change, so the new value has to be there at once. A slide nobody sees
        // would leave an old value for the next showing.
        view.hide();
        items[0].progress = 0.2;
        model.setQueue(items);
        QVERIFY(!view.isSliding(model.index(0)));
        QCOMPARE(view.shownProgress(model.index(0)), 0.2);
    }

    // Rows that shift (one before them leaves, one comes in front, the order changes) keep their own bars: a bar
    // never slides from the value another file's row had at that position.
    void barsKeepTheirOwnValueWhenRowsShift_data() {
        QTest::addColumn<QStringList>("after");
        QTest::newRow("the first row leaves") << QStringList{"b", "c"};
        QTest::newRow("a row comes in front") << QStringList{"d", "a", "b", "c"};
        QTest::newRow("the order changes") << QStringList{"c", "a", "b"};
    }
    void barsKeepTheirOwnValueWhenRowsShift() {
        QFETCH(QStringList, after);
        // The four values are all different, so a bar that took over another row's value can't
        // pass by chance. When "a" leaves, "b" moves to row 0 and must show 0.1, not slide down
        // from 0.9.
        const QHash<QString, double> progress{{"a", 0.9}, {"b", 0.1}, {"c", 0.5}, {"d", 0.3}};
        const auto rows = [&](const QStringList& ids) {
            QList<QueueItem> items = queueOf(ids);
            for (QueueItem& item : items) {
                item.status = QueueStatus::uploading;
                item.progress = progress.value(item.id);
            }
            return items;
        };
        QueueModel model;
        FittedListView view(&model, new QueueDelegate(&model), QueueModel::ProgressRole);
        view.resize(600, 200);
        // Shown before it is filled: a hidden view doesn't slide, and the test would then pass
        // without proving anything.
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        model.setQueue(rows({"a", "b", "c"}));
        // Waits until the bars are at rest, so that a slide found after the shift can come from
        // the shift alone.
        for (int row = 0; row < model.rowCount(); ++row)
            QTRY_VERIFY(!view.isSliding(model.index(row)));

        model.setQueue(rows(after));
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            // Checked without a wait in between. The new row "d" counts too: it shows its 0.3 at
            // once, as a new row does.
            QVERIFY2(!view.isSliding(index), qPrintable(after[row]));
            QCOMPARE(view.shownProgress(index), progress.value(after[row]));
        }
    }

    // A row's tool tip (its local path, else its name) shows the text as it is, never as markup.
    void toolTipsArePlainText() {
        QueueModel model;
        FittedListView view(&model, new QueueDelegate(&model), QueueModel::ProgressRole);
        view.resize(600, 100);
        // There is no local path, so the tip falls back on the name, which here looks like markup.
        model.setQueue({{.id = "a", .name = "<b>a.txt</b>"}});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The tip is asked for at the middle of the row, in the viewport's coordinates, because
        // that is where a list view looks up the row under the mouse.
        const QPoint at = view.visualRect(model.index(0)).center();
        QHelpEvent help(QEvent::ToolTip, at, view.viewport()->mapToGlobal(at));
        QApplication::sendEvent(view.viewport(), &help);
        QTRY_VERIFY(QToolTip::isVisible());
        // Qt shows a tip that looks like HTML as rich text, so the view has to escape it first.
        // The expected text is the escaped form, which is displayed as the literal characters.
        QCOMPARE(QToolTip::text(), Qt::convertFromPlainText(QStringLiteral("<b>a.txt</b>"), Qt::WhiteSpaceNormal));
        // The tip is one window for the whole program, so it is taken down before the next test.
        QToolTip::hideText();
    }

    // The resumable rows' buttons: a click on a button acts on its row's upload, Enter does what the current
    // row's first button does and Delete asks to delete it; while an upload runs only Delete acts.
    void resumableButtonsByMouseAndKeyboard() {
        QTemporaryDir jobsDir;
        // Declared before the controller, which is given its address and must not outlive it.
        JsonJobStore jobs(jobsDir.filePath(QStringLiteral("jobs.json")));
        DashboardController controller({.jobStore = &jobs});
        ResumableBar bar(controller, [](const QString&) {});
        bar.resize(900, 300);
        bar.setWindowWidth(900);
        // The second argument says whether an upload is running; false leaves the buttons active.
        bar.setState({resumable("here"), resumable("gone", false)}, false);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        QVERIFY(showsAction(&bar, 0, ResumablesModel::Action::resume));
        QVERIFY(showsAction(&bar, 1, ResumablesModel::Action::locate));
        QVERIFY(!showsAction(&bar, 1, ResumablesModel::Action::resume));

        QStringList located;
        // The picker is a function shared by the whole program. The real one is kept here and put
        // back at the end, so that later tests get it again.
        const auto picker = FilePickers::file;
        FilePickers::file = [&](QWidget*, QString title) -> QCoro::Task<QString> {
            located.append(title);
            co_return QString(); // cancelled: nothing is queued
        };
        QVERIFY(clickAction(&bar, 1, ResumablesModel::Action::locate));
        // The title carries the original file name, which shows that the click reached the second
        // row's upload and not the first's.
        QCOMPARE(located, QStringList{"Locate gone.bin"});
        // A press on one button and a release on another is no click.
        const QRect locate = bar.actionRect(1, ResumablesModel::Action::locate);
        QTest::mousePress(bar.view()->viewport(), Qt::LeftButton, {}, locate.center());
        QTest::mouseRelease(bar.view()->viewport(), Qt::LeftButton, {},
                            bar.actionRect(1, ResumablesModel::Action::remove).center());
        QCOMPARE(located.size(), 1);

        // The keys act on the current row, so the focus and the current index are set before they
        // are pressed.
        bar.view()->setFocus();
        bar.view()->setCurrentIndex(bar.model()->index(1));
        // Return does here what the click on Locate did: the picker is asked a second time.
        QTest::keyClick(bar.view(), Qt::Key_Return);
        QCOMPARE(located.size(), 2);

        bool asked = false;
        // The answer is prepared before the key is pressed, so that it is ready when the question
        // comes up. The flag tells that the question was really asked; Cancel leaves the upload in
        // place.
        answerDialog(QStringLiteral("Cancel"), &asked);
        QTest::keyClick(bar.view(), Qt::Key_Delete);
        QTRY_VERIFY(asked);

        // While an upload runs, resuming waits: neither the button nor Enter acts; Delete still asks.
        bar.setState({resumable("here"), resumable("gone", false)}, true);
        // A true result here means that the button was there to be clicked, not that it did
        // anything. The proof that it did nothing is the count of two further down, which covers
        // Return as well.
        QVERIFY(clickAction(&bar, 1, ResumablesModel::Action::locate));
        QTest::keyClick(bar.view(), Qt::Key_Return);
        QCOMPARE(located.size(), 2);
        // Set back to false, or the earlier question would count for this one.
        asked = false;
        answerDialog(QStringLiteral("Cancel"), &asked);
        QVERIFY(clickAction(&bar, 1, ResumablesModel::Action::remove));
        QTRY_VERIFY(asked);
        FilePickers::file = picker;
    }

    // "Locate & Resume" while the list changes under the open picker: the chosen file goes to the upload the
    // user picked, as that upload is now, or nowhere once it has left the list. (Which upload it went to shows
    // in the refusal, which names that upload's length.)
    void locatedFileGoesToTheUploadItWasChosenFor_data() {
        QTest::addColumn<QStringList>("meanwhile"); // the list's keys once the picker answers
        QTest::addColumn<QString>("refusal");       // what the bar tells, empty for nothing
        QTest::newRow("unchanged") << QStringList{"a", "b"} << "the upload was 2000 bytes";
        QTest::newRow("reordered") << QStringList{"b", "a"} << "the upload was 2000 bytes";
        QTest::newRow("another row before it") << QStringList{"c", "a", "b"} << "the upload was 2000 bytes";
        QTest::newRow("gone") << QStringList{"a"} << "";
        QTest::newRow("all gone") << QStringList{} << "";
    }
    void locatedFileGoesToTheUploadItWasChosenFor() {
        QFETCH(QStringList, meanwhile);
        QFETCH(QString, refusal);
        const auto upload = [](const QString& key) {
            ResumableUpload made = resumable(key, false);
            // "b" is the one chosen, and its length of 2000 bytes is shared by none of the others.
            // A file handed to the wrong upload would be refused with 1000 in the text.
            made.size = key == QLatin1String("b") ? 2000 : 1000;
            return made;
        };
        QTemporaryDir dir;
        QFile chosen(dir.filePath(QStringLiteral("chosen.bin")));
        // Five bytes match neither length, so the file is refused whichever upload gets it, and
        // nothing is queued.
        QVERIFY(chosen.open(QIODevice::WriteOnly) && chosen.write("12345") == 5);
        chosen.close();

        QTemporaryDir jobsDir;
        JsonJobStore jobs(jobsDir.filePath(QStringLiteral("jobs.json")));
        DashboardController controller({.jobStore = &jobs});
        QStringList told;
        ResumableBar bar(controller, [&](const QString& text) { told.append(text); });
        bar.resize(900, 300);
        bar.setWindowWidth(900);
        bar.setState({upload("a"), upload("b")}, false);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));

        // Holds the picker open. The replaced picker records its title and then waits here until
        // the test has changed the list.
        Gate answer;
        QStringList asked;
        const auto picker = FilePickers::file;
        FilePickers::file = [&](QWidget*, QString title) -> QCoro::Task<QString> {
            asked.append(title);
            co_await answer.wait();
            co_return chosen.fileName();
        };
        // The click comes back while the picker is still waiting, so its title can be checked
        // already and the list can change beneath it.
        QVERIFY(clickAction(&bar, 1, ResumablesModel::Action::locate));
        QCOMPARE(asked, QStringList{"Locate b.bin"});

        QList<ResumableUpload> now;
        for (const QString& key : meanwhile)
            now.append(upload(key));
        // The whole list is replaced before the answer comes. In "another row before it" the
        // chosen upload goes from row 1 to row 2, so a row number kept from the click would now
        // point at "a".
        bar.setState(now, false);
        answer.fire();
        // Gives the event loop time to carry the answer through to the bar. It matters most for
        // the two cases that expect silence, where a late message would otherwise be missed.
        QTest::qWait(50);
        if (refusal.isEmpty()) {
            QCOMPARE(told, QStringList());
        } else {
            QCOMPARE(told.size(), 1);
            // Just the end of the message is compared, the part that names the upload's length; on
            // failure the whole message is printed.
            QVERIFY2(told.first().endsWith(refusal), qPrintable(told.first()));
        }
        FilePickers::file = picker;
    }
};

QTEST_MAIN(UploadListModelsTest)
#include "upload_list_models_test.moc"
