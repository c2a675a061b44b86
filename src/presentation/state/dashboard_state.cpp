#include "presentation/state/dashboard_state.h"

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

QString resumableStatusLabel(const ResumableUpload& upload) {
    const QString percent = QString::number(upload.percent, 'f', 0) + QLatin1Char('%');
    const QString where =
        upload.folder.isEmpty() ? QString() : QStringLiteral("  (") + upload.folder + QLatin1Char(')');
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
    if (c.clearOverall)
        next.overall.reset();
    if (c.clearEngineMessage)
        next.engineMessage.reset();
    if (c.clearError)
        next.error.reset();
    return next;
}

QStringList DashboardState::breadcrumb() const {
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
    std::vector<qsizetype> order(size_t(entries.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&keys](qsizetype a, qsizetype b) { return keys[a] < keys[b]; });
    QList<Entry> sorted;
    sorted.reserve(entries.size());
    for (qsizetype index : order)
        sorted.append(std::move(entries[index]));
    entries = std::move(sorted);
}

} // namespace

VisibleEntries visibleEntries(const DashboardState& state) {
    const QString query = state.search.toLower();
    VisibleEntries out;
    for (const FolderEntry& folder : state.folders)
        if (folder.name.toLower().contains(query))
            out.folders.append(folder);
    for (const FileEntry& file : state.files) {
        if (!file.name.toLower().contains(query))
            continue;
        if ((state.scope == ListScope::active && file.archived) ||
            (state.scope == ListScope::archive && !file.archived))
            continue;
        out.files.append(file);
    }

    // The entries carry one date only, so both date keys sort by it. QString compares UTF-16 code units.
    if (state.sortField == SortField::name) {
        sortByLowerName(out.folders);
        sortByLowerName(out.files);
    } else {
        std::stable_sort(out.folders.begin(), out.folders.end(),
                         [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
        std::stable_sort(out.files.begin(), out.files.end(),
                         [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    }
    if (state.sortDescending) {
        std::reverse(out.folders.begin(), out.folders.end());
        std::reverse(out.files.begin(), out.files.end());
    }
    if (state.perPage > 0 && state.perPage < out.files.size())
        out.files.resize(state.perPage);
    return out;
}

} // namespace loftbay
