/*
 * Shows a listing as a grid of cards or as a table, and turns mouse, keyboard and context menu
 * input into actions on its entries. EntriesView does the hit testing, hovering, pressing, cursor
 * movement and painting order, while the two views below it supply rectangles, buttons and row
 * painting for a given width. Nothing about the layout is stored: rectangles and buttons are
 * worked out again on each call, so painting and hit testing agree. The state kept between events
 * is the hovered and the pressed place, both by row number. Actions go to the handler with the
 * entry's key, because rows can change before it acts.
 */
#include "presentation/widgets/files_views.h"

#include "presentation/widgets/files_model.h"
#include "presentation/widgets/icon_button.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/path_chip.h"
#include "presentation/widgets/pill.h"
#include "theme/orvu_theme.h"
#include "util/format.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QToolTip>
#include <cmath>

namespace loftbay {

namespace {

constexpr char16_t kInsertDriveFile = 0xE24D;
constexpr double kButtonHeight = 26; // a small OrvuButton
constexpr double kEpsilon = 1e-6;

// Names come from the portal: control characters (a line break in a name) would break the lines apart.
QString oneLine(const QString& text) {
    // Each such character is replaced by exactly one space, so the length stays the same; a name
    // with a line break in the middle reads as two words.
    QString out = text;
    for (QChar& ch : out)
        if (ch.category() == QChar::Other_Control || ch == QChar::LineSeparator || ch == QChar::ParagraphSeparator)
            ch = QLatin1Char(' ');
    return out;
}

// The text wrapped into at most two lines, the second cut with an ellipsis when the text goes on.
QStringList twoLines(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    QTextOption option;
    // Breaks between words where it can and inside a word where it must, so a long name without
    // spaces still fits the width.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        // On the second line with text still to come, everything from that line's start is handed
        // to the elision, not just what fitted, so that the ellipsis appears.
        if (lines.size() == 1 && line.textStart() + line.textLength() < text.size()) {
            lines.append(QFontMetricsF(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        // The space at the break belongs to the line before it; without trimming, centred text
        // would sit slightly off.
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

QString itemCountText(qint64 count) {
    // Never put in the singular: "1 items".
    return QString::number(count) + QStringLiteral(" items");
}

// What an icon-only button is called in the context menu.
QString actionName(EntryAction action) {
    switch (action) {
    case EntryAction::open:
        return QStringLiteral("Open");
    case EntryAction::rename:
        return QStringLiteral("Rename");
    case EntryAction::remove:
        return QStringLiteral("Delete");
    case EntryAction::preview:
        return QStringLiteral("Preview");
    case EntryAction::download:
        return QStringLiteral("Download");
    case EntryAction::archive:
        return QStringLiteral("Archive");
    }
    return {};
}

// An exact, case-sensitive comparison with the raw status, before underscores are replaced for
// display. It decides the pill's kind and whether the preview and archive buttons are enabled.
bool isComplete(const FileEntry& file) {
    return file.status == QLatin1String("complete");
}

QString notCompleteToolTip() {
    return QStringLiteral("Available once the upload is complete.");
}

QString noDeleteRightToolTip() {
    return QStringLiteral("This account may not delete files.");
}

// A label at the left and a value at the right of one line.
void drawFact(QPainter& p, const QRectF& line, const QString& label, const QString& value, const QFont& font,
              const QColor& labelColor, const QColor& valueColor) {
    const QFontMetricsF metrics(font);
    p.setFont(font);
    p.setPen(labelColor);
    p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, label);
    // The value gets what the label leaves, less a gap of 10. It is cut at its left end, so the
    // end of a long value stays readable.
    const double labelWidth = metrics.horizontalAdvance(label) + 10;
    p.setPen(valueColor);
    p.drawText(line.adjusted(labelWidth, 0, 0, 0), Qt::AlignRight | Qt::AlignVCenter,
               metrics.elidedText(value, Qt::ElideLeft, line.width() - labelWidth));
}

} // namespace

QString downloadToolTip() {
    return QStringLiteral("Files are downloaded from the portal's web site, not from this program.");
}

// ---- EntriesView ----

EntriesView::EntriesView(FilesModel* model, ActionHandler onAction, QWidget* parent)
    : QAbstractItemView(parent), m_model(model), m_onAction(std::move(onAction)) {
    // The view is meant to be as high as its content and to sit inside a scroll area, so it has no
    // frame and no scroll bars of its own.
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Layouts ask heightForWidth() only when the size policy says that height depends on width.
    // Without this flag the grid would not get more height when a narrower width needs more lines.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Without tracking, move events arrive only while a mouse button is held, and hovering would
    // not work.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setModel(model);
    // Qt emits activated for the platform's own way of opening an item, such as a double click.
    // Files have no open action, so only folders react.
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        if (index.isValid() && m_model->kindAt(index.row()) == FilesModel::Kind::folder)
            _trigger(EntryAction::open, index.row());
    });
}

void EntriesView::setCanDeleteFiles(bool canDelete) {
    if (canDelete == m_canDeleteFiles)
        return;
    m_canDeleteFiles = canDelete;
    // A repaint is enough, because the buttons and their enabled state are built anew each time
    // they are needed.
    viewport()->update();
}

double EntriesView::_width() const {
    return viewport()->width();
}

// Rounds outward to whole pixels, so an update of this rectangle also covers the fractional edges
// of a card.
QRect EntriesView::itemRect(int row) const {
    if (row < 0 || row >= m_model->rowCount())
        return {};
    return _rectOf(row, _width()).toAlignedRect();
}

// The single list that painting, hit testing, tooltips and the context menu work from. The
// rectangles are in viewport coordinates at the present width.
QList<EntryButton> EntriesView::buttonsOf(int row) const {
    if (row < 0 || row >= m_model->rowCount())
        return {};
    return _buttonsAt(row, _rectOf(row, _width()));
}

std::optional<EntryButton> EntriesView::buttonOf(int row, EntryAction action) const {
    for (const EntryButton& button : buttonsOf(row))
        if (button.action == action)
            return button;
    return std::nullopt;
}

QList<int> EntriesView::rowsBetween(int top, int bottom) const {
    QList<int> rows;
    const double width = _width();
    auto [first, last] = _candidates(top, bottom, width);
    first = std::max(first, 0);
    last = std::min(last, m_model->rowCount() - 1);
    for (int row = first; row <= last; ++row) {
        const QRectF rect = _rectOf(row, width);
        if (rect.bottom() >= top && rect.top() <= bottom)
            rows.append(row);
    }
    return rows;
}

QRect EntriesView::visualRect(const QModelIndex& index) const {
    return index.isValid() ? itemRect(index.row()) : QRect();
}

void EntriesView::scrollTo(const QModelIndex& index, ScrollHint) {
    // The view is as high as its content: scrolling it means scrolling the column it sits in.
    if (!index.isValid())
        return;
    // Walks up to the nearest scroll area; without one there is nothing to scroll and the call has
    // no effect.
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            if (!area->widget())
                return;
            const QRect rect = itemRect(index.row());
            // In the coordinates of the scrolled widget the bar's value is the top of the visible
            // part, so the two can be compared directly.
            const QPoint topLeft = viewport()->mapTo(area->widget(), rect.topLeft());
            const int viewHeight = area->viewport()->height();
            QScrollBar* bar = area->verticalScrollBar();
            if (topLeft.y() < bar->value())
                bar->setValue(topLeft.y());
            else if (topLeft.y() + rect.height() > bar->value() + viewHeight)
                bar->setValue(std::min(topLeft.y(), topLeft.y() + rect.height() - viewHeight));
            return;
        }
    }
}

// The rows at this height can be several cards of one line, so the x has to be tested as well.
// Gaps between cards give an invalid index.
QModelIndex EntriesView::indexAt(const QPoint& point) const {
    for (int row : rowsBetween(point.y(), point.y()))
        if (_rectOf(row, _width()).contains(point))
            return m_model->index(row);
    return {};
}

// Called by the layout with widths the view does not have yet. This is why the geometry functions
// take the width as an argument instead of reading _width(). The margins come off before the
// content is measured and are added to the height again.
int EntriesView::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return int(std::ceil(_contentHeight(width - m.left() - m.right()))) + m.top() + m.bottom();
}

QSize EntriesView::sizeHint() const {
    // Before the first layout the widget's own width says little, so at least 400 is assumed.
    const int width = std::max(this->width(), 400);
    return {width, heightForWidth(width)};
}

QSize EntriesView::minimumSizeHint() const {
    return {200, 0};
}

// Hovered and pressed places are row numbers and mean nothing once the rows are replaced, so they
// go before the base class resets. The number of rows may differ, hence the new size request.
// Changes in place do not come through here and need none, as entry heights are fixed.
void EntriesView::reset() {
    m_hover = {};
    m_pressed = {};
    QAbstractItemView::reset();
    updateGeometry();
    viewport()->update();
}

// Gives the entry the keyboard moves to. Left and right step through the rows in order, up and
// down look for the entry above or below, and the result is clamped, so a step beyond either end
// stays on the first or last entry. Without a current entry the first key press goes to row 0.
QModelIndex EntriesView::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers) {
    const int count = m_model->rowCount();
    if (count == 0)
        return {};
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return m_model->index(0);
    const int row = current.row();
    const QRectF here = _rectOf(row, _width());
    // The row of the neighbouring line (or page) closest to this one's centre.
    auto nearest = [&](double y) -> int {
        // Stays -1 when no entry lies at this height, which the callers take as their sign to fall
        // back. On equal distances the earlier row is kept.
        int best = -1;
        double bestDistance = 0;
        for (int candidate : rowsBetween(int(y), int(y))) {
            const double distance = std::abs(_rectOf(candidate, _width()).center().x() - here.center().x());
            if (best < 0 || distance < bestDistance) {
                best = candidate;
                bestDistance = distance;
            }
        }
        return best;
    };
    int target = row;
    switch (cursorAction) {
    case MoveLeft:
    case MovePrevious:
        target = row - 1;
        break;
    case MoveRight:
    case MoveNext:
        target = row + 1;
        break;
    case MoveUp:
        // Aims at about the middle of the line above. A card on the second grid line starts at
        // 312, so the probe is at 312 - 1 - 150 = 161, inside the first line; in the table, row 2
        // at 130 probes 106, inside row 1. On the first line nothing is found and the previous row
        // is taken.
        target = nearest(here.top() - 1 - here.height() / 2);
        if (target < 0)
            target = row - 1;
        break;
    case MoveDown:
        // The mirror of the step up: from the first grid line the probe is at 300 + 1 + 150 = 451,
        // inside the second line, which runs from 312 to 612.
        target = nearest(here.bottom() + 1 + here.height() / 2);
        if (target < 0)
            target = row + 1;
        break;
    case MoveHome:
        target = 0;
        break;
    case MoveEnd:
        target = count - 1;
        break;
    case MovePageUp:
    case MovePageDown: {
        const QWidget* window = this->window();
        // The view is as high as all its content, so its own height is no measure of a page. Four
        // fifths of the window's height is used instead, but at least one entry's height.
        const double page = std::max(here.height(), double(window ? window->height() : 600) * 0.8);
        const double y = cursorAction == MovePageUp ? here.center().y() - page : here.center().y() + page;
        target = nearest(std::clamp(y, 0.0, _contentHeight(_width()) - 1));
        if (target < 0)
            target = cursorAction == MovePageUp ? 0 : count - 1;
        break;
    }
    }
    return m_model->index(std::clamp(target, 0, count - 1));
}

// Within a line of the grid only the cards the rectangle really meets are selected, hence the
// second test after rowsBetween.
void EntriesView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
    QItemSelection selection;
    for (int row : rowsBetween(rect.top(), rect.bottom()))
        if (_rectOf(row, _width()).intersects(QRectF(rect)))
            selection.select(m_model->index(row), m_model->index(row));
    selectionModel()->select(selection, flags);
}

QRegion EntriesView::visualRegionForSelection(const QItemSelection& selection) const {
    QRegion region;
    for (const QModelIndex& index : selection.indexes())
        region += itemRect(index.row());
    return region;
}

void EntriesView::_paintButtons(QPainter& p, int row, const QList<EntryButton>& buttons) const {
    for (const EntryButton& button : buttons) {
        const bool hover = m_hover.row == row && m_hover.action == button.action;
        // A button looks pressed only while the pointer is still over it. Dragging off it lifts
        // the look, in step with mouseReleaseEvent, which then does not trigger it.
        const bool down = hover && m_pressed.row == row && m_pressed.action == button.action;
        const ButtonLook look{.enabled = button.enabled, .hover = hover, .down = down};
        // A button with an icon colour is drawn as an icon alone, as in the table's file rows; the
        // others get a face with label and glyph.
        if (button.iconColor)
            paintIconButtonFace(p, this, button.rect, button.glyph, button.iconColor, 18, look);
        else
            paintButtonFace(p, this, button.rect, button.label, button.glyph, button.tone, true, look, 6);
    }
}

void EntriesView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect exposed = event->rect();
    // The order matters: the frame lies under the rows, the buttons on top of their row, and the
    // focus ring over both. Only rows that meet the exposed area are painted, which keeps long
    // listings cheap.
    _paintFrame(p, exposed);
    const double width = _width();
    const QModelIndex current = currentIndex();
    const OrvuColors& c = OrvuThemeX::orvu(this);
    for (int row : rowsBetween(exposed.top(), exposed.bottom())) {
        const QRectF rect = _rectOf(row, width);
        _paintRow(p, row, rect);
        _paintButtons(p, row, _buttonsAt(row, rect));
        if (hasFocus() && current.isValid() && current.row() == row) {
            // The keyboard's place: a ring around the entry.
            p.save();
            p.setPen(QPen(argb(withOpacity(c.primary, 0.7)), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 11, 11);
            p.restore();
        }
    }
}

// Gives the row under the point and, when the point is on a button, that button's action. Disabled
// buttons count too, so that they can show their tooltip; callers that act on the hit check
// enabled themselves.
EntriesView::Hit EntriesView::_hitAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return {};
    Hit hit{index.row(), std::nullopt};
    for (const EntryButton& button : buttonsOf(index.row()))
        if (button.rect.contains(point)) {
            hit.action = button.action;
            break;
        }
    return hit;
}

void EntriesView::_updateRow(int row) {
    if (row >= 0)
        viewport()->update(itemRect(row));
}

// Repaints the row that lost the hover and the one that gained it. Moving between two buttons of
// one row needs a single update.
void EntriesView::_setHover(const Hit& hit) {
    if (hit == m_hover)
        return;
    const int before = m_hover.row;
    m_hover = hit;
    _updateRow(before);
    if (hit.row != before)
        _updateRow(hit.row);
    // The hand shows that a click would do something: over an enabled button, or over the row
    // itself where rows are clickable. A disabled button gets the arrow even on a clickable row.
    bool pointing = false;
    if (hit.action) {
        const auto button = buttonOf(hit.row, *hit.action);
        pointing = button && button->enabled;
    } else if (hit.row >= 0) {
        pointing = _rowClickable(hit.row);
    }
    viewport()->setCursor(pointing ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void EntriesView::mousePressEvent(QMouseEvent* event) {
    QAbstractItemView::mousePressEvent(event);
    // Remembered for the release, which decides whether this was a click. A press with another
    // mouse button clears it.
    m_pressed = event->button() == Qt::LeftButton ? _hitAt(event->position().toPoint()) : Hit{};
    if (m_pressed.action) {
        const auto button = buttonOf(m_pressed.row, *m_pressed.action);
        if (!button || !button->enabled)
            m_pressed.action.reset();
    }
    _updateRow(m_pressed.row);
}

void EntriesView::mouseMoveEvent(QMouseEvent* event) {
    QAbstractItemView::mouseMoveEvent(event);
    _setHover(_hitAt(event->position().toPoint()));
}

void EntriesView::mouseReleaseEvent(QMouseEvent* event) {
    QAbstractItemView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton)
        return;
    const Hit pressed = m_pressed;
    // Cleared before the repaint and before anything is triggered, so the row is drawn without its
    // pressed look.
    m_pressed = {};
    _updateRow(pressed.row);
    const Hit hit = _hitAt(event->position().toPoint());
    if (pressed.row < 0 || hit.row != pressed.row)
        return;
    // A button needs press and release on the same button of the same row, and a row click needs
    // both outside the buttons. Pressing a button and letting go beside it does nothing.
    if (pressed.action) {
        if (hit.action == pressed.action)
            _trigger(*pressed.action, pressed.row);
    } else if (!hit.action) {
        _rowClicked(pressed.row);
    }
}

void EntriesView::wheelEvent(QWheelEvent* event) {
    // No scrolling of its own: the column around it scrolls.
    event->ignore();
}

// Enter opens a folder here and stops, so the base class does not see that key. Other keys, and
// Enter on a file, go on to it, which turns the arrow keys into moveCursor calls.
void EntriesView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        const QModelIndex current = currentIndex();
        if (current.isValid() && m_model->kindAt(current.row()) == FilesModel::Kind::folder) {
            _trigger(EntryAction::open, current.row());
            event->accept();
            return;
        }
    }
    QAbstractItemView::keyPressEvent(event);
}

// Offers the same buttons as the row itself, disabled ones included. A right click takes the entry
// under the pointer; the menu key takes the current entry and opens the menu at its centre. With
// no such entry there is no menu.
void EntriesView::contextMenuEvent(QContextMenuEvent* event) {
    int row = -1;
    if (event->reason() == QContextMenuEvent::Mouse) {
        row = indexAt(event->pos()).row();
    } else if (currentIndex().isValid()) {
        row = currentIndex().row();
    }
    if (row < 0)
        return;
    // Made current so that it is plain which entry the menu belongs to.
    setCurrentIndex(m_model->index(row));
    QMenu menu(this);
    // The menu runs its own event loop, during which a refresh may move or remove rows. The key
    // still names the same entry, where the row number might not.
    const QString key = m_model->keyAt(row);
    for (const EntryButton& button : buttonsOf(row)) {
        QAction* action = menu.addAction(button.label.isEmpty() ? actionName(button.action) : button.label);
        action->setEnabled(button.enabled);
        action->setIcon(glyphIcon(button.glyph, &OrvuColors::textSecondary));
        const EntryAction what = button.action;
        connect(action, &QAction::triggered, this, [this, what, key] {
            if (m_onAction)
                m_onAction(what, key);
        });
    }
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                  : viewport()->mapToGlobal(itemRect(row).center());
    menu.exec(at);
}

bool EntriesView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::Leave:
        // The pointer has left the viewport and no further move event will clear the hover.
        _setHover({});
        break;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const Hit hit = _hitAt(help->pos());
        QString text;
        QRect area;
        // A button shows its own tooltip, which for a disabled button tells why. When that is
        // empty the tooltip is hidden and the entry's name is not shown in its place.
        if (hit.action) {
            if (const auto button = buttonOf(hit.row, *hit.action)) {
                text = button->toolTip;
                area = button->rect.toAlignedRect();
            }
        } else if (hit.row >= 0) {
            // The full name of an entry whose name may be cut.
            text = m_model->index(hit.row).data().toString();
            area = itemRect(hit.row);
        }
        // Tested before the conversion, which wraps the text in markup. The conversion is needed
        // because Qt guesses whether a tooltip is rich text, and a name with angle brackets has to
        // appear as written; it also lets long names wrap.
        if (text.isEmpty())
            QToolTip::hideText();
        else
            QToolTip::showText(help->globalPos(), Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal), viewport(),
                               area);
        return true;
    }
    default:
        break;
    }
    return QAbstractItemView::viewportEvent(event);
}

void EntriesView::resizeEvent(QResizeEvent* event) {
    QAbstractItemView::resizeEvent(event);
    // The entries move under the pointer when the width changes, so the old place no longer holds;
    // the next mouse move finds the new one.
    m_hover = {};
}

void EntriesView::_trigger(EntryAction action, int row) {
    // The key is read now, while the row is certain, and goes with the queued call. The call is
    // bound to this view, so Qt drops it if the view is destroyed first.
    const QString key = m_model->keyAt(row);
    // After the mouse or key event has ended: the action may open a dialog that waits.
    QMetaObject::invokeMethod(
        this,
        [this, action, key] {
            if (m_onAction)
                m_onAction(action, key);
        },
        Qt::QueuedConnection);
}

// ---- FilesGridView ----

std::pair<double, double> FilesGridView::cardWidths(double width) {
    if (width >= kWideFrom)
        return {170, 320};
    return {std::max(0.0, (width - kGap) / 2), std::max(0.0, width)};
}

// Works out the flow from the counts alone, without visiting entries. At width 1000 with 7 folders
// and 5 files, 5 folders or 3 files fit a line. The folders take 2 lines with 2 on the last; one
// file fits beside them, and the other 4 take 2 lines, which makes 4 in all.
FilesGridView::Lines FilesGridView::_lines(double width) const {
    Lines lines;
    std::tie(lines.folderWidth, lines.fileWidth) = cardWidths(width);
    const int folders = filesModel()->folderCount();
    const int files = filesModel()->fileCount();
    // As a flow: a card goes on the line when it fits; the first card of a line always does.
    auto perLine = [&](double cardWidth) {
        // Each card brings a gap, so one gap is added to the width for the last card, which has
        // none after it. At 400 wide this is 412 / 206, exactly 2; the small addition keeps
        // rounding from turning that into 1.
        return std::max(1, int(std::floor((width + kGap) / (cardWidth + kGap) + kEpsilon)));
    };
    lines.foldersPerLine = perLine(lines.folderWidth);
    lines.filesPerLine = perLine(lines.fileWidth);
    lines.folderLines = (folders + lines.foldersPerLine - 1) / lines.foldersPerLine;
    // Zero means the last folder line is full, or that there are no folders; the files then start
    // on a line of their own.
    const int onLastFolderLine = folders % lines.foldersPerLine;
    if (onLastFolderLine > 0) {
        // The room taken by the last folders with the gap after each. With 2 folders at width 1000
        // this is 364, and 364 + 320 still fits, so (1000 - 364 + 12) / 332, rounded down, lets 1
        // file join them.
        const double used = onLastFolderLine * (lines.folderWidth + kGap);
        if (used + lines.fileWidth <= width + kEpsilon)
            lines.filesBeside =
                std::min(files, int(std::floor((width - used + kGap) / (lines.fileWidth + kGap) + kEpsilon)));
    }
    const int rest = files - lines.filesBeside;
    lines.lines = lines.folderLines + (rest + lines.filesPerLine - 1) / lines.filesPerLine;
    return lines;
}

// Also valid for the line after the last, which _candidates relies on. With 7 folders and 5 files
// at width 1000 the lines start at rows 0, 5, 8 and 11, and the next would start at 14, beyond the
// 12 rows.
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
    // An empty range. The clamps below also need at least one line, since their upper bound would
    // otherwise be -1, under the lower one.
    if (lines.lines == 0)
        return {0, -1};
    const int firstLine = std::clamp(int(std::floor(top / (kCardHeight + kGap))), 0, lines.lines - 1);
    const int lastLine = std::clamp(int(std::floor(bottom / (kCardHeight + kGap))), 0, lines.lines - 1);
    // May end past the last row when the last line is not full; rowsBetween cuts it.
    return {_lineStart(lines, firstLine), _lineStart(lines, lastLine + 1) - 1};
}

double FilesGridView::_contentHeight(double width) const {
    const int lines = _lines(width).lines;
    // There is no gap after the last line: 4 lines give 1200 + 36 = 1236.
    return lines == 0 ? 0 : lines * kCardHeight + (lines - 1) * kGap;
}

void FilesGridView::_paintRow(QPainter& p, int row, const QRectF& rect) const {
    if (filesModel()->kindAt(row) == FilesModel::Kind::folder)
        _paintFolder(p, row, rect);
    else
        _paintFile(p, row, rect);
}

void FilesGridView::_paintFolder(QPainter& p, int row, const QRectF& rect) const {
    const QStringList texts = textsOf(row);
    if (texts.size() < 2)
        return;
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
    // The clip gives the stripe the card's rounded corners at the left. It is lifted before the
    // border, which is 1.5 wide and moved in by half of that so that the whole stroke stays inside
    // the card.
    p.setClipPath(shape);
    p.fillRect(QRectF(rect.left(), rect.top(), stripe, rect.height()), argb(c.folderAccent));
    p.setClipping(false);
    p.setPen(QPen(argb(c.folderBorder), 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(rect.adjusted(0.75, 0.75, -0.75, -0.75), radius - 0.75, radius - 0.75);

    // The content starts right of the stripe. _buttonsAt builds the same inner rectangle from 5 +
    // 12, so a change to the stripe or the padding has to be made in both places.
    const QRectF inner = rect.adjusted(stripe + 12, 12, -12, -12);
    p.setFont(iconFont(72));
    p.setPen(argb(c.accent));
    p.drawText(QRectF(inner.left(), inner.top(), inner.width(), 76), Qt::AlignCenter,
               QString(QChar(MaterialIcon::folder)));

    const QFont nameFont = orvuFont(16, QFont::Bold);
    const QFontMetricsF nameMetrics(nameFont);
    // The texts have the space between the icon and the buttons, from 94 to 198 below the card's
    // top. y moves on by the lines really drawn, so the count follows a name of one line closely.
    double y = inner.top() + 82;
    p.setFont(nameFont);
    p.setPen(argb(c.textPrimary));
    for (const QString& line : twoLines(texts[0], nameFont, inner.width())) {
        p.drawText(QRectF(inner.left(), y, inner.width(), nameMetrics.height()), Qt::AlignHCenter | Qt::AlignVCenter,
                   line);
        y += nameMetrics.height();
    }
    const QFont countFont = orvuFont(13);
    p.setFont(countFont);
    p.setPen(argb(c.textSecondary));
    p.drawText(QRectF(inner.left(), y + 4, inner.width(), QFontMetricsF(countFont).height()), Qt::AlignCenter,
               texts[1]);
    p.restore();
}

void FilesGridView::_paintFile(QPainter& p, int row, const QRectF& rect) const {
    const FileEntry* file = filesModel()->fileAt(row);
    const QStringList texts = textsOf(row);
    if (!file || texts.size() < 11)
        return;
    const OrvuColors& c = OrvuThemeX::orvu(this);
    p.save();
    fillRounded(p, rect, 12, argb(c.fileCardBg), argb(c.border));
    const QRectF inner = rect.adjusted(14, 14, -14, -14);

    // Header: the name, then the status pill and, when archived, the "Archived" pill.
    const QString& status = texts[1];
    const QSize statusSize = pillSize(status);
    // The header is filled from the right: the archived pill, then the status pill, and the name
    // gets what is left. right is the edge up to which the next item may reach.
    double right = inner.right();
    constexpr double headerHeight = 24;
    if (!texts[2].isEmpty()) {
        const QSize archivedSize = pillSize(texts[2]);
        const QRectF box(right - archivedSize.width(), inner.top() + (headerHeight - archivedSize.height()) / 2,
                         archivedSize.width(), archivedSize.height());
        paintPill(p, this, box, texts[2], PillKind::archived);
        right = box.left() - 4;
    }
    // A long status may take at most half of the inner width, though 40 is always allowed, so that
    // the name keeps some room.
    const double statusWidth = std::min<double>(statusSize.width(), std::max(40.0, inner.width() / 2));
    const QRectF statusBox(right - statusWidth, inner.top() + (headerHeight - statusSize.height()) / 2, statusWidth,
                           statusSize.height());
    paintPill(p, this, statusBox,
              QFontMetricsF(orvuFont(11.5, QFont::DemiBold)).elidedText(status, Qt::ElideRight, statusWidth - 12),
              isComplete(*file) ? PillKind::complete : PillKind::inProgress);
    const QFont nameFont = orvuFont(14, QFont::Bold);
    p.setFont(nameFont);
    p.setPen(argb(c.textPrimary));
    const QRectF nameBox(inner.left(), inner.top(), std::max(0.0, statusBox.left() - 8 - inner.left()), headerHeight);
    p.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(nameFont).elidedText(texts[0], Qt::ElideRight, nameBox.width()));

    // The facts, one per line.
    const QFont factFont = orvuFont(12);
    const QColor labelColor = argb(c.textSecondary);
    const QColor valueColor = argb(c.textPrimary);
    constexpr double lineHeight = 19;
    // Eight lines of 19 start 46 below the card's top and end at 198, clear of the divider at 218.
    double y = inner.top() + headerHeight + 8;
    {
        const QRectF line(inner.left(), y, inner.width(), lineHeight);
        p.setFont(factFont);
        p.setPen(labelColor);
        const QString label = QStringLiteral("Upload Path:");
        p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, label);
        const double labelWidth = QFontMetricsF(factFont).horizontalAdvance(label) + 10;
        const QString& path = texts[3];
        const double natural = QFontMetricsF(pathChipFont(11)).horizontalAdvance(path) + 20;
        // The chip is as wide as its path needs, but never wider than the space beside the label,
        // and ends at the right edge like the values below it.
        const double chipWidth = std::min(natural, line.width() - labelWidth);
        const double chipHeight = QFontMetricsF(pathChipFont(11)).height() + 4;
        paintPathChip(p, this,
                      QRectF(line.right() - chipWidth, y + (lineHeight - chipHeight) / 2, chipWidth, chipHeight), path,
                      11);
        y += lineHeight;
    }
    // The order has to match textsOf: label i goes with text 4 + i, so the seven labels use texts
    // 4 to 10.
    const char* const labels[] = {
        "Size:", "Received:", "IP Address:", "Chunk Size:", "Concurrency:", "Upload Time:", "Transfer Rate:"};
    for (int i = 0; i < 7; ++i) {
        drawFact(p, QRectF(inner.left(), y, inner.width(), lineHeight), QString::fromLatin1(labels[i]), texts[4 + i],
                 factFont, labelColor, valueColor);
        y += lineHeight;
    }

    // The divider above the two rows of buttons.
    const double divider = inner.bottom() - 2 * kButtonHeight - 6 - 10;
    p.fillRect(QRectF(inner.left(), divider, inner.width(), 1), argb(c.border));
    p.restore();
}

// The painting code reads these by position, so the order is fixed: 2 texts for a folder, 11 for a
// file, none for a row out of range. A file that is not archived keeps an empty text in its place,
// so the later positions do not shift.
QStringList FilesGridView::textsOf(int row) const {
    if (const FolderEntry* folder = filesModel()->folderAt(row))
        return {oneLine(folder->name), itemCountText(folder->itemCount)};
    const FileEntry* file = filesModel()->fileAt(row);
    if (!file)
        return {};
    return {oneLine(file->name),
            oneLine(QString(file->status).replace(QLatin1Char('_'), QLatin1Char(' '))),
            file->archived ? QStringLiteral("Archived") : QString(),
            oneLine(file->uploadPath),
            fmtBytes(file->size),
            fmtBytes(file->bytesReceived),
            oneLine(file->ip),
            fmtMiB(file->chunkSizeBytes),
            QString::number(file->concurrency),
            fmtElapsed(std::chrono::seconds(std::llround(std::clamp(file->durationSec, 0.0, 1e12)))),
            QString::number(file->rateMbps, 'f', 2) + QStringLiteral(" Mb/s")};
}

// Places the buttons inside the card rectangle it is given, with the same padding as the painting
// code.
QList<EntryButton> FilesGridView::_buttonsAt(int row, const QRectF& rect) const {
    QList<EntryButton> buttons;
    if (filesModel()->kindAt(row) == FilesModel::Kind::folder) {
        const QRectF inner = rect.adjusted(5 + 12, 12, -12, -12);
        // Three buttons with 6 between them take 90 and end at the inner bottom: they start 198,
        // 230 and 262 below the card's top.
        double y = inner.bottom() - 3 * kButtonHeight - 2 * 6;
        const struct {
            EntryAction action;
            const char* label;
            char16_t glyph;
            ButtonTone tone;
        } rows[] = {{EntryAction::open, "Open", MaterialIcon::folderOpen, ButtonTone::gold},
                    {EntryAction::rename, "Rename", MaterialIcon::edit, ButtonTone::success},
                    {EntryAction::remove, "Delete", MaterialIcon::deleteForever, ButtonTone::danger}};
        for (const auto& spec : rows) {
            buttons.append({.action = spec.action,
                            .rect = QRectF(inner.left(), y, inner.width(), kButtonHeight),
                            .label = QString::fromLatin1(spec.label),
                            .glyph = spec.glyph,
                            .tone = spec.tone});
            y += kButtonHeight + 6;
        }
        return buttons;
    }
    const FileEntry* file = filesModel()->fileAt(row);
    if (!file)
        return buttons;
    const bool complete = isComplete(*file);
    const QRectF inner = rect.adjusted(14, 14, -14, -14);
    const double second = inner.bottom() - kButtonHeight;
    // Measured up from the bottom, so the two rows stay put whatever the texts above them need.
    const double first = second - 6 - kButtonHeight;
    // First row: widths 10 : 11 : 16, 5 apart.
    const double unit = (inner.width() - 10) / 37;
    double x = inner.left();
    buttons.append({.action = EntryAction::preview,
                    .rect = QRectF(x, first, 10 * unit, kButtonHeight),
                    .label = QStringLiteral("Preview"),
                    .glyph = MaterialIcon::playArrow,
                    .tone = ButtonTone::primary,
                    .enabled = complete,
                    .toolTip = complete ? QString() : notCompleteToolTip()});
    x += 10 * unit + 5;
    buttons.append({.action = EntryAction::download,
                    .rect = QRectF(x, first, 11 * unit, kButtonHeight),
                    .label = QStringLiteral("Download"),
                    .glyph = MaterialIcon::download,
                    .tone = ButtonTone::primary,
                    .enabled = false,
                    .toolTip = downloadToolTip()});
    x += 11 * unit + 5;
    buttons.append({.action = EntryAction::archive,
                    .rect = QRectF(x, first, 16 * unit, kButtonHeight),
                    .label = file->archived ? QStringLiteral("Move to Active") : QStringLiteral("Move to Archive"),
                    .glyph = MaterialIcon::archive,
                    .tone = ButtonTone::archive,
                    .enabled = complete,
                    .toolTip = complete ? QString() : notCompleteToolTip()});
    // Second row: two equal halves, 6 apart.
    const double half = (inner.width() - 6) / 2;
    buttons.append({.action = EntryAction::rename,
                    .rect = QRectF(inner.left(), second, half, kButtonHeight),
                    .label = QStringLiteral("Rename"),
                    .glyph = MaterialIcon::edit,
                    .tone = ButtonTone::success});
    buttons.append({.action = EntryAction::remove,
                    .rect = QRectF(inner.left() + half + 6, second, half, kButtonHeight),
                    .label = QStringLiteral("Delete"),
                    .glyph = MaterialIcon::deleteForever,
                    .tone = ButtonTone::danger,
                    .enabled = canDeleteFiles(),
                    .toolTip = canDeleteFiles() ? QString() : noDeleteRightToolTip()});
    return buttons;
}

// ---- FilesListView ----

QList<std::pair<double, double>> FilesListView::columns(double width) {
    constexpr double pad = 12;
    constexpr double gap = 8;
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
    out.append({width - pad - kActionsColumn, kActionsColumn});
    return out;
}

QRectF FilesListView::_rectOf(int row, double width) const {
    return {0, kHeaderHeight + row * kRowHeight, width, kRowHeight};
}

// Gives plain row numbers without knowing how many rows exist; negative ones stand for the header.
std::pair<int, int> FilesListView::_candidates(double top, double bottom, double) const {
    return {int(std::floor((top - kHeaderHeight) / kRowHeight)),
            int(std::floor((bottom - kHeaderHeight) / kRowHeight))};
}

double FilesListView::_contentHeight(double) const {
    return kHeaderHeight + filesModel()->rowCount() * kRowHeight + 1;
}

// Painted before the rows, which leave 1 free at each side for the border drawn here.
void FilesListView::_paintFrame(QPainter& p, const QRect& exposed) const {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    const QRectF box(0, 0, _width(), _contentHeight(_width()));
    constexpr double radius = 10;
    p.save();
    QPainterPath shape;
    shape.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    if (exposed.top() < kHeaderHeight) {
        p.setClipPath(shape);
        p.fillRect(QRectF(0, 0, box.width(), kHeaderHeight), argb(c.bgPrimary));
        p.setClipping(false);
        const QFont font = orvuFont(12, QFont::Bold);
        p.setFont(font);
        p.setPen(argb(c.textSecondary));
        const auto cols = columns(box.width());
        const char* titles[] = {"Name", "Size", "Status", "Created"};
        for (int i = 0; i < 4; ++i) {
            // The last 8 of each column stay empty in the header as in the cells, so neighbouring
            // texts do not touch.
            const auto [x, w] = cols[i + 1];
            p.drawText(QRectF(x, 0, w - 8, kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
                       QFontMetricsF(font).elidedText(QString::fromLatin1(titles[i]), Qt::ElideRight, w - 8));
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
    p.fillRect(QRectF(rect.left() + 1, rect.top(), rect.width() - 2, 1), argb(c.border));
    const auto cols = columns(rect.width());
    const QFont font = orvuFont(13);
    const QFontMetricsF metrics(font);
    // Starts below the divider and never has a negative width, even when the columns have shrunk
    // to nothing.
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
    const QStringList texts = textsOf(row);
    if (texts.size() == 4) {
        // The texts have no icon among them, so text i goes into column i + 1. Text 2, the status,
        // is left to the pill below.
        text(1, texts[0]);
        text(2, texts[1]);
        text(4, texts[3]);
        if (const FileEntry* entry = filesModel()->fileAt(row)) {
            const QRectF box = cell(3);
            const QSize size = pillSize(texts[2]);
            const double width = std::min<double>(size.width(), box.width());
            paintPill(p, this, QRectF(box.left(), box.center().y() - size.height() / 2.0, width, size.height()),
                      QFontMetricsF(orvuFont(11.5, QFont::DemiBold)).elidedText(texts[2], Qt::ElideRight, width - 12),
                      isComplete(*entry) ? PillKind::complete : PillKind::inProgress);
        }
    }
    p.restore();
}

// Four texts for either kind, in column order. A folder's empty status holds the place, so that
// the date is text 3 for both.
QStringList FilesListView::textsOf(int row) const {
    if (const FolderEntry* folder = filesModel()->folderAt(row))
        return {oneLine(folder->name), itemCountText(folder->itemCount), QString(), fmtDate(folder->createdAt)};
    if (const FileEntry* file = filesModel()->fileAt(row))
        // The status as the portal wrote it, "_" included.
        return {oneLine(file->name), fmtBytes(file->size), oneLine(file->status), fmtDate(file->createdAt)};
    return {};
}

QList<EntryButton> FilesListView::_buttonsAt(int row, const QRectF& rect) const {
    QList<EntryButton> buttons;
    // The actions column comes last: 150 wide, ending 12 before the right edge. A folder's button
    // fills it, and a file's three icons stand at its right end.
    const auto [x, w] = columns(rect.width()).last();
    if (filesModel()->kindAt(row) == FilesModel::Kind::folder) {
        buttons.append({.action = EntryAction::open,
                        .rect = QRectF(x, rect.center().y() - kButtonHeight / 2, w, kButtonHeight),
                        .label = QStringLiteral("Open"),
                        .glyph = MaterialIcon::folderOpen,
                        .tone = ButtonTone::gold});
        return buttons;
    }
    constexpr double size = 30;
    const double y = rect.center().y() - size / 2;
    const double right = x + w;
    const bool canDelete = canDeleteFiles();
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
                    .toolTip = QStringLiteral("Rename")});
    buttons.append({.action = EntryAction::remove,
                    .rect = QRectF(right - size, y, size, size),
                    .glyph = MaterialIcon::deleteForever,
                    .iconColor = &OrvuColors::danger,
                    .enabled = canDelete,
                    .toolTip = canDelete ? QStringLiteral("Delete") : noDeleteRightToolTip()});
    return buttons;
}

bool FilesListView::_rowClickable(int row) const {
    return filesModel()->kindAt(row) == FilesModel::Kind::folder;
}

// Queues the opening through _trigger, so the mouse event is over before the handler runs.
void FilesListView::_rowClicked(int row) {
    if (_rowClickable(row))
        _trigger(EntryAction::open, row);
}

} // namespace loftbay
