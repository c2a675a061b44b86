// The files and folders card with a large folder: a portal of its own (started here, from a seed made here)
// lists a folder of 10,000 files and 500 sub-folders, and the whole dashboard shows it with "All" per page.
//
// Measured, in this order:
//   - memory: heap in use (glibc's mallinfo2: what is allocated, not what the allocator keeps) with the listing
//     held by the controller, then again with the dashboard on screen showing it and after scrolling through
//     it; the difference is what the dashboard's views add on top of the listing (the card and, a small fixed
//     part, the other cards);
//   - first frame, in grid and in list view: from the listing's answer (the controller's new state with the
//     entries) to the end of the first paint of the grid or table that shows them;
//   - a search keystroke and a sort change: from the key press or the drop-down choice to the end of the next
//     paint of the entries;
//   - scrolling: the column scrolled from top to bottom in steps of 1,000 pixels every 16 ms, with the 5 ms
//     event-loop probe running; its delays (p50, p99, max) and the paint time of each step.
// Prints one line of key=value fields. Needs a display, a D-Bus session with an unlocked keyring (the sign-in
// keeps its secrets there) and LOFTBAY_CONFIG_DIR; run it through bench/files-run.

#include "bench_common.h"
#include "presentation/screens/dashboard_screen.h"
#include "presentation/state/app_state.h"
#include "presentation/widgets/entries_view.h"
#include "presentation/widgets/files_folders_card.h"
#include "presentation/widgets/files_model.h"
#include "presentation/widgets/orvu_dropdown.h"
#include "support/async.h"
#include "support/portal_fixture.h"
#include "theme/orvu_theme.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <malloc.h>
#include <nlohmann/json.hpp>

using namespace loftbay;
using namespace loftbay::test;
using namespace loftbay::bench;

namespace {

constexpr int kFiles = 10000;
constexpr int kFolders = 500;
const QString kBig = QStringLiteral("big");

double heapMiB() {
    const struct mallinfo2 info = mallinfo2();
    return double(info.uordblks + info.hblkhd) / 1048576.0;
}

qint64 nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The test seed, with the big folder added to Alice's first library.
QString writeSeed(const QString& folder) {
    QFile in(QStringLiteral(LOFTBAY_SOURCE_DIR "/portal/seeds/test.json"));
    if (!in.open(QIODevice::ReadOnly))
        die(QStringLiteral("cannot read the test seed"));
    nlohmann::json seed = nlohmann::json::parse(in.readAll().toStdString());
    for (auto& user : seed["users"]) {
        if (user["email"] != kSeedEmail.toStdString())
            continue;
        auto& library = user["library"][0];
        library["folders"].push_back(kBig.toStdString());
        for (int i = 0; i < kFolders; ++i)
            library["folders"].push_back(QStringLiteral("big/folder-%1").arg(i, 3, 10, QLatin1Char('0')).toStdString());
        const QDateTime start(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
        for (int i = 0; i < kFiles; ++i) {
            library["files"].push_back({
                {"name", QStringLiteral("clip-%1-take-%2.mov").arg(i, 5, 10, QLatin1Char('0')).arg(i % 7).toStdString()},
                {"size", 1048576LL * (1 + i % 900)},
                {"folder", kBig.toStdString()},
                // Dates in another order than the names, so that sorting by either changes what is shown.
                {"created_at", start.addSecs(qint64(i * 7919 % kFiles) * 600).toString(Qt::ISODate).toStdString()},
                {"duration_sec", 3.5 + i % 60},
                {"rate_mbps", 120.0 + i % 300},
            });
        }
    }
    const QString path = folder + QStringLiteral("/big-seed.json");
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(QByteArray::fromStdString(seed.dump())) < 0)
        die(QStringLiteral("cannot write the seed"));
    return path;
}

// Times the paints of one widget: the end of each paint event, taken by painting inside the filter.
class PaintClock : public QObject {
public:
    explicit PaintClock(QWidget* widget) : m_widget(widget) { widget->installEventFilter(this); }
    ~PaintClock() override {
        if (m_widget)
            m_widget->removeEventFilter(this);
    }
    qint64 lastEndNs = 0;
    qint64 lastCostNs = 0;
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_widget || event->type() != QEvent::Paint)
            return false;
        // The view paints from its own event handling (a scroll area's viewport events go to the area), so the
        // paint is delivered to the viewport's remaining filters and the widget here, then timed.
        const qint64 start = nowNs();
        m_widget->removeEventFilter(this);
        QCoreApplication::sendEvent(m_widget, event);
        m_widget->installEventFilter(this);
        lastEndNs = nowNs();
        lastCostNs = lastEndNs - start;
        ++paints;
        return true;
    }

private:
    QPointer<QWidget> m_widget;
};

// Spins the event loop until a paint of `clock`'s widget ends after `afterNs`; the time from `afterNs`, in ms.
double untilPainted(PaintClock& clock, qint64 afterNs, const char* what) {
    QElapsedTimer limit;
    limit.start();
    while (clock.lastEndNs <= afterNs) {
        if (limit.elapsed() > 60000)
            die(QStringLiteral("no paint within a minute: ") + QLatin1String(what) +
                QStringLiteral(" (paints %1)").arg(clock.paints));
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return double(clock.lastEndNs - afterNs) / 1e6;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    setProgramName("files_card_bench");
    QApplication app(argc, argv);
    loadOrvuFonts();
    if (qEnvironmentVariableIsEmpty("LOFTBAY_CONFIG_DIR"))
        die(QStringLiteral("LOFTBAY_CONFIG_DIR must name a fresh folder"));

    QTemporaryDir work;
    PortalFixture portal;
    if (!portal.start({.seedFile = writeSeed(work.path())}))
        die(QStringLiteral("portal: ") + portal.errorText());

    AppState state;
    OrvuThemeController theme(state.branding(), state.themeMode());
    DashboardController& dashboard = state.dashboard();
    // The moment the listing's answer lands in the state: connected before any view, so it runs first.
    qint64 listedAtNs = 0;
    QObject::connect(&dashboard, &DashboardController::stateChanged, &app, [&](const DashboardState& s) {
        if (s.currentFolder == kBig && s.files.size() == kFiles && listedAtNs == 0)
            listedAtNs = nowNs();
    });
    SessionNotifier& session = state.session();
    while (session.state().phase == SessionPhase::restoring)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (runTask(session.connectServer(portal.host())) || runTask(session.signIn(kSeedEmail, kSeedPassword)))
        die(QStringLiteral("sign-in failed"));
    auto waitForListing = [&] {
        QElapsedTimer limit;
        limit.start();
        while (!(dashboard.state().currentFolder == kBig && dashboard.state().files.size() == kFiles &&
                 dashboard.state().folders.size() == kFolders)) {
            if (limit.elapsed() > 120000)
                die(QStringLiteral("the big folder was not listed within two minutes"));
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
    };

    // ---- memory: the listing alone, then with the dashboard showing it ----
    dashboard.setPerPage(0);
    dashboard.openFolder(kBig);
    waitForListing();
    malloc_trim(0);
    const double heapListing = heapMiB();

    auto screen = std::make_unique<DashboardScreen>(state);
    screen->resize(1280, 900);
    screen->show();
    if (!QTest::qWaitForWindowExposed(screen.get()))
        die(QStringLiteral("the window was not shown"));
    FilesFoldersCard* card = screen->filesCard();
    QScrollArea* area = screen->scrollArea();
    QScrollBar* bar = area->verticalScrollBar();
    auto scrollToCard = [&] {
        QCoreApplication::processEvents();
        bar->setValue(card->mapTo(area->widget(), QPoint(0, 0)).y());
    };
    scrollToCard();
    QTest::qWait(200);
    const double heapShown = heapMiB();

    // ---- first frame after the listing's answer, grid and list ----
    std::vector<double> firstFrame;
    for (const ViewMode view : {ViewMode::grid, ViewMode::list}) {
        dashboard.setView(view);
        dashboard.openFolder(QString());
        while (!dashboard.state().currentFolder.isEmpty() || dashboard.state().files.isEmpty())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        scrollToCard();
        QTest::qWait(100);
        EntriesView* shown = view == ViewMode::grid ? static_cast<EntriesView*>(card->gridView())
                                                     : static_cast<EntriesView*>(card->listView());
        PaintClock clock(shown->viewport());
        listedAtNs = 0;
        dashboard.openFolder(kBig);
        while (listedAtNs == 0)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        firstFrame.push_back(untilPainted(clock, listedAtNs, "first frame"));
        scrollToCard();
        QTest::qWait(100);
    }

    // ---- keystrokes and sort changes, in the grid ----
    dashboard.setView(ViewMode::grid);
    scrollToCard();
    QTest::qWait(200);
    std::vector<double> keystrokes;
    std::vector<double> sorts;
    {
        // Every keystroke changes what is shown, so that each one is followed by a paint.
        PaintClock clock(card->gridView()->viewport());
        QLineEdit* search = card->searchField();
        search->setFocus();
        for (const char* typed : {"1", "2", "3", "\b", "\b", "\b", "t", "\b", "9", "\b"}) {
            const qint64 start = nowNs();
            if (typed[0] == '\b')
                QTest::keyClick(search, Qt::Key_Backspace);
            else
                QTest::keyClick(search, typed[0]);
            keystrokes.push_back(untilPainted(clock, start, "keystroke"));
            QTest::qWait(30);
        }
        // Name, date, ascending, descending, name: each choice changes the order shown.
        const std::pair<OrvuDropdownBase*, int> choices[] = {{card->sortDropdown(), 2},
                                                             {card->sortDropdown(), 0},
                                                             {card->directionDropdown(), 1},
                                                             {card->directionDropdown(), 0},
                                                             {card->sortDropdown(), 2}};
        for (const auto& [box, index] : choices) {
            scrollToCard();
            QTest::qWait(30);
            const qint64 start = nowNs();
            box->setCurrentIndex(index);
            Q_EMIT box->activated(index);
            sorts.push_back(untilPainted(clock, start, "sort"));
        }
    }

    // ---- scrolling top to bottom, grid then list ----
    std::vector<double> loopP50, loopP99, loopMax, stepPaintMs;
    for (const ViewMode view : {ViewMode::grid, ViewMode::list}) {
        dashboard.setView(view);
        QTest::qWait(100);
        bar->setValue(0);
        QTest::qWait(100);
        EntriesView* shown = view == ViewMode::grid ? static_cast<EntriesView*>(card->gridView())
                                                     : static_cast<EntriesView*>(card->listView());
        PaintClock clock(shown->viewport());
        LoopProbe probe;
        QTimer step;
        step.setTimerType(Qt::PreciseTimer);
        step.setInterval(16);
        int lastPaints = clock.paints;
        QObject::connect(&step, &QTimer::timeout, &app, [&] {
            if (clock.paints != lastPaints) {
                stepPaintMs.push_back(double(clock.lastCostNs) / 1e6);
                lastPaints = clock.paints;
            }
            bar->setValue(std::min(bar->maximum(), bar->value() + 1000));
        });
        probe.start();
        step.start();
        while (bar->value() < bar->maximum())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(50);
        step.stop();
        probe.stop();
        loopP50.push_back(probe.percentile(50));
        loopP99.push_back(probe.percentile(99));
        loopMax.push_back(probe.percentile(100));
    }
    const double heapScrolled = heapMiB();
    std::sort(stepPaintMs.begin(), stepPaintMs.end());

    std::printf("files=%d folders=%d first_frame_grid_ms=%.1f first_frame_list_ms=%.1f keystroke_median_ms=%.1f "
                "keystroke_max_ms=%.1f sort_median_ms=%.1f sort_max_ms=%.1f heap_listing_mib=%.1f "
                "card_shown_mib=%.1f card_after_scroll_mib=%.1f scroll_grid_p50_ms=%.2f scroll_grid_p99_ms=%.2f "
                "scroll_grid_max_ms=%.2f scroll_list_p50_ms=%.2f scroll_list_p99_ms=%.2f scroll_list_max_ms=%.2f "
                "step_paint_median_ms=%.2f step_paint_max_ms=%.2f peak_mib=%.1f\n",
                kFiles, kFolders, firstFrame[0], firstFrame[1], median(keystrokes),
                *std::max_element(keystrokes.begin(), keystrokes.end()), median(sorts),
                *std::max_element(sorts.begin(), sorts.end()), heapListing, heapShown - heapListing,
                heapScrolled - heapListing, loopP50[0], loopP99[0], loopMax[0], loopP50[1], loopP99[1], loopMax[1],
                median(stepPaintMs), stepPaintMs.empty() ? 0.0 : stepPaintMs.back(), peakMiB());
    std::fflush(stdout);
    screen.reset();
    return 0;
}
