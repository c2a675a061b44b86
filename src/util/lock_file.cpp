#include "util/lock_file.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <algorithm>

namespace loftbay {

namespace {

Q_LOGGING_CATEGORY(lcLock, "loftbay.store")

// A process that is alive writes its id a moment after it creates the file.
constexpr qint64 kEmptyForMs = 1000;
constexpr int kPollMs = 50;

bool emptyForAWhile(const QString& path) {
    const QFileInfo info(path);
    return info.exists() && info.size() == 0 && info.lastModified().msecsTo(QDateTime::currentDateTime()) > kEmptyForMs;
}

// Removes an empty lock file left by a process that died creating it. Under a second lock, as QLockFile does
// for the stale files it removes: two waiters must not both remove, or the second would take away the lock
// the first has just made.
bool breakEmptyLock(const QString& path) {
    QLockFile removal(path + QStringLiteral(".rmlock"));
    if (!removal.tryLock(0))
        return false;
    if (!emptyForAWhile(path) || !QFile::remove(path))
        return false;
    qCInfo(lcLock, "removed the empty lock file %s left by a process that ended", qUtf8Printable(path));
    return true;
}

} // namespace

bool takeLock(QLockFile& lock, std::chrono::milliseconds wait) {
    const QDeadlineTimer deadline(wait);
    while (true) {
        const qint64 remaining = deadline.remainingTime();
        if (lock.tryLock(int(std::clamp<qint64>(remaining, 0, kPollMs))))
            return true;
        if (lock.error() != QLockFile::LockFailedError)
            return false;
        if (emptyForAWhile(lock.fileName()) && breakEmptyLock(lock.fileName()))
            continue;
        if (deadline.hasExpired())
            return false;
    }
}

} // namespace loftbay
