#include "infrastructure/store/json_job_store.h"

#include "infrastructure/store/app_paths.h"
#include "util/bounded_json.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaObject>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <utility>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace loftbay {

namespace {

Q_LOGGING_CATEGORY(lcJobStore, "loftbay.store")

using Json = nlohmann::ordered_json;

constexpr int kMaxKeptFiles = 1000;

#ifdef Q_OS_WIN
bool syncFile(QFile& file, QString& error) {
    if (::_commit(file.handle()) != 0) {
        error = QStringLiteral("sync failed");
        return false;
    }
    return true;
}

bool replaceFile(const QString& from, const QString& to, QString& error) {
    if (!::MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                       reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = QStringLiteral("rename failed (error %1)").arg(::GetLastError());
        return false;
    }
    return true;
}

// MOVEFILE_WRITE_THROUGH already made the rename durable.
bool syncFolder(const QString&, QString&) {
    return true;
}
#else
QString errnoText(const char* what) {
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(std::strerror(errno)));
}

bool syncFile(QFile& file, QString& error) {
    if (::fsync(file.handle()) != 0) {
        error = errnoText("sync failed");
        return false;
    }
    return true;
}

bool replaceFile(const QString& from, const QString& to, QString& error) {
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        error = errnoText("rename failed");
        return false;
    }
    return true;
}

// The rename lives in the folder's entry list; without this a power loss can bring back the old file.
bool syncFolder(const QString& folder, QString& error) {
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errnoText("folder sync failed");
        return false;
    }
    const bool ok = ::fsync(fd) == 0;
    if (!ok)
        error = errnoText("folder sync failed");
    ::close(fd);
    return ok;
}
#endif

// Renames the unreadable job file to the first free ".bad" name. False when that failed. Called on the loop
// while loading, before any write exists, and later only by the writer: never from two threads at once.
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

// Serialises the jobs and puts them in place of the job file. Runs on the writer thread and touches nothing
// but its arguments and the files; toJson of a job only reads it.
bool writeJobFile(const QString& path, const QList<UploadJob>& jobs, QString& error) {
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("cannot create folder %1").arg(folder);
        return false;
    }

    Json list = Json::array();
    for (const auto& job : jobs)
        list.push_back(job.toJson());
    const std::string text = list.dump(2, ' ', false, Json::error_handler_t::replace);

    const QString tmpPath = path + QStringLiteral(".tmp");
    QFile tmp(tmpPath);
    if (!tmp.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error = tmp.errorString();
        return false;
    }
    const auto length = static_cast<qint64>(text.size());
    if (tmp.write(text.data(), length) != length || !tmp.flush() || !syncFile(tmp, error)) {
        if (error.isEmpty())
            error = tmp.errorString();
        tmp.close();
        tmp.remove();
        return false;
    }
    tmp.close();
    if (!replaceFile(tmpPath, path, error)) {
        QFile::remove(tmpPath);
        return false;
    }
    return syncFolder(folder, error);
}

} // namespace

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
    // Marked first: a file that failed to load is not read again.
    m_loaded = true;
    if (!QFileInfo::exists(m_path))
        return;

    QString reason;
    try {
        QFile file(m_path);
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
        for (const auto& item : doc) {
            UploadJob job = UploadJob::fromJson(item);
            // A repeated id keeps the first one's place and the last one's value, as an upsert would.
            const auto it = m_index.constFind(job.id);
            if (it != m_index.constEnd()) {
                m_jobs[*it] = std::move(job);
            } else {
                m_index.insert(job.id, m_jobs.size());
                m_jobs.append(std::move(job));
            }
        }
        return;
    } catch (const JobFormatError& e) {
        reason = e.message();
    } catch (const std::exception& e) {
        reason = QString::fromUtf8(e.what());
    }
    m_jobs.clear();
    m_index.clear();
    // Nothing has been handed to the writer yet (every change loads first), so the loop may rename here.
    Q_ASSERT(!m_writing);
    m_keepAsidePending = !keepAside(m_path, reason);
}

void JsonJobStore::_scheduleFlush() {
    m_dirty = true;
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
    if (!m_dirty)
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
    m_dirty = false;
    m_flushDue = false;
    m_writing = true;
    // The copy shares every job with m_jobs; changes made meanwhile detach m_jobs, not the writer's list.
    m_writer.start([this, path = m_path, jobs = m_jobs, keepAsideFirst = m_keepAsidePending] {
        WriteOutcome outcome;
        if (keepAsideFirst && !keepAside(path, QStringLiteral("unreadable at start"))) {
            outcome.error = QStringLiteral("the unreadable job file could not be kept aside");
        } else {
            outcome.keptAside = keepAsideFirst;
            outcome.ok = writeJobFile(path, jobs, outcome.error);
        }
        {
            const QMutexLocker lock(&m_outcomeMutex);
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
    if (outcome->keptAside)
        m_keepAsidePending = false;
    if (!outcome->ok) {
        // Kept dirty so that the next change, or the store's teardown, writes everything again.
        m_dirty = true;
        qCWarning(lcJobStore, "could not write job file %s: %s; the previous file is kept", qUtf8Printable(m_path),
                  qUtf8Printable(outcome->error));
    }
    Q_EMIT flushed(outcome->ok);
    return outcome->ok;
}

void JsonJobStore::_onWriteDone() {
    // Nothing to do when flush() already waited for this write and reported it.
    if (!_takeOutcome().has_value())
        return;
    if (m_flushDue && m_dirty) {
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
    if (!m_dirty)
        return true;
    m_flushTimer.stop();
    _startWrite();
    return _awaitWrite();
}

QCoro::Task<QList<UploadJob>> JsonJobStore::all() {
    _load();
    QList<UploadJob> jobs = m_jobs;
    std::stable_sort(jobs.begin(), jobs.end(),
                     [](const UploadJob& a, const UploadJob& b) { return a.createdAt < b.createdAt; });
    co_return jobs;
}

QCoro::Task<> JsonJobStore::upsert(UploadJob job) {
    _load();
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
    const auto it = m_index.constFind(id);
    if (it != m_index.constEnd()) {
        const qsizetype at = *it;
        m_index.erase(it);
        m_jobs.removeAt(at);
        for (qsizetype i = at; i < m_jobs.size(); ++i)
            m_index[m_jobs[i].id] = i;
    }
    // Written even when nothing was removed; harmless, and it keeps the file in step with memory.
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
