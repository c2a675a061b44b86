#pragma once

#include "domain/portal_api.h"
#include "presentation/widgets/keyed_list_model.h"

#include <QDateTime>

namespace loftbay {

// Uploads of the user that the portal reports running on other devices, keyed by their stored name. Staleness
// is judged against the portal's clock of the same answer, so a skewed local clock does not matter.
class RemoteUploadsModel : public KeyedListModel {
    Q_OBJECT
public:
    enum Role {
        NameRole = KeyRole + 1, // the original name, else the stored name
        DetailRole,             // received / size, state, who and where, the speed while it moves
        StateRole,              // "Uploading", "Finalizing" or "Stalled (no heartbeat)"
        StaleRole,              // no heartbeat for a while: the bar turns to the warning colour
        ProgressRole,           // the share received, 0 to 1
    };
    Q_ENUM(Role)

    explicit RemoteUploadsModel(QObject* parent = nullptr);
    void setUploads(const QList<RemoteUpload>& uploads, const QDateTime& now);
    const RemoteUpload& uploadAt(int row) const { return m_rows[row].upload; }

    // Display and AccessibleText: "name: detail"; ToolTip: the name.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row {
        RemoteUpload upload;
        QString name;
        QString state;
        QString detail;
        bool stale = false;
    };
    static QVariant _value(const Row& row, int role);
    QList<Row> m_rows;
};

// The words of a remote upload's state: "Finalizing", "Stalled (no heartbeat)" or "Uploading".
QString remoteStateWord(const RemoteUpload& upload, const QDateTime& now);

// Its detail line: received / size, the state word, who and where, the speed while it moves.
QString remoteDetailLine(const RemoteUpload& upload, const QDateTime& now);

} // namespace loftbay
