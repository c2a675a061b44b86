#pragma once

#include "domain/job_store.h"

#include <QHash>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>

namespace loftbay {

// All upload jobs of this machine in one JSON file ("jobs.json"): an array of job objects in insertion order.
//
// The file is read once, on the first operation; after that the jobs live in memory and every operation
// answers from there at once. Changes are written together by one flush a short delay after the first of
// them (the engine saves its job after every acknowledged chunk, so this bounds the file to a couple of
// writes a second). A flush writes the whole list to "jobs.json.tmp", syncs it, renames it over the old
// file and syncs the folder, so a crash or power loss leaves the old list or the new one, never a torn one.
// Flushes run synchronously on the event loop and therefore never overlap.
//
// A file that cannot be read (bad JSON, wrong shape, a job missing a required key) is renamed to
// "jobs.json.bad" (".bad.1", ".bad.2", ... when earlier ones are kept) and the store starts empty; the old
// file is never overwritten while it could not be kept aside. A failed flush keeps the old file, is logged
// (category loftbay.store) and is tried again with the next change, or when the store is destroyed.
class JsonJobStore : public QObject, public JobStore {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kDefaultFlushDelay{500};

    // flushDelay: how long after a change the file is written; tests shorten it.
    explicit JsonJobStore(QString path, std::chrono::milliseconds flushDelay = kDefaultFlushDelay,
                          QObject* parent = nullptr);
    // Writes a change that is still waiting for its flush: a crash-free exit must not lose acknowledged ranges.
    ~JsonJobStore() override;

    QCoro::Task<QList<UploadJob>> all() override;
    QCoro::Task<> upsert(UploadJob job) override;
    QCoro::Task<> remove(QString id) override;

    // Writes the file now if anything changed since the last successful write. True when the file is current.
    bool flush();

    const QString& path() const { return m_path; }

Q_SIGNALS:
    // After every write attempt; false when it failed and the previous file was left as it was.
    void flushed(bool ok);

private:
    void _load();
    void _scheduleFlush();
    // Renames the unreadable job file to the first free ".bad" name. False when that failed.
    bool _keepAside(const QString& reason);
    bool _write(QString& error);

    QString m_path;
    QList<UploadJob> m_jobs;           // insertion order, as written
    QHash<QString, qsizetype> m_index; // id -> position in m_jobs
    bool m_loaded = false;
    bool m_dirty = false;
    bool m_keepAsidePending = false; // an unreadable file is still in the way of the next flush
    QTimer m_flushTimer;
};

// Creates the real store on its first use and forwards every operation to it, so that finding the per-user
// folder waits until a job is actually needed. The factory is called once; if it fails, every operation
// fails with the same error.
class LazyJobStore : public JobStore {
public:
    using Factory = std::function<std::unique_ptr<JobStore>()>;
    explicit LazyJobStore(Factory factory);

    QCoro::Task<QList<UploadJob>> all() override;
    QCoro::Task<> upsert(UploadJob job) override;
    QCoro::Task<> remove(QString id) override;

private:
    JobStore& _store();

    Factory m_factory;
    std::unique_ptr<JobStore> m_store;
    std::exception_ptr m_failure;
};

// "jobs.json" in the application's data folder.
QString jobFilePath();

// The application's job store: a JsonJobStore on jobFilePath(), made at once when the data folder is named
// by the environment (LOFTBAY_CONFIG_DIR, APPDATA), else on first use.
std::unique_ptr<JobStore> createJobStore();

} // namespace loftbay
