#pragma once

#include "domain/job_store.h"
#include "platform/file_identity.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLockFile>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThreadPool>
#include <QTimer>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace loftbay {

// Changes one process made to the job list, by id, in the order they were first made: an upsert carries the
// job, a removal none. Applied on top of the list a file holds, they keep every other job as it is there.
class JobChanges {
public:
    void upsert(UploadJob job);
    void remove(const QString& id);
    bool isEmpty() const { return m_order.isEmpty(); }
    // A changed job keeps its place, a new one goes at the end, a removed one goes.
    void applyTo(QList<UploadJob>& jobs) const;
    // Takes the changes of `older` that this one does not override, as if they had been made first.
    void addOlder(const JobChanges& older);

private:
    QHash<QString, std::optional<UploadJob>> m_byId;
    QStringList m_order;
};

// What tells one version of a file from another without reading it.
struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    qint64 mtimeMs = 0;
    std::optional<DiskIdentity> identity;
    bool operator==(const FileStamp&) const = default;
};

// All upload jobs of this machine in one JSON file ("jobs.json"): an array of job objects in insertion order.
// Any number of processes (windows, the command-line client) may use the same file at once.
//
// The file is read on the first operation and again by all() whenever it changed on disk; the jobs live in
// memory, together with the changes this store made that the file does not hold yet, and every operation
// answers from there at once. Changes are written together by one flush a short delay after the first of
// them (the engine saves its job after every acknowledged chunk, so this bounds the file to a couple of
// writes a second).
//
// A flush holds "jobs.json.lock" (a QLockFile) while it re-reads the file if another process changed it,
// applies this store's changes by job id on top (a job the other process added, changed or removed stays as
// it left it, unless this store changed that same job since), writes the whole list to a temporary file
// whose name carries the process id, syncs it, renames it over the old file and syncs the folder. So a crash
// or power loss leaves the old list or the new one, never a torn one, and no process undoes another's work.
//
// The write runs on a writer thread of the store's own: turning thousands of jobs into JSON and the two
// syncs take tens of milliseconds on a busy disk, which on the event loop made the window stutter during
// uploads. The loop hands over the changes and the list it last saw on disk (its values are implicitly
// shared, so this is cheap); the writer merges and writes, and the list now on disk comes back to the loop
// as flushed(). There is one writer and it holds at most one set of changes at a time: a flush that falls due
// while a write is still running starts when that write has ended, with everything changed up to then, so
// writes never overlap and newer changes always reach the file after older ones. flush() and the destructor
// wait for a running write and then write the newest changes before they return.
//
// A job this store saves as running holds a lock of its own ("jobs.running/<hash of id>.lock") until it is
// saved otherwise, removed, or the store goes. all() tells other processes' jobs apart by it: a job the file
// has as running whose lock nobody holds was left so by a process that ended without saving it (killed,
// crashed) and is listed paused, to be resumed; a job whose lock another live process holds is listed
// running, whatever the file says yet, and upsert() refuses to save it as running or queued here
// (JobRunningElsewhere).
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
    // The temporary file this process writes the list to before it renames it into place.
    static QString temporaryPathFor(const QString& path);

Q_SIGNALS:
    // After every write attempt, on the store's thread; false when it failed and the previous file was left
    // as it was.
    void flushed(bool ok);

private:
    // What the writer reports back for one set of changes.
    struct WriteOutcome {
        bool ok = false;
        QString error;
        // What the file held when the writer let go of it, when the writer knows: the merged list after a
        // write, the list it read (or none, kept aside) before a failed one.
        std::optional<QList<UploadJob>> disk;
        FileStamp stamp;
    };

    void _load();
    // Reads the file again when another process changed it since this store last saw it.
    void _refresh();
    void _readDisk();
    void _rebuildView();
    void _scheduleFlush();
    void _onFlushTimer();
    // Hands the pending changes to the writer. Only while no write is running.
    void _startWrite();
    // Blocks until the running write (if any) has ended and reports it; the write's result, true if none ran.
    bool _awaitWrite();
    // Reports the write whose outcome the writer left, if it was not reported yet; that write's result.
    std::optional<bool> _takeOutcome();
    // The writer's call back to the loop after each write.
    void _onWriteDone();
    // Takes or lets go of the lock that marks the job as running in this process. Throws JobRunningElsewhere
    // when another live process holds it.
    void _markRunning(const UploadJob& job);
    QString _runLockPath(const QString& id) const;
    // True when another live process holds the job's running lock.
    bool _runningElsewhere(const QString& id) const;

    QString m_path;
    QList<UploadJob> m_disk;           // the list as the file held it when this store last read or wrote it
    FileStamp m_diskStamp;             // ... and the file's stamp then
    bool m_diskBad = false;            // the file could not be read nor kept aside: the next write tries again first
    JobChanges m_inflight;             // handed to the writer, outcome not reported yet
    JobChanges m_pending;              // made since, or given back by a failed write
    QList<UploadJob> m_jobs;           // the view: m_disk with m_inflight and m_pending applied, in file order
    QHash<QString, qsizetype> m_index; // id -> position in m_jobs
    bool m_loaded = false;
    bool m_writing = false;  // the writer has changes whose outcome has not been reported yet
    bool m_flushDue = false; // the delay ran out during a write: the next write starts when it ends
    QTimer m_flushTimer;
    std::chrono::milliseconds m_flushDelay;
    QElapsedTimer m_sinceWrite;                            // since the end of the last write
    QHash<QString, std::shared_ptr<QLockFile>> m_runLocks; // jobs this store has saved as running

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
