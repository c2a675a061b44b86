// loftbay-gallery: every common view in every tone and kind, in the built-in look and in a strongly coloured
// portal branding, light and dark. Without arguments it opens a window to look at ("D" switches light and
// dark, "B" the branding); with --out DIR it saves one screenshot per look (gallery-<look>-<mode>.png) plus
// the two dialogs, checks that the page was drawn in the theme's colours, and exits. Not shipped.

#include "infrastructure/branding/css_vars.h"
#include "infrastructure/store/preference_store.h"
#include "presentation/state/branding_notifier.h"
#include "infrastructure/store/json_job_store.h"
#include "presentation/state/dashboard_controller.h"
#include "presentation/state/theme_mode_notifier.h"
#include "presentation/widgets/brand_logo.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/modal_prompts.h"
#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/orvu_dropdown.h"
#include "presentation/widgets/orvu_label.h"
#include "presentation/widgets/path_chip.h"
#include "presentation/widgets/pill.h"
#include "presentation/widgets/remote_uploads_bar.h"
#include "presentation/widgets/resumable_bar.h"
#include "presentation/widgets/section_card.h"
#include "presentation/widgets/upload_progress_card.h"
#include "presentation/widgets/upload_queue_card.h"
#include "theme/orvu_theme.h"
#include "util/format.h"
#include "util/task.h"
#include "support/async.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

using namespace loftbay;
using namespace std::chrono_literals;

namespace {

// Two blocks, one per data-theme value, which CssThemeVars::parse sorts into its light and dark
// sets. The light --upload-area-bg is written as rgba() with an alpha of 0.05 while the other
// colours are hex, so both notations pass through the parser.
const char* const kAcmeCss = R"css(
:root[data-theme="light"] {
  --header-bg: #4A148C; --header-text: #FFFFFF; --button-primary: #C2185B; --button-primary-hover: #AD1457;
  --button-warning: #FFB300; --button-warning-hover: #FFA000; --bg-primary: #FBF4F8; --bg-secondary: #FFFFFF;
  --text-primary: #2A1033; --text-secondary: #6B4E73; --text-tertiary: #A58DAA; --border-color: #EAD7E6;
  --upload-area-bg: rgba(194, 24, 91, 0.05); --upload-area-border: #C2185B; --file-card-bg: #FDF8FB;
  --folder-bg-start: #FFF3D6; --folder-bg-end: #FFE6A8; --folder-border: #FFB300; --folder-accent: #E68A00;
}
:root[data-theme="dark"] {
  --header-bg: #1E0B2E; --header-text: #F3E5F5; --button-primary: #D81B60; --button-primary-hover: #C2185B;
  --button-warning: #C98A00; --button-warning-hover: #A87300; --bg-primary: #160D1C; --bg-secondary: #22152B;
  --text-primary: #F3E5F5; --text-secondary: #C7AFCF; --text-tertiary: #8B7394; --border-color: #3D2A47;
  --upload-area-bg: #1D1226; --upload-area-border: #E0407E; --file-card-bg: #2A1B34;
  --folder-bg-start: #3A2A0A; --folder-bg-end: #2E2108; --folder-border: #C98A00; --folder-accent: #A87300;
}
)css";

// Takes the same road as a portal's stylesheet: the CSS text is parsed into variables, and each
// mode's variables become a palette, with the built-in palette of that mode passed along. Parsing
// and reading the logo happen anew on each call, and the caller gets its own copy.
Branding acmeBranding() {
    const CssThemeVars vars = CssThemeVars::parse(QString::fromUtf8(kAcmeCss));
    Branding branding;
    branding.host = QStringLiteral("uploads.acme.example");
    branding.appName = QStringLiteral("Acme & Co Uploads");
    branding.dashboardTitle = QStringLiteral("Acme Media Files");
    branding.light = CssThemeVars::toPalette(vars.light, BrandPalette::defaultLight());
    branding.dark = CssThemeVars::toPalette(vars.dark, BrandPalette::defaultDark());
    // Gallery::keyPressEvent tells the looks apart by this value. It must differ from "generic",
    // or the B key could not switch back.
    branding.source = QStringLiteral("scraped");
    // The path is built in at compile time from LOFTBAY_SOURCE_DIR, so the logo is found whatever
    // the working directory is. If the file cannot be opened, logoBytes keeps its default and the
    // branding is still returned.
    QFile logo(QStringLiteral(LOFTBAY_SOURCE_DIR "/portal/seeds/logos/acme-logo.png"));
    if (logo.open(QIODevice::ReadOnly))
        branding.logoBytes = logo.readAll();
    return branding;
}

// The header strip: logo and dashboard title on the portal's header colour.
class Header : public QWidget {
public:
    // The title follows the notifier's changed signal, while the mode label starts empty and gets
    // its text at the first paint. The fixed height of 68 less the margins of 12 above and below
    // leaves 44, the size given to the logo; change these numbers together.
    Header(BrandingNotifier& branding, QWidget* parent) : QWidget(parent), m_branding(branding) {
        setFixedHeight(68);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(24, 12, 24, 12);
        row->setSpacing(14);
        row->addWidget(new BrandLogo(branding, 44, this));
        m_title = new OrvuLabel(branding.state().dashboardTitle, &OrvuColors::headerText, 19, QFont::DemiBold, this);
        row->addWidget(m_title);
        row->addStretch(1);
        m_mode = new OrvuLabel(QString(), &OrvuColors::headerText, 13, QFont::Medium, this);
        row->addWidget(m_mode);
        // With this as the context object, Qt drops the connection when the header is destroyed,
        // so the lambda cannot reach a deleted m_title.
        QObject::connect(&branding, &BrandingNotifier::changed, this,
                         [this](const Branding& b) { m_title->setText(b.dashboardTitle); });
    }

protected:
    // Looks the theme up at each paint instead of keeping a colour, so a repaint is enough to
    // follow a change. The fill must cover the top edge too: saveScreenshots reads a pixel there
    // and compares it with headerBg.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), argb(OrvuThemeX::orvu(this).headerBg));
        // The header is given no ThemeModeNotifier, so it learns the mode from the theme while
        // painting.
        m_mode->setText(OrvuThemeX::isDark(this) ? QStringLiteral("Dark") : QStringLiteral("Light"));
    }

private:
    BrandingNotifier& m_branding;
    OrvuLabel* m_title;
    OrvuLabel* m_mode;
};

// Adding a widget to the layout makes box its parent, whatever parent it was created with. That is
// why callers may pass widgets built without one. The closing stretch takes the spare width and
// keeps the widgets together on the left.
QWidget* row(QWidget* parent, std::initializer_list<QWidget*> widgets, int spacing = 10) {
    auto* box = new QWidget(parent);
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    layout->addStretch(1);
    return box;
}

// Takes over its widgets as row() does, but adds no stretch at the end, so spare height is shared
// out among the widgets instead of collecting below them.
QWidget* column(QWidget* parent, std::initializer_list<QWidget*> widgets, int spacing = 12) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* w : widgets)
        layout->addWidget(w);
    return box;
}

// The colour is named by a pointer to an OrvuColors member, not by a value, so the label can look
// it up in whichever palette is in force.
OrvuLabel* caption(const QString& text, QWidget* parent) {
    return new OrvuLabel(text, &OrvuColors::textSecondary, 12, QFont::Medium, parent);
}

// Lays the buttons out as a table: column 0 holds the captions, columns 1 to 6 one tone each, and
// column 7 stays empty. The rows are the three states, followed by one button across all the tone
// columns.
QWidget* buttonsCard(QWidget* parent) {
    struct Tone {
        ButtonTone tone;
        const char* label;
        char16_t icon;
    };
    // The order here is the order of the columns. The count of six is repeated by hand in the loop
    // bound, the column span of the expanded button, the stretch column 7 and the text of the
    // pill, so a new tone means changing all of them.
    const Tone tones[] = {
        {ButtonTone::primary, "Upload", MaterialIcon::cloudUpload},
        {ButtonTone::gold, "Resume", MaterialIcon::playArrow},
        {ButtonTone::success, "Done", MaterialIcon::check},
        {ButtonTone::danger, "Delete", MaterialIcon::deleteForever},
        {ButtonTone::archive, "Archive", MaterialIcon::archive},
        {ButtonTone::neutral, "Cancel", MaterialIcon::close},
    };
    auto* body = new QWidget(parent);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(12);
    const auto noop = [] {};
    const char* rows[] = {"Normal", "Small", "Disabled"};
    // The row number selects the state: 1 sets the small option and 2 leaves the action out, so
    // the captions in rows must keep this order.
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(caption(QLatin1String(rows[r]), body), r, 0, Qt::AlignVCenter);
        for (int c = 0; c < 6; ++c) {
            const Tone& t = tones[c];
            // Left empty for the row r == 2. This is all that sets the Disabled row apart from the
            // Normal one, since both have small as false; the button has to take its state from
            // the missing action.
            std::function<void()> action;
            if (r != 2)
                action = noop;
            // The column is c + 1 because column 0 is the caption's: the gold tone, c = 1, lands
            // in column 2. The left alignment lets a button keep its own width instead of filling
            // the cell.
            grid->addWidget(
                new OrvuButton(QLatin1String(t.label), action, {.icon = t.icon, .tone = t.tone, .small = r == 1}, body),
                r, c + 1, Qt::AlignLeft | Qt::AlignVCenter);
        }
    }
    grid->addWidget(caption(QStringLiteral("Expanded"), body), 3, 0, Qt::AlignVCenter);
    // Placed without an alignment and across columns 1 to 6, so that the cell does not hold it to
    // its natural width and the expand option has room to show.
    grid->addWidget(new OrvuButton(QStringLiteral("Upload 3 files to Projects/2024"), noop,
                                   {.icon = MaterialIcon::cloudUpload, .expand = true}, body),
                    3, 1, 1, 6);
    // The empty column after the last tone takes the spare width; otherwise it would be spread
    // between the buttons.
    grid->setColumnStretch(7, 1);
    return new SectionCard(QStringLiteral("Buttons"), new Pill(QStringLiteral("6 tones"), PillKind::queued), body,
                           parent);
}

// The pills are created without a parent and are adopted by the box that row() builds, which
// SectionCard then receives as its body.
QWidget* pillsCard(QWidget* parent) {
    auto* body = row(
        parent,
        {new Pill(QStringLiteral("Complete"), PillKind::complete),
         new Pill(QStringLiteral("Uploading"), PillKind::inProgress),
         new Pill(QStringLiteral("Archived"), PillKind::archived), new Pill(QStringLiteral("Queued"), PillKind::queued),
         new Pill(QStringLiteral("Stalled"), PillKind::stalled), new Pill(QStringLiteral("Paused"), PillKind::paused)},
        8);
    return new SectionCard(QStringLiteral("Status"), nullptr, body, parent);
}

// Shows the template with two value types, int and QString. In each list the first argument is the
// value selected at the start and equals the value of one entry: 128 picks "128 MiB". The
// callbacks do nothing, as no setting stands behind the lists.
QWidget* dropdownsCard(QWidget* parent) {
    auto* chunk = new OrvuDropdown<int>(
        128, {{64, "64 MiB"}, {128, "128 MiB"}, {256, "256 MiB"}}, [](const int&) {}, 150, MaterialIcon::storage);
    auto* workers = new OrvuDropdown<int>(
        4, {{2, "2 workers"}, {4, "4 workers"}, {8, "8 workers"}}, [](const int&) {}, 150, MaterialIcon::workers);
    // The short key is the value and the second string is what the user reads, so a label can be
    // reworded without touching the selection.
    auto* sort = new OrvuDropdown<QString>(
        QStringLiteral("new"),
        {{QStringLiteral("new"), QStringLiteral("Newest first")},
         {QStringLiteral("old"), QStringLiteral("Oldest first")},
         {QStringLiteral("name"), QStringLiteral("Name")}},
        [](const QString&) {}, 150);
    auto* body = column(parent, {row(parent, {caption(QStringLiteral("Chunk size"), parent), chunk}),
                                 row(parent, {caption(QStringLiteral("Workers"), parent), workers}),
                                 row(parent, {caption(QStringLiteral("Sort"), parent), sort})});
    return new SectionCard(QStringLiteral("Drop-downs"), nullptr, body, parent);
}

QWidget* pathsCard(QWidget* parent) {
    auto* longPath = new PathChip(QStringLiteral("/acme/uploads/Projects/2024/Final cut/Reels/export-v12-master.mov"));
    // Capped at 300 pixels so that the card also shows a chip whose path has less room than its
    // text may want.
    longPath->setMaximumWidth(300);
    auto* body =
        column(parent,
               {row(parent, {new PathChip(QStringLiteral("/acme/uploads/Projects/2024"))}), row(parent, {longPath}),
                row(parent, {new PathChip(QStringLiteral("/borealis/incoming"), 14)})},
               10);
    return new SectionCard(QStringLiteral("Paths"), nullptr, body, parent);
}

// Runs fixed values through the helpers of util/format.h, so a change in their output shows up in
// the pictures.
QWidget* formattingCard(QWidget* parent) {
    auto* body = new QWidget(parent);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(8);
    // The values are picked to be easy to check by eye: 3221225472 is 3 × 1024³ bytes, 1280 is
    // 1.25 × 1024, and 134217728 is 128 × 1024². Progress is a fraction, so 0.4567 stands for
    // 45.67 percent. 307 s is 5 min 7 s, and 90061 s is one day, one hour, one minute and one
    // second.
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("Size"), fmtBytes(3221225472) + QStringLiteral("  ·  ") + fmtBytes(1280)},
        {QStringLiteral("Chunk"), fmtMiB(134217728)},
        {QStringLiteral("Speed"), fmtMbps(412.66)},
        {QStringLiteral("Progress"), fmtPercent(0.4567)},
        {QStringLiteral("Elapsed"), fmtElapsed(307s) + QStringLiteral("  ·  ") + fmtElapsed(90061s)},
        {QStringLiteral("Uploaded"), fmtDate(QDateTime(QDate(2024, 3, 7), QTime(9, 5)))},
    };
    int r = 0;
    for (const auto& [name, value] : rows) {
        grid->addWidget(caption(name, body), r, 0);
        grid->addWidget(new OrvuLabel(value, &OrvuColors::textPrimary, 13.5, QFont::Medium, body), r, 1);
        ++r;
    }
    grid->setColumnStretch(2, 1);
    return new SectionCard(QStringLiteral("Formatting"), nullptr, body, parent);
}

// Each button starts a coroutine that opens a dialog over the page and, once it is answered,
// writes the result into the label below. The click handler itself returns without waiting.
QWidget* dialogsCard(QWidget* parent) {
    auto* body = new QWidget(parent);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    auto* answer = new OrvuLabel(QStringLiteral("No answer yet"), &OrvuColors::textTertiary, 13, QFont::Normal, body);
    auto* confirmButton =
        new OrvuButton(QStringLiteral("Delete file…"),
                       [body, answer] {
                           // The coroutine lambda captures nothing and takes all it needs as
                           // parameters. Parameters are copied into the coroutine's frame, whereas
                           // captures live in ask, which is gone as soon as the click handler
                           // returns, long before the dialog is answered.
                           auto ask = [](QWidget* body, QPointer<QLabel> answer) -> QCoro::Task<> {
                               const bool yes = co_await confirm(
                                   body, QStringLiteral("“intro.mp4” will be moved to Recently deleted."),
                                   QStringLiteral("Delete file?"));
                               // The page may be destroyed while the dialog is open. The QPointer
                               // is null by then, so the answer is dropped instead of written to a
                               // deleted label. The raw body pointer is not used after the
                               // co_await.
                               if (answer)
                                   answer->setText(yes ? QStringLiteral("Confirmed") : QStringLiteral("Cancelled"));
                           };
                           detach(ask(body, answer), "gallery confirm");
                       },
                       {.icon = MaterialIcon::deleteForever, .tone = ButtonTone::danger});
    auto* promptButton = new OrvuButton(
        QStringLiteral("New folder…"),
        [body, answer] {
            // Free of captures for the same reason as the confirm coroutine above: it outlives the
            // lambda object it was started from.
            auto ask = [](QWidget* body, QPointer<QLabel> answer) -> QCoro::Task<> {
                // The result converts to false when the dialog was cancelled, so it is tested
                // before it is dereferenced for the label.
                const auto name = co_await promptText(body, QStringLiteral("Create"), QStringLiteral("New folder"));
                if (answer)
                    answer->setText(name ? QStringLiteral("Name: “%1”").arg(*name) : QStringLiteral("Cancelled"));
            };
            detach(ask(body, answer), "gallery prompt");
        },
        {.icon = MaterialIcon::add, .tone = ButtonTone::neutral});
    layout->addWidget(row(body, {confirmButton, promptButton}));
    layout->addWidget(answer);
    return new SectionCard(QStringLiteral("Dialogs"), nullptr, body, parent);
}

// The whole page, built once. A change of look does not rebuild it: the keys and saveScreenshots
// set the two notifiers, and the widgets follow. Both are held by reference and must outlive the
// page.
class Gallery : public QWidget {
public:
    Gallery(BrandingNotifier& branding, ThemeModeNotifier& mode) : m_branding(branding), m_mode(mode) {
        // Has the page background painted from the palette. saveScreenshots checks it at a pixel
        // near the bottom right corner, which falls within the grid's margin of 24, so that margin
        // has to stay free of widgets.
        setAutoFillBackground(true);
        auto* page = new QVBoxLayout(this);
        page->setContentsMargins(0, 0, 0, 0);
        page->setSpacing(0);
        page->addWidget(new Header(branding, this));
        auto* content = new QWidget(this);
        auto* grid = new QGridLayout(content);
        grid->setContentsMargins(24, 24, 24, 24);
        grid->setHorizontalSpacing(20);
        grid->setVerticalSpacing(20);
        grid->addWidget(buttonsCard(content), 0, 0, 1, 2);
        // Two columns of cards, each as tall as its content.
        const auto stack = [content](std::initializer_list<QWidget*> cards) {
            // The box holds its cards at the top: the stretch at its end takes whatever height the
            // other column has in excess, so the cards are not pulled taller to match.
            auto* box = new QWidget(content);
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(20);
            for (QWidget* card : cards)
                layout->addWidget(card);
            layout->addStretch(1);
            return box;
        };
        grid->addWidget(stack({pillsCard(content), dropdownsCard(content), dialogsCard(content)}), 1, 0);
        grid->addWidget(stack({pathsCard(content), formattingCard(content)}), 1, 1);
        // Extra height goes to the row of stacks, not to the buttons card in row 0.
        grid->setRowStretch(1, 1);
        grid->setColumnStretch(0, 1);
        grid->setColumnStretch(1, 1);
        page->addWidget(content, 1);
    }

protected:
    // Switches by changing the notifiers, not the widgets. Keys other than D and B go on to the
    // base class, which leaves them unhandled for others.
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_D)
            m_mode.set(m_mode.isDark() ? ThemeMode::light : ThemeMode::dark);
        else if (event->key() == Qt::Key_B)
            m_branding.set(m_branding.state().source == QLatin1String("generic") ? acmeBranding() : Branding());
        else
            QWidget::keyPressEvent(event);
    }

private:
    BrandingNotifier& m_branding;
    ThemeModeNotifier& m_mode;
};

// The dashboard's upload lists with fixed contents (every queue status, a worker in back-off, remote uploads
// moving, stalled and finalizing, the three kinds of resumable row), laid out as the dashboard does at a width.
class ListsPage : public QWidget {
public:
    // The path and the store's address are needed by the members that follow, so the initialisers
    // rely on the order in which the members are declared. The rest of the constructor builds the
    // cards and then fills each with fixed states, without asking the controller for anything.
    ListsPage() : m_jobs(m_jobsDir.filePath(QStringLiteral("jobs.json"))), m_controller({.jobStore = &m_jobs}) {
        setAutoFillBackground(true);
        auto* page = new QVBoxLayout(this);
        page->setContentsMargins(24, 24, 24, 24);
        page->setSpacing(16);
        auto* cards = new QWidget(this);
        // Kept as a member because setPageWidth turns its direction. Both cards get a stretch of 1
        // and so share the room equally.
        m_cards = new QBoxLayout(QBoxLayout::LeftToRight, cards);
        m_cards->setContentsMargins(0, 0, 0, 0);
        m_cards->setSpacing(16);
        auto* queue = new UploadQueueCard(cards);
        auto* progress = new UploadProgressCard(cards);
        m_cards->addWidget(queue, 1);
        m_cards->addWidget(progress, 1);
        page->addWidget(cards);
        m_remote = new RemoteUploadsBar(this);
        page->addWidget(m_remote);
        m_resumable = new ResumableBar(m_controller, [](const QString&) {}, this);
        page->addWidget(m_resumable);
        page->addStretch(1);

        // Progress is a fraction from 0 to 1 here, and rows without one keep the default. The name
        // with <b> tags shows how markup in a file name is drawn: a QLabel left to guess the
        // format would take it for rich text and print "raw" in bold.
        queue->setState({{.id = "1", .name = "intro.mp4", .size = 1610612736, .status = QueueStatus::complete,
                          .progress = 1, .localPath = "/home/ana/Videos/intro.mp4"},
                         {.id = "2", .name = "final-cut-master-export-v12-with-a-rather-long-name.mov",
                          .size = 4831838208, .status = QueueStatus::uploading, .progress = 0.42},
                         {.id = "3", .name = "<b>raw</b> take.wav", .size = 73400320, .status = QueueStatus::error},
                         {.id = "4", .name = "notes.txt", .size = 1536, .status = QueueStatus::stopped, .progress = 0.3},
                         {.id = "5", .name = "cover.png", .size = 524288, .status = QueueStatus::queued}},
                        OverallStats{.eta = 307s});
        // Progress is given separately from the counts and must be kept equal to done / planned by
        // hand: 3 / 8 = 0.375, 8 / 8 = 1.0, 2 / 8 = 0.25.
        progress->setWorkers({{.index = 1, .done = 3, .planned = 8, .progress = 0.375, .speedMbps = 96.4},
                              {.index = 2, .done = 8, .planned = 8, .progress = 1.0},
                              {.index = 3, .done = 2, .planned = 8, .progress = 0.25, .retrying = true}});
        // A fixed moment, handed to the bar together with the heartbeats, so that their ages of 5,
        // 3 and 60 seconds do not depend on the clock and the pictures can be compared between
        // runs.
        const QDateTime now(QDate(2024, 3, 7), QTime(9, 5), Qt::UTC);
        // The first row has 3 of 8 GiB, or 37.5 percent. The second has all its bytes but is
        // marked "finalizing", and has no original name or folder. The third stands at about 10
        // percent and sets no status of its own: what marks it as stalled is a heartbeat 60
        // seconds old, even though it still reports a speed.
        m_remote->setState({{.storedName = "a1", .originalName = "holiday-footage-2023-all-cameras.mov",
                             .size = 8589934592, .bytesReceived = 3221225472, .folder = "Video/2024",
                             .userEmail = "ana@example.com", .speedMbps = 41.2, .lastHeartbeat = now.addSecs(-5)},
                            {.storedName = "x_7f3a.bin", .size = 104857600, .bytesReceived = 104857600,
                             .status = "finalizing", .lastHeartbeat = now.addSecs(-3)},
                            {.storedName = "c3", .originalName = "backup.tar", .size = 2147483648,
                             .bytesReceived = 214748364, .folder = "Archive/Servers/eu-west/nightly/full",
                             .speedMbps = 12, .lastHeartbeat = now.addSecs(-60)}},
                           now);
        // Unlike the queue's fractions, percent is a number out of 100. The rows differ in what
        // they know: the first has a local path, the second has none, and the third has a path but
        // also an error and contentChanged.
        m_resumable->setState(
            {{.storedName = "s1", .originalName = "stopped.bin", .size = 136314880, .percent = 25,
              .status = "paused", .folder = "Projects", .localPath = "/tmp/stopped.bin"},
             {.storedName = "s2", .originalName = "moved.bin", .size = 52428800, .percent = 60, .status = "abandoned"},
             {.storedName = "s3", .originalName = "edited.bin", .size = 136314880, .percent = 40, .status = "failed",
              .localPath = "/tmp/edited.bin",
              .error = "edited.bin has changed since its upload began; only starting it over sends it whole",
              .contentChanged = true}},
            false);
    }

    // The dashboard's width rules: cards side by side from 1000, resumable and remote rows on one line from 760.
    void setPageWidth(int width) {
        // With the widths saveScreenshots uses, 1100 is above both limits, while 640 is below both
        // and stacks the cards. The two bars are told the page's width instead of measuring their
        // own. The height is 1500 at either width.
        m_cards->setDirection(width >= 1000 ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        m_remote->setWindowWidth(width);
        m_resumable->setWindowWidth(width);
        resize(width, 1500);
    }

private:
    // The lists' own controller needs somewhere to keep jobs; it never runs one.
    QTemporaryDir m_jobsDir;
    // Must stay between the folder and the controller. Members are built in this order and
    // destroyed in reverse, so the controller goes first, then the store it points to, and the
    // folder is removed last.
    JsonJobStore m_jobs;
    DashboardController m_controller;
    QBoxLayout* m_cards;
    RemoteUploadsBar* m_remote;
    ResumableBar* m_resumable;
};

// The window with a scrim and the open dialog drawn on top of it at its place on screen.
QImage withPopup(QWidget* window, QWidget* popup) {
    // A popup is a window of its own and is missing from the grab of the gallery, so the picture
    // is put together here from two grabs.
    QImage shot = window->grab().toImage();
    QPainter p(&shot);
    p.fillRect(shot.rect(), QColor(0, 0, 0, 90));
    // Both origins are taken in screen coordinates, and their difference is the popup's place
    // inside the picture: a window at (100, 80) and a popup at (400, 300) give (300, 220).
    const QPoint at = popup->mapToGlobal(QPoint()) - window->mapToGlobal(QPoint());
    p.drawPixmap(at, popup->grab());
    return shot;
}

// Goes through two looks in two modes. Each of the four rounds writes one picture of the gallery
// and two of the lists, and the acme rounds add two dialogs, 16 files when all goes well. Problems
// are printed and counted without stopping the run, and the count is returned.
int saveScreenshots(const QString& dir, BrandingNotifier& branding, ThemeModeNotifier& mode, Gallery& gallery,
                    ListsPage& lists) {
    // The result is not looked at: if the folder cannot be made, the saves below fail and are
    // counted.
    QDir().mkpath(dir);
    int failures = 0;
    const std::pair<const char*, Branding> looks[] = {{"default", Branding::defaults()}, {"acme", acmeBranding()}};
    for (const auto& [name, look] : looks) {
        for (const ThemeMode m : {ThemeMode::light, ThemeMode::dark}) {
            branding.set(look);
            mode.set(m);
            // Let the 200 ms fade finish.
            QEventLoop wait;
            // The wait has to run an event loop, since the fade advances through timers and would
            // stand still during a plain sleep. The extra 150 ms leave room for the last repaint.
            QTimer::singleShot(OrvuThemeController::kAnimationMs + 150, &wait, &QEventLoop::quit);
            wait.exec();
            const QString suffix = QStringLiteral("%1-%2").arg(
                QLatin1String(name), m == ThemeMode::dark ? QStringLiteral("dark") : QStringLiteral("light"));
            const QImage shot = gallery.grab().toImage();
            const QString file = dir + QStringLiteral("/gallery-%1.png").arg(suffix);
            if (!shot.save(file)) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
                ++failures;
            }
            // The page must be drawn in this theme's page colour and the header in its header colour.
            const OrvuColors expected =
                buildOrvuTheme(m == ThemeMode::dark ? Brightness::dark : Brightness::light, look).colors;
            // Three pixels in from the corner lies within the content's margin of 24, and three
            // pixels below the top lies within the header's margin of 12, so neither point can hit
            // text or a card.
            const QRgb page = shot.pixel(shot.width() - 3, shot.height() - 3);
            const QRgb header = shot.pixel(shot.width() / 2, 3);
            // The comparison is exact, which is why the fade must be over: a colour one step off
            // already counts as a failure. The picture has been saved by then and can be looked
            // at.
            if (page != argb(expected.bgPrimary).rgb() || header != argb(expected.headerBg).rgb()) {
                std::fprintf(stderr, "%s: page %08x header %08x, expected %08x and %08x\n", qPrintable(suffix), page,
                             header, expected.bgPrimary, expected.headerBg);
                ++failures;
            }

            for (const auto& [width, label] : {std::pair{1100, "wide"}, std::pair{640, "narrow"}}) {
                lists.setPageWidth(width);
                // Heights that follow the width settle over a few passes of layout.
                for (int pass = 0; pass < 3; ++pass)
                    QApplication::processEvents();
                const QString listsFile =
                    dir + QStringLiteral("/gallery-lists-%1-%2.png").arg(suffix, QLatin1String(label));
                if (!lists.grab().toImage().save(listsFile)) {
                    std::fprintf(stderr, "cannot write %s\n", qPrintable(listsFile));
                    ++failures;
                }
            }

            // The name doubles as the switch: dialogs are pictured in the coloured look alone,
            // once light and once dark.
            if (qstrcmp(name, "acme") == 0) {
                // The dialogs, answered with Escape once their picture is taken.
                for (const char* dialog : {"confirm", "prompt"}) {
                    // Looks for the dialog until it is up (a busy display can take a while to show it), then
                    // takes its picture and answers it.
                    auto* look = new QTimer(&gallery);
                    look->setInterval(50);
                    QElapsedTimer waited;
                    waited.start();
                    // Set up before the dialog opens, because the dialog waits for an answer and
                    // the Escape that gives it is sent from this handler. The timer, the loop
                    // variable and the suffix are copied; the copied QElapsedTimer still counts
                    // from the same start.
                    QObject::connect(look, &QTimer::timeout, &gallery, [&, look, waited, dialog, suffix] {
                        QWidget* popup = QApplication::activePopupWidget();
                        // Looks again every 50 ms for up to 10 seconds, about 200 times, before
                        // giving up.
                        if (!popup && waited.elapsed() < 10000)
                            return;
                        // From here on the handler is done, whichever way it ends, so it must not
                        // fire again. The timer is deleted later because it is still in the middle
                        // of emitting its signal.
                        look->stop();
                        look->deleteLater();
                        if (!popup) {
                            std::fprintf(stderr, "the %s dialog did not open\n", dialog);
                            ++failures;
                            // Closes the other visible windows, so that a dialog that is up
                            // without being the active popup is closed as well. The gallery stays
                            // open, as the remaining rounds still draw it.
                            for (QWidget* w : QApplication::topLevelWidgets())
                                if (w != &gallery && w->isVisible())
                                    w->close();
                            return;
                        }
                        // Drawn once more before the picture, so that it is complete.
                        popup->repaint();
                        withPopup(&gallery, popup)
                            .save(dir + QStringLiteral("/gallery-dialog-%1-%2.png").arg(QLatin1String(dialog), suffix));
                        // Delivered straight to the popup and handled before sendEvent returns, so
                        // it needs no keyboard focus. The picture has to come first, as this
                        // closes the dialog.
                        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                        QApplication::sendEvent(popup, &escape);
                    });
                    look->start();
                    // The name also goes into the file name, so it must match the dialog opened
                    // here. The answers are not used. Unlike the button on the page, this prompt
                    // is given a fourth argument, "Reels".
                    if (qstrcmp(dialog, "confirm") == 0)
                        loftbay::test::runTask(confirm(&gallery,
                                                       QStringLiteral("“intro.mp4” will be moved to Recently deleted."),
                                                       QStringLiteral("Delete file?")));
                    else
                        loftbay::test::runTask(promptText(&gallery, QStringLiteral("Create"),
                                                          QStringLiteral("New folder"), QStringLiteral("Reels")));
                }
            }
        }
    }
    return failures;
}

} // namespace

// Sets up the platform, the fonts, the notifiers and the theme, in that order, then shows the
// gallery. Without a folder it stays in the event loop; with one it takes the pictures and turns
// the number of failures into the exit code. The locals are destroyed in reverse, so the widgets
// go before the notifiers they refer to.
int main(int argc, char** argv) {
    // Has to come before QApplication, which picks its platform plugin while it is being
    // constructed. A platform already chosen through QT_QPA_PLATFORM is left alone.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
        qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qsizetype outAt = args.indexOf(QStringLiteral("--out"));
    // For "--out shots" outAt is 1 and there are 3 arguments, so the folder is args[2]. An --out
    // with nothing after it leaves the folder empty, and the window opens as it does without
    // arguments.
    const QString outDir = outAt >= 0 && outAt + 1 < args.size() ? args[outAt + 1] : QString();

    // After QApplication, since fonts need a running GUI application, and before the first widget,
    // so that labels are measured with the right font.
    loadOrvuFonts();
    // Preferences of a throw-away folder: the gallery's light/dark switching stores nothing of the user's.
    QTemporaryDir prefs;
    PreferenceStore store(prefs.filePath(QStringLiteral("preferences.ini")));
    BrandingNotifier branding;
    // The callback answers null, as there is no portal here. The cast gives the lambda PortalApi*
    // as its return type.
    ThemeModeNotifier mode(store, [] { return static_cast<PortalApi*>(nullptr); });
    // No later line uses it, but it has to live as long as the widgets: it is tied to the two
    // notifiers, and changes of look and mode reach the theme through it.
    OrvuThemeController theme(branding, mode);

    Gallery gallery(branding, mode);
    gallery.setWindowTitle(QStringLiteral("Loftbay view gallery"));
    gallery.resize(1180, 860);
    gallery.show();

    // In window mode the lists page is not built at all; it serves the screenshots.
    if (outDir.isEmpty())
        return QApplication::exec();
    ListsPage lists;
    lists.setWindowTitle(QStringLiteral("Loftbay upload lists"));
    lists.setPageWidth(1100);
    lists.show();
    const int failures = saveScreenshots(outDir, branding, mode, gallery, lists);
    if (failures == 0)
        std::printf("screenshots in %s\n", qPrintable(QDir(outDir).absolutePath()));
    // Any number of failures becomes 1, so a script can rely on the exit code alone.
    return failures == 0 ? 0 : 1;
}
