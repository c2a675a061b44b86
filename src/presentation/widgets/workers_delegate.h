#pragma once

#include "presentation/widgets/fitted_list_view.h"

#include <QColor>

namespace loftbay {

// Paints a WorkersModel row as a bordered box: "Worker N" on the left, done/planned, percent and speed on the
// right (and the "Stalled" pill in back-off), and the labelled bar below. Boxes stand 8 pixels apart.
class WorkersDelegate : public RowDelegate {
    Q_OBJECT
public:
    using RowDelegate::RowDelegate;

    // The bar's colour for the row in the theme `themed` is drawn in.
    static QColor fillColor(const QWidget* themed, const QModelIndex& index);

    int rowHeight(const QModelIndex& index, int width) const override;
    QRect barRect(const QRect& row, const QModelIndex& index) const override;
    int minimumWidth(const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    // The line above the bar: the title, the figures and the "Stalled" pill.
    void _paintFigures(QPainter& painter, const QWidget* themed, const QRect& line, const QModelIndex& index) const;
};

} // namespace loftbay
