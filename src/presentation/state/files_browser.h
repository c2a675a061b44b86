#pragma once

#include "domain/models.h"
#include "presentation/state/dashboard_host.h"

#include <QObject>
#include <QTimer>
#include <optional>

namespace loftbay {

// The browsing half of the dashboard: the upload roots and the selected one, the listing of the current folder
// with the files card's settings (search, sort, scope, view, page size, deleted files shown), folder and file
// management, and the activity poll (other devices' uploads, the server's time, and a listing that changed on
// the portal). Owned by the DashboardController, which forwards its operations; its state lives in the
// controller's DashboardState, of which it writes only those fields and `loading`.
//
// Each signal says that its slice of DashboardController::state() really changed, and is emitted after it
// did (and after stateChanged), so views repaint only what moved.
class FilesBrowser : public QObject {
    Q_OBJECT
public:
    FilesBrowser(DashboardHost& host, const DashboardTimings& timings, QObject* parent = nullptr);

    void setSearch(const QString& text);
    void toggleDeleted();
    void setPerPage(int perPage);
    void setSortDescending(bool descending);
    void setSort(SortField field);
    void setView(ViewMode view);
    void setScope(ListScope scope);
    void openFolder(const QString& path);
    void goToCrumb(int index);
    void goBack();
    QCoro::Task<> refreshListing(bool resetFingerprint = true);
    // The refresh that follows a change to the portal: it must not wipe out the change's own failure, so the
    // banner is cleared only when the change went through.
    QCoro::Task<> refreshAfter(bool changed);
    QCoro::Task<> createFolder(QString name);
    QCoro::Task<> renameFolder(FolderEntry folder, QString newName);
    QCoro::Task<> deleteFolder(FolderEntry folder);
    // See DashboardController: these fail with MessageError for an entry listed without an id.
    QCoro::Task<> renameFile(FileEntry file, QString newName);
    QCoro::Task<> deleteFile(FileEntry file);
    QCoro::Task<> toggleArchive(FileEntry file);
    QCoro::Task<> selectRoot(UploadRoot root);

    // ---- For the controller that composes it ----
    // A new build: the previous build's poll stops, the session's roots and selected root go into `next`
    // (loading until the first listing), and the poll starts again with a session.
    void rebuild(const Session* session, DashboardState& next);
    // The first load of a build: the selected root chosen on the portal, the listing, the resumable list; then
    // loading ends.
    QCoro::Task<> initialLoad(quint64 generation);
    // Emits the signals of the slices that differ from `before`.
    void announce(const DashboardState& before);

Q_SIGNALS:
    // Anything the files and folders card shows: the current folder, its listing, deleted files and the card's
    // settings.
    void listingChanged();
    // The roots or the selected one.
    void rootsChanged();
    // Other devices' uploads or the server's time.
    void remoteUploadsChanged();
    void loadingChanged();

private:
    const DashboardState& _state() const { return m_host.state(); }
    void _set(const DashboardState::Changes& changes);
    // The listing reload; `clearError` false keeps the message of a failure that came just before.
    QCoro::Task<> _refreshListing(bool resetFingerprint, bool clearError);
    QCoro::Task<> _poll();

    DashboardHost& m_host;
    QTimer m_pollTimer;
    quint64 m_listSeq = 0; // counts listings; only the newest one's answer lands
    // The activity fingerprint of the folder last polled: the listing reloads when the portal's moves on.
    std::optional<QString> m_lastFingerprint;
    std::optional<QString> m_lastFingerprintFolder;
    std::optional<quint64> m_pollingGeneration; // the build whose poll is waiting for the portal, if any
};

} // namespace loftbay
