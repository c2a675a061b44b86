/*
 * Turns the list of worker stats into rows and roles that a view or delegate can read.
 * setWorkers() passes a new list to applyRows() of the base class together with the key, the value
 * function and the roles. data() answers from the stored rows through the same _value(), so both
 * paths see the same values for a worker.
 */
#include "presentation/widgets/workers_model.h"

#include "util/format.h"

namespace loftbay {

namespace {

const QList<int> kRoles{Qt::DisplayRole,           WorkersModel::TitleRole,   WorkersModel::CountsRole,
                        WorkersModel::PercentRole, WorkersModel::SpeedRole,   WorkersModel::RetryingRole,
                        WorkersModel::ProgressRole, WorkersModel::FillRole};

} // namespace

WorkersModel::WorkersModel(QObject* parent) : KeyedListModel(parent) {}

void WorkersModel::setWorkers(const QList<WorkerStats>& workers) {
    // The key is the same string _value() returns for KeyRole; the two have to stay equal.
    applyRows(m_rows, workers, [](const WorkerStats& stats) { return QString::number(stats.index); },
              &WorkersModel::_value, kRoles);
}

// Static and free of any index, so it can work out a value for any WorkerStats, stored or not.
QVariant WorkersModel::_value(const WorkerStats& stats, int role) {
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole: {
        // The four texts go in through one arg() call, which replaces the markers in a single
        // pass. A percent sign inside an inserted text, as in "37.5%", can't be mistaken for a
        // marker.
        QString text = tr("%1: %2, %3, %4")
                           .arg(tr("Worker %1").arg(stats.index), QStringLiteral("%1/%2").arg(stats.done).arg(stats.planned),
                                fmtPercent(stats.progress), fmtMbps(stats.speedMbps));
        if (stats.retrying)
            text += tr(", Stalled");
        return text;
    }
    case KeyRole:
        return QString::number(stats.index);
    case TitleRole:
        return tr("Worker %1").arg(stats.index);
    case CountsRole:
        return QStringLiteral("%1/%2").arg(stats.done).arg(stats.planned);
    case PercentRole:
        return fmtPercent(stats.progress);
    case SpeedRole:
        return fmtMbps(stats.speedMbps);
    case RetryingRole:
        return stats.retrying;
    case ProgressRole:
        return stats.progress;
    case FillRole:
        // A back-off shows even on a full bar: a chunk whose every byte went out can still be refused.
        return int(stats.retrying ? Fill::retrying : (stats.progress >= 1 ? Fill::done : Fill::sending));
    }
    return {};
}

QVariant WorkersModel::data(const QModelIndex& index, int role) const {
    // Turns away an invalid index, one from another model and one with a parent before its row is
    // used as a subscript.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    return _value(m_rows[index.row()], role);
}

QHash<int, QByteArray> WorkersModel::roleNames() const {
    QHash<int, QByteArray> names = KeyedListModel::roleNames();
    names.insert(QHash<int, QByteArray>{{KeyRole, "key"},
                                        {TitleRole, "title"},
                                        {CountsRole, "counts"},
                                        {PercentRole, "percent"},
                                        {SpeedRole, "speed"},
                                        {RetryingRole, "retrying"},
                                        {ProgressRole, "progress"},
                                        {FillRole, "fill"}});
    return names;
}

} // namespace loftbay
