#include "presentation/widgets/entries_view.h"

#include "presentation/widgets/files_model.h"
#include "presentation/widgets/icon_button.h"
#include "presentation/widgets/material_icon.h"
#include "theme/orvu_theme.h"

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

namespace {

// What an icon-only button is called in the context menu.
QString actionName(EntryAction action) {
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

} // namespace

QString downloadToolTip() {
    return QCoreApplication::translate("EntriesView",
                                       "Files are downloaded from the portal's web site, not from this program.");
}

EntriesView::EntriesView(FilesModel* model, ActionHandler onAction, QWidget* parent)
    : QAbstractItemView(parent), m_model(model), m_onAction(std::move(onAction)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragDropMode(QAbstractItemView::NoDragDrop);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    setModel(model);
    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        // A click's activation (under styles that activate on a single click) is handled with the click.
        if (m_releasing)
            return;
        if (index.isValid() && m_model->kindAt(index.row()) == FilesModel::Kind::folder)
            _trigger(EntryAction::open, index.row());
    });
}

void EntriesView::setCanDeleteFiles(bool canDelete) {
    if (canDelete == m_canDeleteFiles)
        return;
    m_canDeleteFiles = canDelete;
    viewport()->update();
}

double EntriesView::_width() const {
    return viewport()->width();
}

QRect EntriesView::itemRect(int row) const {
    if (row < 0 || row >= m_model->rowCount())
        return {};
    return _rectOf(row, _width()).toAlignedRect();
}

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
    for (QWidget* w = parentWidget(); w; w = w->parentWidget()) {
        if (auto* area = qobject_cast<QScrollArea*>(w)) {
            if (!area->widget())
                return;
            const QRect rect = itemRect(index.row());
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

QModelIndex EntriesView::indexAt(const QPoint& point) const {
    for (int row : rowsBetween(point.y(), point.y()))
        if (_rectOf(row, _width()).contains(point))
            return m_model->index(row);
    return {};
}

int EntriesView::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    return int(std::ceil(_contentHeight(width - m.left() - m.right()))) + m.top() + m.bottom();
}

QSize EntriesView::sizeHint() const {
    const int width = std::max(this->width(), 400);
    return {width, heightForWidth(width)};
}

QSize EntriesView::minimumSizeHint() const {
    return {200, 0};
}

void EntriesView::reset() {
    m_hover = {};
    m_pressed = {};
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
        const bool down = hover && m_pressed.row == row && m_pressed.action == button.action;
        const ButtonLook look{.enabled = button.enabled, .hover = hover, .down = down};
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

void EntriesView::_setHover(const Hit& hit) {
    if (hit == m_hover)
        return;
    const int before = m_hover.row;
    m_hover = hit;
    _updateRow(before);
    if (hit.row != before)
        _updateRow(hit.row);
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
    // The base class emits `activated` here under styles that open items on a single click; the click is acted
    // on below, once: a Rename pressed on a folder does not open the folder as well.
    m_releasing = true;
    QAbstractItemView::mouseReleaseEvent(event);
    m_releasing = false;
    if (event->button() != Qt::LeftButton)
        return;
    const Hit pressed = m_pressed;
    m_pressed = {};
    _updateRow(pressed.row);
    const Hit hit = _hitAt(event->position().toPoint());
    if (pressed.row < 0 || hit.row != pressed.row)
        return;
    if (pressed.action) {
        if (hit.action == pressed.action)
            _trigger(*pressed.action, pressed.row);
    } else if (!hit.action) {
        _rowClicked(pressed.row);
    }
}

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

void EntriesView::contextMenuEvent(QContextMenuEvent* event) {
    int row = -1;
    if (event->reason() == QContextMenuEvent::Mouse) {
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
    for (const EntryButton& button : buttonsOf(row)) {
        QAction* action = menu->addAction(button.label.isEmpty() ? actionName(button.action) : button.label);
        action->setEnabled(button.enabled);
        action->setIcon(glyphIcon(button.glyph, &OrvuColors::textSecondary));
        const EntryAction what = button.action;
        connect(
            action, &QAction::triggered, this,
            [this, what, key] {
                if (m_onAction)
                    m_onAction(what, key);
            },
            Qt::QueuedConnection);
    }
    const QPoint at = event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                                  : viewport()->mapToGlobal(itemRect(row).center());
    menu->popup(at);
}

bool EntriesView::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::Leave:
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
    m_hover = {};
}

void EntriesView::_trigger(EntryAction action, int row) {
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
