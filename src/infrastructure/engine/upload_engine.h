#pragma once

#include "domain/job_store.h"
#include "domain/message_error.h"
#include "domain/portal_api.h"
#include "domain/upload_job.h"
#include "infrastructure/engine/progress.h"
#include "infrastructure/engine/retry_policy.h"

#include <QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <chrono>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace loftbay {

// Diagnostic lines of the engine and its workers (debug level): what was planned, retried, given up.
Q_DECLARE_LOGGING_CATEGORY(lcEngine)

class Gate;
struct FileSnapshot;

// Where a run stands.
enum class UploadPhase { preparing, uploading, offline, finalizing, complete, failed, stopped, authRequired };

QString uploadPhaseName(UploadPhase phase);

// One progress event: the job as it is now, the phase, and the figures of the tracker once chunks are planned.
struct JobProgress {
    UploadJob job;
    UploadPhase phase = UploadPhase::preparing;
    std::optional<OverallStats> overall;
    QList<WorkerStats> workers;
    std::optional<QString> message; // a status line for the user; absent on the periodic events
};

// The engine was asked to do something its state does not allow ("engine busy").
class EngineStateError : public MessageError {
public:
    using MessageError::MessageError;
};

// The engine's timings. The defaults are what the application uses; tests shrink them.
struct EngineSettings {
    RetryPolicy retryPolicy{};
    // Measures durations (speeds, the confirmation deadline); monotonic, so that setting the system time does
    // not move them.
    ProgressTracker::Clock clock = &std::chrono::steady_clock::now;
    std::chrono::milliseconds tickInterval{250};
    std::chrono::milliseconds heartbeatInterval{5000};
    std::chrono::milliseconds stallTimeout{60000};      // a send without progress for this long is cancelled
    std::chrono::milliseconds chunkTimeout{300000};     // handed to every chunk request
    std::chrono::milliseconds probeInterval{3000};      // between connectivity probes while offline
    std::chrono::milliseconds confirmTimeout{180000};   // longest wait for the portal to confirm completion
    std::chrono::milliseconds confirmPollPause{2000};   // between status polls while confirming
    std::chrono::milliseconds fullCoverageGrace{10000}; // full coverage without completion before a tail re-send
    int maxConfirmResends = 3;
    qint64 tailBytes = 1048576;
};

// Carries one upload job from start to a final status: checks the local file, opens or reopens the upload on
// the portal, sends what is missing in parallel chunks, records every acknowledged range in the job store,
// waits out network loss, keeps the portal informed with heartbeats and confirms completion. Progress goes out
// as `progress` events on the event loop.
//
// Usage: connect to `progress`, `co_await run(job)`, disconnect, `dispose()`. `stop()` and `currentJob()` may
// be called at any time while the run is in progress. One job at a time; after a run has ended, the engine
// can run another until it is disposed.
class UploadEngine : public QObject {
    Q_OBJECT
public:
    UploadEngine(PortalApi& api, JobStore& store, EngineSettings settings = {}, QObject* parent = nullptr);
    ~UploadEngine() override;

    // The job in its final state (complete, failed, paused or authRequired), saved. Portal errors never escape:
    // they end the job failed or authRequired. A job another process runs (the store refuses to mark it
    // running here) ends failed with a message that says so, before anything is sent, and is not saved. Other
    // errors (an unreadable file, a store that cannot write, an
    // answer that cannot be parsed) end the run with that error and leave the job saved as running.
    QCoro::Task<UploadJob> run(UploadJob job);
    // Ends the run as paused as soon as the workers have left their sends and waits. Never waits itself.
    void stop();
    std::optional<UploadJob> currentJob() const { return m_job; }
    UploadPhase phase() const { return m_phase; }
    // Ends the progress stream: no event is delivered after this.
    void dispose();

Q_SIGNALS:
    void progress(const loftbay::JobProgress& event);

private:
    // The run's shared work list: what the workers still have to take, and what they gave up on.
    struct Run {
        std::deque<ByteRange> queue;
        QList<ByteRange> parked;
        std::exception_ptr error; // the first error that ended a worker
    };

    // The run.
    QCoro::Task<UploadJob> _run(UploadJob job);
    QCoro::Task<UploadJob> _fail(QString message);
    // Fails the job without saving it: another process runs it and records it.
    UploadJob _refuse(const UploadJob& job, const QString& message);
    QCoro::Task<UploadJob> _stopped();
    QCoro::Task<UploadJob> _complete();
    QCoro::Task<UploadJob> _authRequired(QString message);
    QCoro::Task<> _save(UploadJob job);
    void _emit(std::optional<QString> message = std::nullopt);
    void _heartbeat();
    QCoro::Task<bool> _confirmComplete();
    // Whether the file's size or modification time differ from the content the upload began with.
    bool _changedWhileSent(const FileSnapshot& atStart) const;
    QCoro::Task<> _resendTail();
    QCoro::Task<> _runWorkers(std::shared_ptr<Run> run);

    // The workers.
    QCoro::Task<> _worker(int worker, std::shared_ptr<Run> run);
    QCoro::Task<bool> _runTask(int worker, ByteRange range);
    QCoro::Task<ChunkAck> _send(int worker, ByteRange range);
    QCoro::Task<> _sleep(std::chrono::milliseconds duration);
    QCoro::Task<> _waitOnline();
    QCoro::Task<bool> _probeOffline();
    QCoro::Task<> _probeLoop();
    void _releaseGate();
    void _fireGates();
    bool _halted() const { return m_stopped || m_authRequired || m_fatal.has_value(); }
    // A new gate in the gates list; fired at once when the engine has been stopped already.
    Gate* _addGate();
    void _removeGate(Gate* gate);

    PortalApi& m_api;
    JobStore& m_store;
    EngineSettings m_settings;

    std::optional<UploadJob> m_job;
    std::unique_ptr<ProgressTracker> m_tracker;
    UploadPhase m_phase = UploadPhase::preparing;
    bool m_stopped = false;
    bool m_authRequired = false;
    std::optional<QString> m_fatal; // the message of the FatalError that ended the job
    QList<Gate*> m_gates;
    QSet<int> m_retrying;
    Gate* m_onlineGate = nullptr;
    bool m_probing = false;
    bool m_disposed = false;
    quint64 m_generation = 0; // counts runs
    QTimer m_tickTimer;
    QTimer m_heartbeatTimer;
};

} // namespace loftbay

Q_DECLARE_METATYPE(loftbay::JobProgress)
