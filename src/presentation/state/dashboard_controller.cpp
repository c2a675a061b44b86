// The browsing half of the dashboard controller: build, listing, folder and file management, the activity
// poll and the error wrapper every portal call goes through. The upload half is in upload_queue.cpp.
#include "presentation/state/dashboard_controller.h"

#include "domain/message_error.h"
#include "domain/portal_errors.h"
#include "infrastructure/store/preference_store.h"
#include "util/alive_guard.h"
#include "util/gate.h"
#include "util/task.h"

#include <QLoggingCategory>
#include <QSet>
#include <stdexcept>

namespace loftbay {

Q_LOGGING_CATEGORY(lcDashboard, "loftbay.dashboard")

std::function<QDateTime()> DashboardController::clock = &QDateTime::currentDateTime;

DashboardController::DashboardController(Dependencies dependencies, Timings timings, QObject* parent)
    : QObject(parent), m_deps(std::move(dependencies)), m_timings(std::move(timings)) {
    m_pollTimer.setInterval(m_timings.pollInterval);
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
            start(refreshListing(), "listing");
            m_listingCooldown.start();
        }
    });
    // Portal failures of the poll stay quiet (the next tick tries again); anything else reaches the banner.
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { start(_poll(), "activity poll"); });
}

DashboardController::~DashboardController() {
    m_pollTimer.stop();
    for (UploadEngine* engine : engines())
        engine->stop();
    // The runner waiting for its jobs leaves once the loop comes round, when this controller is gone.
    if (const std::shared_ptr<Gate> changed = std::exchange(m_laneChanged, nullptr))
        QTimer::singleShot(0, [changed] { changed->fire(); });
}

void DashboardController::_set(const DashboardState::Changes& changes) {
    m_state = m_state.copyWith(changes);
    Q_EMIT stateChanged(m_state);
}

PortalApi& DashboardController::_api() const {
    const std::shared_ptr<PortalApi> api = m_deps.api ? m_deps.api() : nullptr;
    if (!api)
        throw std::logic_error("the dashboard needs a signed-in session");
    return *api;
}

void DashboardController::build(const Session* session) {
    // Whatever the previous session started ends here.
    m_pollTimer.stop();
    for (UploadEngine* engine : engines())
        engine->stop();
    _endBatch(); // the figures of the stopping jobs are not the new state's
    ++m_generation;
    m_hasSession = session != nullptr;
    m_owner = {};
    if (session) {
        m_owner.server = session->server;
        m_owner.profileId = session->profileId;
        if (session->bootstrap.tenant)
            m_owner.tenantId = session->bootstrap.tenant->id;
    }
    // A stop belongs to the state it was asked in: rows queued in the new state must still run.
    m_stopRequested = false;

    DashboardState next;
    if (session) {
        const Bootstrap& bootstrap = session->bootstrap;
        next.roots = bootstrap.roots;
        if (!next.roots.isEmpty()) {
            next.selectedRoot = next.roots.first();
            for (const UploadRoot& root : std::as_const(next.roots)) {
                if (root.relativePath == bootstrap.selectedPath) {
                    next.selectedRoot = root;
                    break;
                }
            }
        }
        next.settings.chunkMiB = bootstrap.defaultChunkMib > 0 ? bootstrap.defaultChunkMib : 128;
        next.settings.concurrency = bootstrap.defaultConcurrency > 0 ? bootstrap.defaultConcurrency : 4;
        if (!bootstrap.chunkSizesMib.isEmpty())
            next.chunkChoices = bootstrap.chunkSizesMib;
        if (!bootstrap.concurrency.isEmpty())
            next.concurrencyChoices = bootstrap.concurrency;
        next.loading = true;
    }
    m_state = next;
    Q_EMIT stateChanged(m_state);

    if (session) {
        const quint64 generation = m_generation;
        QTimer::singleShot(0, this, [this, generation] {
            if (generation == m_generation)
                start(_initialLoad(generation), "initial load");
        });
        m_pollTimer.start();
    }
}

void DashboardController::start(QCoro::Task<> task, const char* what) {
    // _report catches everything; detach is only the last line of defence.
    detach(_report(std::move(task), QString::fromUtf8(what)), "dashboard operation");
}

QCoro::Task<> DashboardController::_report(QCoro::Task<> task, QString what) {
    const AliveGuard alive(this);
    std::optional<QString> message;
    try {
        co_await std::move(task);
    } catch (const CancelledError&) {
        co_return; // asked for; nothing went wrong
    } catch (const PortalError& e) {
        qCWarning(lcDashboard).noquote() << what + QStringLiteral(" failed: ") + e.toString();
        message = e.message();
    } catch (const MessageError& e) {
        qCWarning(lcDashboard).noquote() << what + QStringLiteral(" failed: ") + e.message();
        message = e.message();
    } catch (const std::exception& e) {
        // The detail is for the log only; the user gets what failed, not why.
        qCWarning(lcDashboard).noquote() << what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what());
        message = QStringLiteral("Something went wrong: ") + what;
    } catch (...) {
        qCWarning(lcDashboard).noquote() << what + QStringLiteral(" failed with an unknown error");
        message = QStringLiteral("Something went wrong: ") + what;
    }
    if (message && alive)
        _set({.error = *message});
}

QCoro::Task<> DashboardController::_initialLoad(quint64 generation) {
    const AliveGuard current(this, m_generation, generation);
    if (m_deps.preferences) {
        std::optional<int> chunk = m_deps.preferences->value(preferences::chunkMiB);
        std::optional<int> workers = m_deps.preferences->value(preferences::concurrency);
        if (chunk && !m_state.chunkChoices.contains(*chunk))
            chunk.reset();
        if (workers && !m_state.concurrencyChoices.contains(*workers))
            workers.reset();
        if (chunk || workers) {
            UploadSettings settings = m_state.settings;
            settings.chunkMiB = chunk.value_or(settings.chunkMiB);
            settings.concurrency = workers.value_or(settings.concurrency);
            _set({.settings = settings});
        }
    }

    std::exception_ptr failure;
    try {
        bool selected = true;
        const QString root = m_state.selectedRoot.relativePath;
        if (!root.isEmpty()) {
            std::function<QCoro::Task<>()> select = [this, root]() -> QCoro::Task<> {
                co_await _api().selectPath(root);
            };
            selected = co_await _guard(std::move(select));
        }
        // The first listing keeps a message that came before it, such as a folder upload cancelled by this
        // very rebuild: the new state is where the user sees it.
        if (current && selected)
            co_await _refreshListing(true, false);
        if (current && selected)
            co_await refreshResumables();
    } catch (...) {
        failure = std::current_exception();
    }
    if (current)
        _set({.loading = false});
    if (failure)
        std::rethrow_exception(failure);
}

QCoro::Task<bool> DashboardController::_guard(std::function<QCoro::Task<>()> action) {
    // The session the action runs under; a rebuild means another one (or none) is current by the time it fails.
    const AliveGuard current(this, m_generation);
    enum class Failure { none, csrf, sessionLost, other } failure = Failure::none;
    QString message;
    try {
        co_await action();
    } catch (const AuthError& e) {
        failure = e.csrf() ? Failure::csrf : Failure::sessionLost;
        message = e.message();
    } catch (const PortalError& e) {
        failure = Failure::other;
        message = e.message();
    }
    if (!current.ownerLives())
        co_return false;
    if (failure == Failure::none)
        co_return true;
    if (!current && (failure == Failure::csrf || failure == Failure::sessionLost)) {
        // The token or session that failed has gone: renewing it or ending it would act on the new session.
        co_return false;
    }
    switch (failure) {
    case Failure::none:
        co_return true;
    case Failure::csrf: {
        bool retried = false;
        bool stale = false;
        try {
            co_await _api().refreshAuth();
            // Run again only under the session whose token was renewed.
            stale = !current;
            if (!stale) {
                co_await action();
                retried = true;
            }
        } catch (const PortalError& e) {
            message = e.message();
        }
        if (!current.ownerLives() || stale)
            co_return false;
        if (retried)
            co_return true;
        _set({.error = message});
        co_return false;
    }
    case Failure::sessionLost:
        // Never a dashboard error: the session controller takes the user to the sign-in screen.
        if (m_deps.sessionLost)
            co_await m_deps.sessionLost();
        co_return false;
    case Failure::other:
        _set({.error = message});
        co_return false;
    }
    co_return false;
}

// ---- Browsing ----

void DashboardController::setSearch(const QString& text) {
    _set({.search = text});
}

void DashboardController::toggleDeleted() {
    _set({.deletedExpanded = !m_state.deletedExpanded});
}

void DashboardController::setPerPage(int perPage) {
    _set({.perPage = perPage});
}

void DashboardController::setSortDescending(bool descending) {
    _set({.sortDescending = descending});
}

void DashboardController::setSort(SortField field) {
    _set({.sortField = field});
}

void DashboardController::setView(ViewMode view) {
    _set({.view = view});
}

void DashboardController::setScope(ListScope scope) {
    _set({.scope = scope});
    start(refreshListing(), "listing");
}

void DashboardController::openFolder(const QString& path) {
    _set({.currentFolder = path, .folders = QList<FolderEntry>{}, .files = QList<FileEntry>{}});
    start(refreshListing(), "listing");
}

void DashboardController::goToCrumb(int index) {
    if (index < 0) {
        openFolder(QString());
        return;
    }
    openFolder(m_state.breadcrumb().mid(0, index + 1).join(QLatin1Char('/')));
}

void DashboardController::goBack() {
    const QStringList crumbs = m_state.breadcrumb();
    if (crumbs.isEmpty())
        return;
    openFolder(crumbs.mid(0, crumbs.size() - 1).join(QLatin1Char('/')));
}

QCoro::Task<> DashboardController::refreshListing(bool resetFingerprint) {
    co_await _refreshListing(resetFingerprint, true);
}

QCoro::Task<> DashboardController::_refreshAfter(bool changed) {
    co_await _refreshListing(true, changed);
}

QCoro::Task<> DashboardController::_refreshListing(bool resetFingerprint, bool clearError) {
    if (!m_hasSession)
        co_return; // the session ended (for instance during the call this refresh follows)
    const AliveGuard current(this, m_generation);
    const quint64 seq = ++m_listSeq;
    const QString folder = m_state.currentFolder;
    const ListScope scope = m_state.scope;
    if (resetFingerprint)
        m_lastFingerprint.reset();

    Listing active;
    Listing archive;
    std::function<QCoro::Task<>()> load = [this, folder, scope, &active, &archive]() -> QCoro::Task<> {
        if (scope != ListScope::archive)
            active = co_await _api().list(folder, false);
        if (scope != ListScope::active)
            archive = co_await _api().list(folder, true);
    };
    const bool loaded = co_await _guard(std::move(load));
    if (!current || !loaded || seq != m_listSeq)
        co_return; // failed (error set), a newer listing was started meanwhile, or the session changed

    QList<FolderEntry> folders;
    QSet<QString> paths;
    for (const Listing* listing : {&active, &archive}) {
        for (const FolderEntry& entry : listing->folders) {
            if (paths.contains(entry.path))
                continue;
            paths.insert(entry.path);
            folders.append(entry);
        }
    }
    QList<FileEntry> files = active.files + active.legacy + archive.files + archive.legacy;
    const QList<DeletedFile> deleted = scope == ListScope::archive ? archive.deleted : active.deleted;
    _set({.folders = folders, .files = files, .deleted = deleted, .clearError = clearError});
}

QCoro::Task<> DashboardController::createFolder(QString name) {
    const QString parent = m_state.currentFolder;
    const QString root = m_state.selectedRoot.relativePath;
    std::function<QCoro::Task<>()> action = [this, name, parent, root]() -> QCoro::Task<> {
        co_await _api().createFolder(name, parent, root);
    };
    const bool changed = co_await _guard(std::move(action));
    co_await _refreshAfter(changed);
}

QCoro::Task<> DashboardController::renameFolder(FolderEntry folder, QString newName) {
    const QString parent = m_state.currentFolder;
    std::function<QCoro::Task<>()> action = [this, folder, newName, parent]() -> QCoro::Task<> {
        co_await _api().renameFolder(folder.path, newName, parent);
    };
    const bool changed = co_await _guard(std::move(action));
    co_await _refreshAfter(changed);
}

QCoro::Task<> DashboardController::deleteFolder(FolderEntry folder) {
    const QString parent = m_state.currentFolder;
    std::function<QCoro::Task<>()> action = [this, folder, parent]() -> QCoro::Task<> {
        co_await _api().deleteFolder(folder.path, parent);
    };
    const bool changed = co_await _guard(std::move(action));
    co_await _refreshAfter(changed);
}

namespace {

// The portal names a file by its id; an entry it listed without one cannot be acted on, and an empty id must
// never reach it.
void requireId(const FileEntry& file, const char* doing) {
    if (file.id.isEmpty())
        throw MessageError(QStringLiteral("Cannot %1 \"%2\": the portal listed it without an id.")
                               .arg(QString::fromLatin1(doing), file.name));
}

} // namespace

QCoro::Task<> DashboardController::renameFile(FileEntry file, QString newName) {
    requireId(file, "rename");
    std::function<QCoro::Task<>()> action = [this, file, newName]() -> QCoro::Task<> {
        co_await _api().rename(file.id, newName, file.archived, file.folder);
    };
    const bool changed = co_await _guard(std::move(action));
    co_await _refreshAfter(changed);
}

QCoro::Task<> DashboardController::deleteFile(FileEntry file) {
    requireId(file, "delete");
    std::function<QCoro::Task<>()> action = [this, file]() -> QCoro::Task<> {
        co_await _api().deleteFile(file.id, file.folder, file.archived);
    };
    const bool changed = co_await _guard(std::move(action));
    co_await _refreshAfter(changed);
}

QCoro::Task<> DashboardController::toggleArchive(FileEntry file) {
    requireId(file, "move");
    std::function<QCoro::Task<>()> action = [this, file]() -> QCoro::Task<> {
        co_await _api().archiveMove(file.id, file.folder, file.archived);
    };
    const bool changed = co_await _guard(std::move(action));
    co_await _refreshAfter(changed);
}

QCoro::Task<> DashboardController::selectRoot(UploadRoot root) {
    if (m_state.uploading || root == m_state.selectedRoot)
        co_return;
    // A newer build (another session or tenant) owns the loading flag from then on; this one leaves it alone.
    const AliveGuard current(this, m_generation);
    _set({.selectedRoot = root, .currentFolder = QString(), .loading = true});
    std::function<QCoro::Task<>()> select = [this, root]() -> QCoro::Task<> {
        co_await _api().selectPath(root.relativePath);
    };
    const bool selected = co_await _guard(std::move(select));
    if (!current)
        co_return;
    co_await _refreshAfter(selected);
    if (current)
        _set({.loading = false});
}

void DashboardController::clearError() {
    _set({.clearError = true});
}

// ---- The activity poll ----

QCoro::Task<> DashboardController::_poll() {
    // One poll per build at a time; a poll still waiting for an earlier session's portal holds back nothing.
    if (m_pollingGeneration == m_generation || m_state.loading || !m_hasSession)
        co_return;
    const AliveGuard current(this, m_generation);
    m_pollingGeneration = current.taken();
    const QString folder = m_state.currentFolder;
    bool lost = false;
    std::exception_ptr failure;
    try {
        const Activity activity = co_await _api().activity(folder);
        if (current) {
            QSet<QString> mine;
            for (const UploadJob& job : std::as_const(m_jobs))
                if (job.storedName)
                    mine.insert(*job.storedName);
            for (const UploadEngine* engine : engines())
                if (const auto current = engine->currentJob(); current && current->storedName)
                    mine.insert(*current->storedName);
            QList<RemoteUpload> remote;
            for (const RemoteUpload& upload : activity.active)
                if (!mine.contains(upload.storedName))
                    remote.append(upload);

            const bool changed =
                m_lastFingerprint && m_lastFingerprintFolder == folder && activity.fingerprint != *m_lastFingerprint;
            m_lastFingerprint = activity.fingerprint;
            m_lastFingerprintFolder = folder;
            _set({.remoteUploads = remote, .serverNow = activity.now, .clearError = true});
            if (changed) {
                co_await refreshListing(false);
                if (current.ownerLives())
                    co_await refreshResumables();
            }
        }
    } catch (const AuthError& e) {
        lost = !e.csrf();
    } catch (const PortalError&) {
        // tried again at the next tick
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the current session can be lost: an answer for an earlier one says nothing about it.
    if (lost && current && m_deps.sessionLost)
        co_await m_deps.sessionLost();
    if (current.ownerLives() && m_pollingGeneration == current.taken())
        m_pollingGeneration.reset();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace loftbay
