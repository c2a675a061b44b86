#pragma once

#include "presentation/state/dashboard_state.h"

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QAbstractButton;
class QBoxLayout;
class QScrollArea;
class QVBoxLayout;

namespace loftbay {

class AppState;
class ClampedText;
class FilesFoldersCard;
class HeaderBar;
class OrvuLabel;
class OverallStatsBar;
class RemoteUploadsBar;
class SnackBar;
class ResumableBar;
class UploadFilesCard;
class UploadProgressCard;
class UploadQueueCard;

// The dashboard's error line: the message on a light tint of the danger colour with a button that dismisses
// it. Takes no space while there is no error.
class ErrorBanner : public QWidget {
    Q_OBJECT
public:
    explicit ErrorBanner(std::function<void()> onClose, QWidget* parent = nullptr);
    void setError(const std::optional<QString>& error);
    QString text() const;
    QAbstractButton* closeButton() const { return m_close; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OrvuLabel* m_text;
    QAbstractButton* m_close;
};

// The signed-in screen: the header bar over a scrolling column of cards. Which cards show, and whether the
// queue and progress cards sit side by side, follows the dashboard state and the window's width. Each card
// follows the narrow signals of the slice of the state it shows (a progress tick reaches the queue, worker
// and overall cards, never the files card), and a change updates the widgets that exist (shown, hidden, new
// values); nothing is built again, so focus, scroll position, open pop-overs and animations carry on.
class DashboardScreen : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWideGapFrom = 700;
    static constexpr int kSideBySideFrom = 1000;

    explicit DashboardScreen(AppState& state, QWidget* parent = nullptr);

    HeaderBar* header() const { return m_header; }
    ErrorBanner* errorBanner() const { return m_banner; }
    UploadFilesCard* uploadCard() const { return m_upload; }
    UploadQueueCard* queueCard() const { return m_queue; }
    UploadProgressCard* progressCard() const { return m_progress; }
    OverallStatsBar* overallBar() const { return m_overall; }
    RemoteUploadsBar* remoteBar() const { return m_remote; }
    ResumableBar* resumableBar() const { return m_resumable; }
    SnackBar* snackBar() const { return m_snack; }
    QScrollArea* scrollArea() const { return m_scroll; }
    FilesFoldersCard* filesCard() const { return m_files; }

    int gap() const { return m_gap; }
    bool queueBesideProgress() const;
    // Shows a transient notice at the bottom of the window.
    void showNotice(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // The first time it shows, the keyboard starts at the upload card's "browse" links (when nothing of the
    // screen has the focus yet).
    void showEvent(QShowEvent* event) override;

private:
    bool m_focused = false;
    // One per card (or group of sections), each reading the controller's state.
    void _applyError();
    void _applyUploadCard();
    void _applyQueue();
    // The progress card and the overall bar show while rows are queued and the queue runs.
    void _applyRunning();
    void _applyWorkers();
    void _applyOverall();
    void _applyRemote();
    void _applyResumables();
    void _applyFiles();
    void _applyWidth(int width);
    void _applyRights();

    AppState& m_state;
    HeaderBar* m_header;
    QScrollArea* m_scroll;
    QVBoxLayout* m_column;
    ErrorBanner* m_banner;
    UploadFilesCard* m_upload;
    QWidget* m_queueSection;
    QBoxLayout* m_queueRow;
    UploadQueueCard* m_queue;
    UploadProgressCard* m_progress;
    QWidget* m_overallSection;
    OverallStatsBar* m_overall;
    QWidget* m_remoteSection;
    RemoteUploadsBar* m_remote;
    QWidget* m_resumableSection;
    ResumableBar* m_resumable;
    QWidget* m_filesSection;
    FilesFoldersCard* m_files;
    SnackBar* m_snack;
    int m_gap = 16;
    int m_width = -1;
    bool m_running = false;
    // What the queue card last showed: a progress tick changes the queue and the overall figures together,
    // and the card takes them once.
    std::optional<std::pair<QList<QueueItem>, std::optional<OverallStats>>> m_queueShown;
};

} // namespace loftbay
