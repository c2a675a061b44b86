#pragma once

#include "domain/job_store.h"

#include <QHash>
#include <QElapsedTimer>
#include <QMutex>
#include <QObject>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace loftbay {

// All upload jobs of this machine in one JSON file ("jobs.json"): an array of job objects in insertion order.
//
// The file is read once, on the first operation; after that the jobs live in memory and every operation
// answers from there at once. Changes are written together by one flush a short delay after the first of
// them (the engine saves its job after every acknowledged chunk, so this bounds the file to a couple of
// writes a second). A flush writes the whole list to "jobs.json.tmp", syncs it, renames it over the old
// file and syncs the folder, so a crash or power loss leaves the old list or the new one, never a torn one.
//
// The write runs on a writer thread of the store's own: turning thousands of jobs into JSON and the two
// syncs take tens of milliseconds on a busy disk, which on the event loop made the window stutter during
// uploads. The loop only copies the job list (its values are implicitly shared, so this is cheap) and hands
// the copy over; the writer serialises and writes it and the result comes back to the loop as flushed().
// There is one writer and it holds at most one list at a time: a flush that falls due while a write is still
// running starts when that write has ended, with everything changed up to then, so writes never overlap and
// a newer list always reaches the file after an older one. flush() and the destructor wait for a running
// write and then write the newest list before they return. Every decision stays with the loop: the writer
// is told whether an unreadable file has to be kept aside first and reports back what it did.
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
    // Waits for a running write, then writes a change that is still waiting for its flush: a crash-free exit
    // must not lose acknowledged ranges.
    ~JsonJobStore() override;

    QCoro::Task<QList<UploadJob>> all() override;
    QCoro::Task<> upsert(UploadJob job) override;
    QCoro::Task<> remove(QString id) override;

    // Writes the file now if anything changed since the last successful write, and waits for it (after a
    // write that was already running). True when the file is current.
    bool flush();

    const QString& path() const { return m_path; }

Q_SIGNALS:
    // After every write attempt, on the store's thread; false when it failed and the previous file was left
    // as it was.
    void flushed(bool ok);

private:
    // What the writer reports back for one list.
    struct WriteOutcome {
        bool ok = false;
        bool keptAside = false; // the unreadable file was moved out of the way (whether or not the write worked)
        QString error;
    };

    void _load();
    void _scheduleFlush();
    void _onFlushTimer();
    // Hands a copy of the jobs to the writer. Only while no write is running.
    void _startWrite();
    // Blocks until the running write (if any) has ended and reports it; the write's result, true if none ran.
    bool _awaitWrite();
    // Reports the write whose outcome the writer left, if it was not reported yet; that write's result.
    std::optional<bool> _takeOutcome();
    // The writer's call back to the loop after each write.
    void _onWriteDone();

    QString m_path;
    QList<UploadJob> m_jobs;           // insertion order, as written
    QHash<QString, qsizetype> m_index; // id -> position in m_jobs
    bool m_loaded = false;
    bool m_dirty = false;            // memory holds changes that no write has taken yet, or the last write failed
    bool m_writing = false;          // the writer has a list whose outcome has not been reported yet
    bool m_flushDue = false;         // the delay ran out during a write: the next write starts when it ends
    bool m_keepAsidePending = false; // an unreadable file is still in the way of the next write
    QTimer m_flushTimer;
    std::chrono::milliseconds m_flushDelay;
    QElapsedTimer m_sinceWrite; // since the end of the last write

    // The only state both threads touch: the writer leaves its outcome here, the loop takes it.
    QMutex m_outcomeMutex;
    std::optional<WriteOutcome> m_outcome;
    // One thread, so writes run one at a time and in the order they were handed over. Last member: it is
    // destroyed (and its thread joined) before anything the writer could still reach.
    QThreadPool m_writer;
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
