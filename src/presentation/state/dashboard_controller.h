#pragma once

#include "domain/job_store.h"
#include "domain/models.h"
#include "domain/portal_api.h"
#include "infrastructure/engine/upload_engine.h"
#include "presentation/state/dashboard_state.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace loftbay {

class PreferenceStore;
class Gate;

// What the dashboard controller works with; handed in by the application's state container.
struct DashboardDependencies {
    // The current session's portal API, or null when there is no session. Shared, so that a job still being
    // stopped keeps the API it runs on after the session has moved on.
    std::function<std::shared_ptr<PortalApi>()> api{};
    JobStore* jobStore = nullptr;
    // Upload settings are read from and saved to it; may be null (nothing is read or saved then).
    PreferenceStore* preferences = nullptr;
    // Tells the session controller that the portal no longer accepts the session.
    std::function<QCoro::Task<>()> sessionLost{};
};

// The controller's timings; the application uses the defaults, tests shrink them.
struct DashboardTimings {
    std::chrono::milliseconds pollInterval{5000};
    std::chrono::milliseconds clearFinishedAfter{3000};
    // While the queue runs, the listing follows finished jobs at most once per this.
    std::chrono::milliseconds listingCooldown{1000};
    EngineSettings engine{};
};

// Every regular file below the folder `top` that a folder upload sends, in the order it queues them; throws
// LocalFileError (naming `shownTop` for the top folder) when a folder of the tree cannot be listed.
QCoro::Task<QStringList> listUploadTree(QString top, QString shownTop);

// The dashboard's one state holder: browsing and managing the portal's files (listing, folders, renames,
// archive, the activity poll) and the upload half (queue, one engine run at a time, resumable uploads,
// upload settings). Views read `state()`, follow `stateChanged` and call the operations; they never change
// the state themselves.
//
// The state is built again from scratch (`build`) whenever the signed-in session changes; the bookkeeping
// (known jobs, flags, listing number, fingerprint) survives rebuilds.
class DashboardController : public QObject {
    Q_OBJECT
public:
    using Dependencies = DashboardDependencies;
    using Timings = DashboardTimings;

    // Current local time, for job ids and time stamps; tests may replace it.
    static std::function<QDateTime()> clock;

    DashboardController(Dependencies dependencies, Timings timings = {}, QObject* parent = nullptr);
    ~DashboardController() override;

    const DashboardState& state() const { return m_state; }

    // Builds the first state for the session (none: the empty dashboard). The previous build is disposed of
    // first: its poll timer cancelled and a running engine stopped.
    void build(const Session* session);

    // Runs an operation nobody waits for, e.g. `start(enqueueDirectory(path), "folder upload")`. Its failure
    // becomes the banner's one line: the message of a portal or message error, "Something went wrong: " + what
    // for anything else; a cancellation is not a failure. Also logged. Safe if the controller goes away first.
    void start(QCoro::Task<> task, const char* what);

    // ---- Browsing ----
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
    QCoro::Task<> createFolder(QString name);
    QCoro::Task<> renameFolder(FolderEntry folder, QString newName);
    QCoro::Task<> deleteFolder(FolderEntry folder);
    // The three file actions fail with MessageError, sending nothing, for an entry the portal listed without
    // an id.
    QCoro::Task<> renameFile(FileEntry file, QString newName);
    QCoro::Task<> deleteFile(FileEntry file);
    QCoro::Task<> toggleArchive(FileEntry file);
    QCoro::Task<> selectRoot(UploadRoot root);
    void clearError();

    // ---- Uploads ----
    QCoro::Task<> enqueue(QStringList paths);
    // Recreates the folder tree under the current folder and queues its files. The whole tree is listed first:
    // a folder (at any depth) that cannot be listed fails with LocalFileError before anything is created or
    // queued. If the session, the build or the selected root changes meanwhile, nothing is queued and the
    // call fails with MessageError.
    QCoro::Task<> enqueueDirectory(QString path);
    QCoro::Task<> enqueuePaths(QList<QPair<QString, QString>> pairs);
    // Marks the queued rows stopped (their jobs paused), stops the running job and ends when the runner has
    // finished: the job saved paused and the resumable list rebuilt. Returns once the rows are marked when
    // nothing runs. Queueing still under way (a folder whose tree is being made) queues nothing and ends
    // with CancelledError.
    QCoro::Task<> stopUpload();
    // stopUpload for the end of the program: waits at most `bound` for the job to be saved paused. True when it
    // was (or nothing ran); false when the time ran out or the stop failed (logged).
    QCoro::Task<bool> stopUploadWithin(std::chrono::milliseconds bound);
    // A queue runner is active (possibly still stopping the engine of a previous build).
    bool isRunning() const { return m_running; }
    // `remember` false: for the jobs queued from now on only, the saved preference stays as it was.
    void setSettings(UploadSettings settings, bool remember = true);
    QCoro::Task<> refreshResumables();
    // An error text for the user, or none when the upload was queued again. The job sends `localPath`, the
    // file the user chose, which must have the upload's size. A job another process runs is refused.
    QCoro::Task<std::optional<QString>> resume(ResumableUpload upload, QString localPath);
    QCoro::Task<> deleteResumable(ResumableUpload upload);
    // Forgets the upload (its partial data on the portal deleted, as deleteResumable does) and queues its file
    // again, as a new upload to the same root and folder. An error text for the user, or none when queued.
    QCoro::Task<std::optional<QString>> startOver(ResumableUpload upload);

    // The engines of the running jobs (several while small files go side by side), and one of them, if any.
    QList<UploadEngine*> engines() const;
    UploadEngine* engine() const;
    // Jobs this controller knows, by id.
    const QHash<QString, UploadJob>& jobs() const { return m_jobs; }

Q_SIGNALS:
    void stateChanged(const loftbay::DashboardState& state);

private:
    void _set(const DashboardState::Changes& changes);
    // The listing reload; `clearError` false keeps the message of a failure that came just before.
    QCoro::Task<> _refreshListing(bool resetFingerprint, bool clearError);
    // The refresh that follows a change to the portal: it must not wipe out the change's own failure.
    QCoro::Task<> _refreshAfter(bool changed);
    // The session's portal API for one call. The holder keeps it alive; a call started on it copies what it
    // needs before its first wait, so a session that ends meanwhile does not pull it from under the call.
    PortalApi& _api() const;
    // Runs a portal action the dashboard's way: a stale CSRF token is renewed and the action run once more; a
    // lost session goes to the session controller; other portal failures land in `error`. True when the
    // action ran through. Failures that are not portal errors pass through.
    QCoro::Task<bool> _guard(std::function<QCoro::Task<>()> action);
    QCoro::Task<> _initialLoad(quint64 generation);
    QCoro::Task<> _poll();
    // Awaits an operation started by `start` and puts its failure into the banner.
    QCoro::Task<> _report(QCoro::Task<> task, QString what);

    // What a queueing call started with; the work is void when any of it changes before the jobs are queued.
    struct Origin {
        quint64 generation = 0;
        const PortalApi* api = nullptr; // the session, told apart by its API object
        UploadRoot root;
        quint64 stops = 0; // stopUpload calls so far
    };
    Origin _origin() const;
    bool _sameSession(const Origin& origin) const;
    // Throws MessageError(cancelled) unless session, build and selected root are still those of `origin`, and
    // CancelledError when the uploads were stopped since.
    void _requireOrigin(const Origin& origin, const QString& cancelled) const;
    // True when the folder (and its parents) were created or existed; false when the portal refused one.
    QCoro::Task<bool> _ensureFolder(QString path, std::shared_ptr<QSet<QString>> created, Origin origin,
                                    QString cancelled);
    QCoro::Task<> _enqueuePaths(QList<QPair<QString, QString>> pairs, Origin origin, QString cancelled);
    QCoro::Task<> _runQueue();
    // One running job: its engine's run, then what the result means for the row, the batch and the listing.
    QCoro::Task<> _runLane(std::shared_ptr<UploadEngine> engine, UploadJob job, std::shared_ptr<PortalApi> api,
                           quint64 generation);
    // Whether the queued job may start beside the jobs running now.
    bool _mayStart(const UploadJob& job) const;
    // Waits until a running job ends or has sent its last byte.
    QCoro::Task<> _laneChange();
    void _notifyLaneChange();
    void _onProgress(const JobProgress& event);
    void _onLaneProgress(const QString& jobId, const JobProgress& event);
    // Small files: one tracker over all of them, with one worker row per slot.
    void _joinBatch(const UploadJob& job);
    void _countQueuedInBatch();
    void _publishBatch();
    void _endBatch();
    void _freeSlot(const QString& jobId, bool sent);
    // The listing follows finished jobs at most about once a second while the queue runs.
    void _listingSoon();
    static QueueItem _itemFor(const UploadJob& job);
    void _setItem(const QString& id, QueueStatus status, std::optional<double> progress = std::nullopt);
    // The queue with one row's progress set.
    QList<QueueItem> _queueWithProgress(const QString& id, double progress) const;
    void _clearFinishedRows();
    UploadJob _newJob(const QString& idSuffix, const QString& localPath, const QString& folder,
                      const UploadRoot& root) const;

    Dependencies m_deps;
    Timings m_timings;
    DashboardState m_state;
    quint64 m_generation = 0; // counts builds; work started under an older build does not touch the new one
    bool m_hasSession = false;
    // Who new jobs are made for, and whose stored jobs are listed: the signed-in server, profile and tenant.
    JobOwner m_owner;

    QHash<QString, UploadJob> m_jobs;
    // A job being sent, by job id. Small jobs (one chunk) run side by side, up to their worker count at once
    // while sending and as many again while the portal confirms them; a larger job runs alone.
    struct Lane {
        QPointer<UploadEngine> engine;
        QString root;
        std::optional<QString> companyId;
        bool small = false;
        bool sending = true;
        int slot = -1; // its worker row in the batch while it sends
    };
    QHash<QString, Lane> m_lanes;
    std::shared_ptr<Gate> m_laneChanged;
    std::exception_ptr m_laneFailure; // the first error that ended a job's run (not a portal error)
    bool m_lostReported = false;      // sessionLost called for this run
    // The small files of this run, as one upload: bytes, files done and one row per slot.
    std::unique_ptr<ProgressTracker> m_batch;
    int m_batchSlots = 0;
    QSet<QString> m_batchCounted;
    QTimer m_batchTick;
    QTimer m_listingCooldown;
    bool m_listingDue = false;
    bool m_running = false;
    bool m_stopRequested = false;        // asked in the current build; a rebuild clears it
    quint64 m_stops = 0;                 // stopUpload calls; queueing that began before one queues nothing
    std::shared_ptr<Gate> m_runFinished; // fired by the active runner when it ends, whichever way
    QTimer m_pollTimer;
    quint64 m_listSeq = 0;
    std::optional<QString> m_lastFingerprint;
    std::optional<QString> m_lastFingerprintFolder;
    std::optional<quint64> m_pollingGeneration; // the build whose poll is waiting for the portal, if any
};

} // namespace loftbay
