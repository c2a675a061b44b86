/*
 * Shows the dashboard's listing with its navigation, search, sort and paging controls, and runs
 * the actions chosen on an entry. The controls report changes to the controller; setState brings a
 * state back into the controls, the model shared by grid and list, and the deleted-files section.
 * Four groups of controls move between a wide and a narrow arrangement as the window width crosses
 * a limit. Actions on entries are coroutines: a rename or delete asks first, finds the entry again
 * by its key, and then starts the operation on the controller.
 */
#include "presentation/widgets/files_folders_card.h"

#include "presentation/state/dashboard_controller.h"
#include "presentation/widgets/breadcrumb.h"
#include "presentation/widgets/deleted_files_section.h"
#include "presentation/widgets/file_preview_dialog.h"
#include "presentation/widgets/files_model.h"
#include "presentation/widgets/flow_layout.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/modal_prompts.h"
#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/orvu_label.h"
#include "theme/orvu_theme.h"
#include "util/alive_guard.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace loftbay {

namespace {

constexpr char16_t kArrowBack = 0xE5C4;
constexpr char16_t kSearch = 0xE8B6;
constexpr char16_t kCreateNewFolder = 0xE2CC;
constexpr char16_t kGridView = 0xE9B0;
constexpr char16_t kViewList = 0xE8EF;
constexpr char16_t kArrowDownward = 0xE5DB;
constexpr char16_t kArrowUpward = 0xE5D8;
constexpr int kGroupGap = 8;

// A label beside the drop-downs, as high as they are so that the line's texts sit on one middle.
OrvuLabel* toolLabel(const QString& text, QWidget* parent) {
    auto* label = new OrvuLabel(text, &OrvuColors::textPrimary, 13, QFont::Normal, parent);
    label->setFixedHeight(32);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

// The search field: as wide as it prefers when the line has the room, else as wide as the line.
class SearchField : public QLineEdit {
public:
    explicit SearchField(QWidget* parent) : QLineEdit(parent) {
        setFixedHeight(32);
        // With the Preferred policy the field may shrink below its size hint when the line is
        // short, but not below 120.
        setMinimumWidth(120);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }
    void setPreferredWidth(int width) {
        // Resizing a window calls this often; an unchanged width must not cause another layout
        // pass.
        if (width == m_preferred)
            return;
        m_preferred = width;
        // Layouts keep the old size hint until they are told that it changed.
        updateGeometry();
    }
    QSize sizeHint() const override { return {m_preferred, 32}; }

private:
    int m_preferred = FilesFoldersCard::kSearchWidth;
};

// Preferred both ways, with a height that follows the width: a group that flows onto more lines.
QSizePolicy flowingPolicy() {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    return policy;
}

// Returns the group and hands its layout out through `flow`, so that the caller can add widgets to
// it. The group owns the layout.
QWidget* flowGroup(QWidget* parent, FlowLayout** flow) {
    auto* group = new QWidget(parent);
    *flow = new FlowLayout(group, kGroupGap, kGroupGap);
    group->setSizePolicy(flowingPolicy());
    return group;
}

} // namespace

FilesFoldersCard::FilesFoldersCard(DashboardController& controller, QWidget* parent)
    : SectionCard(tr("Files/Folders"), nullptr, new QWidget, parent), m_controller(controller) {
    QWidget* body = child();
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    // Navigation: Back and the breadcrumb.
    m_navGroup = new QWidget(body);
    auto* nav = new QHBoxLayout(m_navGroup);
    nav->setContentsMargins(0, 0, 0, 0);
    nav->setSpacing(10);
    // Back starts without a handler. The setState call at the end of the constructor gives it one
    // if there is a folder to leave.
    auto* back = new OrvuButton(tr("Back"), nullptr, {.icon = kArrowBack, .tone = ButtonTone::neutral, .small = true},
                                m_navGroup);
    m_back = back;
    nav->addWidget(back, 0, Qt::AlignTop);
    m_breadcrumb = new Breadcrumb([this](int index) { m_controller.goToCrumb(index); }, m_navGroup);
    nav->addWidget(m_breadcrumb, 1);
    m_navGroup->setSizePolicy(flowingPolicy());

    // Tools: search, "Create Folder", scope and view.
    FlowLayout* tools = nullptr;
    m_toolsGroup = flowGroup(body, &tools);
    m_search = new SearchField(m_toolsGroup);
    m_search->setPlaceholderText(tr("Search files and folders..."));
    m_search->setFont(orvuFont(13));
    m_search->setClearButtonEnabled(true);
    m_search->addAction(glyphIcon(kSearch, &OrvuColors::textTertiary), QLineEdit::LeadingPosition);
    m_search->setAccessibleName(tr("Search files and folders"));
    // Text goes one way, from the field to the controller: setState does not write it back, so the
    // cursor is not disturbed while typing.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) { m_controller.setSearch(text); });
    tools->addWidget(m_search);
    m_create = new OrvuButton(
        tr("Create Folder"), [this] { _createFolder(); }, {.icon = kCreateNewFolder, .tone = ButtonTone::gold},
        m_toolsGroup);
    tools->addWidget(m_create);
    // The starting values of this and the other drop-downs are provisional; setState replaces them
    // with the controller's before the constructor ends.
    m_scope = new OrvuDropdown<ListScope>(
        ListScope::active,
        {{ListScope::active, listScopeLabel(ListScope::active)},
         {ListScope::archive, listScopeLabel(ListScope::archive)},
         {ListScope::both, listScopeLabel(ListScope::both)}},
        [this](const ListScope& scope) { m_controller.setScope(scope); }, 110, std::nullopt, m_toolsGroup);
    m_scope->setAccessibleName(tr("Scope"));
    // Stays hidden until setSessionRights reports that the archive is enabled.
    m_scope->hide();
    tools->addWidget(m_scope);
    m_view = new OrvuDropdown<ViewMode>(
        ViewMode::grid,
        {{ViewMode::grid, viewModeLabel(ViewMode::grid)}, {ViewMode::list, viewModeLabel(ViewMode::list)}},
        [this](const ViewMode& view) { m_controller.setView(view); }, 96, kGridView, m_toolsGroup);
    m_view->setAccessibleName(tr("View"));
    tools->addWidget(m_view);

    // Sort: field and direction.
    FlowLayout* sort = nullptr;
    m_sortGroup = flowGroup(body, &sort);
    sort->addWidget(toolLabel(tr("Sort by:"), m_sortGroup));
    m_sort = new OrvuDropdown<SortField>(
        SortField::dateCreated,
        {{SortField::dateCreated, sortFieldLabel(SortField::dateCreated)},
         {SortField::dateUpdated, sortFieldLabel(SortField::dateUpdated)},
         {SortField::name, sortFieldLabel(SortField::name)}},
        [this](const SortField& field) { m_controller.setSort(field); }, 140, std::nullopt, m_sortGroup);
    m_sort->setAccessibleName(tr("Sort by"));
    sort->addWidget(m_sort);
    m_direction = new OrvuDropdown<bool>(
        true, {{true, tr("Descending")}, {false, tr("Ascending")}},
        [this](const bool& descending) { m_controller.setSortDescending(descending); }, 130, kArrowDownward,
        m_sortGroup);
    m_direction->setAccessibleName(tr("Sort direction"));
    sort->addWidget(m_direction);

    // Page size.
    FlowLayout* page = nullptr;
    m_pageGroup = flowGroup(body, &page);
    page->addWidget(toolLabel(tr("Per page:"), m_pageGroup));
    // The entry "All" is passed on as 0, so a page size of 0 must be read as no limit and not as
    // an empty page.
    m_perPage = new OrvuDropdown<int>(
        10,
        {{10, QStringLiteral("10")},
         {20, QStringLiteral("20")},
         {50, QStringLiteral("50")},
         {100, QStringLiteral("100")},
         {0, tr("All")}},
        [this](const int& perPage) { m_controller.setPerPage(perPage); }, 76, std::nullopt, m_pageGroup);
    m_perPage->setAccessibleName(tr("Per page"));
    page->addWidget(m_perPage);

    // The two arrangements; the groups move between them.
    m_wideBox = new QWidget(body);
    auto* wide = new QVBoxLayout(m_wideBox);
    wide->setContentsMargins(0, 0, 0, 0);
    wide->setSpacing(10);
    m_wideTop = new QHBoxLayout;
    m_wideTop->setSpacing(16);
    m_wideBottom = new QHBoxLayout;
    m_wideBottom->setSpacing(16);
    wide->addLayout(m_wideTop);
    wide->addLayout(m_wideBottom);
    column->addWidget(m_wideBox);

    m_narrowBox = new QWidget(body);
    m_narrowColumn = new QVBoxLayout(m_narrowBox);
    m_narrowColumn->setContentsMargins(0, 0, 0, 0);
    m_narrowColumn->setSpacing(10);
    m_sortPageBox = flowGroup(m_narrowBox, &m_sortPageFlow);
    column->addWidget(m_narrowBox);

    // The content.
    auto* empty =
        new OrvuLabel(tr("No files or folders here yet."), &OrvuColors::textTertiary, 14, QFont::Normal, body);
    empty->setAlignment(Qt::AlignCenter);
    empty->setContentsMargins(0, 28, 0, 28);
    m_empty = empty;
    column->addWidget(m_empty);
    // Both views read this one model, so a single setEntries call fills them and switching the
    // view needs no new data.
    m_model = new FilesModel(this);
    auto onAction = [this](EntryAction action, const QString& key) { runAction(action, key); };
    m_grid = new FilesGridView(m_model, onAction, body);
    m_grid->setAccessibleName(tr("Folders and files"));
    column->addWidget(m_grid);
    m_list = new FilesListView(m_model, onAction, body);
    m_list->setAccessibleName(tr("Folders and files"));
    m_list->hide();
    column->addWidget(m_list);

    m_deleted = new DeletedFilesSection([this] { m_controller.toggleDeleted(); }, body);
    column->addWidget(m_deleted);

    // The groups are in no layout until this call. It comes before setState, which reads m_narrow
    // to choose the direction's icon.
    _arrange(false);
    setState(m_controller.state());
}

void FilesFoldersCard::_arrange(bool narrow) {
    // m_arranged lets the constructor's first call through even though m_narrow may already equal
    // `narrow`. Later calls do the work only when the arrangement changes.
    if (m_arranged && narrow == m_narrow)
        return;
    m_arranged = true;
    m_narrow = narrow;
    // Each group is taken out of all four layouts, so its previous place need not be known;
    // removeWidget does nothing where the group is absent. A group left in its old layout would be
    // managed from two places.
    for (QWidget* group : {m_navGroup, m_toolsGroup, m_sortGroup, m_pageGroup}) {
        for (QLayout* layout : {static_cast<QLayout*>(m_wideTop), static_cast<QLayout*>(m_wideBottom),
                                static_cast<QLayout*>(m_narrowColumn), static_cast<QLayout*>(m_sortPageFlow)})
            layout->removeWidget(group);
    }
    m_narrowColumn->removeWidget(m_sortPageBox);
    if (narrow) {
        // One group below the other, sort and page sharing the last; each flows onto more lines as needed.
        for (QWidget* group : {m_navGroup, m_toolsGroup})
            group->setParent(m_narrowBox);
        // Sort and page size sit one level deeper than the other groups: in m_sortPageBox, which
        // is itself a row of the narrow column.
        m_sortGroup->setParent(m_sortPageBox);
        m_pageGroup->setParent(m_sortPageBox);
        m_narrowColumn->addWidget(m_navGroup);
        m_narrowColumn->addWidget(m_toolsGroup);
        m_sortPageFlow->setSpacing(16);
        m_sortPageFlow->addWidget(m_sortGroup);
        m_sortPageFlow->addWidget(m_pageGroup);
        m_narrowColumn->addWidget(m_sortPageBox);
        for (QWidget* group : {m_toolsGroup, m_sortGroup, m_pageGroup})
            group->setSizePolicy(flowingPolicy());
    } else {
        // Two rows: navigation with the tools at the right end, then sort with the page size at the right end.
        for (QWidget* group : {m_navGroup, m_toolsGroup, m_sortGroup, m_pageGroup})
            group->setParent(m_wideBox);
        // The stretch of 1 gives navigation the spare width, which pushes the tools to the right
        // end. The row below does the same with sort and page size.
        m_wideTop->addWidget(m_navGroup, 1);
        m_wideTop->addWidget(m_toolsGroup, 0, Qt::AlignTop);
        m_wideBottom->addWidget(m_sortGroup, 1);
        m_wideBottom->addWidget(m_pageGroup, 0, Qt::AlignTop);
        // Fixed holds these two at their size hint and drops the height-for-width flag of the
        // narrow arrangement. Navigation and sort keep their flowing policy, as they take up the
        // stretch.
        for (QWidget* group : {m_toolsGroup, m_pageGroup})
            group->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Moving a widget to a new parent hides it, so the groups must be shown again.
    for (QWidget* group : {m_navGroup, m_toolsGroup, m_sortGroup, m_pageGroup})
        group->show();
    m_wideBox->setVisible(!narrow);
    m_narrowBox->setVisible(narrow);
    // When narrow, the field asks for the window's width less 64: a window of 400 gives 336.
    // m_windowWidth must therefore be set before a narrow arrangement is made.
    static_cast<SearchField*>(m_search)->setPreferredWidth(narrow ? m_windowWidth - 64 : kSearchWidth);
    m_direction->setFixedWidth(narrow ? 118 : 130);
    // The narrow drop-down is 12 pixels slimmer and goes without its arrow. setState applies the
    // same rule, so the two places must be changed together.
    m_direction->setIcon(
        narrow ? std::nullopt
               : std::optional<char16_t>(m_controller.state().sortDescending ? kArrowDownward : kArrowUpward));
}

void FilesFoldersCard::setWindowWidth(int width) {
    // Stored first, because _arrange reads it for the search field. A width equal to kNarrowBelow
    // still counts as wide.
    m_windowWidth = width;
    _arrange(width < kNarrowBelow);
    // _arrange returns early while the card stays narrow, so the field has to follow further width
    // changes here.
    if (m_narrow)
        static_cast<SearchField*>(m_search)->setPreferredWidth(width - 64);
}

void FilesFoldersCard::setSessionRights(bool archiveEnabled, bool canDeleteFiles) {
    // Kept here as well as in the views, since _runAction checks the right again before it asks
    // about a deletion.
    m_canDeleteFiles = canDeleteFiles;
    m_scope->setVisible(archiveEnabled);
    m_grid->setCanDeleteFiles(canDeleteFiles);
    m_list->setCanDeleteFiles(canDeleteFiles);
}

void FilesFoldersCard::setState(const DashboardState& state) {
    const QStringList crumbs = state.breadcrumb();
    const bool canGoBack = !crumbs.isEmpty();
    // The enabled state serves as the record of whether Back has a handler, so the handler is
    // replaced only when that has to change. An empty function takes it away.
    if (m_back->isEnabled() != canGoBack)
        static_cast<OrvuButton*>(m_back)->setOnPressed(
            canGoBack ? std::function<void()>([this] { m_controller.goBack(); }) : std::function<void()>());
    m_breadcrumb->setSegments(crumbs);

    m_scope->setValue(state.scope);
    m_view->setValue(state.view);
    m_view->setIcon(state.view == ViewMode::grid ? kGridView : kViewList);
    m_sort->setValue(state.sortField);
    m_direction->setValue(state.sortDescending);
    m_direction->setIcon(m_narrow ? std::nullopt
                                  : std::optional<char16_t>(state.sortDescending ? kArrowDownward : kArrowUpward));
    m_perPage->setValue(state.perPage);

    _applyVisible(state);
    m_deleted->setState(state.deleted, state.deletedExpanded);
}

void FilesFoldersCard::_applyVisible(const DashboardState& state) {
    // A snapshot of what the visible entries depend on. The view mode is left out on purpose:
    // switching between grid and list must not refill the model. A new input to visibleEntries has
    // to be added here, or its changes would not show.
    Shown shown{state.folders,   state.files,          state.search, state.scope,
                state.sortField, state.sortDescending, state.perPage};
    // The lists are shared with the state's until the listing changes, so this is cheap on most changes.
    if (!m_shown || !(*m_shown == shown)) {
        const VisibleEntries visible = visibleEntries(state);
        m_model->setEntries(visible.folders, visible.files, visible.fileKeys);
    }
    m_shown = std::move(shown);
    // Counts what the model holds and not what the listing holds, so the text also appears when
    // the listing has entries but none of them is visible. Grid and list are then both hidden.
    const bool empty = m_model->rowCount() == 0;
    m_empty->setVisible(empty);
    m_grid->setVisible(!empty && state.view == ViewMode::grid);
    m_list->setVisible(!empty && state.view == ViewMode::list);
}

// Finds a folder by its key, which is "folder:" followed by its path: "folder:a/b" looks for the
// path "a/b". It returns a copy, so a caller can keep it while a dialog waits and the listing is
// replaced.
std::optional<FolderEntry> FilesFoldersCard::_folder(const QString& key) const {
    static const QString prefix = QStringLiteral("folder:");
    if (!key.startsWith(prefix))
        return std::nullopt;
    const QStringView path = QStringView(key).mid(prefix.size());
    for (const FolderEntry& folder : m_controller.state().folders)
        if (folder.path == path)
            return folder;
    return std::nullopt;
}

std::optional<FileEntry> FilesFoldersCard::_file(const QString& key) const {
    // Keyed as the model keys them: within the listing as it is now, so that entries without an id (or with
    // the same id) are told apart.
    const QList<FileEntry>& files = m_controller.state().files;
    // fileKeys gives the keys in the order of the files, so a key's position is also its file's
    // index. An unknown key gives -1.
    const qsizetype at = fileKeys(files).indexOf(key);
    if (at < 0)
        return std::nullopt;
    return files[at];
}

void FilesFoldersCard::_createFolder() {
    // A button's handler cannot wait, so the coroutine is handed to the controller to run.
    m_controller.start(_createFolderTask(), "asking for a folder name");
}

QCoro::Task<> FilesFoldersCard::_createFolderTask() {
    // Must be made before the co_await. The card can be destroyed while the prompt is open, and
    // afterwards `alive` has to be tested before a member is touched.
    const AliveGuard alive(this);
    const std::optional<QString> name = co_await promptText(this, tr("Create"), tr("New folder name"));
    if (!alive || !name || name->isEmpty())
        co_return;
    // Started as an operation of its own instead of being awaited, so it runs under its own
    // description and this coroutine ends at once.
    m_controller.start(m_controller.createFolder(*name), "creating a folder");
}

// Title and current name are taken by value, since a reference could dangle once the coroutine is
// suspended. Cancelling, an empty name and a destroyed card all give nullopt, so a caller that
// gets a name may go on using the card.
QCoro::Task<std::optional<QString>> FilesFoldersCard::_askName(QString title, QString current) {
    const AliveGuard alive(this);
    std::optional<QString> name = co_await promptText(this, tr("Rename"), title, current);
    if (!alive || !name || name->isEmpty())
        co_return std::nullopt;
    co_return name;
}

QCoro::Task<bool> FilesFoldersCard::_askDelete(QString title, QString question) {
    const AliveGuard alive(this);
    const bool yes = co_await confirm(this, question, title);
    // A yes counts only if the card still exists. Callers rely on this: after true they use
    // members without a guard of their own.
    co_return yes && alive;
}

void FilesFoldersCard::runAction(EntryAction action, const QString& key) {
    // _runAction starts each operation with its own name for the banner; only the asking is its own.
    m_controller.start(_runAction(action, key), "asking about a file or folder");
}

// Tries the key as a folder first and then as a file; a key that matches neither ends the action.
// `key` is a copy because it is needed again after the dialogs, when the caller's string may be
// gone.
QCoro::Task<> FilesFoldersCard::_runAction(EntryAction action, QString key) {
    // Dialogs wait, and the listing may be refreshed meanwhile: an answer is applied to the entry as the
    // listing has it then, found again by its key, and to nothing if it is gone (or if the card is).
    if (const std::optional<FolderEntry> folder = _folder(key)) {
        switch (action) {
        case EntryAction::open:
            m_controller.openFolder(folder->path);
            co_return;
        case EntryAction::rename: {
            const std::optional<QString> name = co_await _askName(tr("Rename folder"), folder->name);
            if (!name)
                co_return;
            // The key holds the path, so a folder whose path changed during the dialog is not
            // found and nothing is renamed.
            if (const std::optional<FolderEntry> current = _folder(key))
                m_controller.start(m_controller.renameFolder(*current, *name), "renaming a folder");
            co_return;
        }
        case EntryAction::remove: {
            // The question shows the name as it was when asked; the deletion below works on the
            // entry found afterwards.
            const bool yes = co_await _askDelete(tr("Delete folder"),
                                                 tr("Delete \"%1\" and everything in it?").arg(folder->name));
            if (!yes)
                co_return;
            if (const std::optional<FolderEntry> current = _folder(key))
                m_controller.start(m_controller.deleteFolder(*current), "deleting a folder");
            co_return;
        }
        // Preview, archive and download have no meaning for a folder and end here.
        default:
            co_return;
        }
    }
    const std::optional<FileEntry> file = _file(key);
    if (!file)
        co_return;
    // Only preview and archive depend on this. Neither waits for a dialog first, so the value
    // cannot go stale before it is used.
    const bool complete = file->status == QLatin1String("complete");
    switch (action) {
    case EntryAction::preview:
        // Not kept anywhere: the dialog deletes itself on closing, and as a child of the card it
        // goes with the card if that happens first.
        if (complete)
            (new FilePreviewDialog(file->name, this))->show();
        co_return;
    case EntryAction::archive:
        // No question is asked, so the entry found above is still current and needs no second
        // lookup.
        if (complete)
            m_controller.start(m_controller.toggleArchive(*file), "moving a file");
        co_return;
    case EntryAction::rename: {
        const std::optional<QString> name = co_await _askName(tr("Rename file"), file->name);
        if (!name)
            co_return;
        // The keys are worked out again from the listing as it is now. If the file has left it,
        // the new name is dropped without a message.
        if (const std::optional<FileEntry> current = _file(key))
            m_controller.start(m_controller.renameFile(*current, *name), "renaming a file");
        co_return;
    }
    case EntryAction::remove: {
        // Tested before asking, so that an account without the right is not shown a question whose
        // answer would have no effect.
        if (!m_canDeleteFiles)
            co_return;
        const bool yes = co_await _askDelete(tr("Delete file"), tr("Delete \"%1\"?").arg(file->name));
        if (!yes)
            co_return;
        if (const std::optional<FileEntry> current = _file(key))
            m_controller.start(m_controller.deleteFile(*current), "deleting a file");
        co_return;
    }
    case EntryAction::open:
    case EntryAction::download:
        // Files open nowhere, and the portal offers no download: those buttons are disabled.
        co_return;
    }
}

} // namespace loftbay
