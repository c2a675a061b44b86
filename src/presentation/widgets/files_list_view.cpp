/*
 * Lays out and paints the table of folders and files and opens a folder when its row is clicked,
 * on top of the mouse and keyboard handling in EntriesView. The header, the cells and the buttons
 * all take their horizontal positions from columns(), so they line up at a given width. Vertical
 * positions follow from the fixed header and row heights. Texts come ready formatted from the
 * model's roles, and a row number here is the model's row number, folders before files.
 */
#include "presentation/widgets/files_list_view.h"

#include "presentation/widgets/entry_texts.h"
#include "presentation/widgets/files_model.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/pill.h"
#include "theme/orvu_colors.h"
#include "theme/orvu_theme.h"
#include "util/format.h"

#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <algorithm>
#include <cmath>

namespace loftbay {

namespace {

constexpr char16_t kInsertDriveFile = 0xE24D;

constexpr double kButtonHeight = 26; // a small OrvuButton

} // namespace

// The margins and the two fixed columns come off first, then the rest is shared 4 : 2 : 2 : 3. At
// width 760 the rest is 550, so name gets 200, size and status 100 each and created 150, with left
// edges at 40, 240, 340 and 440.
QList<std::pair<double, double>> FilesListView::columns(double width) {
    constexpr double pad = 12;
    constexpr double gap = 8;
    // Below a width of 210 nothing is left to share, and the lower bound gives the four columns
    // zero width instead of a negative one.
    const double flexible = std::max(0.0, width - 2 * pad - kIconColumn - kActionsColumn - gap);
    QList<std::pair<double, double>> out;
    double x = pad;
    out.append({x, kIconColumn});
    x += kIconColumn;
    for (double parts : {4.0, 2.0, 2.0, 3.0}) {
        const double w = flexible * parts / 11;
        out.append({x, w});
        x += w;
    }
    // Placed from the right edge and not from x, so the 8 held back as a gap ends up before the
    // buttons: at width 760 the created column ends at 590 and the actions start at 598.
    out.append({width - pad - kActionsColumn, kActionsColumn});
    return out;
}

QRectF FilesListView::_rectOf(int row, double width) const {
    return {0, kHeaderHeight + row * kRowHeight, width, kRowHeight};
}

// Divides by the row height without looking at the row count. A y of 100 gives row 1, a y inside
// the header gives -1 and a y below the table gives a row past the end, so the caller has to
// clamp, as EntriesView::rowsBetween does.
std::pair<int, int> FilesListView::_candidates(double top, double bottom, double) const {
    return {int(std::floor((top - kHeaderHeight) / kRowHeight)),
            int(std::floor((bottom - kHeaderHeight) / kRowHeight))};
}

// The last pixel is for the bottom border: three rows end at 176, and the frame's stroke, centred
// on 176.5, fills the space up to 177.
double FilesListView::_contentHeight(double) const {
    return kHeaderHeight + filesModel()->rowCount() * kRowHeight + 1;
}

void FilesListView::_paintFrame(QPainter& p, const QRect& exposed) const {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    const QRectF box(0, 0, _width(), _contentHeight(_width()));
    constexpr double radius = 10;
    p.save();
    QPainterPath shape;
    shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    // A repaint that starts below the header, such as one row's hover change, needs no titles.
    if (exposed.top() < kHeaderHeight) {
        p.setClipPath(shape);
        p.fillRect(QRectF(0, 0, box.width(), kHeaderHeight), argb(c.bgPrimary));
        p.setClipping(false);
        const QFont font = orvuFont(12, QFont::Bold);
        p.setFont(font);
        p.setPen(argb(c.textSecondary));
        const auto cols = columns(box.width());
        // QT_TR_NOOP only marks the titles for translation; tr() looks them up in the loop. Title
        // i belongs to column i + 1, since column 0 holds the icon.
        const char* titles[] = {QT_TR_NOOP("Name"), QT_TR_NOOP("Size"), QT_TR_NOOP("Status"), QT_TR_NOOP("Created")};
        for (int i = 0; i < 4; ++i) {
            const auto [x, w] = cols[i + 1];
            p.drawText(QRectF(x, 0, w - 8, kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(font).elidedText(tr(titles[i]), Qt::ElideRight, w - 8));
        }
    }
    p.setPen(QPen(argb(c.border), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.restore();
}

void FilesListView::_paintRow(QPainter& p, int row, const QRectF& rect) const {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    p.save();
    // The divider and the hover tint stay 1 away from both sides, because the frame is painted
    // before the rows and a full-width fill would cover its side borders.
    p.fillRect(QRectF(rect.left() + 1, rect.top(), rect.width() - 2, 1), argb(c.border));
    const auto cols = columns(rect.width());
    const QFont font = orvuFont(13);
    const QFontMetricsF metrics(font);
    auto cell = [&](int column) {
        const auto [x, w] = cols[column];
        return QRectF(x, rect.top() + 1, std::max(0.0, w - 8), rect.height() - 1);
    };
    auto text = [&](int column, const QString& value, Qt::TextElideMode mode = Qt::ElideRight) {
        const QRectF box = cell(column);
        p.setFont(font);
        p.setPen(argb(c.textPrimary));
        p.drawText(box, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(value, mode, box.width()));
    };
    const bool folder = filesModel()->kindAt(row) == FilesModel::Kind::folder;
    if (_hoverRow() == row)
        p.fillRect(QRectF(rect.left() + 1, rect.top() + 1, rect.width() - 2, rect.height() - 1),
                   argb(withOpacity(c.primary, 0.05)));
    p.setFont(iconFont(20));
    p.setPen(argb(folder ? c.accent : c.primary));
    p.drawText(QRectF(cols[0].first, rect.top(), kIconColumn, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
               QString(QChar(folder ? MaterialIcon::folder : kInsertDriveFile)));
    // Name, size (or item count), status, created: the status of a file is a pill, a folder has none.
    const FilesModel& model = *filesModel();
    text(1, model.text(row, FilesModel::NameRole));
    text(2, model.text(row, folder ? FilesModel::ItemCountTextRole : FilesModel::SizeTextRole));
    text(4, model.text(row, FilesModel::CreatedTextRole));
    if (!folder) {
        // The status as the portal wrote it, "_" included.
        const QString status = model.text(row, FilesModel::StatusRole);
        const QRectF box = cell(3);
        const QSize size = pillSize(status);
        // A long status narrows the pill to its cell, and the text is cut to 12 less than the
        // pill.
        const double width = std::min<double>(size.width(), box.width());
        paintPill(p, this, QRectF(box.left(), box.center().y() - size.height() / 2.0, width, size.height()),
                  QFontMetricsF(orvuFont(11.5, QFont::DemiBold)).elidedText(status, Qt::ElideRight, width - 12),
                  model.data(model.index(row), FilesModel::CompleteRole).toBool() ? PillKind::complete
                                                                                  : PillKind::inProgress);
    }
    p.restore();
}

QList<EntryButton> FilesListView::_buttonsAt(int row, const QRectF& rect) const {
    QList<EntryButton> buttons;
    const auto [x, w] = columns(rect.width()).last();
    if (filesModel()->kindAt(row) == FilesModel::Kind::folder) {
        buttons.append({.action = EntryAction::open,
                        .rect = QRectF(x, rect.center().y() - kButtonHeight / 2, w, kButtonHeight),
                        .label = tr("Open"),
                        .glyph = MaterialIcon::folderOpen,
                        .tone = ButtonTone::gold});
        return buttons;
    }
    constexpr double size = 30;
    const double y = rect.center().y() - size / 2;
    const double right = x + w;
    const bool canDelete = canDeleteFiles();
    // Three squares of 30 with 4 between them, set from the right edge: they start 98, 64 and 30
    // before it. They have no label, so the context menu names them by their action.
    buttons.append({.action = EntryAction::download,
                    .rect = QRectF(right - 3 * size - 8, y, size, size),
                    .glyph = MaterialIcon::download,
                    .iconColor = &OrvuColors::primary,
                    .enabled = false,
                    .toolTip = downloadToolTip()});
    buttons.append({.action = EntryAction::rename,
                    .rect = QRectF(right - 2 * size - 4, y, size, size),
                    .glyph = MaterialIcon::edit,
                    .iconColor = &OrvuColors::success,
                    .toolTip = tr("Rename")});
    buttons.append({.action = EntryAction::remove,
                    .rect = QRectF(right - size, y, size, size),
                    .glyph = MaterialIcon::deleteForever,
                    .iconColor = &OrvuColors::danger,
                    .enabled = canDelete,
                    .toolTip = canDelete ? tr("Delete") : noDeleteRightToolTip()});
    return buttons;
}

bool FilesListView::_rowClickable(int row) const {
    return filesModel()->kindAt(row) == FilesModel::Kind::folder;
}

// Takes clicks on the row outside its buttons; a file row has nothing to open, so the click ends
// here.
void FilesListView::_rowClicked(int row) {
    if (_rowClickable(row))
        _trigger(EntryAction::open, row);
}

} // namespace loftbay
