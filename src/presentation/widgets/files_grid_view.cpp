/*
 * Lays out folders and files as cards of one height and paints them straight from the model,
 * without a widget per card. Rows count folders first, then files, and all positions follow from
 * one calculation, _lines, which turns a width and the two counts into a flow of lines; finding a
 * row's rectangle, the rows in a vertical span and the total height all start from it. Nothing is
 * cached here, so the results follow the model and the width passed in. Painting draws a card's
 * texts and background, while _buttonsAt separately gives the places and states of its buttons, so
 * the two must agree on insets and on the space kept free at the bottom.
 */
#include "presentation/widgets/files_grid_view.h"

#include "presentation/widgets/entry_texts.h"
#include "presentation/widgets/files_model.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/path_chip.h"
#include "presentation/widgets/pill.h"
#include "theme/orvu_colors.h"
#include "theme/orvu_theme.h"
#include "util/format.h"

#include <QCoreApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>
#include <QTextLayout>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace loftbay {

namespace {

constexpr double kButtonHeight = 26; // a small OrvuButton

// Absorbs rounding before a floor: two half-width folder cards fill a line exactly, and a quotient
// of 1.9999999 instead of 2 would drop the second one.
constexpr double kEpsilon = 1e-6;

// The text wrapped into at most two lines, the second cut with an ellipsis when the text goes on.
QStringList twoLines(const QString& text, const QFont& font, double width) {
    // Uses QTextLayout rather than drawText with wrapping, because the caller needs the separate
    // lines to centre each one and to know how far down the text reaches.
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks between words where possible, but inside a long word too, so a name without spaces
    // still stays within the card.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // A line has no start and length to ask for until its width is set.
        line.setLineWidth(width);
        // Elides everything from the start of the second line, not just the part that fit on it;
        // otherwise the text would already fit and get no ellipsis.
        if (lines.size() == 1 && line.textStart() + line.textLength() < text.size()) {
            lines.append(QFontMetricsF(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        // The first line keeps the space it was broken at, which would push centred text off the
        // middle.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

// A label at the left and a value at the right of one line.
void drawFact(QPainter& p, const QRectF& line, const QString& label, const QString& value, const QFont& font,
              const QColor& labelColor, const QColor& valueColor) {
    const QFontMetricsF metrics(font);
    p.setFont(font);
    p.setPen(labelColor);
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, label);
    // The value gets what the label leaves, less a gap of 10: on a line of 200 with a label of 60
    // that is 130. It is cut at its left, so the end of a long value stays visible.
    const double labelWidth = metrics.horizontalAdvance(label) + 10;
    p.setPen(valueColor);
    p.drawText(line.adjusted(labelWidth, 0, 0, 0), Qt::AlignRight | Qt::AlignVCenter,
               metrics.elidedText(value, Qt::ElideLeft, line.width() - labelWidth));
}

} // namespace

// Folder width first, then file width. From kWideFrom on both are fixed; below it two folders or
// one file fill the line. The lower bound of 0 keeps a width smaller than the gap from giving
// negative cards.
std::pair<double, double> FilesGridView::cardWidths(double width) {
    if (width >= kWideFrom)
        return {170, 320};
    return {std::max(0.0, (width - kGap) / 2), std::max(0.0, width)};
}

FilesGridView::Lines FilesGridView::_lines(double width) const {
    Lines lines;
    std::tie(lines.folderWidth, lines.fileWidth) = cardWidths(width);
    const int folders = filesModel()->folderCount();
    const int files = filesModel()->fileCount();
    // As a flow: a card goes on the line when it fits; the first card of a line always does.
    auto perLine = [&](double cardWidth) {
        // n cards need n * card + (n - 1) * gap, which fits while n <= (width + gap) / (card +
        // gap). With a gap of 10, say, a width of 1000 holds 1010 / 330 = 3 file cards and 1010 /
        // 180 = 5 folder cards. At least 1 is returned, which also keeps the divisions below from
        // dividing by zero.
        return std::max(1, int(std::floor((width + kGap) / (cardWidth + kGap) + kEpsilon)));
    };
    lines.foldersPerLine = perLine(lines.folderWidth);
    lines.filesPerLine = perLine(lines.fileWidth);
    // Division rounded up: 7 folders at 5 per line take (7 + 4) / 5 = 2 lines, and no folders take
    // none.
    lines.folderLines = (folders + lines.foldersPerLine - 1) / lines.foldersPerLine;
    // Files may continue on the last line of folders if it is not full. Zero means it is full or
    // there are no folders, and files then start on a line of their own.
    const int onLastFolderLine = folders % lines.foldersPerLine;
    if (onLastFolderLine > 0) {
        // Each folder is counted with the gap after it, so this is also the x where the first file
        // would start. With a gap of 10, two folders use 360; in a width of 1000 that leaves room
        // for floor(650 / 330) = 1 file. In the narrow layout a file is as wide as the view and
        // never fits beside a folder.
        const double used = onLastFolderLine * (lines.folderWidth + kGap);
        if (used + lines.fileWidth <= width + kEpsilon)
            lines.filesBeside =
                std::min(files, int(std::floor((width - used + kGap) / (lines.fileWidth + kGap) + kEpsilon)));
    }
    // The remaining files start at the left of a new line: 6 files with 1 beside the folders leave
    // 5, which at 3 per line add two lines.
    const int rest = files - lines.filesBeside;
    lines.lines = lines.folderLines + (rest + lines.filesPerLine - 1) / lines.filesPerLine;
    return lines;
}

// The first row of a line. Files beside the last folders belong to that folder line, so the first
// line of files alone starts after them. _candidates also asks for the line after the last one it
// wants.
int FilesGridView::_lineStart(const Lines& lines, int line) const {
    const int folders = filesModel()->folderCount();
    if (line < lines.folderLines)
        return line * lines.foldersPerLine;
    return folders + lines.filesBeside + (line - lines.folderLines) * lines.filesPerLine;
}

QRectF FilesGridView::_rectOf(int row, double width) const {
    const Lines lines = _lines(width);
    const int folders = filesModel()->folderCount();
    int line = 0;
    double x = 0;
    double cardWidth = lines.fileWidth;
    if (row < folders) {
        line = row / lines.foldersPerLine;
        x = (row % lines.foldersPerLine) * (lines.folderWidth + kGap);
        cardWidth = lines.folderWidth;
    } else if (row - folders < lines.filesBeside) {
        // Beside the folders: x skips the folders on their last line, then the files already
        // placed there.
        line = lines.folderLines - 1;
        x = (folders % lines.foldersPerLine) * (lines.folderWidth + kGap) + (row - folders) * (lines.fileWidth + kGap);
    } else {
        const int j = row - folders - lines.filesBeside;
        line = lines.folderLines + j / lines.filesPerLine;
        x = (j % lines.filesPerLine) * (lines.fileWidth + kGap);
    }
    return {x, line * (kCardHeight + kGap), cardWidth, kCardHeight};
}

std::pair<int, int> FilesGridView::_candidates(double top, double bottom, double width) const {
    const Lines lines = _lines(width);
    // An empty range, last before first. It also keeps the clamps below from getting an upper
    // bound of -1.
    if (lines.lines == 0)
        return {0, -1};
    // A line's band includes the gap below it, so a position in the gap still counts for the line
    // above. Positions outside the content are moved to the first or last line.
    const int firstLine = std::clamp(int(std::floor(top / (kCardHeight + kGap))), 0, lines.lines - 1);
    const int lastLine = std::clamp(int(std::floor(bottom / (kCardHeight + kGap))), 0, lines.lines - 1);
    return {_lineStart(lines, firstLine), _lineStart(lines, lastLine + 1) - 1};
}

double FilesGridView::_contentHeight(double width) const {
    const int lines = _lines(width).lines;
    // Gaps lie only between lines: four lines have three gaps. Without the case for no lines the
    // result would be minus one gap.
    return lines == 0 ? 0 : lines * kCardHeight + (lines - 1) * kGap;
}

void FilesGridView::_paintRow(QPainter& p, int row, const QRectF& rect) const {
    if (filesModel()->kindAt(row) == FilesModel::Kind::folder)
        _paintFolder(p, row, rect);
    else
        _paintFile(p, row, rect);
}

void FilesGridView::_paintFolder(QPainter& p, int row, const QRectF& rect) const {
    const FilesModel& model = *filesModel();
    const OrvuColors& c = OrvuThemeX::orvu(this);
    constexpr double radius = 12;
    constexpr double stripe = 5;
    p.save();
    QLinearGradient gradient(rect.topLeft(), rect.bottomRight());
    gradient.setColorAt(0, argb(c.folderBgStart));
    gradient.setColorAt(1, argb(c.folderBgEnd));
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    p.fillPath(shape, gradient);
    // The stripe is a plain rectangle, and the clip gives its left corners the card's rounding.
    // The clip is lifted before the border is drawn, and restore() at the end brings back whatever
    // clip the caller had set.
    p.setClipPath(shape);
    p.fillRect(QRectF(rect.left(), rect.top(), stripe, rect.height()), argb(c.folderAccent));
    p.setClipping(false);
    p.setPen(QPen(argb(c.folderBorder), 1.5));
    p.setBrush(Qt::NoBrush);
    // A pen is centred on its path, so the outline moves in by half of 1.5 to stay inside the
    // card, and the radius shrinks by the same amount.
    p.drawRoundedRect(rect.adjusted(0.75, 0.75, -0.75, -0.75), radius - 0.75, radius - 0.75);

    // The left inset is the stripe plus 12, 17 in all. _buttonsAt repeats it as 5 + 12, so change
    // both together.
    const QRectF inner = rect.adjusted(stripe + 12, 12, -12, -12);
    p.setFont(iconFont(72));
    p.setPen(argb(c.accent));
    p.drawText(QRectF(inner.left(), inner.top(), inner.width(), 76), Qt::AlignCenter,
               QString(QChar(MaterialIcon::folder)));

    const QFont nameFont = orvuFont(16, QFont::Bold);
    const QFontMetricsF nameMetrics(nameFont);
    // The icon's box is 76 high, with 6 below it. From here y moves down with each line of the
    // name, so the item count sits right under a name of one line as well as of two.
    double y = inner.top() + 82;
    p.setFont(nameFont);
    p.setPen(argb(c.textPrimary));
    for (const QString& line : twoLines(model.text(row, FilesModel::NameRole), nameFont, inner.width())) {
        p.drawText(QRectF(inner.left(), y, inner.width(), nameMetrics.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                   line);
        y += nameMetrics.height();
    }
    const QFont countFont = orvuFont(13);
    p.setFont(countFont);
    p.setPen(argb(c.textSecondary));
    p.drawText(QRectF(inner.left(), y + 4, inner.width(), QFontMetricsF(countFont).height()), Qt::AlignCenter,
               model.text(row, FilesModel::ItemCountTextRole));
    p.restore();
}

void FilesGridView::_paintFile(QPainter& p, int row, const QRectF& rect) const {
    const FilesModel& model = *filesModel();
    // No file behind the row means nothing to draw; _buttonsAt returns no buttons in the same
    // case.
    if (!model.fileAt(row))
        return;
    auto text = [&](FilesModel::Role role) { return model.text(row, role); };
    const OrvuColors& c = OrvuThemeX::orvu(this);
    p.save();
    fillRounded(p, rect, 12, argb(c.fileCardBg), argb(c.border));
    const QRectF inner = rect.adjusted(14, 14, -14, -14);

    // Header: the name, then the status pill and, when archived, the "Archived" pill.
    const QString status = text(FilesModel::StatusTextRole);
    const QString archived = text(FilesModel::ArchivedTextRole);
    const QSize statusSize = pillSize(status);
    // The header is placed from the right: each pill moves the edge to the left, and the name gets
    // what remains.
    double right = inner.right();
    constexpr double headerHeight = 24;
    if (!archived.isEmpty()) {
        const QSize archivedSize = pillSize(archived);
        const QRectF box(right - archivedSize.width(), inner.top() + (headerHeight - archivedSize.height()) / 2,
                         archivedSize.width(), archivedSize.height());
        paintPill(p, this, box, archived, PillKind::archived);
        right = box.left() - 4;
    }
    // A long status gets at most half of the inner width, but the limit never falls below 40. On a
    // card 320 wide the inner width is 292 and the limit 146.
    const double statusWidth = std::min<double>(statusSize.width(), std::max(40.0, inner.width() / 2));
    const QRectF statusBox(right - statusWidth, inner.top() + (headerHeight - statusSize.height()) / 2, statusWidth,
                           statusSize.height());
    paintPill(p, this, statusBox,
              QFontMetricsF(orvuFont(11.5, QFont::DemiBold)).elidedText(status, Qt::ElideRight, statusWidth - 12),
              model.data(model.index(row), FilesModel::CompleteRole).toBool() ? PillKind::complete
                                                                              : PillKind::inProgress);
    const QFont nameFont = orvuFont(14, QFont::Bold);
    p.setFont(nameFont);
    p.setPen(argb(c.textPrimary));
    // Ends 8 before the status pill. The width stops at 0 when the pills leave no room for the
    // name.
    const QRectF nameBox(inner.left(), inner.top(), std::max(0.0, statusBox.left() - 8 - inner.left()), headerHeight);
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(nameFont).elidedText(text(FilesModel::NameRole), Qt::ElideRight, nameBox.width()));

    // The facts, one per line.
    const QFont factFont = orvuFont(12);
    const QColor labelColor = argb(c.textSecondary);
    const QColor valueColor = argb(c.textPrimary);
    constexpr double lineHeight = 19;
    double y = inner.top() + headerHeight + 8;
    {
        const QRectF line(inner.left(), y, inner.width(), lineHeight);
        p.setFont(factFont);
        p.setPen(labelColor);
        const QString label = tr("Upload Path:");
        p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, label);
        const double labelWidth = QFontMetricsF(factFont).horizontalAdvance(label) + 10;
        const QString path = text(FilesModel::UploadPathRole);
        // The width the whole path would need, measured for the device being painted, plus 20 for
        // the chip's sides. A short path gets a chip that hugs it at the right edge, a long one
        // gets the space beside the label.
        const double natural = std::ceil(QFontMetricsF(pathChipFont(11), p.device()).horizontalAdvance(path)) + 20;
        const double chipWidth = std::min(natural, line.width() - labelWidth);
        const double chipHeight = QFontMetricsF(pathChipFont(11)).height() + 4;
        paintPathChip(p, this,
                      QRectF(line.right() - chipWidth, y + (lineHeight - chipHeight) / 2, chipWidth, chipHeight), path,
                      11);
        y += lineHeight;
    }
    // QT_TR_NOOP only marks the labels for translation; tr() looks them up while painting. With
    // the path above, the facts take 8 * 19 = 152, so another entry needs 19 more above the
    // divider.
    const struct {
        const char* label;
        FilesModel::Role value;
    } facts[] = {{QT_TR_NOOP("Size:"), FilesModel::SizeTextRole},
                 {QT_TR_NOOP("Received:"), FilesModel::ReceivedTextRole},
                 {QT_TR_NOOP("IP Address:"), FilesModel::IpRole},
                 {QT_TR_NOOP("Chunk Size:"), FilesModel::ChunkSizeTextRole},
                 {QT_TR_NOOP("Concurrency:"), FilesModel::ConcurrencyTextRole},
                 {QT_TR_NOOP("Upload Time:"), FilesModel::UploadTimeTextRole},
                 {QT_TR_NOOP("Transfer Rate:"), FilesModel::RateTextRole}};
    for (const auto& fact : facts) {
        drawFact(p, QRectF(inner.left(), y, inner.width(), lineHeight), tr(fact.label), text(fact.value), factFont,
                 labelColor, valueColor);
        y += lineHeight;
    }

    // The divider above the two rows of buttons.
    const double divider = inner.bottom() - 2 * kButtonHeight - 6 - 10;
    p.fillRect(QRectF(inner.left(), divider, inner.width(), 1), argb(c.border));
    p.restore();
}

// Describes the buttons of one card in the coordinates of the given rectangle; nothing is drawn or
// run here. Buttons that cannot be used are still listed, disabled and with a tooltip that says
// why.
QList<EntryButton> FilesGridView::_buttonsAt(int row, const QRectF& rect) const {
    QList<EntryButton> buttons;
    if (filesModel()->kindAt(row) == FilesModel::Kind::folder) {
        const QRectF inner = rect.adjusted(5 + 12, 12, -12, -12);
        // The three buttons are stacked up from the bottom edge, starting 3 * 26 + 2 * 6 = 90
        // above it, so their place does not depend on how many lines the name takes.
        double y = inner.bottom() - 3 * kButtonHeight - 2 * 6;
        const struct {
            EntryAction action;
            const char* label;
            char16_t glyph;
            ButtonTone tone;
        } rows[] = {{EntryAction::open, QT_TR_NOOP("Open"), MaterialIcon::folderOpen, ButtonTone::gold},
                    {EntryAction::rename, QT_TR_NOOP("Rename"), MaterialIcon::edit, ButtonTone::success},
                    {EntryAction::remove, QT_TR_NOOP("Delete"), MaterialIcon::deleteForever, ButtonTone::danger}};
        for (const auto& spec : rows) {
            buttons.append({.action = spec.action,
                            .rect = QRectF(inner.left(), y, inner.width(), kButtonHeight),
                            .label = tr(spec.label),
                            .glyph = spec.glyph,
                            .tone = spec.tone});
            y += kButtonHeight + 6;
        }
        return buttons;
    }
    const FilesModel& model = *filesModel();
    if (!model.fileAt(row))
        return buttons;
    // Preview and archive are enabled only for a complete file; download is disabled for any file.
    const bool complete = model.data(model.index(row), FilesModel::CompleteRole).toBool();
    const QRectF inner = rect.adjusted(14, 14, -14, -14);
    const double second = inner.bottom() - kButtonHeight;
    const double first = second - 6 - kButtonHeight;
    // First row: widths 10 : 11 : 16, 5 apart.
    const double unit = (inner.width() - 10) / 37;
    double x = inner.left();
    buttons.append({.action = EntryAction::preview,
                    .rect = QRectF(x, first, 10 * unit, kButtonHeight),
                    .label = tr("Preview"),
                    .glyph = MaterialIcon::playArrow,
                    .tone = ButtonTone::primary,
                    .enabled = complete,
                    .toolTip = complete ? QString() : notCompleteToolTip()});
    x += 10 * unit + 5;
    buttons.append({.action = EntryAction::download,
                    .rect = QRectF(x, first, 11 * unit, kButtonHeight),
                    .label = tr("Download"),
                    .glyph = MaterialIcon::download,
                    .tone = ButtonTone::primary,
                    .enabled = false,
                    .toolTip = downloadToolTip()});
    x += 11 * unit + 5;
    // One action for both directions; only the label follows the file's current state.
    buttons.append({.action = EntryAction::archive,
                    .rect = QRectF(x, first, 16 * unit, kButtonHeight),
                    .label = model.fileAt(row)->archived ? tr("Move to Active") : tr("Move to Archive"),
                    .glyph = MaterialIcon::archive,
                    .tone = ButtonTone::archive,
                    .enabled = complete,
                    .toolTip = complete ? QString() : notCompleteToolTip()});
    // Second row: two equal halves, 6 apart.
    const double half = (inner.width() - 6) / 2;
    buttons.append({.action = EntryAction::rename,
                    .rect = QRectF(inner.left(), second, half, kButtonHeight),
                    .label = tr("Rename"),
                    .glyph = MaterialIcon::edit,
                    .tone = ButtonTone::success});
    // Depends on the account's right to delete, not on whether the file is complete. The folder's
    // Delete button above does not ask for this right.
    buttons.append({.action = EntryAction::remove,
                    .rect = QRectF(inner.left() + half + 6, second, half, kButtonHeight),
                    .label = tr("Delete"),
                    .glyph = MaterialIcon::deleteForever,
                    .tone = ButtonTone::danger,
                    .enabled = canDeleteFiles(),
                    .toolTip = canDeleteFiles() ? QString() : noDeleteRightToolTip()});
    return buttons;
}

} // namespace loftbay
