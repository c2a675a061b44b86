#pragma once

#include "presentation/state/dashboard_state.h"
#include "presentation/widgets/keyed_list_model.h"

namespace loftbay {

// Unfinished uploads that can be resumed or thrown away, keyed by their stored name.
class ResumablesModel : public KeyedListModel {
    Q_OBJECT
public:
    enum Role {
        NameRole = KeyRole + 1, // the original file name
        TextRole,               // "name  —  size  —  status"
        ActionRole,             // Action as an int: the row's first button (resume, locate or start over)
        ActionEnabledRole,      // whether that button acts: not while an upload runs
    };
    Q_ENUM(Role)
    // What a row offers. A file changed since its upload began can only be sent again from its start; one that is
    // not where it was must be found first.
    enum class Action { resume, locate, startOver, remove };
    Q_ENUM(Action)

    explicit ResumablesModel(QObject* parent = nullptr);
    void setResumables(const QList<ResumableUpload>& resumables, bool actionsEnabled);
    const ResumableUpload& uploadAt(int row) const { return m_rows[row].upload; }

    static Action primaryAction(const ResumableUpload& upload);
    static QString actionLabel(Action action);

    // Display and AccessibleText: the row's text; ToolTip: the same.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Row {
        ResumableUpload upload;
        bool actionsEnabled = true;
    };
    static QVariant _value(const Row& row, int role);
    QList<Row> m_rows;
};

} // namespace loftbay
