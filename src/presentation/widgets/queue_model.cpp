/*
 * Serves the upload queue to views, with every role's value worked out from a queue item on
 * request. A new queue goes through the base class's applyRows, which gets the stored rows, the
 * job's id as key and the same value function that data() uses, so both see a row alike. Display
 * texts, glyphs and the bar's value all follow from the item's status, size and progress.
 */
#include "presentation/widgets/queue_model.h"

#include "presentation/widgets/material_icon.h"
#include "util/format.h"

namespace loftbay {

namespace {

// The roles handed to applyRows with each new queue. The key is not among them, because the id is
// what identifies a row.
const QList<int> kRoles{Qt::DisplayRole,
                        Qt::ToolTipRole,
                        QueueModel::NameRole,
                        QueueModel::SizeTextRole,
                        QueueModel::StatusRole,
                        QueueModel::StatusTextRole,
                        QueueModel::IconRole,
                        QueueModel::ShowsBarRole,
                        QueueModel::ProgressRole};

char16_t glyphOf(QueueStatus status) {
    switch (status) {
    case QueueStatus::queued:
        return MaterialIcon::hourglassEmpty;
    case QueueStatus::uploading:
        return MaterialIcon::arrowCircleUp;
    case QueueStatus::complete:
        return MaterialIcon::checkCircle;
    case QueueStatus::error:
        return MaterialIcon::error;
    case QueueStatus::stopped:
        return MaterialIcon::pauseCircle;
    }
    // Reached only by a value outside the enum, which then gets the queued glyph.
    return MaterialIcon::hourglassEmpty;
}

} // namespace

QueueModel::QueueModel(QObject* parent) : KeyedListModel(parent) {}

// Uploading has no word of its own: the delegate draws no pill for an empty text, and the labelled
// bar tells the state instead.
QString QueueModel::statusText(QueueStatus status) {
    switch (status) {
    case QueueStatus::queued:
        return tr("Queued");
    case QueueStatus::uploading:
        return QString();
    case QueueStatus::complete:
        return tr("Complete");
    case QueueStatus::error:
        return tr("Error");
    case QueueStatus::stopped:
        return tr("Stopped");
    }
    return QString();
}

void QueueModel::setQueue(const QList<QueueItem>& queue) {
    applyRows(m_rows, queue, [](const QueueItem& item) { return item.id; }, &QueueModel::_value, kRoles);
}

// Static and given the item rather than an index, so that it needs no model state and can be
// passed to applyRows as a plain function.
QVariant QueueModel::_value(const QueueItem& item, int role) {
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        // statusText is empty while uploading, which would leave the sentence without its last
        // part, so the percentage stands in.
        const QString status = item.status == QueueStatus::uploading
                                   ? tr("Uploading %1").arg(fmtPercent(item.progress))
                                   : statusText(item.status);
        // One call with three arguments fills the places in a single pass, so a file named
        // "50%2.mov" keeps its own "%2"; chained calls would replace it.
        return tr("%1, %2, %3").arg(item.name, fmtBytes(item.size), status);
    }
    case Qt::ToolTipRole:
        return item.localPath.isEmpty() ? item.name : item.localPath;
    case KeyRole:
        return item.id;
    case NameRole:
        return item.name;
    case SizeTextRole:
        return fmtBytes(item.size);
    case StatusRole:
        return int(item.status);
    case StatusTextRole:
        return statusText(item.status);
    case IconRole:
        return QString(QChar(glyphOf(item.status)));
    case ShowsBarRole:
        return item.status == QueueStatus::queued || item.status == QueueStatus::uploading;
    case ProgressRole:
        // A queued row reads 0 whatever the item carries, so one holding 0.4 still shows an empty
        // bar until its status changes.
        return item.status == QueueStatus::queued ? 0.0 : item.progress;
    }
    return {};
}

QVariant QueueModel::data(const QModelIndex& index, int role) const {
    // Rejects an index of another model, one outside the rows and one with a parent, as the list
    // is flat; the access to m_rows below relies on it.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return _value(m_rows[index.row()], role);
}

QHash<int, QByteArray> QueueModel::roleNames() const {
    QHash<int, QByteArray> names = KeyedListModel::roleNames();
    // Inserted over the base class's names, so a role named in both places takes the name given
    // here.
    names.insert(QHash<int, QByteArray>{{KeyRole, "key"},
                  {NameRole, "name"},
                  {SizeTextRole, "sizeText"},
                  {StatusRole, "status"},
                  {StatusTextRole, "statusText"},
                  {IconRole, "icon"},
                  {ShowsBarRole, "showsBar"},
                  {ProgressRole, "progress"}});
    return names;
}

} // namespace loftbay
