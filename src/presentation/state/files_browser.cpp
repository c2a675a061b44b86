// The browsing half of the dashboard: the roots, the listing with its settings, folder and file management and
// the activity poll.
#include "presentation/state/files_browser.h"

#include "domain/message_error.h"
#include "domain/portal_errors.h"
#include "util/alive_guard.h"

#include <QSet>

namespace loftbay {

// Turns user actions and timer ticks into portal calls and writes their outcome to the state held
// by m_host. After a build, changes go through _set, which compares the state before and after and
// signals the slices that moved. A new build needs rebuild first, then initialLoad, which ends
// `loading` and so lets the poll do its work. Changes made on the portal run through guard and end
// in refreshAfter, which shares _refreshListing with navigation and the poll. Answers can arrive
// late, so AliveGuard, m_listSeq and m_pollingGeneration decide whether they still count.
FilesBrowser::FilesBrowser(DashboardHost& host, const DashboardTimings& timings, QObject* parent)
    : QObject(parent), m_host(host) {
    // Only the interval is set here; the timer first runs when rebuild is given a session.
    m_pollTimer.setInterval(timings.pollInterval);
    // Portal failures of the poll stay quiet (the next tick tries again); anything else reaches the banner.
    connect(&m_pollTimer, &QTimer::timeout, this, [this] { m_host.start(_poll(), "activity poll"); });
}

void FilesBrowser::_set(const DashboardState::Changes& changes) {
    // This has to be a copy: _state() returns a reference, and after the write it would show the
    // new values on both sides of the comparison.
    const DashboardState before = _state();
    m_host.write(changes);
    announce(before);
}

void FilesBrowser::announce(const DashboardState& before) {
    // One change can raise several signals: selectRoot called from a subfolder moves the root, the
    // current folder and `loading` in a single write.
    const DashboardState& now = _state();
    if (now.currentFolder != before.currentFolder || now.folders != before.folders || now.files != before.files ||
        now.deleted != before.deleted || now.scope != before.scope || now.view != before.view ||
        now.sortField != before.sortField || now.sortDescending != before.sortDescending ||
        now.perPage != before.perPage || now.search != before.search || now.deletedExpanded != before.deletedExpanded)
        Q_EMIT listingChanged();
    if (now.roots != before.roots || !(now.selectedRoot == before.selectedRoot))
        Q_EMIT rootsChanged();
    if (now.remoteUploads != before.remoteUploads || now.serverNow != before.serverNow)
        Q_EMIT remoteUploadsChanged();
    if (now.loading != before.loading)
        Q_EMIT loadingChanged();
}

void FilesBrowser::rebuild(const Session* session, DashboardState& next) {
    // Stopped before the session check, so that a build without a session is left with no ticks.
    m_pollTimer.stop();
    if (!session)
        return;
    const Bootstrap& bootstrap = session->bootstrap;
    next.roots = bootstrap.roots;
    if (!next.roots.isEmpty()) {
        // The first root is the fallback: it stays selected when the bootstrap's selected path
        // matches none of the roots.
        next.selectedRoot = next.roots.first();
        for (const UploadRoot& root : std::as_const(next.roots)) {
            if (root.relativePath == bootstrap.selectedPath) {
                next.selectedRoot = root;
                break;
            }
        }
    }
    // The timer starts right below, but _poll returns at once while this flag is set, so no tick
    // overtakes the first listing.
    next.loading = true;
    m_pollTimer.start();
}

QCoro::Task<> FilesBrowser::initialLoad(quint64 generation) {
    // The generation comes from the caller instead of being read here, so a load whose build has
    // already been replaced counts as outdated from the start.
    const AliveGuard current(this, m_host.generation(), generation);
    std::exception_ptr failure;
    try {
        // Starts as true so that a build with an empty root path skips the portal call and still
        // gets its listing. A failed selection skips both the listing and the resumables.
        bool selected = true;
        const QString root = _state().selectedRoot.relativePath;
        if (!root.isEmpty()) {
            std::function<QCoro::Task<>()> select = [this, root]() -> QCoro::Task<> {
                co_await m_host.api().selectPath(root);
            };
            selected = co_await m_host.guard(std::move(select));
        }
        // The first listing keeps a message that came before it, such as a folder upload cancelled by this
        // very rebuild: the new state is where the user sees it.
        if (current && selected)
            co_await _refreshListing(true, false);
        if (current && selected)
            co_await m_host.refreshResumables();
    } catch (...) {
        // Kept and rethrown at the end, so that `loading` is cleared on failure too; left set, it
        // would hold back the poll for the rest of this build.
        failure = std::current_exception();
    }
    if (current)
        _set({.loading = false});
    if (failure)
        std::rethrow_exception(failure);
}

// ---- Browsing ----

void FilesBrowser::setSearch(const QString& text) {
    // Like the sort, view and page size setters, this changes the state alone and asks the portal
    // for nothing. setScope differs because the scope decides which lists are fetched.
    _set({.search = text});
}

void FilesBrowser::toggleDeleted() {
    _set({.deletedExpanded = !_state().deletedExpanded});
}

void FilesBrowser::setPerPage(int perPage) {
    _set({.perPage = perPage});
}

void FilesBrowser::setSortDescending(bool descending) {
    _set({.sortDescending = descending});
}

void FilesBrowser::setSort(SortField field) {
    _set({.sortField = field});
}

void FilesBrowser::setView(ViewMode view) {
    _set({.view = view});
}

void FilesBrowser::setScope(ListScope scope) {
    _set({.scope = scope});
    m_host.start(refreshListing(), "listing");
}

void FilesBrowser::openFolder(const QString& path) {
    // The old entries go in the same write as the path, so the previous folder's content is never
    // shown under the new one while the listing is on its way.
    _set({.currentFolder = path, .folders = QList<FolderEntry>{}, .files = QList<FileEntry>{}});
    m_host.start(refreshListing(), "listing");
}

void FilesBrowser::goToCrumb(int index) {
    if (index < 0) {
        openFolder(QString());
        return;
    }
    // With crumbs a, b, c, index 1 takes the first two and opens "a/b". An index past the end
    // opens the full path, since mid stops at the last crumb.
    openFolder(_state().breadcrumb().mid(0, index + 1).join(QLatin1Char('/')));
}

void FilesBrowser::goBack() {
    const QStringList crumbs = _state().breadcrumb();
    if (crumbs.isEmpty())
        return;
    // From "a/b" this opens "a"; from "a" the join of no crumbs gives the empty path, which is the
    // top folder.
    openFolder(crumbs.mid(0, crumbs.size() - 1).join(QLatin1Char('/')));
}

QCoro::Task<> FilesBrowser::refreshListing(bool resetFingerprint) {
    co_await _refreshListing(resetFingerprint, true);
}

QCoro::Task<> FilesBrowser::refreshAfter(bool changed) {
    co_await _refreshListing(true, changed);
}

QCoro::Task<> FilesBrowser::_refreshListing(bool resetFingerprint, bool clearError) {
    if (!m_host.hasSession())
        co_return; // the session ended (for instance during the call this refresh follows)
    const AliveGuard current(this, m_host.generation());
    // Overlapping reloads are told apart by this number: if listings 4 and 5 are both under way
    // and 4 answers last, m_listSeq is 5 and the answer of 4 is dropped.
    const quint64 seq = ++m_listSeq;
    // Folder and scope are read once, before the first wait, so both requests and the merge below
    // agree even if the user moves on meanwhile.
    const QString folder = _state().currentFolder;
    const ListScope scope = _state().scope;
    // Without a stored fingerprint the next poll only records a new one; it cannot report a change
    // by comparing with a value older than this listing.
    if (resetFingerprint)
        m_lastFingerprint.reset();

    // The load fills these through references, so they must outlive it; they do, because this
    // coroutine waits for guard. A list the scope leaves out stays empty.
    Listing active;
    Listing archive;
    std::function<QCoro::Task<>()> load = [this, folder, scope, &active, &archive]() -> QCoro::Task<> {
        if (scope != ListScope::archive)
            active = co_await m_host.api().list(folder, false);
        if (scope != ListScope::active)
            archive = co_await m_host.api().list(folder, true);
    };
    const bool loaded = co_await m_host.guard(std::move(load));
    if (!current || !loaded || seq != m_listSeq)
        co_return; // failed (error set), a newer listing was started meanwhile, or the session changed

    QList<FolderEntry> folders;
    QSet<QString> paths;
    for (const Listing* listing : {&active, &archive}) {
        for (const FolderEntry& entry : listing->folders) {
            // A folder present in both lists appears once, and the active entry wins because that
            // list is walked first. Files are joined without such a check.
            if (paths.contains(entry.path))
                continue;
            paths.insert(entry.path);
            folders.append(entry);
        }
    }
    QList<FileEntry> files = active.files + active.legacy + archive.files + archive.legacy;
    // Any scope other than archive takes the deleted files from the active listing, even when both
    // lists were fetched.
    const QList<DeletedFile> deleted = scope == ListScope::archive ? archive.deleted : active.deleted;
    _set({.folders = folders, .files = files, .deleted = deleted, .clearError = clearError});
}

QCoro::Task<> FilesBrowser::createFolder(QString name) {
    // Read before the call, so the folder is created where the user asked for it even if they
    // navigate away. The refresh afterwards lists whichever folder is open by then.
    const QString parent = _state().currentFolder;
    const QString root = _state().selectedRoot.relativePath;
    std::function<QCoro::Task<>()> action = [this, name, parent, root]() -> QCoro::Task<> {
        co_await m_host.api().createFolder(name, parent, root);
    };
    const bool changed = co_await m_host.guard(std::move(action));
    // Runs after a failure as well: the listing is brought up to date while the error message
    // stays.
    co_await refreshAfter(changed);
}

QCoro::Task<> FilesBrowser::renameFolder(FolderEntry folder, QString newName) {
    const QString parent = _state().currentFolder;
    std::function<QCoro::Task<>()> action = [this, folder, newName, parent]() -> QCoro::Task<> {
        co_await m_host.api().renameFolder(folder.path, newName, parent);
    };
    const bool changed = co_await m_host.guard(std::move(action));
    co_await refreshAfter(changed);
}

QCoro::Task<> FilesBrowser::deleteFolder(FolderEntry folder) {
    const QString parent = _state().currentFolder;
    std::function<QCoro::Task<>()> action = [this, folder, parent]() -> QCoro::Task<> {
        co_await m_host.api().deleteFolder(folder.path, parent);
    };
    const bool changed = co_await m_host.guard(std::move(action));
    co_await refreshAfter(changed);
}

namespace {

// The portal names a file by its id; an entry it listed without one cannot be acted on, and an empty id must
// never reach it.
void requireId(const FileEntry& file, const char* doing) {
    // Both values go into one arg call, so a file name that itself contains "%1" is inserted as it
    // stands.
    if (file.id.isEmpty())
        throw MessageError(QStringLiteral("Cannot %1 \"%2\": the portal listed it without an id.")
                               .arg(QString::fromLatin1(doing), file.name));
}

} // namespace

QCoro::Task<> FilesBrowser::renameFile(FileEntry file, QString newName) {
    // Thrown outside guard, so the error reaches whoever awaits this task, and neither the portal
    // call nor the refresh happens.
    requireId(file, "rename");
    // The entry's own folder and archived flag are sent, not the browser's current settings,
    // because a listing can mix active and archived files.
    std::function<QCoro::Task<>()> action = [this, file, newName]() -> QCoro::Task<> {
        co_await m_host.api().rename(file.id, newName, file.archived, file.folder);
    };
    const bool changed = co_await m_host.guard(std::move(action));
    co_await refreshAfter(changed);
}

QCoro::Task<> FilesBrowser::deleteFile(FileEntry file) {
    requireId(file, "delete");
    std::function<QCoro::Task<>()> action = [this, file]() -> QCoro::Task<> {
        co_await m_host.api().deleteFile(file.id, file.folder, file.archived);
    };
    const bool changed = co_await m_host.guard(std::move(action));
    co_await refreshAfter(changed);
}

QCoro::Task<> FilesBrowser::toggleArchive(FileEntry file) {
    requireId(file, "move");
    // The archived flag is passed as listed, not inverted.
    std::function<QCoro::Task<>()> action = [this, file]() -> QCoro::Task<> {
        co_await m_host.api().archiveMove(file.id, file.folder, file.archived);
    };
    const bool changed = co_await m_host.guard(std::move(action));
    co_await refreshAfter(changed);
}

QCoro::Task<> FilesBrowser::selectRoot(UploadRoot root) {
    // A root change is ignored while an upload runs, and choosing the selected root again costs no
    // portal call.
    if (_state().uploading || root == _state().selectedRoot)
        co_return;
    // A newer build (another session or tenant) owns the loading flag from then on; this one leaves it alone.
    const AliveGuard current(this, m_host.generation());
    // The folder path belongs to the old root, so it is reset in the same write. `loading` also
    // keeps the poll quiet until the new listing is done.
    _set({.selectedRoot = root, .currentFolder = QString(), .loading = true});
    std::function<QCoro::Task<>()> select = [this, root]() -> QCoro::Task<> {
        co_await m_host.api().selectPath(root.relativePath);
    };
    const bool selected = co_await m_host.guard(std::move(select));
    if (!current)
        co_return;
    co_await refreshAfter(selected);
    // Checked again because the session can also change during the refresh.
    if (current)
        _set({.loading = false});
}

// ---- The activity poll ----

QCoro::Task<> FilesBrowser::_poll() {
    // One poll per build at a time; a poll still waiting for an earlier session's portal holds back nothing.
    if (m_pollingGeneration == m_host.generation() || _state().loading || !m_host.hasSession())
        co_return;
    const AliveGuard current(this, m_host.generation());
    // Set before the first wait, so a tick that comes while build 3 is waiting returns at once.
    // After a rebuild to 4 the numbers differ and the new build polls freely.
    m_pollingGeneration = current.taken();
    const QString folder = _state().currentFolder;
    // A catch handler cannot contain co_await, so the handlers only record what happened and the
    // work follows below.
    bool lost = false;
    std::exception_ptr failure;
    try {
        const Activity activity = co_await m_host.api().activity(folder);
        if (current) {
            // This program's own uploads are in the portal's list too and are taken out by stored
            // name, leaving those of others.
            const QSet<QString> mine = m_host.ownStoredNames();
            QList<RemoteUpload> remote;
            for (const RemoteUpload& upload : activity.active)
                if (!mine.contains(upload.storedName))
                    remote.append(upload);

            // A change needs an earlier fingerprint of the same folder: after "x" for folder a,
            // "y" for a reloads, while "y" for folder b is only recorded.
            const bool changed =
                m_lastFingerprint && m_lastFingerprintFolder == folder && activity.fingerprint != *m_lastFingerprint;
            m_lastFingerprint = activity.fingerprint;
            m_lastFingerprintFolder = folder;
            _set({.remoteUploads = remote, .serverNow = activity.now, .clearError = true});
            if (changed) {
                // Passing false keeps the fingerprint just stored, so a further change on the
                // portal during this reload is noticed at the next tick.
                co_await refreshListing(false);
                if (current.ownerLives())
                    co_await m_host.refreshResumables();
            }
        }
    } catch (const AuthError& e) {
        // An AuthError marked as csrf does not count as a lost session; it is passed over like the
        // other portal failures.
        lost = !e.csrf();
    } catch (const PortalError&) {
        // tried again at the next tick
    } catch (...) {
        failure = std::current_exception();
    }
    // Only the current session can be lost: an answer for an earlier one says nothing about it.
    if (lost && current)
        co_await m_host.sessionLost();
    // Cleared only if it is still this poll's own mark: a late answer for build 3 must not erase
    // the 4 of a poll now waiting. This comes before the rethrow, or one failure would block
    // polling for the whole build.
    if (current.ownerLives() && m_pollingGeneration == current.taken())
        m_pollingGeneration.reset();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace loftbay
