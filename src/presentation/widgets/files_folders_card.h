#pragma once

#include <QCoroTask>

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/entries_view.h"
#include "presentation/widgets/files_grid_view.h"
#include "presentation/widgets/files_list_view.h"
#include "presentation/widgets/orvu_dropdown.h"
#include "presentation/widgets/section_card.h"

#include <QWidget>

class QBoxLayout;
class QLineEdit;
class QVBoxLayout;

namespace loftbay {

class Breadcrumb;
class DashboardController;
class DeletedFilesSection;
class FilesModel;
class FlowLayout;

// "Files/Folders": the current folder of the chosen destination as the portal lists it. Navigation (Back and
// the breadcrumb), the search field and the drop-downs for scope, view, sort and page size, then the folders
// and files as a grid of cards or a table, and the collapsible list of deleted files.
//
// Everything shown comes from the dashboard state; every action is one of the controller's. The card keeps
// only the text of its search field. State changes update the widgets in place: a refresh that brings the
// same entries leaves the scroll position, the selection and an open dialog alone, and the entries are
// filtered and sorted again only when the listing or one of its settings changed.
class FilesFoldersCard : public SectionCard {
    Q_OBJECT
public:
    static constexpr int kNarrowBelow = 900;
    static constexpr int kSearchWidth = 250;

    FilesFoldersCard(DashboardController& controller, QWidget* parent = nullptr);

    void setState(const DashboardState& state);
    void setWindowWidth(int width);
    // What the session's account may do: the scope drop-down shows only with the archive, and file Delete
    // buttons are enabled only with the right to delete.
    void setSessionRights(bool archiveEnabled, bool canDeleteFiles);

    bool isNarrow() const { return m_narrow; }
    // Runs an entry's action as its button does, dialogs included; an entry that is gone does nothing.
    void runAction(EntryAction action, const QString& key);

    QAbstractButton* backButton() const { return m_back; }
    Breadcrumb* breadcrumb() const { return m_breadcrumb; }
    QLineEdit* searchField() const { return m_search; }
    QAbstractButton* createFolderButton() const { return m_create; }
    OrvuDropdown<ListScope>* scopeDropdown() const { return m_scope; }
    OrvuDropdown<ViewMode>* viewDropdown() const { return m_view; }
    OrvuDropdown<SortField>* sortDropdown() const { return m_sort; }
    OrvuDropdown<bool>* directionDropdown() const { return m_direction; }
    OrvuDropdown<int>* perPageDropdown() const { return m_perPage; }
    QWidget* emptyText() const { return m_empty; }
    FilesModel* model() const { return m_model; }
    FilesGridView* gridView() const { return m_grid; }
    FilesListView* listView() const { return m_list; }
    DeletedFilesSection* deletedSection() const { return m_deleted; }

private:
    void _arrange(bool narrow);
    void _applyVisible(const DashboardState& state);
    void _createFolder();
    QCoro::Task<> _createFolderTask();
    QCoro::Task<> _runAction(EntryAction action, QString key);
    // The rename prompt's non-empty answer, or none (cancelled, blank, or the card went away meanwhile).
    QCoro::Task<std::optional<QString>> _askName(QString title, QString current);
    // The delete question's answer; false as well when the card went away meanwhile.
    QCoro::Task<bool> _askDelete(QString title, QString question);
    // The entry of a key in the controller's current listing (not only the page shown), or none once gone.
    std::optional<FolderEntry> _folder(const QString& key) const;
    std::optional<FileEntry> _file(const QString& key) const;

    DashboardController& m_controller;
    int m_windowWidth = 0;
    bool m_narrow = false;
    bool m_arranged = false;
    bool m_canDeleteFiles = true;

    // The inputs of what is shown, to skip filtering and sorting when none changed.
    struct Shown {
        QList<FolderEntry> folders;
        QList<FileEntry> files;
        QString search;
        ListScope scope = ListScope::active;
        SortField sortField = SortField::dateCreated;
        bool sortDescending = true;
        int perPage = 10;
        bool operator==(const Shown&) const = default;
    };
    std::optional<Shown> m_shown;

    QWidget* m_navGroup;
    QWidget* m_toolsGroup;
    QWidget* m_sortGroup;
    QWidget* m_pageGroup;
    QWidget* m_wideBox;
    QBoxLayout* m_wideTop;
    QBoxLayout* m_wideBottom;
    QWidget* m_narrowBox;
    QVBoxLayout* m_narrowColumn;
    QWidget* m_sortPageBox;
    FlowLayout* m_sortPageFlow;

    QAbstractButton* m_back;
    Breadcrumb* m_breadcrumb;
    QLineEdit* m_search;
    QAbstractButton* m_create;
    OrvuDropdown<ListScope>* m_scope;
    OrvuDropdown<ViewMode>* m_view;
    OrvuDropdown<SortField>* m_sort;
    OrvuDropdown<bool>* m_direction;
    OrvuDropdown<int>* m_perPage;
    QWidget* m_empty;
    FilesModel* m_model;
    FilesGridView* m_grid;
    FilesListView* m_list;
    DeletedFilesSection* m_deleted;
};

} // namespace loftbay
