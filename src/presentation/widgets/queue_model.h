#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/keyed_list_model.h"

namespace loftbay {

// The session's upload queue, one row per job, keyed by the job's id.
class QueueModel : public KeyedListModel {
    Q_OBJECT
public:
    enum Role {
        NameRole = KeyRole + 1, // the file's name, as it is (plain text)
        SizeTextRole,           // "1.5 KB"
        StatusRole,             // QueueStatus as an int
        StatusTextRole,         // the pill's word ("Queued", "Complete", "Error", "Stopped"); empty while uploading
        IconRole,               // the status glyph of the icon font, as a one-character string
        ShowsBarRole,           // queued and uploading rows show a bar
        ProgressRole,           // the bar's value: 0 while queued, else the job's progress, 0 to 1
    };
    Q_ENUM(Role)

    explicit QueueModel(QObject* parent = nullptr);
    void setQueue(const QList<QueueItem>& queue);
    const QueueItem& itemAt(int row) const { return m_rows[row]; }

    // Display and AccessibleText: "name, size, status"; ToolTip: the local path (the name without one).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    static QString statusText(QueueStatus status);

private:
    static QVariant _value(const QueueItem& item, int role);
    QList<QueueItem> m_rows;
};

} // namespace loftbay
