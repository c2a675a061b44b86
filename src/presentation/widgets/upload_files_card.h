#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/orvu_dropdown.h"
#include "presentation/widgets/path_chip.h"
#include "presentation/widgets/section_card.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace loftbay {

class DashboardController;
class UploadFilesCard;

// One row of the settings pop-over: the label, one cell per choice (the current one filled), an optional unit.
class SettingRow : public QWidget {
    Q_OBJECT
public:
    SettingRow(const QString& label, const QString& unit, std::function<void(int)> onChosen, QWidget* parent = nullptr);
    void setChoices(const QList<int>& choices, int current);
    QList<int> choices() const { return m_choices; }
    int current() const { return m_current; }
    // The cell of a choice, for keyboard and tests; null when there is none.
    QAbstractButton* cell(int choice) const;

private:
    std::function<void(int)> m_onChosen;
    QList<int> m_choices;
    int m_current = 0;
    QWidget* m_group;
    QList<QAbstractButton*> m_cells;
};

// The pop-over with the two upload settings, in a layer over the whole window: a click beside the panel
// closes it; a choice keeps it open.
class SettingsPopover : public QWidget {
    Q_OBJECT
public:
    SettingsPopover(DashboardController& controller, QWidget* window);
    void setState(const DashboardState& state);
    // Opens anchored to `button`: the panel's bottom-right corner 10 above the button's top-right corner.
    void open(QWidget* button);
    SettingRow* concurrencyRow() const { return m_concurrency; }
    SettingRow* chunkRow() const { return m_chunk; }
    QWidget* panel() const { return m_panel; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();

    DashboardController& m_controller;
    DashboardState m_state;
    QPointer<QWidget> m_anchor;
    QWidget* m_panel;
    SettingRow* m_concurrency;
    SettingRow* m_chunk;
};

// "Upload Files": the destination, and the drop area that hands files and folders to the upload queue by
// drag and drop or through the native pickers. The settings button opens the pop-over.
class UploadFilesCard : public SectionCard {
    Q_OBJECT
public:
    static constexpr int kFullPromptFrom = 640;

    UploadFilesCard(DashboardController& controller, QWidget* parent = nullptr);
    ~UploadFilesCard() override;

    void setState(const DashboardState& state);
    void setWindowWidth(int width);

    // Sorts the paths into folders and files (in their order; paths that name nothing are dropped), queues
    // the files for the current folder and then uploads each folder's tree.
    void addPaths(const QStringList& paths);
    void browseFiles();
    void browseFolder();

    OrvuDropdown<int>* destination() const { return m_destination; }
    PathChip* pathChip() const { return m_path; }
    QLabel* prompt() const { return m_prompt; }
    // The prompt as the user reads it, without markup.
    QString promptText() const;
    QAbstractButton* settingsButton() const { return m_settings; }
    SettingsPopover* popover() const { return m_popover; }
    bool isDragging() const;
    QWidget* dropArea() const { return m_area; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void _updatePrompt();
    void _togglePopover();

    DashboardController& m_controller;
    DashboardState m_state;
    bool m_fullPrompt = true;
    QWidget* m_area;
    OrvuDropdown<int>* m_destination;
    PathChip* m_path;
    QLabel* m_prompt;
    QAbstractButton* m_settings;
    QPointer<SettingsPopover> m_popover;
};

} // namespace loftbay
