#include "infrastructure/store/json_job_store.h"

#include "infrastructure/store/app_paths.h"
#include "platform/files.h"
#include "util/bounded_json.h"
#include "util/lock_file.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QSet>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>


namespace loftbay {

namespace {

Q_LOGGING_CATEGORY(lcJobStore, "loftbay.store")

using Json = nlohmann::ordered_json;

constexpr int kMaxKeptFiles = 1000;


// Renames the unreadable job file to the first free ".bad" name. False when that failed. Called on the loop
// or by the writer, always under the job file's lock: never from two threads or processes at once.
bool keepAside(const QString& path, const QString& reason) {
    const QString base = path + QStringLiteral(".bad");
    for (int n = 0; n < kMaxKeptFiles; ++n) {
        const QString candidate = n == 0 ? base : base + QLatin1Char('.') + QString::number(n);
        const QFileInfo info(candidate);
        if (info.exists() || info.isSymLink())
            continue;
        // QFile::rename never replaces an existing file, so a kept file is safe even if one appears meanwhile.
        QFile file(path);
        if (file.rename(candidate)) {
            qCWarning(lcJobStore, "job file %s could not be read (%s); kept as %s, starting with no jobs",
                      qUtf8Printable(path), qUtf8Printable(reason), qUtf8Printable(candidate));
            return true;
        }
        if (QFileInfo::exists(candidate))
            continue;
        qCWarning(lcJobStore, "job file %s could not be read (%s) nor kept aside (%s); it will not be replaced",
                  qUtf8Printable(path), qUtf8Printable(reason), qUtf8Printable(file.errorString()));
        return false;
    }
    qCWarning(lcJobStore, "job file %s could not be read (%s); no free name to keep it aside, it will not be replaced",
              qUtf8Printable(path), qUtf8Printable(reason));
    return false;
}

// How long a write waits for another process's write of the same file. Writes take milliseconds; a lock
// held longer belongs to a process that hangs, and the write is tried again with the next change.
constexpr std::chrono::milliseconds kLockWait{5000};

FileStamp stampOf(const QString& path) {
    const QFileInfo info(path);
    FileStamp stamp;
    if (!info.exists())
        return stamp;
    stamp.exists = true;
    stamp.size = info.size();
    stamp.mtimeMs = info.lastModified().toMSecsSinceEpoch();
    stamp.identity = diskIdentityOf(path);
    return stamp;
}

// What one read of the job file found.
struct DiskRead {
    QList<UploadJob> jobs;
    FileStamp stamp;
    std::optional<QString> unreadable; // why the file could not be read
};

// Reads the job file. The stamp is taken first: should the file be replaced meanwhile, the next comparison
// shows it changed and it is read again, never the other way round.
DiskRead readJobFile(const QString& path) {
    DiskRead read;
    read.stamp = stampOf(path);
    if (!read.stamp.exists)
        return read;
    try {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw JobFormatError(file.errorString());
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw JobFormatError(file.errorString());
        const std::optional<Json> parsed =
            parseBoundedJson<Json>(std::string_view(bytes.constData(), size_t(bytes.size())), kOrderedJsonLimits);
        if (!parsed)
            throw JobFormatError(QStringLiteral("not JSON, or nested or keyed beyond the limits"));
        const Json& doc = *parsed;
        if (!doc.is_array())
            throw JobFormatError(QStringLiteral("not a list of jobs"));
        QHash<QString, qsizetype> index;
        for (const auto& item : doc) {
            UploadJob job = UploadJob::fromJson(item);
            // A repeated id keeps the first one's place and the last one's value, as an upsert would.
            const auto it = index.constFind(job.id);
            if (it != index.constEnd()) {
                read.jobs[*it] = std::move(job);
            } else {
                index.insert(job.id, read.jobs.size());
                read.jobs.append(std::move(job));
            }
        }
        return read;
    } catch (const JobFormatError& e) {
        read.unreadable = e.message();
    } catch (const std::exception& e) {
        read.unreadable = QString::fromUtf8(e.what());
    }
    read.jobs.clear();
    return read;
}

// Serialises the jobs and puts them in place of the job file, through this process's temporary file. Runs on
// the writer thread under the file's lock and touches nothing but its arguments and the files; toJson of a job
// only reads it.
bool writeJobFile(const QString& path, const QList<UploadJob>& jobs, QString& error) {
    Json list = Json::array();
    for (const auto& job : jobs)
        list.push_back(job.toJson());
    const std::string text = list.dump(2, ' ', false, Json::error_handler_t::replace);

    const QString tmpPath = JsonJobStore::temporaryPathFor(path);
    QFile tmp(tmpPath);
    if (!tmp.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = tmp.errorString();
        return false;
    }
    const auto length = static_cast<qint64>(text.size());
    std::optional<std::string> syncError;
    if (tmp.write(text.data(), length) != length || !tmp.flush() ||
        (syncError = platform::syncDescriptor(tmp.handle()))) {
        error = syncError ? QStringLiteral("sync failed: ") + QString::fromStdString(*syncError) : tmp.errorString();
        tmp.close();
        tmp.remove();
        return false;
    }
    tmp.close();
    if (const auto failed = platform::replaceFileDurably(tmpPath.toStdString(), path.toStdString())) {
        error = QStringLiteral("rename failed: ") + QString::fromStdString(*failed);
        QFile::remove(tmpPath);
        return false;
    }
    return true;
}

QString lockFailure(const QLockFile& lock) {
    switch (lock.error()) {
    case QLockFile::LockFailedError:
        return QStringLiteral("another process held the job file's lock for too long");
    case QLockFile::PermissionError:
        return QStringLiteral("cannot create the job file's lock (permission denied)");
    default:
        return QStringLiteral("cannot create the job file's lock");
    }
}

} // namespace

void JobChanges::upsert(UploadJob job) {
    const QString id = job.id;
    if (!m_byId.contains(id))
        m_order.append(id);
    m_byId.insert(id, std::move(job));
}

void JobChanges::remove(const QString& id) {
    if (!m_byId.contains(id))
        m_order.append(id);
    m_byId.insert(id, std::nullopt);
}

void JobChanges::applyTo(QList<UploadJob>& jobs) const {
    if (isEmpty())
        return;
    QSet<QString> placed;
    QList<UploadJob> out;
    out.reserve(jobs.size() + m_order.size());
    for (UploadJob& job : jobs) {
        const auto it = m_byId.constFind(job.id);
        if (it == m_byId.constEnd()) {
            out.append(std::move(job));
        } else {
            placed.insert(job.id);
            if (it->has_value())
                out.append(**it);
        }
    }
    for (const QString& id : m_order) {
        const std::optional<UploadJob>& change = m_byId[id];
        if (change && !placed.contains(id))
            out.append(*change);
    }
    jobs = std::move(out);
}

void JobChanges::addOlder(const JobChanges& older) {
    QStringList order;
    for (const QString& id : older.m_order) {
        if (!m_byId.contains(id)) {
            m_byId.insert(id, older.m_byId[id]);
            order.append(id);
        }
    }
    m_order = order + m_order;
}

QString JsonJobStore::temporaryPathFor(const QString& path) {
    return path + QStringLiteral(".tmp.") + QString::number(QCoreApplication::applicationPid());
}

JsonJobStore::JsonJobStore(QString path, std::chrono::milliseconds flushDelay, QObject* parent)
    : QObject(parent), m_path(std::move(path)), m_flushDelay(flushDelay) {
    m_flushTimer.setSingleShot(true);
    connect(&m_flushTimer, &QTimer::timeout, this, &JsonJobStore::_onFlushTimer);
    m_writer.setMaxThreadCount(1);
    // The writer thread stays for the store's lifetime instead of being made again after every idle spell.
    m_writer.setExpiryTimeout(-1);
}

JsonJobStore::~JsonJobStore() {
    m_flushTimer.stop();
    // Waits for a running write first; a change it did not carry is written now.
    flush();
}

void JsonJobStore::_load() {
    if (m_loaded)
        return;
    // Marked first: a file that failed to load is not read again until it changes.
    m_loaded = true;
    _readDisk();
}

void JsonJobStore::_refresh() {
    _load();
    if (stampOf(m_path) != m_diskStamp)
        _readDisk();
}

void JsonJobStore::_readDisk() {
    DiskRead read = readJobFile(m_path);
    if (read.unreadable) {
        // Kept aside under the lock, and only if it is still the file that was read: another process may have
        // put a good one in its place meanwhile.
        QDir().mkpath(QFileInfo(m_path).absolutePath());
        QLockFile lock(m_path + QStringLiteral(".lock"));
        if (takeLock(lock, kLockWait) && stampOf(m_path) == read.stamp) {
            m_diskBad = !keepAside(m_path, *read.unreadable);
            if (!m_diskBad)
                read.stamp = stampOf(m_path);
        } else {
            m_diskBad = true;
        }
    } else {
        m_diskBad = false;
    }
    m_disk = std::move(read.jobs);
    m_diskStamp = read.stamp;
    _rebuildView();
}

void JsonJobStore::_rebuildView() {
    m_jobs = m_disk;
    m_inflight.applyTo(m_jobs);
    m_pending.applyTo(m_jobs);
    m_index.clear();
    for (qsizetype i = 0; i < m_jobs.size(); ++i)
        m_index.insert(m_jobs[i].id, i);
}

void JsonJobStore::_scheduleFlush() {
    // Not restarted by later changes: under a steady stream of changes the file is still written on time.
    // Not started while a write is already due either: the end of the running write starts it.
    if (!m_flushTimer.isActive() && !m_flushDue)
        m_flushTimer.start(m_flushDelay);
}

void JsonJobStore::_onFlushTimer() {
    if (m_writing) {
        // Never a second write beside the running one.
        m_flushDue = true;
        return;
    }
    if (m_pending.isEmpty())
        return;
    // Writes end at least a flush delay apart, however long each one took, so there are never more than two
    // in any second.
    if (m_sinceWrite.isValid() && m_sinceWrite.elapsed() < m_flushDelay.count()) {
        m_flushTimer.start(m_flushDelay - std::chrono::milliseconds(m_sinceWrite.elapsed()));
        return;
    }
    _startWrite();
}

void JsonJobStore::_startWrite() {
    Q_ASSERT(!m_writing);
    m_flushDue = false;
    m_writing = true;
    m_inflight = std::exchange(m_pending, JobChanges());
    m_writer.start(
        [this, path = m_path, changes = m_inflight, disk = m_disk, diskStamp = m_diskStamp, diskBad = m_diskBad] {
            WriteOutcome outcome;
            const QString folder = QFileInfo(path).absolutePath();
            QLockFile lock(path + QStringLiteral(".lock"));
            if (!QDir().mkpath(folder)) {
                outcome.error = QStringLiteral("cannot create folder %1").arg(folder);
            } else if (!takeLock(lock, kLockWait)) {
                outcome.error = lockFailure(lock);
            } else {
                QList<UploadJob> jobs = disk;
                FileStamp stamp = diskStamp;
                bool readable = true;
                if (diskBad || stampOf(path) != diskStamp) {
                    // Another process wrote since this store last looked, or the file was in the way.
                    DiskRead read = readJobFile(path);
                    stamp = read.stamp;
                    jobs = std::move(read.jobs);
                    if (read.unreadable) {
                        readable = keepAside(path, *read.unreadable);
                        stamp = stampOf(path);
                    }
                    outcome.disk = jobs;
                    outcome.stamp = stamp;
                }
                if (!readable) {
                    outcome.error = QStringLiteral("the unreadable job file could not be kept aside");
                    outcome.disk.reset();
                } else {
                    changes.applyTo(jobs);
                    outcome.ok = writeJobFile(path, jobs, outcome.error);
                    if (outcome.ok) {
                        outcome.stamp = stampOf(path);
                        outcome.disk = std::move(jobs);
                    }
                }
            }
            {
                const QMutexLocker lockOutcome(&m_outcomeMutex);
                m_outcome = std::move(outcome);
            }
            // Reported on the loop. The store waits for this task before it goes away, and a call still queued
            // when it does is dropped with it.
            QMetaObject::invokeMethod(
                this, [this] { _onWriteDone(); }, Qt::QueuedConnection);
        });
}

std::optional<bool> JsonJobStore::_takeOutcome() {
    std::optional<WriteOutcome> outcome;
    {
        const QMutexLocker lock(&m_outcomeMutex);
        outcome = std::exchange(m_outcome, std::nullopt);
    }
    if (!outcome)
        return std::nullopt;
    m_writing = false;
    m_sinceWrite.start();
    if (outcome->disk) {
        m_disk = std::move(*outcome->disk);
        m_diskStamp = outcome->stamp;
        m_diskBad = false;
    }
    if (!outcome->ok) {
        // Given back, so that the next change, or the store's teardown, writes them again.
        m_pending.addOlder(m_inflight);
        qCWarning(lcJobStore, "could not write job file %s: %s; the previous file is kept", qUtf8Printable(m_path),
                  qUtf8Printable(outcome->error));
    }
    m_inflight = JobChanges();
    _rebuildView();
    Q_EMIT flushed(outcome->ok);
    return outcome->ok;
}

void JsonJobStore::_onWriteDone() {
    // Nothing to do when flush() already waited for this write and reported it.
    if (!_takeOutcome().has_value())
        return;
    if (m_flushDue && !m_pending.isEmpty()) {
        // Fell due during the write: a full delay after it.
        m_flushDue = false;
        m_flushTimer.start(m_flushDelay);
    }
}

bool JsonJobStore::_awaitWrite() {
    if (!m_writing)
        return true;
    m_writer.waitForDone();
    return _takeOutcome().value_or(true);
}

bool JsonJobStore::flush() {
    _awaitWrite();
    if (m_pending.isEmpty())
        return true;
    m_flushTimer.stop();
    _startWrite();
    return _awaitWrite();
}

QString JsonJobStore::_runLockPath(const QString& id) const {
    // Hashed: an id is text from the job file and must not decide where a file goes.
    const QByteArray hash = QCryptographicHash::hash(id.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QFileInfo(m_path).absolutePath() + QStringLiteral("/jobs.running/") + QString::fromLatin1(hash) +
           QStringLiteral(".lock");
}

void JsonJobStore::_markRunning(const UploadJob& job) {
    const auto elsewhere = [&job] {
        return JobRunningElsewhere(
            QStringLiteral("%1 is being uploaded by another Loftbay window or loftbay-cli").arg(job.originalName));
    };
    if (job.status != JobStatus::running) {
        // Queued to run here next: refused as running is, while another process runs it.
        if (job.status == JobStatus::queued && !m_runLocks.contains(job.id) && _runningElsewhere(job.id))
            throw elsewhere();
        // Let go: the lock file goes with it.
        m_runLocks.remove(job.id);
        return;
    }
    if (m_runLocks.contains(job.id))
        return;
    const QString lockPath = _runLockPath(job.id);
    QDir().mkpath(QFileInfo(lockPath).absolutePath());
    auto lock = std::make_shared<QLockFile>(lockPath);
    // Held for as long as the job runs: only a lock whose process has ended is stale.
    lock->setStaleLockTime(0);
    // A moment's wait covers another process that is just looking whether the lock is free.
    if (takeLock(*lock, std::chrono::milliseconds(200))) {
        m_runLocks.insert(job.id, std::move(lock));
        return;
    }
    // Another live process runs it: two runs of one job would send its chunks twice and overwrite each other's
    // ranges in the file.
    if (lock->error() == QLockFile::LockFailedError)
        throw elsewhere();
    // The folder cannot hold locks (read-only, say); nothing tells whether another process runs the job, and
    // refusing would stop every upload.
    qCWarning(lcJobStore, "job %s is saved as running but its lock could not be taken (%s)", qUtf8Printable(job.id),
              qUtf8Printable(lockFailure(*lock)));
}

bool JsonJobStore::_runningElsewhere(const QString& id) const {
    const QString lockPath = _runLockPath(id);
    // No lock file, nobody running it; the common case, one look at the folder.
    if (!QFileInfo::exists(lockPath))
        return false;
    QLockFile probe(lockPath);
    probe.setStaleLockTime(0);
    if (takeLock(probe, std::chrono::milliseconds(0))) {
        // Free, or left by a process that has ended (removed as stale); let go at once.
        probe.unlock();
        return false;
    }
    return probe.error() == QLockFile::LockFailedError;
}

QCoro::Task<QList<UploadJob>> JsonJobStore::all() {
    _refresh();
    QList<UploadJob> jobs = m_jobs;
    for (UploadJob& job : jobs) {
        if (job.status == JobStatus::complete || m_runLocks.contains(job.id))
            continue;
        if (_runningElsewhere(job.id))
            job.status = JobStatus::running;
        else if (job.status == JobStatus::running)
            // Its process ended without saving it: what it acknowledged is recorded, the rest can be resumed.
            job.status = JobStatus::paused;
    }
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const UploadJob& a, const UploadJob& b) { return a.createdAt < b.createdAt; });
    co_return jobs;
}

QCoro::Task<> JsonJobStore::upsert(UploadJob job) {
    _load();
    _markRunning(job);
    m_pending.upsert(job);
    const auto it = m_index.constFind(job.id);
    if (it != m_index.constEnd()) {
        m_jobs[*it] = std::move(job);
    } else {
        m_index.insert(job.id, m_jobs.size());
        m_jobs.append(std::move(job));
    }
    _scheduleFlush();
    co_return;
}

QCoro::Task<> JsonJobStore::remove(QString id) {
    _load();
    m_runLocks.remove(id);
    m_pending.remove(id);
    const auto it = m_index.constFind(id);
    if (it != m_index.constEnd()) {
        const qsizetype at = *it;
        m_index.erase(it);
        m_jobs.removeAt(at);
        for (qsizetype i = at; i < m_jobs.size(); ++i)
            m_index[m_jobs[i].id] = i;
    }
    // Written even when nothing was removed; harmless, and another process may have the job.
    _scheduleFlush();
    co_return;
}

LazyJobStore::LazyJobStore(Factory factory) : m_factory(std::move(factory)) {}

JobStore& LazyJobStore::_store() {
    if (!m_store && !m_failure) {
        try {
            m_store = m_factory();
            if (!m_store)
                throw std::runtime_error("job store factory returned no store");
        } catch (...) {
            m_failure = std::current_exception();
        }
        m_factory = nullptr;
    }
    if (m_failure)
        std::rethrow_exception(m_failure);
    return *m_store;
}

QCoro::Task<QList<UploadJob>> LazyJobStore::all() {
    co_return co_await _store().all();
}

QCoro::Task<> LazyJobStore::upsert(UploadJob job) {
    co_await _store().upsert(std::move(job));
}

QCoro::Task<> LazyJobStore::remove(QString id) {
    co_await _store().remove(std::move(id));
}

QString jobFilePath() {
    return appDataDir() + QStringLiteral("/jobs.json");
}

std::unique_ptr<JobStore> createJobStore() {
    if (!qEnvironmentVariable("LOFTBAY_CONFIG_DIR").isEmpty() || !qEnvironmentVariable("APPDATA").isEmpty())
        return std::make_unique<JsonJobStore>(jobFilePath());
    return std::make_unique<LazyJobStore>([] { return std::make_unique<JsonJobStore>(jobFilePath()); });
}

} // namespace loftbay
