/*
 * Turns mouse, keyboard, menu and tool tip events on painted entries into a row and, where one is
 * meant, an action, and passes that action with the entry's key to the handler given at
 * construction. Derived classes supply the geometry and the buttons through _rectOf, _candidates,
 * _contentHeight and _buttonsAt; rowsBetween uses them to find the few rows that painting, hit
 * testing and cursor movement then look at. Rectangles and buttons are worked out again at each
 * use, so these hooks must give the same answer for the same row and width. Only the hovered,
 * pressed and keyboard-focused places are remembered, as row and action, and a model reset drops
 * them.
 */
#include "presentation/widgets/entries_view.h"

#include "presentation/widgets/entries_accessible.h"
#include "presentation/widgets/entry_texts.h"
#include "presentation/widgets/files_model.h"
#include "presentation/widgets/icon_button.h"
#include "presentation/widgets/material_icon.h"
#include "theme/orvu_theme.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QTextDocument>
#include <QToolTip>
#include <algorithm>
#include <cmath>

namespace loftbay {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out an
// action added to the enum without a name here.
QString entryActionName(EntryAction action) {
    switch (action) {
    case EntryAction::open:
        return QCoreApplication::translate("EntriesView", "Open");
    case EntryAction::rename:
        return QCoreApplication::translate("EntriesView", "Rename");
    case EntryAction::remove:
        return QCoreApplication::translate("EntriesView", "Delete");
    case EntryAction::preview:
        return QCoreApplication::translate("EntriesView", "Preview");
    case EntryAction::download:
        return QCoreApplication::translate("EntriesView", "Download");
    case EntryAction::archive:
        return QCoreApplication::translate("EntriesView", "Archive");
    }
    return {};
}

namespace {

// Where an action stands among an entry's actions.
int actionRank(EntryAction action) {
    // This order differs from the enum's own, where rename and remove come before preview. Buttons
    // listed as Rename, Delete, Preview, Archive have the ranks 4, 5, 1, 3 and come out as
    // Preview, Archive, Rename, Delete.
    switch (action) {
    case EntryAction::open:
        return 0;
    case EntryAction::preview:
        return 1;
    case EntryAction::download:
        return 2;
    case EntryAction::archive:
        return 3;
    case EntryAction::rename:
        return 4;
    case EntryAction::remove:
        return 5;
    }
    return 6;
}

} // namespace

QString downloadToolTip() {
    return QCoreApplication::translate("EntriesView",
                                       "Files are downloaded from the portal's web site, not from this program.");
}

// The model is held as a plain pointer and setModel does not take it over either, so it must stay
// alive for as long as the view uses it. The handler may be empty: both places that call it check
// first.
EntriesView::EntriesView(FilesModel* model, ActionHandler onAction, QWidget* parent)
    : QAbstractItemView(parent), m_model(model), m_onAction(std::move(onAction)) {
    installEntriesAccessibility();
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Without tracking, move events arrive only while a mouse button is held, and the hover state
    // would not follow the pointer.
    viewport()->setMouseTracking(true);
    // With neither the viewport nor the view filling its background, whatever lies behind shows
    // through where no row or frame is painted.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    // QAbstractItemView::setModel calls reset(), which runs here while the derived class is not
    // yet constructed. That is why reset() must not use the pure virtual geometry hooks.
    setModel(model);
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        // A click's activation (under styles that activate on a single click) is handled with the click.
        if (m_releasing)
            return;
        // A double click comes this way under styles that need one, while a plain Enter does not,
        // as keyPressEvent takes it first. Files do nothing on activation.
        if (index.isValid() && m_model->kindAt(index.row()) == FilesModel::Kind::folder)
            _trigger(EntryAction::open, index.row());
    });
}

void EntriesView::setCanDeleteFiles(bool canDelete) {
    if (canDelete == m_canDeleteFiles)
        return;
    // A repaint is enough, because no button list is stored that would have to be brought up to
    // date.
    m_canDeleteFiles = canDelete;
    viewport()->update();
}

// The width given to the geometry hooks everywhere except in heightForWidth, which asks about a
// width the view may not have yet.
double EntriesView::_width() const {
    return viewport()->width();
}

QRect EntriesView::itemRect(int row) const {
    if (row < 0 || row >= m_model->rowCount())
        return {};
    // Rounded outward to whole pixels so that a repaint also covers edge pixels the row fills only
    // partly: a row from 10.4 to 50.6 gives a rectangle spanning 10 to 51.
    return _rectOf(row, _width()).toAlignedRect();
}

QList<EntryButton> EntriesView::buttonsOf(int row) const {
    if (row < 0 || row >= m_model->rowCount())
        return {};
    return _buttonsAt(row, _rectOf(row, _width()));
}

// Gives nothing both for a row out of range and for an action the row does not paint, so callers
// need no range check of their own.
std::optional<EntryButton> EntriesView::buttonOf(int row, EntryAction action) const {
    for (const EntryButton& button : buttonsOf(row))
        if (button.action == action)
            return button;
    return std::nullopt;
}

// Starts from the painted buttons, which keep their place and look, and adds the missing actions
// with an empty rectangle. An empty rectangle therefore marks an action that can be run but not
// clicked in the view.
QList<EntryButton> EntriesView::actionsOf(int row) const {
    QList<EntryButton> actions = buttonsOf(row);
    const auto offered = [&actions](EntryAction action) {
        return std::any_of(actions.cbegin(), actions.cend(),
                           [action](const EntryButton& button) { return button.action == action; });
    };
    const auto sorted = [&actions] {
        std::stable_sort(actions.begin(), actions.end(), [](const EntryButton& a, const EntryButton& b) {
            return actionRank(a.action) < actionRank(b.action);
        });
        return actions;
    };
    if (m_model->folderAt(row)) {
        // The list paints Open alone on a folder row.
        if (!offered(EntryAction::rename))
            actions.append({.action = EntryAction::rename,
                            .rect = QRectF(),
                            .label = entryActionName(EntryAction::rename),
                            .glyph = MaterialIcon::edit});
        if (!offered(EntryAction::remove))
            actions.append({.action = EntryAction::remove,
                            .rect = QRectF(),
                            .label = entryActionName(EntryAction::remove),
                            .glyph = MaterialIcon::deleteForever});
        return sorted();
    }
    // For a file only Preview and Archive are added below. Download, Rename and Delete are in the
    // result only if _buttonsAt gives them.
    const FileEntry* file = m_model->fileAt(row);
    // A row that is neither folder nor file keeps just what it paints, in the painted order.
    if (!file)
        return actions;
    // An entry that is not complete still lists the added actions, but disabled and with the
    // reason as tool tip, so the menu can show them while runAction refuses them. A role without a
    // value reads as false and disables them too.
    const bool complete = m_model->data(m_model->index(row), FilesModel::CompleteRole).toBool();
    if (!offered(EntryAction::preview))
        actions.append({.action = EntryAction::preview,
                        .rect = QRectF(),
                        .label = entryActionName(EntryAction::preview),
                        .glyph = MaterialIcon::playArrow,
                        .enabled = complete,
                        .toolTip = complete ? QString() : notCompleteToolTip()});
    if (!offered(EntryAction::archive))
        actions.append({.action = EntryAction::archive,
                        .rect = QRectF(),
                        .label = file->archived ? tr("Move to Active") : tr("Move to Archive"),
                        .glyph = file->archived ? MaterialIcon::unarchive : MaterialIcon::archive,
                        .enabled = complete,
                        .toolTip = complete ? QString() : notCompleteToolTip()});
    return sorted();
}

// An action that is missing or disabled is dropped without a sign. Testing it here lets the key
// handler ask for any action without knowing what the entry offers.
void EntriesView::runAction(int row, EntryAction action) {
    for (const EntryButton& offered : actionsOf(row))
        if (offered.action == action && offered.enabled)
            _trigger(action, row);
}

QList<int> EntriesView::rowsBetween(int top, int bottom) const {
    QList<int> rows;
    const double width = _width();
    // The candidates may be too many or reach outside the model, so the range is clamped and each
    // row then checked exactly. With an empty model last becomes -1 and the loop does not run.
    auto [first, last] = _candidates(top, bottom, width);
    first = std::max(first, 0);
    last = std::min(last, m_model->rowCount() - 1);
    for (int row = first; row <= last; ++row) {
        const QRectF rect = _rectOf(row, width);
        // Both ends count, so a band with top equal to bottom works as a single line. Of two rows
        // spanning 40 to 80 and 80 to 120, a band at 80 meets both.
        if (rect.bottom() >= top && rect.top() <= bottom)
            rows.append(row);
    }
    return rows;
}

QRect EntriesView::visualRect(const QModelIndex& index) const {
    return index.isValid() ? itemRect(index.row()) : QRect();
}

// The hint is not used: the scroll area moves just far enough to show the entry. Only the nearest
// enclosing scroll area is moved.
void EntriesView::scrollTo(const QModelIndex& index, ScrollHint) {
    // The view is as high as its content: scrolling it means scrolling the column it sits in.
    if (!index.isValid())
        return;
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            if (!area->widget())
                return;
            const QRect rect = itemRect(index.row());
            // Scroll bar values count in the content widget's coordinates, so the row's position
            // is mapped there before it is compared.
            const QPoint topLeft = viewport()->mapTo(area->widget(), rect.topLeft());
            const int viewHeight = area->viewport()->height();
            QScrollBar* bar = area->verticalScrollBar();
            // With the bar at 100 and a visible height of 300, a row at 350 that is 80 high ends
            // at 430, past 400, so the bar goes to 130 and the row's bottom edge just shows. A row
            // 500 high at the same place would give 550; the minimum picks 350 instead, so its top
            // stays in sight.
            if (topLeft.y() < bar->value())
                bar->setValue(topLeft.y());
            else if (topLeft.y() + rect.height() > bar->value() + viewHeight)
                bar->setValue(std::min(topLeft.y(), topLeft.y() + rect.height() - viewHeight));
            return;
        }
    }
}

QModelIndex EntriesView::indexAt(const QPoint& point) const {
    // rowsBetween looks at the vertical position alone; the contains test settles the horizontal
    // one. On an edge shared by two rows the first one wins, and a gap between entries gives an
    // invalid index.
    for (int row : rowsBetween(point.y(), point.y()))
        if (_rectOf(row, _width()).contains(point))
            return m_model->index(row);
    return {};
}

int EntriesView::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // The margins are taken off before the content is measured and the vertical ones added back
    // after. Rounding up keeps a fractional last line whole: a content height of 123.2 gives 124.
    return int(std::ceil(_contentHeight(width - m.left() - m.right()))) + m.top() + m.bottom();
}

QSize EntriesView::sizeHint() const {
    // A view still narrower than 400 asks for the height it would have at 400, not for one
    // measured at its present width.
    const int width = std::max(this->width(), 400);
    return {width, heightForWidth(width)};
}

QSize EntriesView::minimumSizeHint() const {
    return {200, 0};
}

// After a reset the same row number may stand for another entry, so a press begun before it must
// not end as a click on whatever took that row. The content height may have changed as well, so
// the layout is asked to measure again.
void EntriesView::reset() {
    m_hover = {};
    m_pressed = {};
    m_focusAction.reset();
    QAbstractItemView::reset();
    updateGeometry();
    viewport()->update();
}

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
        // Stays -1 when no row lies on that line, which the callers turn into a fallback. On equal
        // distance the earlier row is kept.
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
    // Left and right follow the model's order, so in a view with several entries on a line they
    // run on into the neighbouring line.
    case MovePrevious:
        target = row - 1;
        break;
    case MoveRight:
    case MoveNext:
        target = row + 1;
        break;
    case MoveUp:
        // Aims at the middle of the line above, supposing rows of equal height: for a row at 200
        // that is 40 high, y is 200 - 1 - 20 = 179. If that hits a gap or lies above the first
        // line, the previous row is taken.
        target = nearest(here.top() - 1 - here.height() / 2);
        if (target < 0)
            target = row - 1;
        break;
    case MoveDown:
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
        // The view is as high as all its content, so the window's height sets the page: 800 gives
        // a step of 640. A row taller than that is passed in one step.
        const double page = std::max(here.height(), double(window ? window->height() : 600) * 0.8);
        const double y = cursorAction == MovePageUp ? here.center().y() - page : here.center().y() + page;
        // Clamping brings a step past either end back to the first or last line. std::clamp needs
        // its upper bound to be no lower than its lower one, so _contentHeight must be at least 1
        // whenever the model has rows.
        target = nearest(std::clamp(y, 0.0, _contentHeight(_width()) - 1));
        if (target < 0)
            target = cursorAction == MovePageUp ? 0 : count - 1;
        break;
    }
    }
    // At either end the cursor stays put: moving left from row 0 gives -1, which becomes 0 again.
    return m_model->index(std::clamp(target, 0, count - 1));
}

void EntriesView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
    QItemSelection selection;
    // The band finds rows by height only; the intersection test leaves out entries that share the
    // line but lie beside the rectangle.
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
    const bool focusHere = hasFocus() && currentIndex().row() == row;
    for (const EntryButton& button : buttons) {
        const bool hover = m_hover.row == row && m_hover.action == button.action;
        // A button looks pressed only while the pointer is still on it: dragging off lifts it and
        // dragging back presses it again, as the release will act only on the same button.
        const bool down = hover && m_pressed.row == row && m_pressed.action == button.action;
        const ButtonLook look{.enabled = button.enabled, .hover = hover, .down = down};
        if (button.iconColor)
            paintIconButtonFace(p, this, button.rect, button.glyph, button.iconColor, 18, look);
        else
            paintButtonFace(p, this, button.rect, button.label, button.glyph, button.tone, true, look, 6);
        if (focusHere && m_focusAction == button.action) {
            // The keyboard's place within the entry: a ring just outside the button, in the text colour so
            // that it stands out on every button tone and in both themes.
            p.save();
            p.setPen(QPen(argb(OrvuThemeX::orvu(this).textPrimary), 2));
            p.setBrush(Qt::NoBrush);
            // The ring reaches 4 pixels beyond the button, 3 of offset and half of the 2-pixel
            // pen. Buttons need that much room inside their row, because _updateRow repaints no
            // more than the row's rectangle.
            p.drawRoundedRect(button.rect.adjusted(-3, -3, 3, 3), 8, 8);
            p.restore();
        }
    }
}

void EntriesView::paintEvent(QPaintEvent* event) {
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRect exposed = event->rect();
    // Painted first so that the rows, and then the buttons and focus rings, lie on top of it.
    _paintFrame(p, exposed);
    const double width = _width();
    const QModelIndex current = currentIndex();
    const OrvuColors& c = OrvuThemeX::orvu(this);
    for (int row : rowsBetween(exposed.top(), exposed.bottom())) {
        const QRectF rect = _rectOf(row, width);
        _paintRow(p, row, rect);
        _paintButtons(p, row, _buttonsAt(row, rect));
        if (hasFocus() && current.isValid() && current.row() == row) {
            // The keyboard's place: a ring around the entry, in the primary colour as it reads on the background.
            p.save();
            p.setPen(QPen(argb(c.primaryText), 2));
            p.setBrush(Qt::NoBrush);
            // Moved in by 1, half the pen's width, so the whole stroke stays inside the row and
            // _updateRow can erase it.
            p.drawRoundedRect(rect.adjusted(1, 1, -1, -1), 11, 11);
            p.restore();
        }
    }
}

EntriesView::Hit EntriesView::_hitAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    if (!index.isValid())
        return {};
    Hit hit{index.row(), std::nullopt};
    // Disabled buttons are reported too, because the tool tip needs them to tell why they are
    // disabled. Callers that act on a hit have to test enabled themselves.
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

void EntriesView::_setHover(const Hit& hit) {
    if (hit == m_hover)
        return;
    const int before = m_hover.row;
    m_hover = hit;
    // The row that was left and the one entered are both repainted; moving between two buttons of
    // one row repaints it once.
    _updateRow(before);
    if (hit.row != before)
        _updateRow(hit.row);
    bool pointing = false;
    if (hit.action) {
        // Over a disabled button the cursor is an arrow even if the row around it can be clicked.
        const auto button = buttonOf(hit.row, *hit.action);
        pointing = button && button->enabled;
    } else if (hit.row >= 0) {
        pointing = _rowClickable(hit.row);
    }
    viewport()->setCursor(pointing ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void EntriesView::mousePressEvent(QMouseEvent* event) {
    QAbstractItemView::mousePressEvent(event);
    // Pressing any other mouse button clears the press, so its release cannot complete a click.
    m_pressed = event->button() == Qt::LeftButton ? _hitAt(event->position().toPoint()) : Hit{};
    if (m_pressed.action) {
        const auto button = buttonOf(m_pressed.row, *m_pressed.action);
        // Only the action is dropped and the row stays pressed. Releasing on the same disabled
        // button still finds an action in the hit, so neither the button nor the row reacts.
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
    // The base class emits `activated` here under styles that open items on a single click; the click is acted
    // on below, once: a Rename pressed on a folder does not open the folder as well.
    m_releasing = true;
    QAbstractItemView::mouseReleaseEvent(event);
    m_releasing = false;
    if (event->button() != Qt::LeftButton)
        return;
    // Copied and cleared before the checks below, so that no way out leaves an old press behind
    // for the next release.
    const Hit pressed = m_pressed;
    m_pressed = {};
    _updateRow(pressed.row);
    const Hit hit = _hitAt(event->position().toPoint());
    // A release without a recorded press, as can follow a double click, has row -1 and ends here,
    // as does one on another entry.
    if (pressed.row < 0 || hit.row != pressed.row)
        return;
    // A click counts when press and release are on the same button, or both on the row away from
    // its buttons. Sliding from a button onto the bare row, or the other way, does nothing.
    if (pressed.action) {
        if (hit.action == pressed.action)
            _trigger(*pressed.action, pressed.row);
    } else if (!hit.action) {
        _rowClicked(pressed.row);
    }
}

// Under styles that need a double click the folder opens through the activated signal instead, so
// by default just one of the two ways opens it.
void EntriesView::_rowClicked(int row) {
    if (m_model->kindAt(row) == FilesModel::Kind::folder &&
        style()->styleHint(QStyle::SH_ItemView_ActivateItemOnSingleClick, nullptr, this))
        _trigger(EntryAction::open, row);
}

void EntriesView::wheelEvent(QWheelEvent* event) {
    // No scrolling of its own: the column around it scrolls.
    event->ignore();
}

void EntriesView::keyPressEvent(QKeyEvent* event) {
    const QModelIndex current = currentIndex();
    // The keypad flag is ignored so that Enter on the number pad counts as plain. With other
    // modifiers, such as Shift+Delete, the key goes to the base class.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if (current.isValid() && plain) {
        const int row = current.row();
        std::optional<EntryAction> action;
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Space:
            // The focused action is looked up again because the entry may no longer paint that
            // button; Enter then falls back to the entry's own action. If the button is there but
            // disabled, runAction does nothing.
            if (const auto focused = m_focusAction ? buttonOf(row, *m_focusAction) : std::nullopt)
                action = focused->action;
            else
                action = m_model->kindAt(row) == FilesModel::Kind::folder ? EntryAction::open : EntryAction::preview;
            break;
        case Qt::Key_F2:
            action = EntryAction::rename;
            break;
        case Qt::Key_Delete:
            action = EntryAction::remove;
            break;
        default:
            break;
        }
        if (action) {
            // Taken even when the entry does not offer it now (a file still uploading has no preview).
            runAction(row, *action);
            event->accept();
            return;
        }
    }
    // The arrow, Home, End and page keys end up in moveCursor from here.
    QAbstractItemView::keyPressEvent(event);
}

bool EntriesView::focusNextPrevChild(bool next) {
    const QModelIndex current = currentIndex();
    if (hasFocus() && current.isValid()) {
        // The entry itself, then its enabled buttons in their order.
        QList<EntryAction> stops;
        for (const EntryButton& button : buttonsOf(current.row()))
            if (button.enabled)
                stops.append(button.action);
        // The entry itself is -1. With three enabled buttons Tab goes from -1 to 0, 1 and 2, and
        // the next step, 3, leaves the view. Shift+Tab goes from 0 back to the entry, and from
        // there to -2, which leaves. A focused button that has since become disabled is not found
        // and counts as the entry.
        const qsizetype at = m_focusAction ? stops.indexOf(*m_focusAction) : -1;
        const qsizetype to = next ? at + 1 : at - 1;
        if (to >= 0 && to < stops.size()) {
            _setFocusAction(stops[to], true);
            return true;
        }
        if (to == -1 && at == 0) {
            _setFocusAction(std::nullopt, true);
            return true;
        }
    }
    // Not announced, as the focus is about to move to another widget.
    _setFocusAction(std::nullopt, false);
    return QAbstractItemView::focusNextPrevChild(next);
}

void EntriesView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // Another entry: the keyboard is on the entry, not on a button.
    m_focusAction.reset();
    QAbstractItemView::currentChanged(current, previous);
    // Both rows are repainted to move the focus ring. An invalid index has row -1, which
    // _updateRow ignores.
    _updateRow(previous.row());
    _updateRow(current.row());
    // Said to assistive technology whether or not one listens yet (a reader may start at any time); moving
    // with the keys is too rare for the cost to matter.
    if (hasFocus() && current.isValid()) {
        if (QAccessibleInterface* entry = entryAccessible(this, current.row())) {
            QAccessibleEvent event(entry, QAccessible::Focus);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void EntriesView::focusOutEvent(QFocusEvent* event) {
    // A menu or a prompt of the view's own keeps the place; anything else sends it back to the entry.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason)
        _setFocusAction(std::nullopt, false);
    QAbstractItemView::focusOutEvent(event);
}

// Setting the same place again returns early, so it is neither repainted nor announced twice. The
// action has to belong to the current entry, since its row is taken from there.
void EntriesView::_setFocusAction(std::optional<EntryAction> action, bool announce) {
    if (action == m_focusAction)
        return;
    m_focusAction = action;
    const int row = currentIndex().row();
    _updateRow(row);
    if (!announce || row < 0)
        return;
    QAccessibleInterface* focused = action ? entryButtonAccessible(this, row, *action) : entryAccessible(this, row);
    if (focused) {
        QAccessibleEvent event(focused, QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    }
}

void EntriesView::contextMenuEvent(QContextMenuEvent* event) {
    int row = -1;
    if (event->reason() == QContextMenuEvent::Mouse) {
        // A right click beside the entries gives row -1 and no menu. The menu key uses the current
        // entry wherever the pointer is.
        row = indexAt(event->pos()).row();
    } else if (currentIndex().isValid()) {
        row = currentIndex().row();
    }
    if (row < 0)
        return;
    setCurrentIndex(m_model->index(row));
    // Shown with popup(), not exec(): no event loop of its own. A child of the view, it goes with the view's
    // screen; its action runs from the event loop once the menu has closed, on the entry found again by its key.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QString key = m_model->keyAt(row);
    for (const EntryButton& button : actionsOf(row)) {
        // Icon-only buttons have an empty label, which would leave a blank menu line.
        QAction* action = menu->addAction(button.label.isEmpty() ? entryActionName(button.action) : button.label);
        action->setEnabled(button.enabled);
        action->setIcon(glyphIcon(button.glyph, &OrvuColors::textSecondary));
        const EntryAction what = button.action;
        // Uses the key taken when the menu opened and not _trigger, which would look the row up
        // only at the choice, when the row may already hold another entry. Action and key are
        // captured by value because the menu and the button list may be gone when the queued call
        // runs.
        connect(
            action, &QAction::triggered, this,
            [this, what, key] {
                if (m_onAction)
                    m_onAction(what, key);
            },
            Qt::QueuedConnection);
    }
    // When opened from the keyboard the menu appears at the middle of the entry, as the pointer
    // may be anywhere.
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                  : viewport()->mapToGlobal(itemRect(row).center());
    menu->popup(at);
}

bool EntriesView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::Leave:
        // No move event follows once the pointer is outside, so the hover would otherwise stay on
        // the last entry.
        _setHover({});
        break;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const Hit hit = _hitAt(help->pos());
        QString text;
        QRect area;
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
        // A button without a tool tip hides the tip and does not fall back to the entry's name.
        // The text is converted from plain text because QToolTip may take it for rich text; a name
        // with angle brackets then shows as it is, and long names can wrap.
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
    // The entries may have moved under a resting pointer, so the old hit no longer holds; the next
    // mouse move finds the new one.
    m_hover = {};
}

void EntriesView::_trigger(EntryAction action, int row) {
    // The key is read now and not in the queued call, because rows may shift before that runs.
    // With the view as context, the call is dropped if the view is destroyed first.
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

} // namespace loftbay
