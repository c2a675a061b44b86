/*
 * Measures and paints one queue row straight from the model's roles, without child widgets. One
 * function lays out the columns for both the painting and the bar's rectangle, and the row height
 * is measured with the same fonts and pill size that the painting uses, so these must change
 * together. Status drives the rest: it picks the fonts, the bar's height, the icon's colour and
 * the pill's kind.
 */
#include "presentation/widgets/queue_delegate.h"

#include "presentation/widgets/fitted_list_view.h"
#include "presentation/widgets/pill.h"
#include "presentation/widgets/progress_painting.h"
#include "presentation/widgets/queue_model.h"
#include "presentation/widgets/row_painting.h"
#include "theme/orvu_theme.h"

#include <QPainter>
#include <algorithm>

namespace loftbay {

namespace {

// The row's columns: 12 pixels of margin, the 20-pixel icon in its 24-pixel square, the name taking what is
// left, the size (70), the bar (130) and the pill (78, right-aligned), 10 apart; 9 pixels above and below.
constexpr int kMarginX = 12;
constexpr int kMarginY = 9;
constexpr int kGap = 10;
constexpr int kSizeWidth = 70;
constexpr int kBarWidth = 130;
constexpr int kPillWidth = 78;
constexpr double kIconSize = 20;

// Shared by rowHeight and paint, so that the bold name of an uploading row is measured as it is
// drawn.
QFont nameFont(bool uploading) {
    return orvuFont(13.5, uploading ? QFont::Bold : QFont::Normal);
}

QFont sizeFont() {
    return orvuFont(12.5);
}

double barHeight(bool uploading) {
    return uploading ? 16 : 10;
}

struct Columns {
    QRect content, icon, name, size, bar, pill;
};

// Lays the fixed columns from the right edge inwards and gives the name what is left. In a row 600
// wide starting at 0, the content runs from 12 up to 588, the pill starts at 510, the bar at 370
// and the size at 290; the icon's square ends at 36, so the name starts at 46 and is 234 wide.
Columns columns(const QRect& row) {
    Columns c;
    c.content = row.adjusted(kMarginX, kMarginY, -kMarginX, -kMarginY);
    const QRect& r = c.content;
    // QRect::right() is the last pixel inside the rectangle, one less than left plus width, hence
    // the 1 added here and wherever a right edge is used below.
    c.pill = QRect(r.right() + 1 - kPillWidth, r.top(), kPillWidth, r.height());
    c.bar = QRect(c.pill.left() - kGap - kBarWidth, r.top(), kBarWidth, r.height());
    c.size = QRect(c.bar.left() - kGap - kSizeWidth, r.top(), kSizeWidth, r.height());
    const int box = RowPaint::glyphBox(kIconSize);
    c.icon = RowPaint::centredIn(r, r.left(), box, box);
    const int nameLeft = c.icon.right() + 1 + kGap;
    // In a row narrower than the fixed columns the difference is negative; the name then gets no
    // width rather than an invalid rectangle.
    c.name = QRect(nameLeft, r.top(), std::max(0, c.size.left() - kGap - nameLeft), r.height());
    return c;
}

// Gives the palette's member rather than a colour, because the theme is known only to the widget
// painted on; paint passes both on together.
quint32 OrvuColors::*iconColor(QueueStatus status) {
    switch (status) {
    case QueueStatus::queued:
        return &OrvuColors::accent;
    case QueueStatus::uploading:
        return &OrvuColors::primary;
    case QueueStatus::complete:
        return &OrvuColors::success;
    case QueueStatus::error:
        return &OrvuColors::danger;
    case QueueStatus::stopped:
        return &OrvuColors::warning;
    }
    return &OrvuColors::accent;
}

// Errors borrow the stalled colours and stopped jobs the paused ones. Uploading falls to the
// default, which does not show: its status text is empty, so paint draws no pill.
PillKind pillKind(QueueStatus status) {
    switch (status) {
    case QueueStatus::complete:
        return PillKind::complete;
    case QueueStatus::error:
        return PillKind::stalled;
    case QueueStatus::stopped:
        return PillKind::paused;
    default:
        return PillKind::queued;
    }
}

} // namespace

// The tallest of the columns plus the margins. The width is ignored because nothing in the row
// wraps; with the icon's 24-pixel square a row is at least 42 high.
int QueueDelegate::rowHeight(const QModelIndex& index, int) const {
    const auto status = QueueStatus(index.data(QueueModel::StatusRole).toInt());
    // Status matters to the height: an uploading row has a bold name and a bar 16 high instead of
    // 10.
    const bool uploading = status == QueueStatus::uploading;
    int height = std::max({RowPaint::glyphBox(kIconSize), QFontMetrics(nameFont(uploading)).height(),
                           RowPaint::labelSize(sizeFont(), index.data(QueueModel::SizeTextRole).toString()).height()});
    if (index.data(QueueModel::ShowsBarRole).toBool())
        height = std::max(height, int(std::ceil(barHeight(uploading))));
    const QString pill = index.data(QueueModel::StatusTextRole).toString();
    if (!pill.isEmpty())
        height = std::max(height, pillSize(pill).height());
    return height + 2 * kMarginY;
}

int QueueDelegate::minimumWidth(const QModelIndex&) const {
    // The name gives way down to 20 pixels; the other columns keep their widths.
    return 2 * kMarginX + RowPaint::glyphBox(kIconSize) + 20 + kSizeWidth + kBarWidth + kPillWidth + 4 * kGap;
}

// A null rectangle means that the row has no bar, and paint relies on that instead of asking for
// the role again.
QRect QueueDelegate::barRect(const QRect& row, const QModelIndex& index) const {
    if (!index.data(QueueModel::ShowsBarRole).toBool())
        return {};
    const bool uploading = QueueStatus(index.data(QueueModel::StatusRole).toInt()) == QueueStatus::uploading;
    const Columns c = columns(row);
    const int height = int(std::ceil(barHeight(uploading)));
    return RowPaint::centredIn(c.content, c.bar.left(), c.bar.width(), height);
}

void QueueDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QWidget* themed = option.widget;
    const OrvuColors& colors = OrvuThemeX::orvu(themed);
    const auto status = QueueStatus(index.data(QueueModel::StatusRole).toInt());
    const bool uploading = status == QueueStatus::uploading;
    const QRect& row = option.rect;
    p->save();
    if (uploading)
        p->fillRect(row, argb(colors.primaryTint));
    // Drawn after the tint, which would otherwise cover it. It depends on the row count, so a row
    // added at the end changes how the former last row has to look.
    if (index.row() < index.model()->rowCount() - 1)
        p->fillRect(QRect(row.left(), row.bottom(), row.width(), 1), argb(colors.border));

    const Columns c = columns(row);
    // A bar's slide repaints the bar alone: the other columns are left out of such frames.
    const auto* view = qobject_cast<const FittedListView*>(themed);
    // In a view of another type, or with no widget, nothing can be asked about exposure and every
    // column is painted.
    const auto shows = [view](const QRect& rect) { return !view || view->exposes(rect); };
    // Taking the first character needs a string that is not empty; QueueModel gives one character
    // for every status.
    if (shows(c.icon))
        RowPaint::glyph(*p, themed, c.icon.topLeft(), index.data(QueueModel::IconRole).toString().at(0).unicode(),
                        kIconSize, iconColor(status));
    const QFont name = nameFont(uploading);
    const int nameHeight = QFontMetrics(name).height();
    const QRect nameBox = RowPaint::centredIn(c.content, c.name.left(), c.name.width(), nameHeight);
    if (shows(nameBox))
        RowPaint::text(*p, themed, nameBox, name, uploading ? &OrvuColors::primaryText : &OrvuColors::textPrimary,
                       index.data(QueueModel::NameRole).toString());
    if (shows(c.size))
        RowPaint::text(*p, themed, c.size, sizeFont(), &OrvuColors::textSecondary,
                       index.data(QueueModel::SizeTextRole).toString(), Qt::AlignRight | Qt::AlignVCenter);

    // Not tested for exposure like the other columns, since the bar is what a frame of its slide
    // repaints.
    const QRect bar = barRect(row, index);
    if (!bar.isNull()) {
        // The fill follows the value shown at this moment of the slide, while the label names the
        // target.
        const BarValues value = barValues(option, index, QueueModel::ProgressRole);
        ProgressPaint::paint(*p, bar, barHeight(uploading), value.shown,
                             ProgressPaint::label(uploading, bar.width(), value.shown, value.target),
                             argb(colors.progressTrack), argb(colors.primary));
    }
    const QString pill = index.data(QueueModel::StatusTextRole).toString();
    if (!pill.isEmpty()) {
        const QSize size = pillSize(pill);
        // The pill is as wide as its text needs and ends at the column's right edge: one 60 wide
        // in a row of 600 starts at 528.
        const QRect box = RowPaint::centredIn(c.content, c.pill.right() + 1 - size.width(), size.width(), size.height());
        if (shows(box))
            paintPill(*p, themed, box, pill, pillKind(status));
    }
    // Last, so that neither the tint nor a column paints over the focus mark.
    paintRowFocus(*p, option, row, 4);
    p->restore();
}

} // namespace loftbay
