// The engine's chunk workers: a fixed number of coroutines sharing the run's queue of byte ranges, each
// sending one range at a time with retries, a stall watchdog and a shared wait for the network.

#include "domain/local_file_error.h"
#include "domain/portal_errors.h"
#include "infrastructure/engine/ranges.h"
#include "infrastructure/engine/upload_engine.h"
#include "util/alive_guard.h"
#include "util/gate.h"
#include "util/task.h"

namespace loftbay {

namespace {

QString rangeText(int worker, const ByteRange& range) {
    return QStringLiteral("w%1 %2").arg(worker).arg(range.toString());
}

} // namespace

QCoro::Task<> UploadEngine::_worker(int worker, std::shared_ptr<Run> run) {
    try {
        while (!_halted() && !run->queue.empty()) {
            const ByteRange range = run->queue.front();
            run->queue.pop_front();
            if (m_tracker)
                m_tracker->addWorkerPlanned(worker);
            const bool acknowledged = co_await _runTask(worker, range);
            if (!acknowledged && !_halted())
                run->parked.append(range);
        }
    } catch (...) {
        // The worker ends here; the others go on until they end by themselves, then the run fails with this.
        if (!run->error)
            run->error = std::current_exception();
    }
}

QCoro::Task<bool> UploadEngine::_runTask(int worker, ByteRange range) {
    enum class Failure { none, cancelled, rejected, fatal, csrf, auth, transient };
    int counted = 0;
    // A rejected CSRF token is renewed and the range sent again without using an attempt; a portal that keeps
    // rejecting fresh tokens would make that an endless loop, so renewals beyond the first few in a row count.
    constexpr int kFreeCsrfRenewals = 3;
    int csrfRenewals = 0;
    while (!_halted()) {
        co_await _waitOnline();
        if (_halted())
            break;

        Failure failure = Failure::none;
        QString message;
        ChunkAck ack;
        try {
            ack = co_await _send(worker, range);
        } catch (const CancelledError&) {
            failure = Failure::cancelled;
        } catch (const ChunkRejected& e) {
            failure = Failure::rejected;
            message = e.message();
        } catch (const FatalError& e) {
            failure = Failure::fatal;
            message = e.message();
        } catch (const LocalFileError& e) {
            // The file can no longer be read (gone, access denied): the job ends failed with the system's
            // reason, its acknowledged ranges kept, and is offered for resuming once the file is back. The
            // queue goes on with its other files.
            failure = Failure::fatal;
            message = e.message();
        } catch (const AuthError& e) {
            failure = e.csrf() ? Failure::csrf : Failure::auth;
            message = e.message();
        } catch (const TransientError& e) {
            failure = Failure::transient;
            message = e.message();
        }

        if (failure == Failure::none) {
            // Read, merge and make current without a wait in between, so that concurrent acknowledgements
            // never overwrite each other.
            const UploadJob current = *m_job;
            QList<ByteRange> acked = current.ackedRanges;
            acked.append(range);
            const QList<ByteRange> merged = mergeRanges(acked);
            if (m_tracker)
                m_tracker->acked(worker, range.length());
            m_retrying.remove(worker);
            const qint64 covered = coveredBytes(merged);
            UploadJob next = current.copyWith({.ackedRanges = merged});
            co_await _save(std::move(next));
            if (ack.received + range.length() < covered)
                qCDebug(lcEngine).noquote() << "server coverage " + QString::number(ack.received) + " < local " +
                                                   QString::number(covered) + "; resync on finish";
            co_return true;
        }

        const int attempt = counted + 1;
        switch (failure) {
        case Failure::none:
            break;
        case Failure::cancelled:
            if (m_stopped)
                co_return false;
            qCDebug(lcEngine).noquote() << rangeText(worker, range) + " no send progress for " +
                                               QString::number(m_settings.stallTimeout.count() / 1000) + "s (attempt " +
                                               QString::number(attempt) + ")";
            break;
        case Failure::rejected:
            qCDebug(lcEngine).noquote() << rangeText(worker, range) + " rejected: " + message + " (attempt " +
                                               QString::number(attempt) + ")";
            break;
        case Failure::fatal:
            if (!m_fatal)
                m_fatal = message;
            stop();
            co_return false;
        case Failure::csrf: {
            qCDebug(lcEngine).noquote() << QStringLiteral("w%1 csrf stale; refreshing").arg(worker);
            bool sessionGone = false;
            bool renewalFailed = false;
            try {
                co_await m_api.refreshAuth();
            } catch (const AuthError&) {
                sessionGone = true;
            } catch (const TransientError& e) {
                renewalFailed = true;
                message = e.message();
            }
            if (sessionGone) {
                m_authRequired = true;
                stop();
                co_return false;
            }
            if (renewalFailed) {
                // The renewal met the network, not the session: a lost network is waited out like any other
                // (the token is renewed again when the range is rejected again).
                if (co_await _probeOffline()) {
                    qCDebug(lcEngine).noquote()
                        << QStringLiteral("w%1 offline while renewing the token; waiting").arg(worker);
                    continue;
                }
                qCDebug(lcEngine).noquote() << rangeText(worker, range) + " token renewal failed: " + message +
                                                   " (attempt " + QString::number(attempt) + ")";
                break;
            }
            if (++csrfRenewals <= kFreeCsrfRenewals)
                continue; // the same range again at once, no attempt used
            qCDebug(lcEngine).noquote() << rangeText(worker, range) + " csrf rejected again (attempt " +
                                               QString::number(attempt) + ")";
            break;
        }
        case Failure::auth:
            m_authRequired = true;
            stop();
            co_return false;
        case Failure::transient:
            if (co_await _probeOffline()) {
                qCDebug(lcEngine).noquote() << QStringLiteral("w%1 offline; waiting").arg(worker);
                continue; // waits for the network, no attempt used
            }
            qCDebug(lcEngine).noquote() << rangeText(worker, range) + " transient: " + message + " (attempt " +
                                               QString::number(attempt) + ")";
            break;
        }

        if (attempt >= m_settings.retryPolicy.maxAttempts) {
            qCDebug(lcEngine).noquote() << rangeText(worker, range) + " gave up after " + QString::number(attempt) +
                                               " attempts";
            co_return false;
        }
        m_retrying.insert(worker);
        co_await _sleep(m_settings.retryPolicy.delayFor(attempt));
        counted = attempt;
    }
    co_return false;
}

QCoro::Task<ChunkAck> UploadEngine::_send(int worker, ByteRange range) {
    // The send's cancel signal, fired by stop() or by the stall watchdog.
    Gate* cancel = _addGate();
    QPointer<Gate> cancelRef(cancel);
    auto watchdog = std::make_shared<QTimer>();
    watchdog->setSingleShot(true);
    watchdog->setInterval(m_settings.stallTimeout);
    QObject::connect(watchdog.get(), &QTimer::timeout, cancel, [cancelRef] {
        if (cancelRef)
            cancelRef->fire();
    });
    watchdog->start();

    const qint64 length = range.length();
    if (m_tracker)
        m_tracker->inflightStart(worker, length);
    QPointer<UploadEngine> self(this);
    std::weak_ptr<QTimer> watchdogRef = watchdog;
    auto onSent = [self, worker, watchdogRef](qint64 total) {
        if (self && self->m_tracker)
            self->m_tracker->inflightProgress(worker, total);
        // Every block written re-arms the watchdog; it keeps running while the answer is awaited.
        if (auto timer = watchdogRef.lock())
            timer->start();
    };

    const QString storedName = m_job->storedName.value_or(QString());
    const QString localPath = m_job->localPath;
    const qint64 totalSize = m_job->size;
    std::exception_ptr error;
    ChunkAck ack;
    try {
        ack = co_await m_api.sendChunk(storedName, range, totalSize, worker + 1, localPath, onSent, cancel,
                                       m_settings.chunkTimeout);
    } catch (...) {
        error = std::current_exception();
    }
    watchdog->stop();
    if (self) {
        _removeGate(cancel);
        if (m_tracker)
            m_tracker->inflightEnd(worker);
    }
    if (error)
        std::rethrow_exception(error);
    co_return ack;
}

QCoro::Task<> UploadEngine::_sleep(std::chrono::milliseconds duration) {
    Gate* gate = _addGate();
    co_await gate->wait(duration);
    _removeGate(gate);
}

QCoro::Task<> UploadEngine::_waitOnline() {
    if (m_onlineGate && !m_onlineGate->isFired())
        co_await m_onlineGate->wait();
}

QCoro::Task<bool> UploadEngine::_probeOffline() {
    if (m_stopped)
        co_return false;
    if (m_onlineGate && !m_onlineGate->isFired())
        co_return true; // another worker found the network down already
    if (!m_job || !m_job->storedName)
        co_return false;

    bool down = false;
    try {
        co_await m_api.status(*m_job->storedName);
    } catch (const TransientError&) {
        down = true;
    } catch (const PortalError&) {
        co_return false;
    }
    if (!down)
        co_return false; // the portal answers: the failure was about this chunk

    if (!m_onlineGate || m_onlineGate->isFired()) {
        m_onlineGate = new Gate(this);
        m_phase = UploadPhase::offline;
        _emit(QStringLiteral("offline, waiting for connection"));
    }
    if (!m_probing)
        detach(_probeLoop(), "probe loop");
    co_return true;
}

QCoro::Task<> UploadEngine::_probeLoop() {
    m_probing = true;
    // The loop belongs to the run that started it. That run may end while the loop waits (a stop), and the
    // next run on this engine has a network state of its own: an outlived loop leaves without touching it.
    const AliveGuard run(this, m_generation);
    auto outlived = [&run, this] { return !run || !m_job; };
    std::exception_ptr error;
    while (true) {
        // Not cut short by stop(): the loop only ends between probes.
        co_await sleepFor(m_settings.probeInterval);
        if (outlived())
            co_return;
        if (m_stopped || !m_job->storedName)
            break;
        bool answered = false;
        bool transient = false;
        try {
            co_await m_api.status(*m_job->storedName);
            answered = true;
        } catch (const TransientError&) {
            transient = true;
        } catch (const PortalError& e) {
            qCDebug(lcEngine).noquote() << "probe failed: " + e.toString();
        } catch (...) {
            error = std::current_exception();
        }
        if (outlived())
            co_return;
        if (answered) {
            m_phase = UploadPhase::uploading;
            _emit(QStringLiteral("connection restored"));
            break;
        }
        if (!transient)
            break;
    }
    m_probing = false;
    _releaseGate();
    if (error)
        std::rethrow_exception(error);
}

void UploadEngine::_releaseGate() {
    // Forgotten before it fires: a waiter resumed by the fire may open the next gate. The waiters resume inside
    // fire() and may carry the job to its end, after which the engine's owner may delete the engine, and the
    // gate with it, before fire() returns: the gate's deletion is asked for first, and callers touch nothing
    // of the engine after this.
    Gate* gate = std::exchange(m_onlineGate, nullptr);
    if (!gate)
        return;
    gate->deleteLater();
    gate->fire();
}

void UploadEngine::stop() {
    if (!m_job || m_stopped)
        return;
    m_stopped = true;
    // The flags are set now; the gates fire from the event loop, so that no worker resumes inside the
    // caller's stack (which may be a progress listener or another worker).
    QMetaObject::invokeMethod(
        this,
        [this, generation = m_generation] {
            if (generation != m_generation)
                return; // that run has ended and another one started
            const QPointer<UploadEngine> self(this);
            _releaseGate();
            if (self)
                _fireGates();
        },
        Qt::QueuedConnection);
}

void UploadEngine::_fireGates() {
    QList<QPointer<Gate>> gates;
    for (Gate* gate : std::as_const(m_gates))
        gates.append(gate);
    for (const QPointer<Gate>& gate : gates) {
        if (gate && !gate->isFired())
            gate->fire();
    }
}

Gate* UploadEngine::_addGate() {
    auto* gate = new Gate(this);
    m_gates.append(gate);
    if (m_stopped)
        gate->fire(); // nobody waits on it yet: whoever does returns at once
    return gate;
}

void UploadEngine::_removeGate(Gate* gate) {
    m_gates.removeOne(gate);
    gate->deleteLater();
}

} // namespace loftbay
