#pragma once

#include "domain/job_store.h"
#include "domain/models.h"
#include "infrastructure/engine/upload_engine.h"
#include "presentation/state/dashboard_host.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace loftbay {

class Gate;
class PreferenceStore;

// Every regular file below the folder `top` that a folder upload sends, in the order it queues them; throws
// LocalFileError (naming `shownTop` for the top folder) when a folder of the tree cannot be listed.
QCoro::Task<QStringList> listUploadTree(QString top, QString shownTop);

// The upload half of the dashboard: turns files and folder trees into jobs (saved before they are queued),
// runs the queue with a fresh UploadEngine per job, mirrors the engines' progress into the state, stops,
// keeps the upload settings and merges the portal's open uploads with local unfinished jobs into the resumable
// list. Owned by the DashboardController, which forwards its operations; its state lives in the controller's
// DashboardState, of which it writes only queue, workers, overall, engineMessage, uploading, resumables and
// the settings.
//
// Each signal says that its slice of DashboardController::state() really changed, and is emitted after it
// did (and after stateChanged), so views repaint only what moved.
class UploadQueue : public QObject {
    Q_OBJECT
public:
    // Current local time, for job ids and time stamps; tests may replace it.
    static std::function<QDateTime()> clock;

    // `preferences` may be null: settings are then neither read nor saved.
    UploadQueue(DashboardHost& host, JobStore& jobStore, PreferenceStore* preferences, const DashboardTimings& timings,
                QObject* parent = nullptr);
    ~UploadQueue() override;

    QCoro::Task<> enqueue(QStringList paths);
    // See DashboardController::enqueueDirectory.
    QCoro::Task<> enqueueDirectory(QString path);
    QCoro::Task<> enqueuePaths(QList<QPair<QString, QString>> pairs);
    // See DashboardController::stopUpload and stopUploadWithin.
    QCoro::Task<> stopUpload();
    QCoro::Task<bool> stopUploadWithin(std::chrono::milliseconds bound);
    // A queue runner is active (possibly still stopping the engine of a previous build).
    bool isRunning() const { return m_running; }
    void setSettings(UploadSettings settings, bool remember = true);
    QCoro::Task<> refreshResumables();
    QCoro::Task<std::optional<QString>> resume(ResumableUpload upload, QString localPath);
    QCoro::Task<> deleteResumable(ResumableUpload upload);
    QCoro::Task<std::optional<QString>> startOver(ResumableUpload upload);

    // The engines of the running jobs (several while small files go side by side), and one of them, if any.
    QList<UploadEngine*> engines() const;
    UploadEngine* engine() const;
    // Jobs this queue knows, by id.
    const QHash<QString, UploadJob>& jobs() const { return m_jobs; }
    // The stored names of the known jobs and of the jobs the engines run now.
    QSet<QString> storedNames() const;

    // ---- For the controller that composes it ----
    // A new build: the previous build's engines are stopped and its batch figures dropped, the owner of new
    // jobs becomes the session's, and the session's settings and choices go into `next`.
    void rebuild(const Session* session, DashboardState& next);
    // The saved upload settings, where the session still offers them.
    void restoreSettings();
    // Emits the signals of the slices that differ from `before`.
    void announce(const DashboardState& before);

Q_SIGNALS:
    void queueChanged();
    void workersChanged();
    // The overall figures or the engine's message.
    void overallChanged();
    void resumablesChanged();
    // The settings or the choices offered for them.
    void settingsChanged();
    void uploadingChanged();

private:
    const DashboardState& _state() const { return m_host.state(); }
    void _set(const DashboardState::Changes& changes);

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
    // Each slot's plan: what it has done, what it sends or waits to have confirmed, and its share of the
    // files not started yet.
    void _planBatch();
    // Writes the batch's rows, figures and message, with `queue` when given, as one change.
    void _publishBatch(std::optional<QList<QueueItem>> queue = std::nullopt);
    void _endBatch();
    // Every byte of the lane's file is acknowledged: its slot takes the next file while the portal confirms it.
    void _freeSlot(const QString& jobId);
    // The lane's run has ended: its file counts as done in the batch when `complete`, else its bytes leave.
    void _settleLane(const QString& jobId, bool complete);
    // The listing follows finished jobs at most about once a second while the queue runs.
    void _listingSoon();
    static QueueItem _itemFor(const UploadJob& job);
    void _setItem(const QString& id, QueueStatus status, std::optional<double> progress = std::nullopt);
    // The queue with one row's status (and progress) set.
    QList<QueueItem> _queueWithStatus(const QString& id, QueueStatus status, std::optional<double> progress) const;
    // The queue with one row's progress set.
    QList<QueueItem> _queueWithProgress(const QString& id, double progress) const;
    void _clearFinishedRows();
    UploadJob _newJob(const QString& idSuffix, const QString& localPath, const QString& folder,
                      const UploadRoot& root) const;

    DashboardHost& m_host;
    JobStore& m_jobStore;
    PreferenceStore* m_preferences;
    DashboardTimings m_timings;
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
        int slot = -1;        // its worker row in the batch while it sends
        int confirmSlot = -1; // the row that sent it, while the portal confirms it
        bool retrying = false; // backing off after a failed send
        bool offline = false;  // waiting for the network
    };
    QHash<QString, Lane> m_lanes;
    std::shared_ptr<Gate> m_laneChanged;
    std::exception_ptr m_laneFailure; // the first error that ended a job's run (not a portal error)
    bool m_lostReported = false;      // sessionLost called for this run
    // The small files of this run, as one upload: bytes, files done and one row per slot.
    std::unique_ptr<ProgressTracker> m_batch;
    int m_batchSlots = 0;
    QSet<QString> m_batchCounted;
    // The files of the batch that failed, and the last one's message: the batch's message while online.
    int m_batchFailures = 0;
    QString m_batchLastFailure;
    QTimer m_batchTick;
    QTimer m_listingCooldown;
    bool m_listingDue = false;
    bool m_running = false;
    bool m_stopRequested = false;        // asked in the current build; a rebuild clears it
    quint64 m_stops = 0;                 // stopUpload calls; queueing that began before one queues nothing
    std::shared_ptr<Gate> m_runFinished; // fired by the active runner when it ends, whichever way
};

} // namespace loftbay
