#pragma once

#include "presentation/widgets/entries_view.h"

#include <QList>
#include <QRect>
#include <QRectF>
#include <QStringList>
#include <utility>

namespace loftbay {

// The table: a header row, then one row per entry, folders first. A click anywhere on a folder row opens it.
class FilesListView : public EntriesView {
    Q_OBJECT
public:
    static constexpr double kHeaderHeight = 38;
    static constexpr double kRowHeight = 46;
    static constexpr double kIconColumn = 28;
    static constexpr double kActionsColumn = 150;

    using EntriesView::EntriesView;

    // The left edges and widths of the columns (icon, name, size, status, created, actions) at a width.
    static QList<std::pair<double, double>> columns(double width);
    // Name, size (a folder: item count), status (a folder: empty), created.

protected:
    QRectF _rectOf(int row, double width) const override;
    std::pair<int, int> _candidates(double top, double bottom, double width) const override;
    double _contentHeight(double width) const override;
    void _paintRow(QPainter& p, int row, const QRectF& rect) const override;
    QList<EntryButton> _buttonsAt(int row, const QRectF& rect) const override;
    void _paintFrame(QPainter& p, const QRect& exposed) const override;
    bool _rowClickable(int row) const override;
    void _rowClicked(int row) override;
};

} // namespace loftbay
