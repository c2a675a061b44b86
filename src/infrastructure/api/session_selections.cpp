#include "infrastructure/api/session_selections.h"

#include "domain/portal_errors.h"
#include "util/gate.h"
#include "util/lock_file.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QTimer>

namespace loftbay {

namespace {

using std::chrono::milliseconds;

// A tenant id is short; anything longer is not a record of ours.
constexpr qint64 kMaxRecord = 4096;
// Sessions end without telling us (expiry, sign-out elsewhere); their files go after this long.
constexpr qint64 kStaleDays = 30;
// How often a process waiting for another one's lock looks again.
constexpr milliseconds kPoll{15};
// After holding for longer than the join window, a process waits this long before it takes the lock again, so
// that one polling for it gets its turn.
constexpr milliseconds kYield{3 * kPoll};

} // namespace

struct SessionSelections::Entry {
    Entry(const QString& lockPath, QString wantPath) : lock(lockPath), want(std::move(wantPath)) {}

    QLockFile lock;
    // Exists while another process waits for the lock: holders then stop joining once the join window is over.
    QString want;
    Use use;
    int holders = 0;
    // Waiters of this process for another use than the holders'; while there are any, nobody joins.
    int othersWaiting = 0;
    QElapsedTimer since;
    QDeadlineTimer yieldUntil{0};
    // Fired (on the next turn of the loop) whenever the last hold ends; replaced each time.
    std::shared_ptr<Gate> changed = std::make_shared<Gate>();

    bool sameUse(const Use& other) const {
        return !use.exclusive && !other.exclusive && use.tenantId == other.tenantId && use.root == other.root;
    }
    bool anotherProcessWaits() const {
        return since.elapsed() >= joinWindow.count() && QFileInfo::exists(want);
    }
    bool canJoin(const Use& other) const {
        return holders > 0 && othersWaiting == 0 && sameUse(other) && !anotherProcessWaits();
    }

    void release() {
        if (--holders > 0)
            return;
        // The other process polls; this one's waiters leave it a turn before they try again.
        if (anotherProcessWaits())
            yieldUntil = QDeadlineTimer(kYield);
        lock.unlock();
        // Waiters resume from the event loop, never inside the destructor of somebody's hold.
        std::shared_ptr<Gate> gate = std::exchange(changed, std::make_shared<Gate>());
        QTimer::singleShot(0, gate.get(), [gate] { gate->fire(); });
    }
};

SessionSelections::Hold::~Hold() {
    m_entry->release();
}

SessionSelections::SessionSelections(QString folder) : m_folder(std::move(folder)) {}

SessionSelections::~SessionSelections() = default;

QByteArray SessionSelections::keyOf(const QString& sessionCookie) {
    return QCryptographicHash::hash(sessionCookie.toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
}

QString SessionSelections::_file(const QByteArray& key, const char* suffix) const {
    return m_folder + QLatin1Char('/') + QString::fromLatin1(key) + QLatin1String(suffix);
}

bool SessionSelections::_ensureFolder() {
    if (QFileInfo(m_folder).isDir())
        return true;
    if (!QDir().mkpath(m_folder))
        return false;
    // Which sessions are in use, and when, is nobody else's business.
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

QCoro::Task<std::shared_ptr<SessionSelections::Hold>> SessionSelections::hold(QByteArray key, Use use) {
    std::shared_ptr<Entry>& slot = m_entries[key];
    if (!slot)
        slot = std::make_shared<Entry>(_file(key, ".lock"), _file(key, ".want"));
    // The entry, not `this`, is what the wait uses: the holders of a session live as long as their holds.
    std::shared_ptr<Entry> entry = slot;
    const QString folder = QDir::toNativeSeparators(m_folder);
    if (!_ensureFolder())
        throw FatalError(QStringLiteral("Cannot create the folder %1").arg(folder));
    _pruneOld();

    const QDeadlineTimer deadline(waitLimit);
    // Whether this waiter is counted among the holders' others, and whether it announced itself to other processes.
    bool counted = false;
    bool wanting = false;
    const auto countAsOther = [&](bool other) {
        if (other != counted)
            entry->othersWaiting += other ? 1 : -1;
        counted = other;
    };
    const auto leave = [&] {
        countAsOther(false);
        if (wanting)
            QFile::remove(entry->want);
    };
    while (true) {
        if (entry->holders > 0) {
            if (entry->canJoin(use)) {
                countAsOther(false);
                ++entry->holders;
                co_return std::make_shared<Hold>(entry);
            }
            countAsOther(!entry->sameUse(use));
            std::shared_ptr<Gate> changed = entry->changed;
            const bool fired = co_await changed->wait(milliseconds(std::max<qint64>(deadline.remainingTime(), 0)));
            if (!fired && deadline.hasExpired()) {
                leave();
                throw FatalError(QStringLiteral("The portal session stayed busy for too long; try again"));
            }
            continue;
        }
        countAsOther(false);
        if (!entry->yieldUntil.hasExpired()) {
            co_await sleepFor(milliseconds(entry->yieldUntil.remainingTime()));
            continue;
        }
        if (takeLock(entry->lock, milliseconds(0))) {
            // Whoever waited has it now, or will say so again at its next look.
            QFile::remove(entry->want);
            entry->use = use;
            entry->holders = 1;
            entry->since.start();
            co_return std::make_shared<Hold>(entry);
        }
        if (entry->lock.error() != QLockFile::LockFailedError) {
            leave();
            throw FatalError(QStringLiteral("Cannot lock the portal session in %1").arg(folder));
        }
        if (deadline.hasExpired()) {
            leave();
            throw FatalError(
                QStringLiteral("Another Loftbay window or loftbay-cli kept the portal session busy; try again"));
        }
        if (!QFileInfo::exists(entry->want)) {
            QFile mark(entry->want);
            wanting = mark.open(QIODevice::WriteOnly) || wanting;
        }
        co_await sleepFor(kPoll);
    }
}

std::optional<QString> SessionSelections::tenant(const QByteArray& key) const {
    QFile file(_file(key, ".tenant"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.read(kMaxRecord + 1);
    if (bytes.isEmpty() || bytes.size() > kMaxRecord)
        return std::nullopt;
    return QString::fromUtf8(bytes);
}

void SessionSelections::setTenant(const QByteArray& key, const std::optional<QString>& tenantId) {
    const QString path = _file(key, ".tenant");
    if (!tenantId || tenantId->isEmpty()) {
        QFile::remove(path);
        return;
    }
    if (!_ensureFolder())
        return;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    file.write(tenantId->toUtf8());
    if (!file.commit())
        QFile::remove(path);
}

void SessionSelections::_pruneOld() {
    if (std::exchange(m_pruned, true))
        return;
    const QDateTime before = QDateTime::currentDateTimeUtc().addDays(-kStaleDays);
    const QDir dir(m_folder);
    // Records of the selected root were kept by earlier versions; nothing reads them any more.
    for (const QFileInfo& old : dir.entryInfoList({QStringLiteral("*.root")}, QDir::Files))
        QFile::remove(old.filePath());
    for (const QFileInfo& old : dir.entryInfoList({QStringLiteral("*.tenant")}, QDir::Files))
        if (old.lastModified().toUTC() < before)
            QFile::remove(old.filePath());
    // A lock file is only removed by whoever can take it: a live holder's stays.
    for (const QFileInfo& old : dir.entryInfoList({QStringLiteral("*.lock")}, QDir::Files)) {
        if (old.lastModified().toUTC() >= before)
            continue;
        QLockFile stale(old.filePath());
        if (stale.tryLock(0)) {
            stale.unlock();
        }
    }
}

} // namespace loftbay
