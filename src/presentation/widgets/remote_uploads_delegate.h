#pragma once

#include "presentation/widgets/fitted_list_view.h"

namespace loftbay {

// Paints a RemoteUploadsModel row: the name (cut with an ellipsis), the labelled bar (the warning colour when
// stalled) and the detail over at most two lines, side by side in columns of 3:3:5 from kOneLineFrom pixels of
// window width; below that one under the other, the detail over up to four lines. Rows stand 10 pixels apart.
class RemoteUploadsDelegate : public RowDelegate {
    Q_OBJECT
public:
    static constexpr int kOneLineFrom = 760;

    using RowDelegate::RowDelegate;

    void setNarrow(bool narrow) { m_narrow = narrow; }
    bool isNarrow() const { return m_narrow; }

    int rowHeight(const QModelIndex& index, int width) const override;
    QRect barRect(const QRect& row, const QModelIndex& index) const override;
    int minimumWidth(const QModelIndex& index) const override;
    // Over the detail, the detail in full; elsewhere the name.
    QString toolTipAt(const QRect& row, const QModelIndex& index, const QPoint& pos) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    struct Layout {
        QRect name, bar, detail;
        int detailLines = 2;
    };
    Layout _layout(const QRect& row, const QModelIndex& index) const;

    bool m_narrow = false;
};

} // namespace loftbay
