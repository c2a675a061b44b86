#include "util/lock_file.h"

#include "platform/files.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <algorithm>

namespace loftbay {

namespace {

Q_LOGGING_CATEGORY(lcLock, "loftbay.store")

using Clock = std::chrono::steady_clock;

// A process that is alive writes its id a moment after it creates the file.
constexpr std::chrono::milliseconds kEmptyFor{1000};
constexpr int kPollMs = 50;

// An empty lock file as this process first saw it. The modification time only tells this file from one made
// later in its place (a file system may give the new one the same inode); it is never compared with a clock.
struct SeenEmpty {
    platform::FileIdentity identity;
    qint64 mtimeMs = 0;
    Clock::time_point since;
};

// The empty lock files this process is watching, by absolute path. Locks are taken on the loop and on the job
// store's writer thread.
struct Watch {
    QMutex mutex;
    QHash<QString, SeenEmpty> files;
};

Watch& watch() {
    static Watch instance;
    return instance;
}

void forget(const QString& path) {
    Watch& w = watch();
    const QMutexLocker locked(&w.mutex);
    w.files.remove(path);
}

// How the file at `path` looks to this process now.
struct Emptiness {
    enum class State { notEmpty, watched, longEnough };
    State state = State::notEmpty;
    platform::FileIdentity identity; // when empty
};

Emptiness watchEmptiness(const QString& path) {
    const QFileInfo info(path);
    const auto identity = platform::fileIdentityOf(path.toStdString());
    if (!info.exists() || info.size() != 0 || !identity) {
        forget(path);
        return {};
    }
    const qint64 mtimeMs = info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch();
    const Clock::time_point now = Clock::now();
    Watch& w = watch();
    const QMutexLocker locked(&w.mutex);
    const auto it = w.files.find(path);
    if (it == w.files.end() || it->identity != *identity || it->mtimeMs != mtimeMs) {
        w.files.insert(path, SeenEmpty{*identity, mtimeMs, now});
        return {Emptiness::State::watched, *identity};
    }
    return {now - it->since > kEmptyFor ? Emptiness::State::longEnough : Emptiness::State::watched, *identity};
}

// Removes the lock file, watched empty for long enough, when nobody holds it.
bool removeAbandoned(const QString& path, const platform::FileIdentity& identity) {
    const platform::LockFileRemoval removal = platform::removeUnheldEmptyFile(path.toStdString(), identity);
    switch (removal.status) {
    case platform::LockFileRemoval::Status::removed:
        forget(path);
        qCInfo(lcLock, "removed the empty lock file %s left by a process that ended", qUtf8Printable(path));
        return true;
    case platform::LockFileRemoval::Status::changed:
        forget(path);
        return false;
    case platform::LockFileRemoval::Status::held:
        // Empty and held: its maker is alive and writing its id, or something else keeps it. Honoured.
        return false;
    case platform::LockFileRemoval::Status::failed:
        qCDebug(lcLock, "cannot remove the empty lock file %s: %s", qUtf8Printable(path), removal.error.c_str());
        return false;
    }
    return false;
}

} // namespace

bool takeLock(QLockFile& lock, std::chrono::milliseconds wait) {
    const QDeadlineTimer deadline(wait);
    const QString path = QFileInfo(lock.fileName()).absoluteFilePath();
    bool outlasting = false; // past the deadline, watching out an empty file nobody holds
    while (true) {
        const qint64 remaining = outlasting ? kPollMs : deadline.remainingTime();
        if (lock.tryLock(int(std::clamp<qint64>(remaining, 0, kPollMs)))) {
            forget(path);
            return true;
        }
        if (lock.error() != QLockFile::LockFailedError)
            return false;
        const Emptiness seen = watchEmptiness(path);
        if (seen.state == Emptiness::State::longEnough && removeAbandoned(path, seen.identity))
            continue;
        if (!deadline.hasExpired())
            continue;
        // An empty file nobody holds is what a process killed while it made the file leaves behind (or one
        // writing its id this very moment, which a poll later is no longer empty). It is watched out whatever
        // the wait, at most for kEmptyFor, so that short waits and short-lived processes (loftbay-cli, a probe)
        // still get past it.
        outlasting = seen.state == Emptiness::State::watched && !platform::lockFileHeld(path.toStdString());
        if (!outlasting)
            return false;
    }
}

} // namespace loftbay
