#pragma once

#include "presentation/widgets/fitted_list_view.h"
#include "presentation/widgets/resumables_model.h"

#include <QPersistentModelIndex>
#include <optional>

namespace loftbay {

// Paints a ResumablesModel row: (first row) the "Resumable uploads" heading, the text over at most two lines
// (four when narrow) and the row's buttons, its first action and "Delete". Wide, every row keeps the heading's
// 208 pixels (blank after the first) so that the texts line up; narrow, the heading is above the first row's
// text and the buttons below it on the right. Rows stand 12 pixels apart.
//
// The buttons are painted, not widgets: a list of a stopped folder upload can hold thousands of rows. A click on
// a button (pressed and released on it) emits actionTriggered; the view's keys reach the same actions.
class ResumablesDelegate : public RowDelegate {
    Q_OBJECT
public:
    using Action = ResumablesModel::Action;
    static constexpr int kOneLineFrom = 760;
    static constexpr int kHeadingWidth = 208;

    using RowDelegate::RowDelegate;

    void setNarrow(bool narrow) { m_narrow = narrow; }
    bool isNarrow() const { return m_narrow; }

    // The buttons of a row, in their order.
    static QList<Action> actionsOf(const QModelIndex& index);
    static bool isEnabled(const QModelIndex& index, Action action);
    // Where the row's button for `action` is drawn within `row`; null when the row has no such button.
    QRect actionRect(const QRect& row, const QModelIndex& index, Action action) const;
    // The enabled button under `pos`, if any.
    std::optional<Action> actionAt(const QRect& row, const QModelIndex& index, const QPoint& pos) const;
    // Whether the row shows the heading.
    static bool showsHeading(const QModelIndex& index) { return index.row() == 0; }

    int rowHeight(const QModelIndex& index, int width) const override;
    int minimumWidth(const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

Q_SIGNALS:
    void actionTriggered(const QModelIndex& index, loftbay::ResumablesModel::Action action);

private:
    struct Layout {
        QRect heading;
        QRect text;
        int textLines = 2;
        QList<std::pair<Action, QRect>> buttons;
    };
    Layout _layout(const QRect& row, const QModelIndex& index) const;

    bool m_narrow = false;
    QPersistentModelIndex m_pressed;
    std::optional<Action> m_pressedAction;
};

} // namespace loftbay
