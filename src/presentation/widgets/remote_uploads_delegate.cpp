/*
 * Draws the rows of a list of uploads and answers questions about their height, tooltip and bar
 * position. These all go through _layout, which turns a row rectangle and the mode into three
 * rectangles, so what is measured, painted and hit by the pointer agrees. The geometry is computed
 * afresh on each call; the mode flag is the one state kept here, so rows have to be measured again
 * after it changes.
 */
#include "presentation/widgets/remote_uploads_delegate.h"

#include "presentation/widgets/clamped_text.h"
#include "presentation/widgets/progress_painting.h"
#include "presentation/widgets/remote_uploads_model.h"
#include "presentation/widgets/row_painting.h"
#include "theme/orvu_theme.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>

namespace loftbay {

namespace {

constexpr int kRowGap = 10;
constexpr int kColumnGap = 14;
constexpr int kLineGap = 6;
constexpr double kBarHeight = 14;

QFont nameFont() {
    return orvuFont(13.5, QFont::DemiBold);
}

QFont detailFont() {
    return orvuFont(12.5);
}

// The gap is part of the row's own rectangle, at its top, so the first row starts flush.
int topGap(const QModelIndex& index) {
    return index.row() > 0 ? kRowGap : 0;
}

// An empty detail still counts as one line.
int detailHeight(const QString& text, int width, int maxLines) {
    const QStringList lines = clampLines(text, detailFont(), width, maxLines);
    return int(std::max<qsizetype>(1, lines.size())) * QFontMetrics(detailFont()).lineSpacing();
}

// The widths of three columns in `space`, shared by their stretch factors as a grid layout shares them (a
// column with a stretch factor asks for no more than its minimum): a column whose share would fall below its
// minimum keeps the minimum and the others share the rest.
std::array<int, 3> columnWidths(int space, const std::array<int, 3>& minimum, const std::array<int, 3>& stretch) {
    std::array<int, 3> size{};
    std::array<bool, 3> done{};
    int left = space;
    // A pass that raises a column to its minimum fixes it for good and the rest is shared out
    // again, so the loop ends after at most four passes. With a space of 86, minimums 20, 20, 40
    // and stretches 3:3:5, the first pass gives 23, 24, 39; the third column is raised to 40 and
    // the other 46 pixels split into 23 and 23.
    while (true) {
        int stretches = 0;
        for (int i = 0; i < 3; ++i)
            if (!done[i])
                stretches += stretch[i];
        // All three columns are at their minimum here: a space of 70 still returns 20, 20, 40,
        // which is wider than the space.
        if (stretches == 0)
            return size;
        double share = 0;
        bool floored = false;
        for (int i = 0; i < 3; ++i) {
            if (done[i])
                continue;
            share += double(left) * stretch[i] / stretches;
            size[i] = int(std::lround(share));
            // The rounding remainder moves on to the next column, so the widths add up to the
            // space: 400 at 3:3:5 becomes 109, 109 and 182.
            share -= size[i];
        }
        for (int i = 0; i < 3; ++i) {
            if (!done[i] && size[i] < minimum[i]) {
                size[i] = minimum[i];
                done[i] = true;
                left -= minimum[i];
                floored = true;
            }
        }
        if (!floored)
            return size;
    }
}

} // namespace

RemoteUploadsDelegate::Layout RemoteUploadsDelegate::_layout(const QRect& rowRect, const QModelIndex& index) const {
    Layout layout;
    const QRect row = rowRect.adjusted(0, topGap(index), 0, 0);
    const QString detail = index.data(RemoteUploadsModel::DetailRole).toString();
    const int nameHeight = QFontMetrics(nameFont()).height();
    const int barHeight = int(std::ceil(kBarHeight));
    if (m_narrow) {
        layout.detailLines = 4;
        int y = row.top();
        layout.name = QRect(row.left(), y, row.width(), nameHeight);
        y += nameHeight + kLineGap;
        layout.bar = QRect(row.left(), y, row.width(), barHeight);
        y += barHeight + kLineGap;
        layout.detail = QRect(row.left(), y, row.width(), detailHeight(detail, row.width(), layout.detailLines));
        return layout;
    }
    layout.detailLines = 2;
    // The minimum widths of the name, the bar and the detail.
    const std::array<int, 3> widths = columnWidths(row.width() - 2 * kColumnGap, {20, 20, 40}, {3, 3, 5});
    // The detail wraps at its final column width, so the columns must be settled before the height
    // of the line is known.
    const int detailLinesHeight = detailHeight(detail, widths[2], layout.detailLines);
    const int height = std::max({nameHeight, barHeight, detailLinesHeight});
    const QRect line(row.left(), row.top(), row.width(), height);
    int x = row.left();
    layout.name = RowPaint::centredIn(line, x, widths[0], nameHeight);
    x += widths[0] + kColumnGap;
    layout.bar = RowPaint::centredIn(line, x, widths[1], barHeight);
    x += widths[1] + kColumnGap;
    layout.detail = RowPaint::centredIn(line, x, widths[2], detailLinesHeight);
    return layout;
}

int RemoteUploadsDelegate::rowHeight(const QModelIndex& index, int width) const {
    const Layout layout = _layout(QRect(0, 0, width, 0), index);
    // The rectangle passed in has no height because _layout reads only its left, top and width.
    // QRect::bottom() is the last pixel inside, hence the 1, and the gap above the row is counted
    // since the three rectangles start below it.
    return std::max({layout.name.bottom(), layout.bar.bottom(), layout.detail.bottom()}) + 1;
}

int RemoteUploadsDelegate::minimumWidth(const QModelIndex&) const {
    // The name and the bar give way down to 20 pixels each, the detail to 40.
    return m_narrow ? 40 : 20 + 20 + 40 + 2 * kColumnGap;
}

QString RemoteUploadsDelegate::toolTipAt(const QRect& row, const QModelIndex& index, const QPoint& pos) const {
    if (_layout(row, index).detail.contains(pos))
        return index.data(RemoteUploadsModel::DetailRole).toString();
    return index.data(RemoteUploadsModel::NameRole).toString();
}

QRect RemoteUploadsDelegate::barRect(const QRect& row, const QModelIndex& index) const {
    return _layout(row, index).bar;
}

void RemoteUploadsDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QWidget* themed = option.widget;
    const OrvuColors& colors = OrvuThemeX::orvu(themed);
    const Layout layout = _layout(option.rect, index);
    p->save();
    RowPaint::text(*p, themed, layout.name, nameFont(), &OrvuColors::textPrimary,
                   index.data(RemoteUploadsModel::NameRole).toString());
    const BarValues value = barValues(option, index, RemoteUploadsModel::ProgressRole);
    const bool stale = index.data(RemoteUploadsModel::StaleRole).toBool();
    ProgressPaint::paint(*p, layout.bar, kBarHeight, value.shown,
                         ProgressPaint::label(true, layout.bar.width(), value.shown, value.target),
                         argb(colors.progressTrack), argb(stale ? colors.warning : colors.primary));

    p->setFont(detailFont());
    p->setPen(argb(colors.textSecondary));
    const QFontMetrics metrics(detailFont());
    const QStringList lines = clampLines(index.data(RemoteUploadsModel::DetailRole).toString(), detailFont(),
                                         layout.detail.width(), layout.detailLines);
    // The lines are centred in the detail rectangle; the 0 keeps tall text from starting above it.
    int y = layout.detail.top() + std::max(0, (layout.detail.height() - int(lines.size()) * metrics.lineSpacing()) / 2);
    for (const QString& line : lines) {
        p->drawText(QRect(layout.detail.left(), y, layout.detail.width(), metrics.lineSpacing()),
                    Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
    // The focus mark leaves out the gap, which would otherwise look like part of the row.
    paintRowFocus(*p, option, option.rect.adjusted(0, topGap(index), 0, 0), 4);
    p->restore();
}

} // namespace loftbay
