/*
 * Holds the list of unfinished uploads and answers the views' questions about them. setResumables
 * pairs each upload with one shared flag for whether its first action is available, and hands the
 * new rows to applyRows. Both applyRows and data() get their values from _value, so a role has a
 * single definition.
 */
#include "presentation/widgets/resumables_model.h"

#include "util/format.h"

namespace loftbay {

namespace {

// The tooltip and accessible texts repeat TextRole, and the accessible description follows from
// the two action roles, so they are not listed.
const QList<int> kRoles{Qt::DisplayRole, ResumablesModel::NameRole, ResumablesModel::TextRole,
                        ResumablesModel::ActionRole, ResumablesModel::ActionEnabledRole};

QString rowText(const ResumableUpload& upload) {
    return upload.originalName + QStringLiteral("  \u2014  ") + fmtBytes(upload.size) + QStringLiteral("  \u2014  ") +
           resumableStatusLabel(upload);
}

} // namespace

ResumablesModel::ResumablesModel(QObject* parent) : KeyedListModel(parent) {}

// The order of the checks matters: a changed file whose path is still known must give startOver,
// not resume.
ResumablesModel::Action ResumablesModel::primaryAction(const ResumableUpload& upload) {
    if (upload.contentChanged)
        return Action::startOver;
    return upload.localPath.has_value() ? Action::resume : Action::locate;
}

QString ResumablesModel::actionLabel(Action action) {
    switch (action) {
    case Action::resume:
        return tr("Resume");
    case Action::locate:
        return tr("Locate & Resume");
    case Action::startOver:
        return tr("Start over");
    case Action::remove:
        return tr("Delete");
    }
    return QString();
}

void ResumablesModel::setResumables(const QList<ResumableUpload>& resumables, bool actionsEnabled) {
    QList<Row> next;
    next.reserve(resumables.size());
    for (const ResumableUpload& upload : resumables)
        next.append({upload, actionsEnabled});
    // Rows are matched by stored name, so two uploads with the same original name remain separate
    // rows.
    applyRows(m_rows, next, [](const Row& row) { return row.upload.storedName; }, &ResumablesModel::_value, kRoles);
}

// Takes a Row instead of an index, so it can also be used on rows that are not in m_rows.
QVariant ResumablesModel::_value(const Row& row, int role) {
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
    case Qt::ToolTipRole:
    case TextRole:
        return rowText(row.upload);
    // Reads "Enter: Resume. Delete: Delete." for a file still in place. While actions are disabled
    // the Enter part is dropped, as the key would do nothing.
    case Qt::AccessibleDescriptionRole:
        return row.actionsEnabled ? tr("Enter: %1. Delete: %2.")
                                        .arg(actionLabel(primaryAction(row.upload)), actionLabel(Action::remove))
                                  : tr("Delete: %1.").arg(actionLabel(Action::remove));
    case KeyRole:
        return row.upload.storedName;
    case NameRole:
        return row.upload.originalName;
    case ActionRole:
        // Stored as an int; ResumablesDelegate::actionsOf casts it back to Action.
        return int(primaryAction(row.upload));
    case ActionEnabledRole:
        return row.actionsEnabled;
    }
    return {};
}

QVariant ResumablesModel::data(const QModelIndex& index, int role) const {
    // Rejects invalid, out-of-range and foreign indexes as well as any with a parent, since the
    // list is flat; this keeps the lookup in m_rows within bounds.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return _value(m_rows[index.row()], role);
}

QHash<int, QByteArray> ResumablesModel::roleNames() const {
    QHash<int, QByteArray> names = KeyedListModel::roleNames();
    // Merges into the inherited names, so the base class's roles stay available.
    names.insert(QHash<int, QByteArray>{{KeyRole, "key"},
                                        {NameRole, "name"},
                                        {TextRole, "text"},
                                        {ActionRole, "action"},
                                        {ActionEnabledRole, "actionEnabled"}});
    return names;
}

} // namespace loftbay
