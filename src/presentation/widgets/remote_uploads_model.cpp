/*
 * Turns a list of uploads into rows whose texts are ready to show. setUploads works out name,
 * state word, detail line and staleness once, for the time given, and passes the new rows to
 * applyRows with the stored name as key; data then only looks values up through _value. No clock
 * is read in between, so an upload turns stalled with the next setUploads, not by time passing.
 */
#include "presentation/widgets/remote_uploads_model.h"

#include "util/format.h"

#include <QCoreApplication>

namespace loftbay {

namespace {

const QList<int> kRoles{Qt::DisplayRole,
                        RemoteUploadsModel::NameRole,
                        RemoteUploadsModel::DetailRole,
                        RemoteUploadsModel::StateRole,
                        RemoteUploadsModel::StaleRole,
                        RemoteUploadsModel::ProgressRole};

} // namespace

QString remoteStateWord(const RemoteUpload& upload, const QDateTime& now) {
    // The status is compared exactly, in lower case; other values count as uploading unless stale.
    if (upload.status == QLatin1String("finalizing"))
        return QCoreApplication::translate("RemoteUploadsModel", "Finalizing");
    if (upload.isStale(now))
        return QCoreApplication::translate("RemoteUploadsModel", "Stalled (no heartbeat)");
    return QCoreApplication::translate("RemoteUploadsModel", "Uploading");
}

QString remoteDetailLine(const RemoteUpload& upload, const QDateTime& now) {
    // Worked out apart from the state word but with the same precedence, so a line that says
    // Finalizing can still carry a speed and one that says Stalled does not.
    const bool finalizing = upload.status == QLatin1String("finalizing");
    const bool stale = !finalizing && upload.isStale(now);
    QString line = fmtBytes(upload.bytesReceived) + QStringLiteral(" / ") + fmtBytes(upload.size) +
                   QStringLiteral("  \u2022  ") + remoteStateWord(upload, now) +
                   QCoreApplication::translate("RemoteUploadsModel", "  \u2022  by ") +
                   (upload.userEmail.isEmpty() ? QCoreApplication::translate("RemoteUploadsModel", "another device")
                                               : upload.userEmail);
    if (!upload.folder.isEmpty())
        line += QCoreApplication::translate("RemoteUploadsModel", " in ") + upload.folder;
    if (!stale && upload.speedMbps > 0)
        line += QStringLiteral("  \u2022  ") + fmtMbps(upload.speedMbps);
    return line;
}

RemoteUploadsModel::RemoteUploadsModel(QObject* parent) : KeyedListModel(parent) {}

void RemoteUploadsModel::setUploads(const QList<RemoteUpload>& uploads, const QDateTime& now) {
    QList<Row> next;
    next.reserve(uploads.size());
    for (const RemoteUpload& upload : uploads) {
        const bool stale = upload.status != QLatin1String("finalizing") && upload.isStale(now);
        // The values follow the order of Row's members. Name, state and detail are all QString, so
        // swapping two of them would still compile.
        next.append({upload, upload.originalName.isEmpty() ? upload.storedName : upload.originalName,
                     remoteStateWord(upload, now), remoteDetailLine(upload, now), stale});
    }
    // The stored name is the key because the original name can be empty.
    applyRows(m_rows, next, [](const Row& row) { return row.upload.storedName; }, &RemoteUploadsModel::_value,
              kRoles);
}

// Takes a row instead of an index, so it also works on rows that are not in m_rows yet.
QVariant RemoteUploadsModel::_value(const Row& row, int role) {
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.name + QStringLiteral(": ") + row.detail;
    case Qt::ToolTipRole:
    case NameRole:
        return row.name;
    case KeyRole:
        return row.upload.storedName;
    case DetailRole:
        return row.detail;
    case StateRole:
        return row.state;
    case StaleRole:
        return row.stale;
    case ProgressRole:
        return row.upload.fraction();
    }
    return {};
}

QVariant RemoteUploadsModel::data(const QModelIndex& index, int role) const {
    // checkIndex also refuses an index of another model or one past the last row, so m_rows is not
    // read out of range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return _value(m_rows[index.row()], role);
}

QHash<int, QByteArray> RemoteUploadsModel::roleNames() const {
    QHash<int, QByteArray> names = KeyedListModel::roleNames();
    names.insert(QHash<int, QByteArray>{{KeyRole, "key"},
                                        {NameRole, "name"},
                                        {DetailRole, "detail"},
                                        {StateRole, "state"},
                                        {StaleRole, "stale"},
                                        {ProgressRole, "progress"}});
    return names;
}

} // namespace loftbay
