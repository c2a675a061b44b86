#pragma once

#include "presentation/widgets/fitted_list_view.h"

namespace loftbay {

// Paints a QueueModel row: the status icon, the name (bold while it uploads), the size, the bar (queued and
// uploading rows; labelled while uploading) and the status pill, over the primary tint while it uploads, with a
// rule below every row but the last.
class QueueDelegate : public RowDelegate {
    Q_OBJECT
public:
    using RowDelegate::RowDelegate;

    int rowHeight(const QModelIndex& index, int width) const override;
    QRect barRect(const QRect& row, const QModelIndex& index) const override;
    int minimumWidth(const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace loftbay
