/*
 * Draws the rows of a resumables list and turns mouse clicks on their painted buttons into
 * actions. Painting, row height and hit testing all take their rectangles from _layout, so what is
 * seen and what can be clicked stay in step; a change to the geometry belongs there. minimumWidth
 * adds up its widths separately and must be kept in line with it. A click spans two events:
 * editorEvent remembers the pressed row and action, paint shows that button as down, and a release
 * on the same button emits actionTriggered.
 */
#include "presentation/widgets/resumables_delegate.h"

#include "presentation/widgets/clamped_text.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/row_painting.h"
#include "theme/orvu_theme.h"

#include <QAbstractItemView>
#include <QCoreApplication>
#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

namespace loftbay {

namespace {

// Belongs to the row's own rectangle, at its top, so it counts towards the row's height but lies
// outside its buttons.
constexpr int kRowGap = 12;
constexpr int kWideGap = 14;   // heading, text and buttons side by side
constexpr int kNarrowGap = 8;  // heading, text and buttons one below the other
constexpr int kButtonGap = 8;
constexpr int kHeadingGap = 8; // icon, title and divider of the heading
constexpr double kIconSize = 20;
constexpr int kDividerHeight = 28;

QFont textFont() {
    return orvuFont(13);
}

QFont headingFont() {
    return orvuFont(14.5, QFont::Bold);
}

QString headingText() {
    return QCoreApplication::translate("ResumablesDelegate", "Resumable uploads");
}

char16_t iconOf(ResumablesModel::Action action) {
    switch (action) {
    case ResumablesModel::Action::resume:
        return MaterialIcon::playArrow;
    case ResumablesModel::Action::locate:
        return MaterialIcon::folderOpen;
    case ResumablesModel::Action::startOver:
        return MaterialIcon::refresh;
    case ResumablesModel::Action::remove:
        return MaterialIcon::deleteForever;
    }
    // Reached only by a value outside the enumerators, as the switch covers all four.
    return MaterialIcon::playArrow;
}

int topGap(const QModelIndex& index) {
    return index.row() > 0 ? kRowGap : 0;
}

// The heading's height: the icon's square, the title and, wide, the divider.
int headingHeight(bool narrow) {
    const int height = std::max(RowPaint::glyphBox(kIconSize), RowPaint::labelSize(headingFont(), headingText()).height());
    return narrow ? height : std::max(height, kDividerHeight);
}

// Counts at least one line, so an empty text still takes up a line's height.
int textHeight(const QString& text, int width, int maxLines) {
    const QStringList lines = clampLines(text, textFont(), width, maxLines);
    return int(std::max<qsizetype>(1, lines.size())) * QFontMetrics(textFont()).lineSpacing();
}

} // namespace

// The model decides the first button and Delete always follows; paint relies on this order when it
// marks the first button as focused.
QList<ResumablesModel::Action> ResumablesDelegate::actionsOf(const QModelIndex& index) {
    return {Action(index.data(ResumablesModel::ActionRole).toInt()), Action::remove};
}

bool ResumablesDelegate::isEnabled(const QModelIndex& index, Action action) {
    // Disabled buttons look it and do nothing; the action comes back with the next state.
    return action == Action::remove || index.data(ResumablesModel::ActionEnabledRole).toBool();
}

// Uses only the position and width of rowRect, never its height, so rowHeight can call it before
// the height is known. A null heading in the result means that the row draws none.
ResumablesDelegate::Layout ResumablesDelegate::_layout(const QRect& rowRect, const QModelIndex& index) const {
    Layout layout;
    const QRect row = rowRect.adjusted(0, topGap(index), 0, 0);
    const QList<Action> actions = actionsOf(index);
    QList<QSize> sizes;
    int buttonsWidth = 0;
    int buttonsHeight = 0;
    for (Action action : actions) {
        const QSize size = RowPaint::smallButtonSize(ResumablesModel::actionLabel(action));
        sizes.append(size);
        // The gap is added from the second button on: widths of 80 and 70 give 80 + 8 + 70 = 158.
        buttonsWidth += size.width() + (buttonsWidth > 0 ? kButtonGap : 0);
        buttonsHeight = std::max(buttonsHeight, size.height());
    }
    const auto placeButtons = [&](int left, int top) {
        int x = left;
        for (qsizetype i = 0; i < actions.size(); ++i) {
            // A button lower than the tallest one is centred against it.
            layout.buttons.append({actions[i], QRect(x, top + (buttonsHeight - sizes[i].height()) / 2,
                                                     sizes[i].width(), sizes[i].height())});
            x += sizes[i].width() + kButtonGap;
        }
    };
    const QString text = index.data(ResumablesModel::TextRole).toString();
    if (m_narrow) {
        layout.textLines = 4;
        int y = row.top();
        if (showsHeading(index)) {
            layout.heading = QRect(row.left(), y, row.width(), headingHeight(true));
            y += layout.heading.height() + kNarrowGap;
        }
        const int height = textHeight(text, row.width(), layout.textLines);
        layout.text = QRect(row.left(), y, row.width(), height);
        y += height + kNarrowGap;
        // QRect::right() is the last pixel inside, hence the + 1: a row at 0 that is 800 wide has
        // right() 799, and 158 pixels of buttons start at 642.
        placeButtons(row.right() + 1 - buttonsWidth, y);
        return layout;
    }
    layout.textLines = 2;
    const int textLeft = row.left() + kHeadingWidth + kWideGap;
    // The text gets what the fixed parts leave. In a row at 0 that is 800 wide with 158 pixels of
    // buttons, it starts at 208 + 14 = 222 and is 642 - 14 - 222 = 406 wide. A row too small for
    // that gives 0 rather than a negative width.
    const int textWidth = std::max(0, row.right() + 1 - buttonsWidth - kWideGap - textLeft);
    // The tallest part sets the height. The text's rectangle gets all of it and paint centres the
    // lines inside, while the buttons are centred here.
    const int height = std::max({showsHeading(index) ? headingHeight(false) : 0,
                                 textHeight(text, textWidth, layout.textLines), buttonsHeight});
    if (showsHeading(index))
        layout.heading = QRect(row.left(), row.top(), kHeadingWidth, height);
    layout.text = QRect(textLeft, row.top(), textWidth, height);
    placeButtons(row.right() + 1 - buttonsWidth, row.top() + (height - buttonsHeight) / 2);
    return layout;
}

int ResumablesDelegate::minimumWidth(const QModelIndex& index) const {
    int buttons = 0;
    for (Action action : actionsOf(index))
        buttons += RowPaint::smallButtonSize(ResumablesModel::actionLabel(action)).width() + (buttons > 0 ? kButtonGap : 0);
    // The text gives way down to 40 pixels; the heading (208 wide, or its icon and title) and the buttons do not.
    if (!m_narrow)
        return kHeadingWidth + kWideGap + 40 + kWideGap + buttons;
    // Narrow, the parts are stacked, so the widest one decides instead of their sum.
    const int heading = showsHeading(index) ? RowPaint::glyphBox(kIconSize) + kHeadingGap +
                                                  RowPaint::labelSize(headingFont(), headingText()).width()
                                            : 0;
    return std::max({heading, 40, buttons});
}

int ResumablesDelegate::rowHeight(const QModelIndex& index, int width) const {
    // Laid out from y = 0, so the lowest bottom() plus one is the height, with the gap above the
    // row included: a lowest pixel at 45 means 46.
    const Layout layout = _layout(QRect(0, 0, width, 0), index);
    int bottom = std::max(layout.text.bottom(), layout.heading.isNull() ? 0 : layout.heading.bottom());
    for (const auto& [action, rect] : layout.buttons)
        bottom = std::max(bottom, rect.bottom());
    return bottom + 1;
}

QRect ResumablesDelegate::actionRect(const QRect& row, const QModelIndex& index, Action action) const {
    for (const auto& [a, rect] : _layout(row, index).buttons)
        if (a == action)
            return rect;
    return {};
}

// A disabled button counts as empty space, so it can be neither pressed nor clicked. `row` and
// `pos` must be in the same coordinates.
std::optional<ResumablesModel::Action> ResumablesDelegate::actionAt(const QRect& row, const QModelIndex& index,
                                                                   const QPoint& pos) const {
    for (const auto& [action, rect] : _layout(row, index).buttons)
        if (rect.contains(pos) && isEnabled(index, action))
            return action;
    return std::nullopt;
}

void ResumablesDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QWidget* themed = option.widget;
    const Layout layout = _layout(option.rect, index);
    p->save();
    if (!layout.heading.isNull()) {
        const QRect& h = layout.heading;
        const int box = RowPaint::glyphBox(kIconSize);
        RowPaint::glyph(*p, themed, RowPaint::centredIn(h, h.left(), box, box).topLeft(), MaterialIcon::download,
                        kIconSize, &OrvuColors::primary);
        const int titleLeft = h.left() + box + kHeadingGap;
        const int titleWidth = RowPaint::labelSize(headingFont(), headingText()).width();
        RowPaint::text(*p, themed, QRect(titleLeft, h.top(), titleWidth, h.height()), headingFont(),
                       &OrvuColors::textPrimary, headingText());
        if (!m_narrow)
            RowPaint::divider(*p, themed, RowPaint::centredIn(h, h.right(), 1, kDividerHeight));
    }

    // The text, centred as a block.
    p->setFont(textFont());
    p->setPen(argb(OrvuThemeX::orvu(themed).textPrimary));
    const QFontMetrics metrics(textFont());
    const QString text = index.data(ResumablesModel::TextRole).toString();
    // Same font, line limit and clamping as in textHeight; if they differed, the lines could
    // outgrow the height reserved for them.
    const QStringList lines = clampLines(text, textFont(), layout.text.width(), layout.textLines);
    // Two 16-pixel lines in a height of 46 start (46 - 32) / 2 = 7 pixels down.
    int y = layout.text.top() + std::max(0, (layout.text.height() - int(lines.size()) * metrics.lineSpacing()) / 2);
    for (const QString& line : lines) {
        p->drawText(QRect(layout.text.left(), y, layout.text.width(), metrics.lineSpacing()),
                    Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }

    const auto* view = qobject_cast<const QAbstractItemView*>(themed);
    // State_MouseOver covers the whole row, so the cursor's position is needed to find the button
    // under it. Without a view, (-1, -1) stands for no position.
    const QPoint cursor = view ? view->viewport()->mapFromGlobal(QCursor::pos()) : QPoint(-1, -1);
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool focused = option.state & QStyle::State_HasFocus;
    for (qsizetype i = 0; i < layout.buttons.size(); ++i) {
        const auto& [action, rect] = layout.buttons[i];
        const bool enabled = isEnabled(index, action);
        const ButtonLook look{.enabled = enabled,
                              .hover = hovered && rect.contains(cursor),
                              .down = m_pressed == index && m_pressedAction == action,
                              // The keyboard acts on the current row's first button (Enter) and Delete.
                              .focus = focused && i == 0};
        paintButtonFace(*p, themed, rect, ResumablesModel::actionLabel(action), iconOf(action),
                        action == Action::remove ? ButtonTone::danger : ButtonTone::primary, true, look);
    }
    p->restore();
}

bool ResumablesDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) {
    // A double click arrives in place of the second press, so it is handled as a press; otherwise
    // the second of two quick clicks would be lost.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonRelease &&
        event->type() != QEvent::MouseButtonDblClick)
        return false;
    const auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const std::optional<Action> action = actionAt(option.rect, index, mouse->position().toPoint());
    // The option holds a const widget, but requesting a repaint needs a mutable one.
    auto* view = qobject_cast<QAbstractItemView*>(const_cast<QWidget*>(option.widget));
    if (event->type() != QEvent::MouseButtonRelease) {
        // A press beside the buttons clears what was remembered, so a later release on a button
        // does not count as a click. The persistent index follows its row if the model moves it
        // before the release, and becomes invalid if the row is removed.
        m_pressed = action ? QPersistentModelIndex(index) : QPersistentModelIndex();
        m_pressedAction = action;
        if (view)
            view->viewport()->update(option.rect);
        return action.has_value();
    }
    // Pressing Resume and releasing on Delete, or on another row's Resume, does nothing.
    const bool click = action && m_pressed == index && m_pressedAction == action;
    // Cleared after the comparison above but before the signal, so a receiver that changes the
    // model or causes a repaint no longer finds a pressed button.
    m_pressed = QPersistentModelIndex();
    m_pressedAction.reset();
    if (view)
        view->viewport()->update(option.rect);
    if (click)
        Q_EMIT actionTriggered(index, *action);
    return click;
}

} // namespace loftbay
