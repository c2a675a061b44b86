#include "infrastructure/store/json_job_store.h"

#include "infrastructure/store/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>
#include <nlohmann/json.hpp>
#include <stdexcept>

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

} // namespace

JsonJobStore::JsonJobStore(QString path, std::chrono::milliseconds flushDelay, QObject* parent)
    : QObject(parent), m_path(std::move(path)) {
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(flushDelay);
    connect(&m_flushTimer, &QTimer::timeout, this, [this] { flush(); });
}

JsonJobStore::~JsonJobStore() {
    m_flushTimer.stop();
    if (m_dirty)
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
        const Json doc = Json::parse(bytes.constBegin(), bytes.constEnd());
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
    _keepAside(reason);
}

bool JsonJobStore::_keepAside(const QString& reason) {
    const QString base = m_path + QStringLiteral(".bad");
    for (int n = 0; n < kMaxKeptFiles; ++n) {
        const QString candidate = n == 0 ? base : base + QLatin1Char('.') + QString::number(n);
        const QFileInfo info(candidate);
        if (info.exists() || info.isSymLink())
            continue;
        // QFile::rename never replaces an existing file, so a kept file is safe even if one appears meanwhile.
        QFile file(m_path);
        if (file.rename(candidate)) {
            m_keepAsidePending = false;
            qCWarning(lcJobStore, "job file %s could not be read (%s); kept as %s, starting with no jobs",
                      qUtf8Printable(m_path), qUtf8Printable(reason), qUtf8Printable(candidate));
            return true;
        }
        if (QFileInfo::exists(candidate))
            continue;
        m_keepAsidePending = true;
        qCWarning(lcJobStore, "job file %s could not be read (%s) nor kept aside (%s); it will not be replaced",
                  qUtf8Printable(m_path), qUtf8Printable(reason), qUtf8Printable(file.errorString()));
        return false;
    }
    m_keepAsidePending = true;
    qCWarning(lcJobStore, "job file %s could not be read (%s); no free name to keep it aside, it will not be replaced",
              qUtf8Printable(m_path), qUtf8Printable(reason));
    return false;
}

void JsonJobStore::_scheduleFlush() {
    m_dirty = true;
    // Not restarted by later changes: under a steady stream of changes the file is still written on time.
    if (!m_flushTimer.isActive())
        m_flushTimer.start();
}

bool JsonJobStore::flush() {
    if (!m_dirty)
        return true;
    m_dirty = false;
    QString error;
    const bool ok = _write(error);
    if (!ok) {
        // Kept dirty so that the next change, or the store's teardown, writes everything again.
        m_dirty = true;
        qCWarning(lcJobStore, "could not write job file %s: %s; the previous file is kept", qUtf8Printable(m_path),
                  qUtf8Printable(error));
    }
    Q_EMIT flushed(ok);
    return ok;
}

bool JsonJobStore::_write(QString& error) {
    if (m_keepAsidePending && !_keepAside(QStringLiteral("unreadable at start"))) {
        error = QStringLiteral("the unreadable job file could not be kept aside");
        return false;
    }
    const QString folder = QFileInfo(m_path).absolutePath();
    if (!QDir().mkpath(folder)) {
        error = QStringLiteral("cannot create folder %1").arg(folder);
        return false;
    }

    Json list = Json::array();
    for (const auto& job : std::as_const(m_jobs))
        list.push_back(job.toJson());
    const std::string text = list.dump(2, ' ', false, Json::error_handler_t::replace);

    const QString tmpPath = m_path + QStringLiteral(".tmp");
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
    if (!replaceFile(tmpPath, m_path, error)) {
        QFile::remove(tmpPath);
        return false;
    }
    return syncFolder(folder, error);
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
