#pragma once

#include <QCoroTask>

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/orvu_dropdown.h"
#include "presentation/widgets/path_chip.h"
#include "presentation/widgets/section_card.h"
#include "presentation/widgets/settings_popover.h"

#include <QAbstractButton>
#include <QPointer>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace loftbay {

class DashboardController;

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
    QCoro::Task<> _browseFiles();
    QCoro::Task<> _browseFolder();

    DashboardController& m_controller;
    // The destinations the drop-down offers, in its order. Only what the card shows is kept: a copy of the
    // whole state would hold on to a listing the files card has long replaced.
    QList<UploadRoot> m_roots;
    bool m_fullPrompt = true;
    QWidget* m_area;
    OrvuDropdown<int>* m_destination;
    PathChip* m_path;
    QLabel* m_prompt;
    QAbstractButton* m_settings;
    QPointer<SettingsPopover> m_popover;
};

} // namespace loftbay
