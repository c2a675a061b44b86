// The upload half of the dashboard: turning files and folders into jobs, the queue runner with one engine per
// job, stopping, the resumable uploads and the upload settings.
#include "presentation/state/upload_queue.h"

#include "domain/local_file_error.h"
#include "domain/message_error.h"
#include "domain/portal_errors.h"
#include "infrastructure/engine/file_check.h"
#include "infrastructure/store/preference_store.h"
#include "presentation/state/dashboard_host.h"
#include "util/alive_guard.h"
#include "util/gate.h"
#include "util/task.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <algorithm>

namespace loftbay {

Q_DECLARE_LOGGING_CATEGORY(lcDashboard)

namespace {

const QString kOffline = QStringLiteral("Offline, waiting for connection");

// Microseconds since the epoch for job ids, strictly increasing within the process so that two jobs made in
// the same instant never share an id (and so never overwrite each other in the store).
qint64 nextIdMicros(const QDateTime& now) {
    static qint64 last = 0;
    qint64 micros = now.toMSecsSinceEpoch() * 1000;
    if (micros <= last)
        micros = last + 1;
    last = micros;
    return micros;
}

} // namespace

// Every regular file below `top` for a folder upload: a folder's own files first (by name), then its
// sub-folders in the same way. Hidden folders are entered, files whose own name starts with "." are left out,
// links are neither followed nor listed, and anything that is not a regular file is skipped. One folder per
// turn of the event loop, so that a large tree does not freeze the window. A folder that cannot be listed
// (gone, no permission) ends the walk with LocalFileError: the caller must never act on half a tree.
// `shownTop` is the top folder as the user gave it, for the message.
QCoro::Task<QStringList> listUploadTree(QString top, QString shownTop) {
    QStringList files;
    QStringList pending{top}; // a stack: the last folder pushed is listed next
    bool first = true;
    while (!pending.isEmpty()) {
        if (!first)
            co_await nextTurn();
        first = false;
        const QString folder = pending.takeLast();
        const QDir dir(folder);
        // An unreadable folder lists as empty; this check is what tells the two apart.
        if (!dir.exists() || !dir.isReadable()) {
            const QString shown = folder == top ? shownTop : QDir::toNativeSeparators(folder);
            throw LocalFileError(QStringLiteral("Cannot read folder: ") + shown);
        }
        const QFileInfoList entries =
            dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        QStringList subfolders;
        for (const QFileInfo& entry : entries) {
            if (entry.isSymLink() || entry.isJunction())
                continue;
            if (entry.isDir())
                subfolders.append(entry.filePath());
            else if (entry.isFile() && !entry.fileName().startsWith(QLatin1Char('.')))
                files.append(entry.filePath());
        }
        for (auto it = subfolders.crbegin(); it != subfolders.crend(); ++it)
            pending.append(*it);
    }
    co_return files;
}

std::function<QDateTime()> UploadQueue::clock = &QDateTime::currentDateTime;

UploadQueue::UploadQueue(DashboardHost& host, JobStore& jobStore, PreferenceStore* preferences,
                         const DashboardTimings& timings, QObject* parent)
    : QObject(parent), m_host(host), m_jobStore(jobStore), m_preferences(preferences), m_timings(timings) {
    m_batchTick.setInterval(m_timings.engine.tickInterval);
    connect(&m_batchTick, &QTimer::timeout, this, [this] {
        if (!m_batch)
            return;
        m_batch->tick();
        _publishBatch();
    });
    m_listingCooldown.setSingleShot(true);
    m_listingCooldown.setInterval(m_timings.listingCooldown);
    connect(&m_listingCooldown, &QTimer::timeout, this, [this] {
        if (m_running && std::exchange(m_listingDue, false)) {
            m_host.start(m_host.reloadListing(true), "listing");
            m_listingCooldown.start();
        }
    });
}

UploadQueue::~UploadQueue() {
    for (UploadEngine* engine : engines())
        engine->stop();
    // The runner waiting for its jobs leaves once the loop comes round, when this queue is gone.
    if (const std::shared_ptr<Gate> changed = std::exchange(m_laneChanged, nullptr))
        QTimer::singleShot(0, [changed] { changed->fire(); });
}

void UploadQueue::_set(const DashboardState::Changes& changes) {
    const DashboardState before = _state();
    m_host.write(changes);
    announce(before);
}

void UploadQueue::announce(const DashboardState& before) {
    const DashboardState& now = _state();
    if (now.queue != before.queue)
        Q_EMIT queueChanged();
    if (now.workers != before.workers)
        Q_EMIT workersChanged();
    if (now.overall != before.overall || now.engineMessage != before.engineMessage)
        Q_EMIT overallChanged();
    if (now.resumables != before.resumables)
        Q_EMIT resumablesChanged();
    if (now.settings != before.settings || now.chunkChoices != before.chunkChoices ||
        now.concurrencyChoices != before.concurrencyChoices)
        Q_EMIT settingsChanged();
    if (now.uploading != before.uploading)
        Q_EMIT uploadingChanged();
}

void UploadQueue::rebuild(const Session* session, DashboardState& next) {
    // Whatever the previous session started ends here.
    for (UploadEngine* engine : engines())
        engine->stop();
    _endBatch(); // the figures of the stopping jobs are not the new state's
    m_owner = {};
    // A stop belongs to the state it was asked in: rows queued in the new state must still run.
    m_stopRequested = false;
    if (!session)
        return;
    m_owner.server = session->server;
    m_owner.profileId = session->profileId;
    const Bootstrap& bootstrap = session->bootstrap;
    if (bootstrap.tenant)
        m_owner.tenantId = bootstrap.tenant->id;
    next.settings.chunkMiB = bootstrap.defaultChunkMib > 0 ? bootstrap.defaultChunkMib : 128;
    next.settings.concurrency = bootstrap.defaultConcurrency > 0 ? bootstrap.defaultConcurrency : 4;
    if (!bootstrap.chunkSizesMib.isEmpty())
        next.chunkChoices = bootstrap.chunkSizesMib;
    if (!bootstrap.concurrency.isEmpty())
        next.concurrencyChoices = bootstrap.concurrency;
}

void UploadQueue::restoreSettings() {
    if (!m_preferences)
        return;
    std::optional<int> chunk = m_preferences->value(preferences::chunkMiB);
    std::optional<int> workers = m_preferences->value(preferences::concurrency);
    if (chunk && !_state().chunkChoices.contains(*chunk))
        chunk.reset();
    if (workers && !_state().concurrencyChoices.contains(*workers))
        workers.reset();
    if (chunk || workers) {
        UploadSettings settings = _state().settings;
        settings.chunkMiB = chunk.value_or(settings.chunkMiB);
        settings.concurrency = workers.value_or(settings.concurrency);
        _set({.settings = settings});
    }
}

QSet<QString> UploadQueue::storedNames() const {
    QSet<QString> names;
    for (const UploadJob& job : std::as_const(m_jobs))
        if (job.storedName)
            names.insert(*job.storedName);
    for (const UploadEngine* engine : engines())
        if (const auto current = engine->currentJob(); current && current->storedName)
            names.insert(*current->storedName);
    return names;
}

QueueItem UploadQueue::_itemFor(const UploadJob& job) {
    QueueItem item{.id = job.id, .name = job.originalName, .size = job.size, .localPath = job.localPath};
    item.progress = job.size == 0 ? 1.0 : double(job.ackedBytes()) / double(job.size);
    switch (job.status) {
    case JobStatus::queued:
        item.status = QueueStatus::queued;
        break;
    case JobStatus::running:
        item.status = QueueStatus::uploading;
        break;
    case JobStatus::complete:
        item.status = QueueStatus::complete;
        break;
    case JobStatus::failed:
        item.status = QueueStatus::error;
        break;
    case JobStatus::paused:
    case JobStatus::authRequired:
        item.status = QueueStatus::stopped;
        break;
    }
    return item;
}

void UploadQueue::_setItem(const QString& id, QueueStatus status, std::optional<double> progress) {
    _set({.queue = _queueWithStatus(id, status, progress)});
}

QList<QueueItem> UploadQueue::_queueWithStatus(const QString& id, QueueStatus status,
                                               std::optional<double> progress) const {
    QList<QueueItem> queue = _state().queue;
    for (QueueItem& item : queue) {
        if (item.id == id) {
            item.status = status;
            if (progress)
                item.progress = *progress;
        }
    }
    return queue;
}

QList<QueueItem> UploadQueue::_queueWithProgress(const QString& id, double progress) const {
    QList<QueueItem> queue = _state().queue;
    for (QueueItem& item : queue)
        if (item.id == id)
            item.progress = progress;
    return queue;
}

void UploadQueue::_clearFinishedRows() {
    QList<QueueItem> queue;
    for (const QueueItem& item : std::as_const(_state().queue))
        if (item.status == QueueStatus::queued || item.status == QueueStatus::uploading)
            queue.append(item);
    _set({.queue = queue});
}

UploadJob UploadQueue::_newJob(const QString& idSuffix, const QString& localPath, const QString& folder,
                               const UploadRoot& root) const {
    const QFileInfo file(localPath);
    const QDateTime now = clock();
    UploadJob job;
    job.id = QStringLiteral("job-%1%2").arg(nextIdMicros(now)).arg(idSuffix);
    job.root = root.relativePath;
    job.companyId = root.companyId;
    job.folder = folder;
    job.localPath = localPath;
    job.originalName = file.fileName();
    job.size = file.size();
    job.mtimeMs = file.lastModified().toMSecsSinceEpoch();
    job.chunkSize = qint64(_state().settings.chunkMiB) * 1048576;
    job.concurrency = _state().settings.concurrency;
    job.status = JobStatus::queued;
    job.createdAt = now;
    job.updatedAt = now;
    job.owner = m_owner;
    return job;
}

QCoro::Task<> UploadQueue::enqueue(QStringList paths) {
    QList<QPair<QString, QString>> pairs;
    for (const QString& path : paths)
        pairs.append({path, _state().currentFolder});
    co_await enqueuePaths(std::move(pairs));
}

QCoro::Task<> UploadQueue::enqueueDirectory(QString path) {
    const AliveGuard alive(this);
    const Origin origin = _origin();
    const QString current = _state().currentFolder;
    const QString root = QDir::cleanPath(path);
    const QStringList segments = QDir::fromNativeSeparators(root).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString name = segments.isEmpty() ? QString() : segments.last();
    const QString base = current.isEmpty() ? name : current + QLatin1Char('/') + name;
    const QString cancelled =
        QStringLiteral("The upload of %1 was cancelled because the session or destination changed.").arg(name);

    // The whole listing first, so that an unreadable sub-folder stops the call before the portal is touched.
    const QStringList filesFound = co_await listUploadTree(root, path);
    if (!alive)
        co_return;

    auto created = std::make_shared<QSet<QString>>();
    bool allCreated = true;
    QList<QPair<QString, QString>> pairs;
    const QDir top(root);
    for (const QString& file : filesFound) {
        QString relative = top.relativeFilePath(QFileInfo(file).path());
        relative.replace(QLatin1Char('\\'), QLatin1Char('/'));
        if (relative == QLatin1String("."))
            relative.clear();
        while (relative.startsWith(QLatin1Char('/')))
            relative.remove(0, 1);
        while (relative.endsWith(QLatin1Char('/')))
            relative.chop(1);
        const QString destination = relative.isEmpty() ? base : base + QLatin1Char('/') + relative;
        const bool made = co_await _ensureFolder(destination, created, origin, cancelled);
        if (!alive)
            co_return;
        allCreated = allCreated && made;
        pairs.append({file, destination});
    }
    _requireOrigin(origin, cancelled);
    co_await m_host.reloadListing(allCreated);
    if (!alive)
        co_return;
    _requireOrigin(origin, cancelled);
    co_await _enqueuePaths(std::move(pairs), origin, cancelled);
}

UploadQueue::Origin UploadQueue::_origin() const {
    const std::shared_ptr<PortalApi> api = m_host.apiHandle();
    return Origin{.generation = m_host.generation(), .api = api.get(), .root = _state().selectedRoot, .stops = m_stops};
}

bool UploadQueue::_sameSession(const Origin& origin) const {
    if (origin.generation != m_host.generation())
        return false;
    const std::shared_ptr<PortalApi> api = m_host.apiHandle();
    return api.get() == origin.api;
}

void UploadQueue::_requireOrigin(const Origin& origin, const QString& cancelled) const {
    if (!_sameSession(origin) || !(_state().selectedRoot == origin.root))
        throw MessageError(cancelled);
    if (origin.stops != m_stops)
        throw CancelledError();
}

QCoro::Task<bool> UploadQueue::_ensureFolder(QString path, std::shared_ptr<QSet<QString>> created, Origin origin,
                                             QString cancelled) {
    if (path.isEmpty() || created->contains(path))
        co_return true;
    const AliveGuard alive(this);
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QString() : path.left(slash);
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    const bool parentMade = co_await _ensureFolder(parent, created, origin, cancelled);
    if (!alive)
        co_return false;
    // Checked before every folder: after a tenant or profile switch the next call would land in the new one.
    _requireOrigin(origin, cancelled);
    const QString rootPath = origin.root.relativePath;
    std::function<QCoro::Task<>()> action = [this, name, parent, rootPath]() -> QCoro::Task<> {
        co_await m_host.api().createFolder(name, parent, rootPath);
    };
    const bool made = co_await m_host.guard(std::move(action));
    created->insert(path);
    co_return parentMade&& made;
}

QCoro::Task<> UploadQueue::enqueuePaths(QList<QPair<QString, QString>> pairs) {
    co_await _enqueuePaths(std::move(pairs), _origin(),
                           QStringLiteral("The upload was cancelled because the session changed."));
}

QCoro::Task<> UploadQueue::_enqueuePaths(QList<QPair<QString, QString>> pairs, Origin origin, QString cancelled) {
    const AliveGuard alive(this);
    QList<QueueItem> items;
    int made = 0;
    for (const auto& [path, destination] : pairs) {
        if (!QFileInfo(path).isFile())
            continue; // vanished since it was chosen
        const UploadJob job = _newJob(QStringLiteral("-%1").arg(made++), path, destination, origin.root);
        m_jobs.insert(job.id, job);
        co_await m_jobStore.upsert(job);
        if (!alive)
            co_return;
        items.append(_itemFor(job));
        const bool stopped = origin.stops != m_stops;
        if (stopped || !_sameSession(origin)) {
            // The queue these were meant for went with the old state, or the uploads were stopped meanwhile.
            // Forget them rather than have them turn up later as uploads the user never started.
            for (const QueueItem& item : std::as_const(items)) {
                m_jobs.remove(item.id);
                co_await m_jobStore.remove(item.id);
                if (!alive)
                    co_return;
            }
            if (stopped)
                throw CancelledError();
            throw MessageError(cancelled);
        }
    }
    if (items.isEmpty())
        co_return;
    _set({.queue = _state().queue + items});
    m_host.start(_runQueue(), "upload queue");
}

QList<UploadEngine*> UploadQueue::engines() const {
    QList<UploadEngine*> out;
    for (const Lane& lane : m_lanes)
        if (lane.engine)
            out.append(lane.engine.data());
    return out;
}

UploadEngine* UploadQueue::engine() const {
    const QList<UploadEngine*> all = engines();
    return all.isEmpty() ? nullptr : all.first();
}

bool UploadQueue::_mayStart(const UploadJob& job) const {
    if (m_lanes.isEmpty())
        return true;
    // A file of more than one chunk has all the workers to itself.
    if (job.size > job.chunkSize)
        return false;
    int sending = 0;
    for (const Lane& lane : m_lanes) {
        // The portal selects one root per session for the uploads it opens: jobs side by side share it.
        if (!lane.small || lane.root != job.root || lane.companyId != job.companyId)
            return false;
        if (lane.sending)
            ++sending;
    }
    return sending < m_batchSlots && m_lanes.size() < 2 * m_batchSlots;
}

QCoro::Task<> UploadQueue::_laneChange() {
    auto changed = std::make_shared<Gate>();
    m_laneChanged = changed;
    co_await changed->wait();
}

void UploadQueue::_notifyLaneChange() {
    if (const std::shared_ptr<Gate> changed = std::exchange(m_laneChanged, nullptr))
        changed->fire();
}

QCoro::Task<> UploadQueue::_runQueue() {
    if (m_running) {
        _notifyLaneChange(); // the running one looks at the new rows
        co_return;
    }
    const AliveGuard build(this, m_host.generation());
    m_running = true;
    m_stopRequested = false;
    m_laneFailure = nullptr;
    m_lostReported = false;
    const quint64 stopsBefore = m_stops;
    // Held here as well: it must fire even when the controller is gone by the end of the run.
    const auto finished = std::make_shared<Gate>();
    m_runFinished = finished;
    _set({.workers = QList<WorkerStats>{}, .uploading = true, .clearOverall = true, .clearEngineMessage = true});

    std::exception_ptr failure;
    try {
        // The generation is checked at every turn: after a rebuild this runner only finishes its engines.
        while (build && !m_stopRequested && !m_laneFailure) {
            std::optional<QString> next;
            for (const QueueItem& item : std::as_const(_state().queue)) {
                if (item.status == QueueStatus::queued) {
                    next = item.id;
                    break;
                }
            }
            if (!next) {
                if (m_lanes.isEmpty())
                    break;
                co_await _laneChange();
                continue;
            }
            if (!m_jobs.contains(*next)) {
                _setItem(*next, QueueStatus::error);
                continue;
            }
            const UploadJob job = m_jobs.value(*next);
            if (!_mayStart(job)) {
                co_await _laneChange();
                continue;
            }
            // Held for the whole run: the engine works on it until its stop call, even after a sign-out.
            const std::shared_ptr<PortalApi> api = m_host.apiHandle();
            if (!api)
                break;
            const bool small = job.size <= job.chunkSize;
            if (m_lanes.isEmpty() && !(small && m_batch)) {
                // The cards start empty for every large job and every batch, never with earlier figures. Small
                // files that follow small files of this run join their batch, even when none runs right now.
                _endBatch();
                _set({.workers = QList<WorkerStats>{}, .clearOverall = true, .clearEngineMessage = true});
            }
            auto engine = std::make_shared<UploadEngine>(*api, m_jobStore, m_timings.engine);
            m_lanes.insert(job.id, Lane{.engine = engine.get(),
                                        .root = job.root,
                                        .companyId = job.companyId,
                                        .small = small,
                                        .sending = true,
                                        .slot = -1});
            _setItem(job.id, QueueStatus::uploading);
            if (small)
                _joinBatch(job);
            m_host.start(_runLane(std::move(engine), job, api, build.taken()), "upload");
        }
        // Stopped, failed or done: the jobs still running finish first.
        while (build.ownerLives() && !m_lanes.isEmpty())
            co_await _laneChange();
        if (build.ownerLives() && m_laneFailure)
            std::rethrow_exception(std::exchange(m_laneFailure, nullptr));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!build.ownerLives()) {
        finished->fire();
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }

    m_running = false;
    _endBatch();
    const bool stopped = m_stopRequested;
    const bool current = bool(build);
    if (current) {
        QList<QueueItem> queue = _state().queue;
        if (failure) {
            // Nobody will run these now; left queued or uploading they would look busy for ever.
            for (QueueItem& item : queue)
                if (item.status == QueueStatus::queued || item.status == QueueStatus::uploading)
                    item.status = QueueStatus::error;
        }
        _set({.queue = queue,
              .workers = QList<WorkerStats>{},
              .uploading = false,
              .clearOverall = true,
              .clearEngineMessage = true});
        if (stopped)
            _clearFinishedRows();
        try {
            // The listing once more for the jobs that finished since its last refresh.
            m_listingCooldown.stop();
            if (std::exchange(m_listingDue, false))
                co_await m_host.reloadListing(true);
            if (build.ownerLives())
                co_await refreshResumables();
        } catch (...) {
            if (!failure)
                failure = std::current_exception();
        }
        if (build.ownerLives() && !stopped) {
            QTimer::singleShot(m_timings.clearFinishedAfter, this, [this, generation = build.taken()] {
                if (!m_running && generation == m_host.generation())
                    _clearFinishedRows();
            });
        }
    }
    // The jobs are saved and the dashboard shows where they stand (stopped jobs among the resumable ones):
    // whoever waits in stopUpload may go on.
    finished->fire();
    if (!build.ownerLives()) {
        if (failure)
            std::rethrow_exception(failure);
        co_return;
    }

    // Rows queued while this run was being stopped have waited for it; their turn. In this state those are the
    // rows queued after stopUpload marked the rows it stopped (not those a lost session left behind); in a new
    // state, those queued while this run's engines were stopping.
    const bool stoppedByUser = stopped && m_stops != stopsBefore && !m_lostReported;
    if (!m_running && (current ? stoppedByUser : !m_stopRequested)) {
        const bool waiting = std::any_of(_state().queue.cbegin(), _state().queue.cend(),
                                         [](const QueueItem& item) { return item.status == QueueStatus::queued; });
        if (waiting)
            m_host.start(_runQueue(), "upload queue");
    }
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<> UploadQueue::_runLane(std::shared_ptr<UploadEngine> engine, UploadJob job, std::shared_ptr<PortalApi> api,
                                    quint64 generation) {
    const AliveGuard current(this, m_host.generation(), generation);
    const QString id = job.id;
    // An engine still stopping after a rebuild must not draw on the new state.
    const auto subscription =
        connect(engine.get(), &UploadEngine::progress, this, [this, generation, id](const JobProgress& event) {
            if (generation == m_host.generation())
                _onLaneProgress(id, event);
        });
    std::optional<UploadJob> result;
    std::exception_ptr failure;
    try {
        result = co_await engine->run(std::move(job));
    } catch (...) {
        failure = std::current_exception();
    }
    disconnect(subscription);
    engine->dispose();
    engine.reset();
    api.reset();
    if (!current.ownerLives())
        co_return;

    const bool small = m_lanes.value(id).small;
    _settleLane(id, result && result->status == JobStatus::complete);
    if (failure) {
        // Not a portal error (those end the job failed): the store or the file. The queue ends with it.
        if (!m_laneFailure)
            m_laneFailure = failure;
    } else {
        m_jobs.insert(result->id, *result);
        if (current) {
            std::optional<double> progress;
            if (result->status == JobStatus::complete)
                progress = 1.0;
            if (small && result->status == JobStatus::failed && m_batch) {
                ++m_batchFailures;
                m_batchLastFailure = result->originalName + QStringLiteral(": ") + result->error.value_or(QString());
            }
            // The row and the batch's count move together.
            _publishBatch(_queueWithStatus(result->id, _itemFor(*result).status, progress));
            if (result->status == JobStatus::complete)
                _listingSoon();
            if (result->status == JobStatus::authRequired) {
                m_stopRequested = true;
                // The runner waits for this lane, so it ends only once the session controller has heard.
                if (!std::exchange(m_lostReported, true)) {
                    _notifyLaneChange();
                    co_await m_host.sessionLost();
                    if (!current.ownerLives())
                        co_return;
                }
            }
        }
    }
    m_lanes.remove(id);
    _publishBatch();
    _notifyLaneChange();
}

void UploadQueue::_onLaneProgress(const QString& jobId, const JobProgress& event) {
    const auto lane = m_lanes.find(jobId);
    if (lane == m_lanes.end() || !lane->small) {
        _onProgress(event);
        return;
    }
    // A small job in the batch: its row, its slot's figures, and the batch as a whole. What the engines say
    // of single files (preparing, confirming) would flicker with several at once: the batch shows whether any
    // of them waits for the network, and the files that failed.
    if (m_batch && lane->slot >= 0 && event.overall)
        m_batch->inflightProgress(lane->slot, qint64(event.overall->fraction * double(event.job.size)));
    const bool retrying = std::any_of(event.workers.cbegin(), event.workers.cend(),
                                      [](const WorkerStats& worker) { return worker.retrying; });
    const bool offline = event.phase == UploadPhase::offline;
    const bool flagsChanged = lane->retrying != retrying || lane->offline != offline;
    lane->retrying = retrying;
    lane->offline = offline;
    std::optional<QList<QueueItem>> queue;
    if (event.overall)
        queue = _queueWithProgress(jobId, event.overall->fraction);
    if (event.phase == UploadPhase::finalizing && lane->sending) {
        _freeSlot(jobId);
        _publishBatch(queue);
        _notifyLaneChange();
        return;
    }
    if (flagsChanged)
        _publishBatch(queue);
    else if (queue)
        _set({.queue = *queue});
}

void UploadQueue::_joinBatch(const UploadJob& job) {
    if (!m_batch) {
        m_batchSlots = std::clamp(job.concurrency, 1, kMaxWorkers);
        m_batch = std::make_unique<ProgressTracker>(0, 0, 0, m_batchSlots, m_timings.engine.clock);
        m_batch->planRoundRobin();
        m_batchCounted.clear();
        m_batchFailures = 0;
        m_batchLastFailure.clear();
        m_batchTick.start();
    }
    _countQueuedInBatch();
    QSet<int> taken;
    for (const Lane& other : std::as_const(m_lanes))
        if (other.slot >= 0)
            taken.insert(other.slot);
    int slot = 0;
    while (taken.contains(slot))
        ++slot;
    Lane& lane = m_lanes[job.id];
    lane.slot = slot < m_batchSlots ? slot : -1;
    if (lane.slot >= 0)
        m_batch->inflightStart(lane.slot, job.size);
    _publishBatch();
}

void UploadQueue::_countQueuedInBatch() {
    // The small files that will run in this batch: those waiting up to the next large one (which runs alone
    // and ends the batch). Files queued while it runs join its totals.
    qint64 bytes = 0;
    int files = 0;
    for (const QueueItem& item : std::as_const(_state().queue)) {
        if (item.status != QueueStatus::queued && item.status != QueueStatus::uploading)
            continue;
        const auto job = m_jobs.constFind(item.id);
        if (job == m_jobs.cend())
            continue;
        if (job->size > job->chunkSize) {
            if (item.status == QueueStatus::queued)
                break;
            continue;
        }
        if (m_batchCounted.contains(item.id))
            continue;
        m_batchCounted.insert(item.id);
        bytes += job->size;
        ++files;
    }
    if (files > 0)
        m_batch->grow(bytes, files);
}

void UploadQueue::_planBatch() {
    // Files of the batch no slot has taken yet; the next free slot takes the first of them, so the shares are
    // an estimate, but together they are exactly what is left.
    int waiting = 0;
    for (const QueueItem& item : std::as_const(_state().queue))
        if (item.status == QueueStatus::queued && m_batchCounted.contains(item.id))
            ++waiting;
    QList<int> remaining(m_batchSlots, 0);
    for (const Lane& lane : std::as_const(m_lanes)) {
        if (lane.slot >= 0 && lane.slot < m_batchSlots)
            ++remaining[lane.slot];
        if (lane.confirmSlot >= 0 && lane.confirmSlot < m_batchSlots)
            ++remaining[lane.confirmSlot];
    }
    for (int slot = 0; slot < m_batchSlots; ++slot) {
        const int share = waiting / m_batchSlots + (slot < waiting % m_batchSlots ? 1 : 0);
        m_batch->setRemaining(slot, remaining[slot] + share);
    }
}

void UploadQueue::_freeSlot(const QString& jobId) {
    const auto lane = m_lanes.find(jobId);
    if (lane == m_lanes.end())
        return;
    lane->sending = false;
    lane->retrying = false;
    lane->offline = false;
    if (m_batch && lane->slot >= 0) {
        const auto job = m_jobs.constFind(jobId);
        if (job != m_jobs.cend()) {
            m_batch->sent(lane->slot, job->size);
            lane->confirmSlot = lane->slot;
        } else {
            m_batch->inflightEnd(lane->slot);
        }
    }
    lane->slot = -1;
}

void UploadQueue::_settleLane(const QString& jobId, bool complete) {
    const auto lane = m_lanes.find(jobId);
    if (lane == m_lanes.end())
        return;
    if (lane->slot >= 0) // ended while it was still sending (a file the portal had whole, a failure, a stop)
        _freeSlot(jobId);
    lane->sending = false;
    lane->retrying = false;
    lane->offline = false;
    const int slot = std::exchange(lane->confirmSlot, -1);
    if (!m_batch || slot < 0)
        return;
    if (complete) {
        m_batch->taskDone(slot);
    } else {
        const auto job = m_jobs.constFind(jobId);
        if (job != m_jobs.cend())
            m_batch->retract(slot, job->size);
    }
}

void UploadQueue::_publishBatch(std::optional<QList<QueueItem>> queue) {
    if (!m_batch) {
        if (queue)
            _set({.queue = *queue});
        return;
    }
    DashboardState::Changes changes;
    changes.queue = std::move(queue);
    _countQueuedInBatch();
    _planBatch();
    QSet<int> retrying;
    bool offline = false;
    for (const Lane& lane : std::as_const(m_lanes)) {
        if (lane.slot >= 0 && lane.retrying)
            retrying.insert(lane.slot);
        offline = offline || lane.offline;
    }
    changes.workers = m_batch->workers(retrying);
    changes.overall = m_batch->overall();
    if (offline)
        changes.engineMessage = kOffline;
    else if (m_batchFailures == 1)
        changes.engineMessage = m_batchLastFailure;
    else if (m_batchFailures > 1)
        changes.engineMessage =
            QStringLiteral("%1 files failed; the last, %2").arg(m_batchFailures).arg(m_batchLastFailure);
    else
        changes.clearEngineMessage = true;
    _set(changes);
}

void UploadQueue::_endBatch() {
    m_batchTick.stop();
    m_batch.reset();
    m_batchSlots = 0;
    m_batchCounted.clear();
    m_batchFailures = 0;
    m_batchLastFailure.clear();
}

void UploadQueue::_listingSoon() {
    m_listingDue = true;
    if (m_listingCooldown.isActive())
        return; // the end of the cooldown refreshes
    m_listingDue = false;
    m_host.start(m_host.reloadListing(true), "listing");
    m_listingCooldown.start();
}

void UploadQueue::_onProgress(const JobProgress& event) {
    const QList<QueueItem> queue =
        event.overall ? _queueWithProgress(event.job.id, event.overall->fraction) : _state().queue;
    DashboardState::Changes changes{.queue = queue, .workers = event.workers};
    if (event.overall)
        changes.overall = event.overall;
    // While offline every event says so in the same words: the line does not flicker between them.
    if (event.phase == UploadPhase::offline)
        changes.engineMessage = kOffline;
    else if (event.message)
        changes.engineMessage = event.message;
    else
        changes.clearEngineMessage = true;
    _set(changes);
}

QCoro::Task<> UploadQueue::stopUpload() {
    const AliveGuard alive(this);
    m_stopRequested = true;
    ++m_stops;
    // The run to wait for is the one active now; one started while the rows are written is not ours to stop.
    const std::shared_ptr<Gate> run = m_running ? m_runFinished : nullptr;
    // The rows queued now are this stop's, all marked before the first wait: a file queued while the jobs are
    // saved or the engines stop is not, and starts once the stop has finished.
    QList<QueueItem> queue = _state().queue;
    QList<UploadJob> paused;
    for (QueueItem& item : queue) {
        if (item.status != QueueStatus::queued)
            continue;
        item.status = QueueStatus::stopped;
        if (m_jobs.contains(item.id)) {
            paused.append(m_jobs.value(item.id).copyWith({.status = JobStatus::paused}));
            m_jobs.insert(item.id, paused.last());
        }
    }
    _set({.queue = queue});
    for (const UploadJob& job : std::as_const(paused)) {
        co_await m_jobStore.upsert(job);
        if (!alive)
            co_return;
    }
    if (!run)
        co_return;
    if (m_runFinished == run)
        for (UploadEngine* engine : engines())
            engine->stop();
    // Fired by the runner once the engine's run has returned and the job is recorded.
    co_await run->wait();
}

QCoro::Task<bool> UploadQueue::stopUploadWithin(std::chrono::milliseconds bound) {
    if (!m_running)
        co_return true;
    // The stop runs on by itself when the time runs out; the gate only tells whoever waits.
    auto stopped = std::make_shared<Gate>();
    auto saved = std::make_shared<bool>(false);
    auto stop = [](QPointer<UploadQueue> self, std::shared_ptr<Gate> stopped,
                   std::shared_ptr<bool> saved) -> QCoro::Task<> {
        try {
            if (self)
                co_await self->stopUpload();
            *saved = true;
        } catch (const std::exception& e) {
            qCWarning(lcDashboard, "stopping the upload failed: %s", e.what());
        }
        stopped->fire();
    };
    detach(stop(QPointer<UploadQueue>(this), stopped, saved), "stopping the upload");
    const bool stoppedInTime = co_await stopped->wait(bound);
    if (!stoppedInTime)
        qCWarning(lcDashboard, "the upload was not saved paused in time");
    co_return *saved;
}

void UploadQueue::setSettings(UploadSettings settings, bool remember) {
    _set({.settings = settings});
    if (!remember || !m_preferences)
        return;
    try {
        m_preferences->set({preferences::chunkMiB(settings.chunkMiB), preferences::concurrency(settings.concurrency)});
    } catch (const MessageError& e) {
        // The settings apply to this session all the same; the user learns they will not come back.
        qCWarning(lcDashboard).noquote() << "upload settings not saved: " + e.message();
        m_host.showError(e.message());
    }
}

QCoro::Task<> UploadQueue::refreshResumables() {
    if (!m_host.hasSession())
        co_return;
    const AliveGuard current(this, m_host.generation());
    QList<ServerResumable> open;
    std::function<QCoro::Task<>()> fetch = [this, &open]() -> QCoro::Task<> {
        open = co_await m_host.api().getResumable();
    };
    co_await m_host.guard(std::move(fetch)); // a handled failure counts as an empty list
    if (!current)
        co_return;
    QList<UploadJob> stored = co_await m_jobStore.all();
    if (!current)
        co_return;
    // Jobs of another server, profile or tenant are not this session's to show, match or resume.
    stored.removeIf([this](const UploadJob& job) { return !job.belongsTo(m_owner); });
    for (const UploadJob& job : stored)
        m_jobs.insert(job.id, job);

    // Jobs that are waiting or being sent are not resumable; a finished row (failed, stopped) still in the
    // queue is, so that it can be resumed or started over before the queue clears it.
    QSet<QString> activeIds;
    for (const QueueItem& item : std::as_const(_state().queue)) {
        if (item.status == QueueStatus::queued || item.status == QueueStatus::uploading)
            activeIds.insert(item.id);
    }
    QSet<QString> runningNames;
    for (const UploadEngine* engine : engines())
        if (const auto current = engine->currentJob(); current && current->storedName)
            runningNames.insert(*current->storedName);

    QList<ResumableUpload> rows;
    QSet<QString> onServer;
    for (const ServerResumable& upload : open) {
        const UploadJob* job = nullptr;
        for (const UploadJob& candidate : stored) {
            if (candidate.storedName == upload.storedName && candidate.status != JobStatus::complete) {
                job = &candidate;
                break;
            }
        }
        onServer.insert(upload.storedName);
        if ((job && activeIds.contains(job->id)) || runningNames.contains(upload.storedName))
            continue;
        ResumableUpload row{.storedName = upload.storedName,
                            .originalName = upload.originalName,
                            .size = upload.size,
                            .percent = upload.progressPercent,
                            .status = upload.status,
                            .folder = upload.folder,
                            .uploadPath = upload.uploadPath};
        if (job) {
            row.jobId = job->id;
            if (QFileInfo(job->localPath).isFile())
                row.localPath = job->localPath;
            // The portal still holds the part sent, but this computer knows the file changed since.
            if (job->error == changedSinceUploadBegan(job->originalName)) {
                row.status = QStringLiteral("failed");
                row.error = job->error;
                row.contentChanged = true;
            }
        }
        rows.append(row);
    }
    for (const UploadJob& job : stored) {
        if (job.status == JobStatus::complete || job.status == JobStatus::running)
            continue;
        if (job.storedName && onServer.contains(*job.storedName))
            continue;
        if (activeIds.contains(job.id))
            continue;
        ResumableUpload row{.storedName = job.storedName.value_or(job.id),
                            .originalName = job.originalName,
                            .size = job.size,
                            .percent = job.size == 0 ? 0.0 : double(job.ackedBytes()) * 100.0 / double(job.size),
                            .status =
                                job.status == JobStatus::failed ? QStringLiteral("failed") : QStringLiteral("queued"),
                            .folder = job.folder,
                            .uploadPath = job.root,
                            .jobId = job.id,
                            .error = job.error,
                            .contentChanged = job.error == changedSinceUploadBegan(job.originalName)};
        if (QFileInfo(job.localPath).isFile())
            row.localPath = job.localPath;
        rows.append(row);
    }
    _set({.resumables = rows});
}

QCoro::Task<std::optional<QString>> UploadQueue::resume(ResumableUpload upload, QString localPath) {
    const AliveGuard alive(this);
    const QFileInfo file(localPath);
    if (!file.isFile()) {
        std::optional<QString> refusal = QStringLiteral("File not found: ") + localPath;
        co_return refusal;
    }
    if (file.size() != upload.size) {
        std::optional<QString> refusal =
            QStringLiteral("Selected file is %1 bytes; the upload was %2 bytes").arg(file.size()).arg(upload.size);
        co_return refusal;
    }

    UploadJob job;
    if (upload.jobId && m_jobs.contains(*upload.jobId)) {
        job = m_jobs.value(*upload.jobId).copyWith({.status = JobStatus::queued, .clearError = true});
        // A job from before jobs recorded their portal belongs, once resumed, to the portal that resumed it.
        if (!job.owner)
            job.owner = m_owner;
        // The file the user chose, which passed the checks, even when the recorded one is still there.
        job.localPath = localPath;
    } else {
        UploadRoot root = _state().selectedRoot;
        for (const UploadRoot& candidate : std::as_const(_state().roots)) {
            if (candidate.relativePath == upload.uploadPath) {
                root = candidate;
                break;
            }
        }
        job = _newJob(QString(), localPath, upload.folder, root);
        job.originalName = upload.originalName;
        job.size = upload.size;
        job.storedName = upload.storedName;
    }
    std::optional<QString> refusal;
    try {
        co_await m_jobStore.upsert(job);
    } catch (const JobRunningElsewhere& e) {
        refusal = e.message();
    }
    if (refusal || !alive)
        co_return refusal;
    m_jobs.insert(job.id, job);

    QList<QueueItem> queue;
    for (const QueueItem& item : std::as_const(_state().queue))
        if (item.id != job.id)
            queue.append(item);
    queue.append(_itemFor(job));
    QList<ResumableUpload> resumables = _state().resumables;
    resumables.removeOne(upload);
    _set({.resumables = resumables, .queue = queue});
    m_host.start(_runQueue(), "upload queue");
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> UploadQueue::startOver(ResumableUpload upload) {
    const AliveGuard alive(this);
    std::optional<QString> refusal;
    const std::optional<UploadJob> old =
        upload.jobId && m_jobs.contains(*upload.jobId) ? std::optional(m_jobs.value(*upload.jobId)) : std::nullopt;
    if (!old)
        refusal = QStringLiteral("This upload is not recorded on this computer; delete it instead");
    else if (!QFileInfo(old->localPath).isFile())
        refusal = QStringLiteral("File not found: ") + old->localPath;
    if (refusal)
        co_return refusal;
    UploadRoot root;
    root.relativePath = old->root;
    root.companyId = old->companyId;
    for (const UploadRoot& candidate : std::as_const(_state().roots))
        if (candidate.relativePath == old->root && candidate.companyId == old->companyId)
            root = candidate;

    co_await deleteResumable(upload);
    if (!alive)
        co_return std::nullopt;
    const UploadJob job = _newJob(QString(), old->localPath, old->folder, root);
    m_jobs.insert(job.id, job);
    co_await m_jobStore.upsert(job);
    if (!alive)
        co_return std::nullopt;
    QList<QueueItem> queue = _state().queue;
    queue.append(_itemFor(job));
    _set({.queue = queue});
    m_host.start(_runQueue(), "upload queue");
    co_return std::nullopt;
}

QCoro::Task<> UploadQueue::deleteResumable(ResumableUpload upload) {
    const AliveGuard alive(this);
    if (upload.jobId) {
        co_await m_jobStore.remove(*upload.jobId);
        if (!alive)
            co_return;
        m_jobs.remove(*upload.jobId);
    }
    std::function<QCoro::Task<>()> discard = [this, upload]() -> QCoro::Task<> {
        try {
            const UploadStatus status = co_await m_host.api().status(upload.storedName);
            if (status.dbId && !status.dbId->isEmpty())
                co_await m_host.api().deleteFile(*status.dbId, upload.folder, false);
        } catch (const FatalError&) {
            // an upload the portal no longer knows has nothing to delete
        }
    };
    co_await m_host.guard(std::move(discard));
    if (alive)
        co_await refreshResumables();
}

} // namespace loftbay
