/*
 * Turns the dashboard's state into what is shown of it, and derives a changed state from an
 * existing one. Nothing here keeps data between calls or alters the state it is given: each
 * function works on its arguments or on a copy. The label functions map enum values and status
 * texts to display strings. visibleEntries does most of the work: it has fileKeys number the whole
 * listing first, then filters, sorts, reverses and caps, so the keys do not depend on what is
 * filtered out.
 */
#include "presentation/state/dashboard_state.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <numeric>
#include <vector>

namespace loftbay {

QString listScopeLabel(ListScope scope) {
    switch (scope) {
    case ListScope::active:
        return QStringLiteral("Active");
    case ListScope::archive:
        return QStringLiteral("Archive");
    case ListScope::both:
        return QStringLiteral("Both");
    }
    // Reached only by a value outside the enumerators; without a default label, a compiler can
    // warn here when ListScope gains one.
    return QString();
}

QString viewModeLabel(ViewMode mode) {
    return mode == ViewMode::grid ? QStringLiteral("Grid") : QStringLiteral("List");
}

QString sortFieldLabel(SortField field) {
    switch (field) {
    case SortField::dateCreated:
        return QStringLiteral("Date Created");
    case SortField::dateUpdated:
        return QStringLiteral("Date Updated");
    case SortField::name:
        return QStringLiteral("Name");
    }
    return QString();
}

// The status is matched by its exact, case-sensitive text, and one that matches none of the four
// reads as "Incomplete at". The percentage is rounded to a whole number, so 99.6 shows as "100%".
QString resumableStatusLabel(const ResumableUpload& upload) {
    const QString percent = QString::number(upload.percent, 'f', 0) + QLatin1Char('%');
    const QString where =
        upload.folder.isEmpty() ? QString() : QStringLiteral("  (") + upload.folder + QLatin1Char(')');
    // The comparison uses the unrounded percent: 0.3 reads "Paused at 0%" without "(Queued)".
    if (upload.status == QLatin1String("paused"))
        return QStringLiteral("Paused at ") + percent +
               (upload.percent == 0 ? QStringLiteral(" (Queued)") : QString()) + where;
    if (upload.status == QLatin1String("abandoned"))
        return QStringLiteral("Connection lost at ") + percent + where;
    if (upload.status == QLatin1String("queued"))
        return QStringLiteral("Not started") + where;
    if (upload.status == QLatin1String("failed"))
        return QStringLiteral("Failed at ") + percent +
               (upload.error ? QStringLiteral(": ") + *upload.error : QString()) + where;
    return QStringLiteral("Incomplete at ") + percent + where;
}

DashboardState DashboardState::copyWith(const Changes& c) const {
    DashboardState next = *this;
    // An unset value keeps the field, while a set but empty one replaces it: an empty `queue` list
    // in the changes empties the queue.
    auto take = [](auto& field, const auto& value) {
        if (value)
            field = *value;
    };
    take(next.selectedRoot, c.selectedRoot);
    take(next.currentFolder, c.currentFolder);
    take(next.folders, c.folders);
    take(next.files, c.files);
    take(next.deleted, c.deleted);
    take(next.resumables, c.resumables);
    take(next.queue, c.queue);
    take(next.workers, c.workers);
    if (c.overall)
        next.overall = c.overall;
    take(next.settings, c.settings);
    take(next.scope, c.scope);
    take(next.view, c.view);
    take(next.sortField, c.sortField);
    take(next.sortDescending, c.sortDescending);
    take(next.perPage, c.perPage);
    take(next.search, c.search);
    take(next.deletedExpanded, c.deletedExpanded);
    take(next.uploading, c.uploading);
    take(next.loading, c.loading);
    take(next.remoteUploads, c.remoteUploads);
    if (c.serverNow)
        next.serverNow = c.serverNow;
    if (c.engineMessage)
        next.engineMessage = c.engineMessage;
    if (c.error)
        next.error = c.error;
    // The clear flags come after the values on purpose: with both `error` and `clearError` given,
    // the error is set above and reset here.
    if (c.clearOverall)
        next.overall.reset();
    if (c.clearEngineMessage)
        next.engineMessage.reset();
    if (c.clearError)
        next.error.reset();
    return next;
}

QStringList DashboardState::breadcrumb() const {
    // Splitting an empty string would give one empty segment, a nameless crumb for the root.
    if (currentFolder.isEmpty())
        return {};
    return currentFolder.split(QLatin1Char('/'));
}

namespace {

// A stable sort by the lower-cased name; each name is lowered once, not at every comparison.
template <typename Entry> void sortByLowerName(QList<Entry>& entries) {
    QStringList keys;
    keys.reserve(entries.size());
    for (const Entry& entry : entries)
        keys.append(entry.name.toLower());
    // `order` holds positions and `keys` stays in the original order, so the comparison can look
    // keys up by position. For "b", "A", "a" the order becomes 1, 2, 0, giving "A", "a", "b".
    std::vector<qsizetype> order(size_t(entries.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) { return keys[a] < keys[b]; });
    QList<Entry> sorted;
    sorted.reserve(entries.size());
    // Each position occurs once in `order`, so no entry is moved from twice.
    for (qsizetype index : order)
        sorted.append(std::move(entries[index]));
    entries = std::move(sorted);
}

} // namespace

QStringList fileKeys(const QList<FileEntry>& files) {
    QStringList keys;
    keys.reserve(files.size());
    QSet<QString> taken;
    taken.reserve(files.size());
    QHash<QString, int> uses; // entries so far per plain key: numbering stays linear however many share one
    for (const FileEntry& file : files) {
        // The differing prefixes keep an id from ever equalling a folder and name key.
        const QString plain = file.id.isEmpty() ? QStringLiteral("file~") + file.folder + QLatin1Char('/') + file.name
                                                : QStringLiteral("file:") + file.id;
        // The reference stays valid because `uses` gets no insertion until the next file.
        int& used = uses[plain];
        // For the ids "x#2", "x", "x" the third file first tries "file:x#2", finds it taken by the
        // first, and ends as "file:x#3".
        QString key = used == 0 ? plain : plain + QLatin1Char('#') + QString::number(used + 1);
        ++used;
        // A numbered key may be another entry's own (an id that ends in "#2"): the next number then.
        while (taken.contains(key))
            key = plain + QLatin1Char('#') + QString::number(++used);
        taken.insert(key);
        keys.append(key);
    }
    return keys;
}

VisibleEntries visibleEntries(const DashboardState& state) {
    // An empty search text is contained in every name, so it filters nothing out.
    const QString query = state.search.toLower();
    VisibleEntries out;
    for (const FolderEntry& folder : state.folders)
        if (folder.name.toLower().contains(query))
            out.folders.append(folder);
    // Files are picked and ordered by their place in the listing, so that each keeps the key it has there.
    const QStringList keys = fileKeys(state.files);
    // Positions in state.files, which also index `keys` and `lower`; copying entries here instead
    // would lose that link.
    std::vector<qsizetype> shown;
    for (qsizetype i = 0; i < state.files.size(); ++i) {
        const FileEntry& file = state.files[i];
        if (!file.name.toLower().contains(query))
            continue;
        if ((state.scope == ListScope::active && file.archived) ||
            (state.scope == ListScope::archive && !file.archived))
            continue;
        shown.push_back(i);
    }

    // The entries carry one date only, so both date keys sort by it. QString compares UTF-16 code units.
    if (state.sortField == SortField::name) {
        sortByLowerName(out.folders);
        // Each name lowered once, not at every comparison.
        std::vector<QString> lower(size_t(state.files.size()));
        for (qsizetype i : shown)
            lower[size_t(i)] = state.files[i].name.toLower();
        std::stable_sort(shown.begin(), shown.end(),
                         [&lower](qsizetype a, qsizetype b) { return lower[size_t(a)] < lower[size_t(b)]; });
    } else {
        std::stable_sort(out.folders.begin(), out.folders.end(),
                         [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
        std::stable_sort(shown.begin(), shown.end(), [&state](qsizetype a, qsizetype b) {
            return state.files[a].createdAt < state.files[b].createdAt;
        });
    }
    // Reversing also turns ties around: entries with equal keys appear in the opposite of their
    // listing order.
    if (state.sortDescending) {
        std::reverse(out.folders.begin(), out.folders.end());
        std::reverse(shown.begin(), shown.end());
    }
    // Capping comes after sorting and reversing, so the first perPage files of the final order
    // remain. Folders are not capped, and zero or a negative perPage shows all files.
    if (state.perPage > 0 && state.perPage < qsizetype(shown.size()))
        shown.resize(size_t(state.perPage));
    out.files.reserve(qsizetype(shown.size()));
    out.fileKeys.reserve(qsizetype(shown.size()));
    for (qsizetype i : shown) {
        out.files.append(state.files[i]);
        out.fileKeys.append(keys[i]);
    }
    return out;
}

} // namespace loftbay
