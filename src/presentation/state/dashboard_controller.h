#pragma once

#include "domain/job_store.h"
#include "domain/models.h"
#include "domain/portal_api.h"
#include "presentation/state/dashboard_host.h"
#include "presentation/state/dashboard_state.h"
#include "presentation/state/files_browser.h"
#include "presentation/state/upload_queue.h"

#include <QHash>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace loftbay {

class PreferenceStore;

// What the dashboard controller works with; handed in by the application's state container.
struct DashboardDependencies {
    // The current session's portal API, or null when there is no session. Shared, so that a job still being
    // stopped keeps the API it runs on after the session has moved on.
    std::function<std::shared_ptr<PortalApi>()> api{};
    JobStore* jobStore = nullptr; // required
    // Upload settings are read from and saved to it; may be null (nothing is read or saved then).
    PreferenceStore* preferences = nullptr;
    // Tells the session controller that the portal no longer accepts the session.
    std::function<QCoro::Task<>()> sessionLost{};
};

// The dashboard's state holder. It composes its two halves, the FilesBrowser (roots, listing, folder and file
// management, the activity poll) and the UploadQueue (queue, engines, resumable uploads, upload settings), and
// keeps what they share: the session's API, the build, the error wrapper of portal calls and the banner's
// one line. Views read `state()`, follow the halves' narrow signals (or `stateChanged`, every change with the
// whole state, as the command line does) and call the operations; they never change the state themselves.
//
// The state is one DashboardState held here, each half writing its own fields through the DashboardHost
// interface. It is built again from scratch (`build`) whenever the signed-in session changes; the bookkeeping
// (known jobs, flags, listing number, fingerprint) survives rebuilds.
class DashboardController : public QObject, private DashboardHost {
    Q_OBJECT
public:
    using Dependencies = DashboardDependencies;
    using Timings = DashboardTimings;

    // Current local time, for job ids and time stamps; tests may replace it (it is the upload queue's).
    static inline std::function<QDateTime()>& clock = UploadQueue::clock;

    DashboardController(Dependencies dependencies, Timings timings = {}, QObject* parent = nullptr);
    ~DashboardController() override;

    const DashboardState& state() const override { return m_state; }
    UploadQueue& uploads() const { return *m_uploads; }
    FilesBrowser& browser() const { return *m_browser; }

    // Builds the first state for the session (none: the empty dashboard). The previous build is disposed of
    // first: its poll timer cancelled and a running engine stopped.
    void build(const Session* session);

    // Runs an operation nobody waits for, e.g. `start(enqueueDirectory(path), "folder upload")`. Its failure
    // becomes the banner's one line: the message of a portal or message error, "Something went wrong: " + what
    // for anything else; a cancellation is not a failure. Also logged. Safe if the controller goes away first.
    void start(QCoro::Task<> task, const char* what) override;

    // ---- Browsing (FilesBrowser) ----
    void setSearch(const QString& text) { m_browser->setSearch(text); }
    void toggleDeleted() { m_browser->toggleDeleted(); }
    void setPerPage(int perPage) { m_browser->setPerPage(perPage); }
    void setSortDescending(bool descending) { m_browser->setSortDescending(descending); }
    void setSort(SortField field) { m_browser->setSort(field); }
    void setView(ViewMode view) { m_browser->setView(view); }
    void setScope(ListScope scope) { m_browser->setScope(scope); }
    void openFolder(const QString& path) { m_browser->openFolder(path); }
    void goToCrumb(int index) { m_browser->goToCrumb(index); }
    void goBack() { m_browser->goBack(); }
    QCoro::Task<> refreshListing(bool resetFingerprint = true) { return m_browser->refreshListing(resetFingerprint); }
    QCoro::Task<> createFolder(QString name) { return m_browser->createFolder(std::move(name)); }
    QCoro::Task<> renameFolder(FolderEntry folder, QString newName) {
        return m_browser->renameFolder(std::move(folder), std::move(newName));
    }
    QCoro::Task<> deleteFolder(FolderEntry folder) { return m_browser->deleteFolder(std::move(folder)); }
    // The three file actions fail with MessageError, sending nothing, for an entry the portal listed without
    // an id.
    QCoro::Task<> renameFile(FileEntry file, QString newName) {
        return m_browser->renameFile(std::move(file), std::move(newName));
    }
    QCoro::Task<> deleteFile(FileEntry file) { return m_browser->deleteFile(std::move(file)); }
    QCoro::Task<> toggleArchive(FileEntry file) { return m_browser->toggleArchive(std::move(file)); }
    QCoro::Task<> selectRoot(UploadRoot root) { return m_browser->selectRoot(std::move(root)); }
    void clearError();

    // ---- Uploads (UploadQueue) ----
    QCoro::Task<> enqueue(QStringList paths) { return m_uploads->enqueue(std::move(paths)); }
    // Recreates the folder tree under the current folder and queues its files. The whole tree is listed first:
    // a folder (at any depth) that cannot be listed fails with LocalFileError before anything is created or
    // queued. If the session, the build or the selected root changes meanwhile, nothing is queued and the
    // call fails with MessageError.
    QCoro::Task<> enqueueDirectory(QString path) { return m_uploads->enqueueDirectory(std::move(path)); }
    QCoro::Task<> enqueuePaths(QList<QPair<QString, QString>> pairs) {
        return m_uploads->enqueuePaths(std::move(pairs));
    }
    // Marks the queued rows stopped (their jobs paused), stops the running job and ends when the runner has
    // finished: the job saved paused and the resumable list rebuilt. Returns once the rows are marked when
    // nothing runs. Queueing still under way (a folder whose tree is being made) queues nothing and ends
    // with CancelledError.
    QCoro::Task<> stopUpload() { return m_uploads->stopUpload(); }
    // stopUpload for the end of the program: waits at most `bound` for the job to be saved paused. True when it
    // was (or nothing ran); false when the time ran out or the stop failed (logged).
    QCoro::Task<bool> stopUploadWithin(std::chrono::milliseconds bound) { return m_uploads->stopUploadWithin(bound); }
    // A queue runner is active (possibly still stopping the engine of a previous build).
    bool isRunning() const { return m_uploads->isRunning(); }
    // `remember` false: for the jobs queued from now on only, the saved preference stays as it was.
    void setSettings(UploadSettings settings, bool remember = true) { m_uploads->setSettings(settings, remember); }
    QCoro::Task<> refreshResumables() override { return m_uploads->refreshResumables(); }
    // An error text for the user, or none when the upload was queued again. The job sends `localPath`, the
    // file the user chose, which must have the upload's size. A job another process runs is refused.
    QCoro::Task<std::optional<QString>> resume(ResumableUpload upload, QString localPath) {
        return m_uploads->resume(std::move(upload), std::move(localPath));
    }
    QCoro::Task<> deleteResumable(ResumableUpload upload) { return m_uploads->deleteResumable(std::move(upload)); }
    // Forgets the upload (its partial data on the portal deleted, as deleteResumable does) and queues its file
    // again, as a new upload to the same root and folder. An error text for the user, or none when queued.
    QCoro::Task<std::optional<QString>> startOver(ResumableUpload upload) {
        return m_uploads->startOver(std::move(upload));
    }

    // The engines of the running jobs (several while small files go side by side), and one of them, if any.
    QList<UploadEngine*> engines() const { return m_uploads->engines(); }
    UploadEngine* engine() const { return m_uploads->engine(); }
    // Jobs this controller knows, by id.
    const QHash<QString, UploadJob>& jobs() const { return m_uploads->jobs(); }

Q_SIGNALS:
    // Every change, with the whole state (the command line, tests and benchmarks follow it).
    void stateChanged(const loftbay::DashboardState& state);
    // The banner's line (`state().error`) changed.
    void errorChanged();

private:
    // ---- DashboardHost, for the two halves ----
    void write(const DashboardState::Changes& changes) override;
    void showError(const QString& message) override { write({.error = message}); }
    std::shared_ptr<PortalApi> apiHandle() const override;
    // The session's portal API for one call. The holder keeps it alive; a call started on it copies what it
    // needs before its first wait, so a session that ends meanwhile does not pull it from under the call.
    PortalApi& api() const override;
    const quint64& generation() const override { return m_generation; }
    bool hasSession() const override { return m_hasSession; }
    QCoro::Task<bool> guard(std::function<QCoro::Task<>()> action) override { return _guard(std::move(action)); }
    QCoro::Task<> sessionLost() override;
    QCoro::Task<> reloadListing(bool clearError) override;
    QSet<QString> ownStoredNames() const override { return m_uploads->storedNames(); }

    // Runs a portal action the dashboard's way: a stale CSRF token is renewed and the action run once more; a
    // lost session goes to the session controller; other portal failures land in `error`. True when the
    // action ran through. Failures that are not portal errors pass through.
    QCoro::Task<bool> _guard(std::function<QCoro::Task<>()> action);
    QCoro::Task<> _initialLoad(quint64 generation);
    // Awaits an operation started by `start` and puts its failure into the banner.
    QCoro::Task<> _report(QCoro::Task<> task, QString what);

    Dependencies m_deps;
    DashboardState m_state;
    quint64 m_generation = 0; // counts builds; work started under an older build does not touch the new one
    bool m_hasSession = false;
    // The halves come last: they go before the state and the counter they refer to.
    std::unique_ptr<FilesBrowser> m_browser;
    std::unique_ptr<UploadQueue> m_uploads;
};

} // namespace loftbay
