#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QSet>
#include <QStringList>
#include <QVariant>

namespace loftbay {

// A list model whose rows are identified by a key, never by their position. `applyRows` brings the rows to a new
// list in place: rows whose key is gone are removed, new keys inserted where they stand, rows that moved are
// moved, and a row that stays emits dataChanged for the roles whose value changed, and nothing when none did. An
// ordinary update never resets the model, so views keep their current row, scroll position and slides.
class KeyedListModel : public QAbstractListModel {
    Q_OBJECT
public:
    // Every model's first role: the row's key.
    static constexpr int KeyRole = Qt::UserRole + 1;

    using QAbstractListModel::QAbstractListModel;

    QString keyAt(int row) const { return row >= 0 && row < m_keys.size() ? m_keys[row] : QString(); }
    // The row that holds `key`, or -1.
    int rowOf(const QString& key) const;
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_keys.size()); }

protected:
    // Updates `rows` (the model's storage, parallel to the keys) to `next`. `keyOf` gives a row's key (a key
    // that repeats is numbered: "#2", "#3", ...); `value(row, role)` what data() answers for each of `roles`.
    template <typename Row, typename KeyOf, typename Value>
    void applyRows(QList<Row>& rows, const QList<Row>& next, KeyOf keyOf, Value value, const QList<int>& roles);

private:
    QStringList m_keys;
    // Built again on the first look-up after the rows moved.
    mutable QHash<QString, int> m_rowOf;
    mutable bool m_indexed = true;
};

template <typename Row, typename KeyOf, typename Value>
void KeyedListModel::applyRows(QList<Row>& rows, const QList<Row>& next, KeyOf keyOf, Value value,
                               const QList<int>& roles) {
    QStringList nextKeys;
    nextKeys.reserve(next.size());
    QHash<QString, int> seen;
    for (const Row& row : next) {
        QString key = keyOf(row);
        const int count = ++seen[key];
        if (count > 1)
            key += QLatin1Char('#') + QString::number(count);
        nextKeys.append(key);
    }

    // Rows whose key is gone, in runs from the end.
    const QSet<QString> wanted(nextKeys.begin(), nextKeys.end());
    for (int i = int(m_keys.size()) - 1; i >= 0; --i) {
        if (wanted.contains(m_keys[i]))
            continue;
        const int last = i;
        while (i > 0 && !wanted.contains(m_keys[i - 1]))
            --i;
        beginRemoveRows({}, i, last);
        rows.remove(i, last - i + 1);
        m_keys.remove(i, last - i + 1);
        m_indexed = false;
        endRemoveRows();
    }

    // Every row left is wanted; walk the new order, moving rows up and inserting new ones in runs.
    const QSet<QString> present(m_keys.begin(), m_keys.end());
    for (int i = 0; i < nextKeys.size();) {
        if (present.contains(nextKeys[i])) {
            if (m_keys[i] != nextKeys[i]) {
                const int from = int(m_keys.indexOf(nextKeys[i], i + 1));
                beginMoveRows({}, from, from, {}, i);
                rows.move(from, i);
                m_keys.move(from, i);
                m_indexed = false;
                endMoveRows();
            }
            QList<int> changed;
            for (int role : roles)
                if (value(rows[i], role) != value(next[i], role))
                    changed.append(role);
            rows[i] = next[i];
            if (!changed.isEmpty())
                Q_EMIT dataChanged(index(i), index(i), changed);
            ++i;
            continue;
        }
        int end = i;
        while (end + 1 < nextKeys.size() && !present.contains(nextKeys[end + 1]))
            ++end;
        beginInsertRows({}, i, end);
        for (int k = i; k <= end; ++k) {
            rows.insert(k, next[k]);
            m_keys.insert(k, nextKeys[k]);
        }
        m_indexed = false;
        endInsertRows();
        i = end + 1;
    }
}

} // namespace loftbay
