#pragma once

#include "infrastructure/engine/progress.h"
#include "presentation/widgets/keyed_list_model.h"

namespace loftbay {

// The workers of the running upload, one row per worker, keyed by the worker's number.
class WorkersModel : public KeyedListModel {
    Q_OBJECT
public:
    enum Role {
        TitleRole = KeyRole + 1, // "Worker 1"
        CountsRole,              // "3/8": chunks done of those planned
        PercentRole,             // "37.5%"
        SpeedRole,               // "96.4 Mbps"
        RetryingRole,            // backing off after a failed chunk: the row shows "Stalled"
        ProgressRole,            // 0 to 1
        FillRole,                // Fill as an int: the bar's colour
    };
    Q_ENUM(Role)
    // The bar's colour: green while it sends, the theme's success colour once done, its warning colour in back-off.
    enum class Fill { sending, done, retrying };

    explicit WorkersModel(QObject* parent = nullptr);
    void setWorkers(const QList<WorkerStats>& workers);
    const WorkerStats& statsAt(int row) const { return m_rows[row]; }

    // Display and AccessibleText: "Worker 1: 3/8, 37.5%, 96.4 Mbps" (and ", Stalled").
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    static QVariant _value(const WorkerStats& stats, int role);
    QList<WorkerStats> m_rows;
};

} // namespace loftbay
