/*
 * Takes one upload job from its saved record to a complete, failed, paused or sign-in-required
 * state, as a chain of coroutines. run() admits one job at a time and cleans up after it; _run()
 * checks the local file, opens or resumes the upload on the portal, plans the chunks, lets the
 * workers drain a shared queue and then polls until the portal confirms. m_job holds the current
 * version of the record, and changes are built from it and handed to _save(). The closing steps
 * set the phase, save and then emit, so listeners hear of an outcome after it is stored; a refused
 * job alone is not saved.
 */
#include "infrastructure/engine/upload_engine.h"

#include "domain/local_file_error.h"
#include "domain/models.h"
#include "domain/portal_errors.h"
#include "infrastructure/engine/file_check.h"
#include "infrastructure/engine/ranges.h"
#include "util/gate.h"
#include "util/off_loop.h"
#include "util/task.h"

#include <QFileInfo>

namespace loftbay {

Q_LOGGING_CATEGORY(lcEngine, "loftbay.engine")

QString uploadPhaseName(UploadPhase phase) {
    switch (phase) {
    case UploadPhase::preparing:
        return QStringLiteral("preparing");
    case UploadPhase::uploading:
        return QStringLiteral("uploading");
    case UploadPhase::offline:
        return QStringLiteral("offline");
    case UploadPhase::finalizing:
        return QStringLiteral("finalizing");
    case UploadPhase::complete:
        return QStringLiteral("complete");
    case UploadPhase::failed:
        return QStringLiteral("failed");
    case UploadPhase::stopped:
        return QStringLiteral("stopped");
    case UploadPhase::authRequired:
        return QStringLiteral("authRequired");
    }
    // Reached only by a value outside the enumerators above.
    return QStringLiteral("preparing");
}

namespace {

const QString kSignInAgain = QStringLiteral("Sign in again to continue");

// The strings and metrics are taken by value because the task is detached and outlives the
// caller's frame; `api` is a reference and must outlive the task. Failures are only logged, so a
// lost heartbeat does not end an upload.
QCoro::Task<> sendHeartbeat(PortalApi& api, QString storedName, QString uploadId, HeartbeatMetrics metrics) {
    try {
        co_await api.heartbeat(storedName, uploadId, metrics);
    } catch (const PortalError& e) {
        qCDebug(lcEngine).noquote() << "heartbeat failed:" << e.toString();
    } catch (const std::exception& e) {
        qCDebug(lcEngine).noquote() << "heartbeat failed:" << e.what();
    }
}

} // namespace

UploadEngine::UploadEngine(PortalApi& api, JobStore& store, EngineSettings settings, QObject* parent)
    : QObject(parent), m_api(api), m_store(store), m_settings(std::move(settings)) {
    // The timers are only configured here. _run() starts them once a tracker exists.
    m_tickTimer.setInterval(m_settings.tickInterval);
    m_heartbeatTimer.setInterval(m_settings.heartbeatInterval);
    connect(&m_tickTimer, &QTimer::timeout, this, [this] {
        if (!m_tracker)
            return;
        m_tracker->tick();
        _emit();
    });
    connect(&m_heartbeatTimer, &QTimer::timeout, this, [this] { _heartbeat(); });
}

UploadEngine::~UploadEngine() = default;

// Sets a flag and nothing more: from then on run() throws and _emit() stays silent.
void UploadEngine::dispose() {
    m_disposed = true;
}

// ---- The run ----

QCoro::Task<UploadJob> UploadEngine::run(UploadJob job) {
    // A set m_job is the busy mark. It is filled in before the first co_await, so a second call
    // made while this one is suspended is turned away. Being thrown inside a coroutine, the error
    // reaches the caller when it awaits the task.
    if (m_job)
        throw EngineStateError(QStringLiteral("engine busy"));
    if (m_disposed)
        throw EngineStateError(QStringLiteral("engine disposed"));
    m_job = job;
    ++m_generation;
    m_phase = UploadPhase::preparing;
    m_stopped = false;
    m_authRequired = false;
    m_fatal.reset();
    m_retrying.clear();
    m_gates.clear();
    m_probing = false; // a probe loop of an earlier run leaves on its own

    // The exception is held back so that the cleanup below runs after a failure as well as after a
    // normal end.
    std::exception_ptr error;
    std::optional<UploadJob> result;
    try {
        result = co_await _run(std::move(job));
    } catch (...) {
        error = std::current_exception();
    }
    m_tickTimer.stop();
    m_heartbeatTimer.stop();
    _releaseGate();
    // Frees the engine for the next run. Until then _emit() and _heartbeat() can still read the
    // job; afterwards both return early.
    m_job.reset();
    m_tracker.reset();
    if (error)
        std::rethrow_exception(error);
    UploadJob finished = *result;
    co_return finished;
}

QCoro::Task<UploadJob> UploadEngine::_run(UploadJob job) {
    // Portal errors end the job with a saved status; anything else ends the run as it is.
    std::optional<QString> authMessage;
    // co_await is not allowed inside a catch handler, so the handlers only record a message and
    // the awaiting is done after the try block. `unreadable` and `transient` below follow the same
    // pattern.
    std::optional<QString> failMessage;
    try {
        UploadJob running = job.copyWith({.status = JobStatus::running, .clearError = true});
        std::optional<QString> elsewhere;
        try {
            co_await _save(std::move(running));
        } catch (const JobRunningElsewhere& e) {
            elsewhere = e.message();
        }
        // _save() has already put the running version into m_job, so the refusal is built from the
        // job as it was passed in.
        if (elsewhere)
            co_return _refuse(job, *elsewhere);
        _emit(QStringLiteral("preparing"));

        const QFileInfo file(job.localPath);
        if (!file.exists() || file.isDir()) {
            const QString message = QStringLiteral("Local file not found: ") + job.localPath;
            co_return co_await _fail(message);
        }
        // What the file is now, read on the reader pool (it reads a few MiB of samples).
        std::optional<FileSnapshot> snapshot;
        std::optional<QString> unreadable;
        try {
            // The path is copied into the lambda, which therefore does not depend on this frame
            // while it runs elsewhere.
            auto take = [path = job.localPath] { return takeFileSnapshot(path); };
            snapshot = co_await offLoop(std::move(take));
        } catch (const LocalFileError& e) {
            unreadable = e.message();
        }
        if (unreadable)
            co_return co_await _fail(*unreadable);
        // Once bytes may be on the portal, they must all come from the same content.
        if (job.storedName || job.content) {
            // A recorded content decides when there is one. Without it, size and modification time
            // must match, and an mtimeMs of 0 means that no time was recorded, leaving the size
            // alone to decide.
            const bool same = job.content ? sameContent(*job.content, job.size, *snapshot)
                                          : snapshot->size == job.size &&
                                                (job.mtimeMs == 0 || snapshot->content.mtimeMs == job.mtimeMs);
            if (!same)
                co_return co_await _fail(changedSinceUploadBegan(job.originalName));
        }
        // For a job with neither a stored name nor a recorded content, this is the first size
        // check. The chunk plan is computed from job.size, so it has to agree with the file.
        if (snapshot->size != job.size) {
            const QString message =
                QStringLiteral("Local file size changed (%1 != %2); cannot resume").arg(snapshot->size).arg(job.size);
            co_return co_await _fail(message);
        }
        // Saved before the portal is asked to open anything, so that a later resume has a content
        // to compare the file with.
        if (!job.content) {
            UploadJob identified = m_job->copyWith({.content = snapshot->content});
            co_await _save(std::move(identified));
        }
        // Stopped while the file was read: nothing is opened on the portal.
        if (m_stopped)
            co_return co_await _stopped();

        // The root is selected for every opening, right before it: the portal's selection may have changed
        // since any earlier one (another process on the same session, the portal itself).
        const UploadTarget target{.root = job.root,
                                  .tenantId = job.owner ? job.owner->tenantId.value_or(QString()) : QString()};

        // `chunks` is what is still to be sent and `held` what the portal already has; for a new
        // upload `held` stays empty.
        QList<ByteRange> chunks;
        QList<ByteRange> held;
        if (!job.storedName) {
            const InitResult opened = co_await m_api.initAt(target, job.originalName, job.size, job.chunkSize,
                                                            job.concurrency, job.companyId, job.folder);
            // A file of 10 bytes with a chunk size of 4 gives [0,3], [4,7] and [8,9].
            chunks = splitFile(job.size, job.chunkSize);
            UploadJob next = m_job->copyWith({.storedName = opened.storedName,
                                              .uploadId = opened.uploadId,
                                              .dbId = opened.dbId,
                                              .ackedRanges = QList<ByteRange>{}});
            qCDebug(lcEngine).noquote() << "init ok stored_name=" + opened.storedName +
                                               " tasks=" + QString::number(chunks.size());
            // The stored name must be recorded before the first chunk goes out: it is what makes
            // the next run resume this upload instead of opening another.
            co_await _save(std::move(next));
        } else {
            const QString storedName = *job.storedName;
            const UploadStatus current = co_await m_api.status(storedName);
            // The portal may have finished after an earlier run ended. No tracker exists yet, so
            // _complete() leaves duration and rate untouched.
            if (current.complete)
                co_return co_await _complete();
            const ResumeInfo resumed = co_await m_api.resumeAt(target, storedName);
            // The portal's ranges describe a file of its own recorded size, so with a different
            // size they could not be applied to this one.
            if (resumed.size != job.size) {
                const QString message = QStringLiteral("Server size %1 != local %2").arg(resumed.size).arg(job.size);
                co_return co_await _fail(message);
            }
            // The portal's ranges are cut to the file before anything is planned from them: a range past the
            // end would otherwise plan chunks (and memory) for bytes the file does not have.
            int clippedHeld = 0;
            int clippedNeeded = 0;
            held = clipRanges(resumed.rangesComplete, job.size, &clippedHeld);
            // Needed ranges are joined before they are cut, so the pieces need not match those of
            // the first run: [0,5] and [6,9] with a chunk size of 4 become [0,3], [4,7] and [8,9].
            chunks = splitRanges(clipRanges(resumed.rangesNeeded, job.size, &clippedNeeded), job.chunkSize);
            if (clippedHeld + clippedNeeded > 0)
                qCWarning(lcEngine).noquote() << "the portal sent " + QString::number(clippedHeld + clippedNeeded) +
                                                     " range(s) outside the file; cut to it";
            // The portal's view replaces whatever this job had recorded.
            UploadJob next = m_job->copyWith({.uploadId = resumed.uploadId, .ackedRanges = held});
            qCDebug(lcEngine).noquote() << "resume ok acked=" + QString::number(coveredBytes(held)) +
                                               " needed_tasks=" + QString::number(chunks.size());
            co_await _save(std::move(next));
        }

        // Bytes already held count from the start, so a resumed job with 60 of 100 bytes begins at
        // 0.6. The worker count is clamped exactly as in _runWorkers(), which keeps worker numbers
        // valid in the tracker.
        m_tracker = std::make_unique<ProgressTracker>(coveredBytes(held), job.size, int(chunks.size()),
                                                      std::clamp(job.concurrency, 1, kMaxWorkers), m_settings.clock);
        m_tracker->planRoundRobin();
        m_phase = UploadPhase::uploading;
        const QString planned = QStringLiteral("uploading %1 chunk(s)").arg(chunks.size());
        _emit(planned);

        m_tickTimer.start();
        m_heartbeatTimer.start();
        // The timer first fires after a full interval, so the first heartbeat is sent by hand.
        _heartbeat();

        auto run = std::make_shared<Run>();
        run->queue.assign(chunks.begin(), chunks.end());
        co_await _runWorkers(run);
        // Parked chunks get one more pass, unless the run has already been decided otherwise. The
        // list is emptied first, so whatever it holds afterwards is left over from this second
        // pass.
        if (!run->parked.isEmpty() && !m_stopped && !m_fatal && !m_authRequired) {
            qCDebug(lcEngine).noquote() << "retrying " + QString::number(run->parked.size()) + " parked chunk(s)";
            run->queue.assign(run->parked.begin(), run->parked.end());
            run->parked.clear();
            co_await _runWorkers(run);
        }
        m_tickTimer.stop();
        m_heartbeatTimer.stop();

        // The order decides which outcome is recorded when several apply: a lost sign-in goes
        // before a fatal error, and that before a stop. Parked chunks come last, so a stopped run
        // is saved as paused even if some were left.
        if (m_authRequired)
            co_return co_await _authRequired(kSignInAgain);
        if (m_fatal)
            co_return co_await _fail(*m_fatal);
        if (m_stopped)
            co_return co_await _stopped();
        if (!run->parked.isEmpty()) {
            const QString message = QStringLiteral("Upload incomplete: %1 chunk(s) failed, e.g. %2")
                                        .arg(run->parked.size())
                                        .arg(run->parked.first().toString());
            co_return co_await _fail(message);
        }

        // A file written to while it was sent has no single content the portal could hold.
        if (_changedWhileSent(*snapshot))
            co_return co_await _fail(changedSinceUploadBegan(job.originalName));

        m_phase = UploadPhase::finalizing;
        _emit(QStringLiteral("confirming with server"));
        // False means either a stop or a timeout; m_stopped tells them apart below.
        if (co_await _confirmComplete())
            co_return co_await _complete();
        // A stop during confirmation is a stop like any other: the job can be resumed.
        if (m_stopped)
            co_return co_await _stopped();
        const QString message = QStringLiteral("Server did not confirm completion in time");
        co_return co_await _fail(message);
    } catch (const AuthError& e) {
        authMessage = e.message();
    } catch (const PortalError& e) {
        failMessage = e.message();
    }
    // An exception can arrive while the timers are still running, having skipped the stops above.
    // Stopping an idle timer does nothing.
    m_tickTimer.stop();
    m_heartbeatTimer.stop();
    if (authMessage)
        co_return co_await _authRequired(*authMessage);
    co_return co_await _fail(*failMessage);
}

// Asked once the workers have ended and before confirmation starts, so the comparison spans the
// whole sending of the planned chunks.
bool UploadEngine::_changedWhileSent(const FileSnapshot& atStart) const {
    // Chunks are read by path: another file renamed over it, or an edit with its modification time set back,
    // would have mixed two contents. The snapshot the run began from is what every chunk must have come from.
    const auto now = statFile(m_job->localPath);
    // A file gone after its last byte was sent left the portal a whole copy of one content.
    if (!now)
        return false;
    return !unchangedSince(atStart, *now);
}

QCoro::Task<> UploadEngine::_runWorkers(std::shared_ptr<Run> run) {
    // A job file may say anything: never more workers than connections.
    const int count = std::clamp(m_job->concurrency, 1, kMaxWorkers);
    // A QCoro task starts running when it is created, so all workers are under way before the
    // first is awaited; awaiting them in turn only collects them.
    std::vector<QCoro::Task<>> workers;
    workers.reserve(count);
    for (int i = 0; i < count; ++i)
        workers.push_back(_worker(i, run));
    // Every worker is waited for, also after one of them failed: the others end by themselves.
    for (auto& worker : workers)
        co_await std::move(worker);
    // Looked at only after every worker has ended, so none is still using the run when the
    // exception leaves. The exchange also clears the error in the shared Run.
    if (run->error)
        std::rethrow_exception(std::exchange(run->error, nullptr));
}

// Earlier progress stays in the record because only status and error are changed. An exception
// from the store is not caught here and ends the run.
QCoro::Task<UploadJob> UploadEngine::_fail(QString message) {
    qCDebug(lcEngine).noquote() << "FAILED: " + message;
    m_phase = UploadPhase::failed;
    UploadJob failed = m_job->copyWith({.status = JobStatus::failed, .error = message});
    co_await _save(std::move(failed));
    _emit(message);
    UploadJob job = *m_job;
    co_return job;
}

UploadJob UploadEngine::_refuse(const UploadJob& job, const QString& message) {
    qCDebug(lcEngine).noquote() << "REFUSED: " + message;
    m_phase = UploadPhase::failed;
    // Not saved: the job is the other process's to record.
    m_job = job.copyWith({.status = JobStatus::failed, .error = message});
    _emit(message);
    UploadJob refused = *m_job;
    return refused;
}

QCoro::Task<UploadJob> UploadEngine::_stopped() {
    m_phase = UploadPhase::stopped;
    // Without a stored name nothing was opened on the portal, so there is nothing to stop there.
    // When the call fails the job is still saved as paused, which lets a stop work without a
    // connection.
    if (const auto storedName = m_job->storedName) {
        try {
            co_await m_api.stop(*storedName);
        } catch (const PortalError& e) {
            qCDebug(lcEngine).noquote() << "stop call failed: " + e.toString();
        } catch (const std::exception& e) {
            qCDebug(lcEngine).noquote() << "stop call failed: " + QString::fromUtf8(e.what());
        }
    }
    UploadJob paused = m_job->copyWith({.status = JobStatus::paused, .clearError = true});
    co_await _save(std::move(paused));
    _emit(QStringLiteral("stopped"));
    UploadJob job = *m_job;
    co_return job;
}

QCoro::Task<UploadJob> UploadEngine::_complete() {
    m_phase = UploadPhase::complete;
    // The whole file is recorded as acknowledged, whatever was noted along the way: 100 bytes give
    // [0,99]. A size of 0 gives [0,-1], which is an empty range.
    UploadJob::Changes changes{.status = JobStatus::complete,
                               .ackedRanges = QList<ByteRange>{ByteRange{0, m_job->size - 1}},
                               .clearError = true};
    // Duration and average rate describe this run alone, not earlier ones of the same job.
    if (m_tracker) {
        const OverallStats overall = m_tracker->overall();
        changes.durationSec = double(overall.elapsed.count()) / 1000.0;
        changes.rateMbps = overall.avgMbps;
    }
    UploadJob complete = m_job->copyWith(changes);
    co_await _save(std::move(complete));
    _emit(QStringLiteral("complete"));
    UploadJob job = *m_job;
    co_return job;
}

// Kept apart from _fail() so that the record tells a lost sign-in from a failed upload.
QCoro::Task<UploadJob> UploadEngine::_authRequired(QString message) {
    m_phase = UploadPhase::authRequired;
    UploadJob lost = m_job->copyWith({.status = JobStatus::authRequired, .error = message});
    co_await _save(std::move(lost));
    _emit(message);
    UploadJob job = *m_job;
    co_return job;
}

QCoro::Task<> UploadEngine::_save(UploadJob job) {
    // Current at once, before the wait, so that the next read-modify-write starts from this version.
    m_job = job;
    // If the store throws, m_job already holds the new version and the exception goes on to the
    // caller.
    co_await m_store.upsert(std::move(job));
}

void UploadEngine::_emit(std::optional<QString> message) {
    // Also covers a timer or a late step that reports after the job was cleared.
    if (!m_job || m_disposed)
        return;
    JobProgress event{.job = *m_job, .phase = m_phase, .overall = std::nullopt, .workers = {}, .message = message};
    // Before the tracker exists, as while preparing, the event carries no totals and an empty
    // worker list.
    if (m_tracker) {
        event.overall = m_tracker->overall();
        event.workers = m_tracker->workers(m_retrying);
    }
    Q_EMIT progress(event);
}

void UploadEngine::_heartbeat() {
    // Both identifiers and the tracker are dereferenced below, and none of them is certain to
    // exist before the upload is open.
    if (!m_job || !m_job->uploadId || !m_job->storedName || !m_tracker)
        return;
    const HeartbeatMetrics metrics{.uploadedBytes = m_tracker->doneWithInflight(),
                                   .speed = m_tracker->overall().speedMbps,
                                   .activeWorkers = m_job->concurrency};
    // Detached rather than awaited, so a slow reply holds up neither the timer nor the run.
    detach(sendHeartbeat(m_api, *m_job->storedName, *m_job->uploadId, metrics), "heartbeat");
}

// ---- Confirmation ----

QCoro::Task<bool> UploadEngine::_confirmComplete() {
    const QString storedName = m_job->storedName.value_or(QString());
    const qint64 size = m_job->size;
    const qint64 chunkSize = m_job->chunkSize;
    // Checked at the top of each poll only, so a request or re-send already under way may run past
    // it.
    const ProgressTracker::TimePoint deadline = m_settings.clock() + m_settings.confirmTimeout;
    // One count is shared by all kinds of re-send below.
    int resends = 0;
    std::optional<ProgressTracker::TimePoint> fullCoverageSince;

    while (true) {
        const ProgressTracker::TimePoint now = m_settings.clock();
        if (now >= deadline)
            co_return false;

        UploadStatus status;
        bool transient = false;
        try {
            // Only a TransientError is waited out here. Other portal errors pass through to the
            // handlers in _run() and end the job.
            status = co_await m_api.status(storedName);
        } catch (const TransientError& e) {
            qCDebug(lcEngine).noquote() << "status failed: " + e.message();
            transient = true;
        }
        if (transient) {
            co_await _sleep(m_settings.confirmPollPause);
            if (m_stopped)
                co_return false;
            continue;
        }
        if (status.complete)
            co_return true;

        // A missing figure counts as nothing covered, which leads to the branch that asks the
        // portal what it lacks.
        const qint64 covered = status.covered.value_or(0);
        qCDebug(lcEngine).noquote() << "status=" + status.status + " covered=" + QString::number(covered) + "/" +
                                           QString::number(size);

        if (status.status == QLatin1String("paused")) {
            // A paused upload takes no chunks: reopen it and give it its last bytes again, on every poll.
            try {
                co_await m_api.resumeUpload(storedName);
            } catch (const PortalError& e) {
                qCDebug(lcEngine).noquote() << "resume_upload during confirm failed: " + e.message();
            }
            co_await _resendTail();
            // Counted, but not limited by maxConfirmResends in this branch; the deadline is what
            // bounds it.
            ++resends;
        } else if (covered < size) {
            // With another status, or once the re-sends are used up, the loop just waits and polls
            // again.
            if (status.status == QLatin1String("in_progress") && resends < m_settings.maxConfirmResends) {
                bool portalFailed = false;
                bool stopped = false;
                try {
                    const ResumeInfo missing = co_await m_api.resumeUpload(storedName);
                    // Clipped and cut as in _run(), so a range outside the file cannot cause a
                    // read past its end.
                    const QList<ByteRange> pieces = splitRanges(clipRanges(missing.rangesNeeded, size), chunkSize);
                    qCDebug(lcEngine).noquote()
                        << "server missing " + QString::number(missing.rangesNeeded.size()) + " range(s); re-sending";
                    for (const ByteRange& piece : pieces) {
                        if (m_stopped) {
                            stopped = true;
                            break;
                        }
                        // Pieces go one at a time under number 0; the workers have all ended by
                        // now.
                        co_await _send(0, piece);
                    }
                } catch (const PortalError& e) {
                    qCDebug(lcEngine).noquote() << "resync failed: " + e.message();
                    portalFailed = true;
                }
                if (stopped)
                    co_return false;
                // A round broken off by a portal error does not use up a re-send, so the next poll
                // may try again.
                if (!portalFailed)
                    ++resends;
            }
        } else {
            // Every byte is there, yet the portal has not closed the upload: its last write may have been lost.
            if (!fullCoverageSince)
                fullCoverageSince = now;
            // The wait must be longer than the grace, not equal to it: with a grace of 10 s and
            // full coverage first seen at 5 s, a poll at 15 s still waits and one at 16 s
            // re-sends.
            if (now - *fullCoverageSince > m_settings.fullCoverageGrace && resends < m_settings.maxConfirmResends) {
                co_await _resendTail();
                ++resends;
                // Starts a new grace period, giving the portal time to react to the tail before it
                // is sent again.
                fullCoverageSince.reset();
            }
        }

        co_await _sleep(m_settings.confirmPollPause);
        // Checked straight after the pause, so a stop made meanwhile costs no further status
        // request.
        if (m_stopped)
            co_return false;
    }
}

// The last tailBytes of the file, or all of it when it is shorter: with a tail of 30, 100 bytes
// give [70,99] and 20 bytes give [0,19]. A portal error is only logged, since the next status poll
// shows where the upload stands.
QCoro::Task<> UploadEngine::_resendTail() {
    const qint64 size = m_job->size;
    const ByteRange tail{size - std::min(size, m_settings.tailBytes), size - 1};
    try {
        co_await _send(0, tail);
    } catch (const PortalError& e) {
        qCDebug(lcEngine).noquote() << "tail resend failed: " + e.message();
    }
}

} // namespace loftbay
