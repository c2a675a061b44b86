/*
 * Lays out and paints one worker per list row from the roles of a WorkersModel. Nothing is cached:
 * rowHeight(), minimumWidth(), barRect() and paint() each measure the row's texts anew, using the
 * same fonts and gap constants. They must therefore change together, or the bar and the figures
 * would no longer fit the space reserved for them.
 */
#include "presentation/widgets/workers_delegate.h"

#include "presentation/widgets/fitted_list_view.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/pill.h"
#include "presentation/widgets/progress_painting.h"
#include "presentation/widgets/row_painting.h"
#include "presentation/widgets/workers_model.h"
#include "theme/orvu_theme.h"

#include <QCoreApplication>
#include <QPainter>
#include <algorithm>

namespace loftbay {

namespace {

constexpr int kRowGap = 8;
constexpr int kLeft = 12, kTop = 10, kRight = 12, kBottom = 12;
constexpr int kLineGap = 8;   // between the figures' line and the bar
constexpr int kItemGap = 8;   // between the figures
constexpr int kDividerHeight = 12;
constexpr double kBarHeight = 14;

QFont titleFont() {
    return orvuFont(13.5, QFont::Bold);
}

QFont figureFont() {
    return orvuFont(12.5);
}

QString stalledText() {
    return QCoreApplication::translate("WorkersDelegate", "Stalled");
}

// The gap between boxes belongs to the top of each row but the first, so there is none above the
// first box or below the last.
int topGap(const QModelIndex& index) {
    return index.row() > 0 ? kRowGap : 0;
}

// The tallest item sets the height. The pill counts only during a retry, so a row can change
// height when a retry begins or ends.
int lineHeight(const QModelIndex& index) {
    int height = std::max({RowPaint::labelSize(titleFont(), index.data(WorkersModel::TitleRole).toString()).height(),
                           RowPaint::labelSize(figureFont(), index.data(WorkersModel::CountsRole).toString()).height(),
                           RowPaint::labelSize(figureFont(), index.data(WorkersModel::PercentRole).toString()).height(),
                           RowPaint::labelSize(figureFont(), index.data(WorkersModel::SpeedRole).toString()).height(),
                           kDividerHeight});
    if (index.data(WorkersModel::RetryingRole).toBool())
        height = std::max(height, pillSize(stalledText()).height());
    return height;
}

} // namespace

// Missing role data converts to 0, which is Fill::sending, and so ends at the fixed green below.
// That green is the same in both themes.
QColor WorkersDelegate::fillColor(const QWidget* themed, const QModelIndex& index) {
    switch (WorkersModel::Fill(index.data(WorkersModel::FillRole).toInt())) {
    case WorkersModel::Fill::done:
        return argb(OrvuThemeX::orvu(themed).success);
    case WorkersModel::Fill::retrying:
        return argb(OrvuThemeX::orvu(themed).warning);
    case WorkersModel::Fill::sending:
        break;
    }
    return argb(0xFF2E9E3C);
}

int WorkersDelegate::rowHeight(const QModelIndex& index, int) const {
    return topGap(index) + kTop + lineHeight(index) + kLineGap + int(std::ceil(kBarHeight)) + kBottom;
}

int WorkersDelegate::minimumWidth(const QModelIndex& index) const {
    // The figures' line never gives way; the bar does (to 20 pixels).
    int line = RowPaint::labelSize(titleFont(), index.data(WorkersModel::TitleRole).toString()).width();
    // Each figure brings the gap on its left, which parts it from the title or from a divider.
    for (int role : {WorkersModel::CountsRole, WorkersModel::PercentRole, WorkersModel::SpeedRole})
        line += kItemGap + RowPaint::labelSize(figureFont(), index.data(role).toString()).width();
    // Two dividers, each one pixel wide with one more gap. Together with the loop's three gaps,
    // the fixed part of the line is 24 + 18 = 42 pixels before any text or pill.
    line += 2 * (1 + kItemGap);
    if (index.data(WorkersModel::RetryingRole).toBool())
        line += kItemGap + pillSize(stalledText()).width();
    return kLeft + std::max(line, 20) + kRight;
}

// Takes the whole row, gap included. For a second row at y = 100 with a 17-pixel line, the bar
// starts at 100 + 18 + 17 + 8 = 143 and ends at 157, which leaves the 12-pixel bottom margin of a
// 69-pixel row.
QRect WorkersDelegate::barRect(const QRect& row, const QModelIndex& index) const {
    const QRect content = row.adjusted(kLeft, topGap(index) + kTop, -kRight, -kBottom);
    return {content.left(), content.top() + lineHeight(index) + kLineGap, content.width(), int(std::ceil(kBarHeight))};
}

void WorkersDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QWidget* themed = option.widget;
    const OrvuColors& colors = OrvuThemeX::orvu(themed);
    p->save();
    // The box leaves out the gap above it, so the list's background shows between rows.
    const QRect box = option.rect.adjusted(0, topGap(index), 0, 0);
    fillRounded(*p, box, 8, argb(colors.fileCardBg), argb(colors.border));

    // The figures' line: the title on the left, the rest packed to the right edge.
    const QRect content = box.adjusted(kLeft, kTop, -kRight, -kBottom);
    const QRect line(content.left(), content.top(), content.width(), lineHeight(index));
    const auto* view = qobject_cast<const FittedListView*>(themed);
    // Measuring and drawing text is skipped when the view says the line isn't exposed, as when
    // just the bar needs repainting. With any other widget the figures are always painted.
    if (!view || view->exposes(line))
        _paintFigures(*p, themed, line, index);

    const QRect bar = barRect(option.rect, index);
    const BarValues value = barValues(option, index, WorkersModel::ProgressRole);
    ProgressPaint::paint(*p, bar, kBarHeight, value.shown,
                         ProgressPaint::label(true, bar.width(), value.shown, value.target),
                         argb(colors.progressTrack), fillColor(themed, index));
    // Comes last so that the focus mark lies on top of the box and its contents.
    paintRowFocus(*p, option, box, 8);
    p->restore();
}

void WorkersDelegate::_paintFigures(QPainter& painter, const QWidget* themed, const QRect& line,
                                    const QModelIndex& index) const {
    QPainter* p = &painter;
    // The exclusive right edge of the free space; QRect::right() is the last pixel inside, hence
    // the + 1. Each item first moves it left by its own width, draws there, then moves it by a
    // gap. From 412, a 60-pixel figure starts at 352, the divider lands at 343, and the next
    // figure ends before 335.
    int right = line.right() + 1;
    if (index.data(WorkersModel::RetryingRole).toBool()) {
        const QSize size = pillSize(stalledText());
        right -= size.width();
        paintPill(*p, themed, RowPaint::centredIn(line, right, size.width(), size.height()), stalledText(),
                  PillKind::stalled);
        right -= kItemGap;
    }
    const auto figure = [&](const QString& text) {
        const int width = RowPaint::labelSize(figureFont(), text).width();
        right -= width;
        RowPaint::text(*p, themed, QRect(right, line.top(), width, line.height()), figureFont(),
                       &OrvuColors::textSecondary, text);
        right -= kItemGap;
    };
    const auto divider = [&] {
        right -= 1;
        RowPaint::divider(*p, themed, RowPaint::centredIn(line, right, 1, kDividerHeight));
        right -= kItemGap;
    };
    // Packing runs from the right, so the calls stand in the reverse of the reading order: counts,
    // percent, speed.
    figure(index.data(WorkersModel::SpeedRole).toString());
    divider();
    figure(index.data(WorkersModel::PercentRole).toString());
    divider();
    figure(index.data(WorkersModel::CountsRole).toString());
    const QString title = index.data(WorkersModel::TitleRole).toString();
    RowPaint::text(*p, themed,
                   QRect(line.left(), line.top(), RowPaint::labelSize(titleFont(), title).width(), line.height()),
                   titleFont(), &OrvuColors::textPrimary, title);
}

} // namespace loftbay
