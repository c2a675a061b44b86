#pragma once

#include "presentation/widgets/orvu_button.h"
#include "theme/orvu_colors.h"

#include <QAbstractItemView>
#include <QList>
#include <QPoint>
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace loftbay {

class FilesModel;

// What a button on a folder or file does; the card runs it.
enum class EntryAction { open, rename, remove, preview, download, archive };

// One button painted on an entry, where it sits in the view's viewport and how it looks.
struct EntryButton {
    EntryAction action = EntryAction::open;
    QRectF rect;
    QString label{}; // empty on an icon-only button
    char16_t glyph = 0;
    ButtonTone tone = ButtonTone::primary;    // a filled button's tone
    quint32 OrvuColors::*iconColor = nullptr; // an icon-only button's colour
    bool enabled = true;
    QString toolTip{};
};

// The tool tip of the "Download" buttons: the portal offers no way to fetch a file's bytes.
QString downloadToolTip();

// What an action is called where no label says it (menus, assistive technology): "Open", "Rename", ...
QString entryActionName(EntryAction action);

// The entries of a FilesModel painted by the view itself, row by row: only the rows inside the exposed part
// of the view are looked at, so the cost of a paint, a hover or a click follows what is visible, not how many
// entries the folder holds. The view has no scroll bars of its own: it is as high as its content
// (heightForWidth), and the dashboard's column scrolls it.
//
// Buttons on the entries are painted, hovered, pressed and clicked like button widgets; a click hands the
// action and the entry's key to the card after the mouse event has ended, so that the dialog it may open
// never runs inside the view's own event handling.
//
// The keyboard: the view is one Tab stop; the arrow keys, Home, End and the page keys move between entries;
// Tab and Shift+Tab then step through the current entry's buttons before leaving the view. Enter or Space runs
// the focused button, else the entry's own action (a folder opens, a file is previewed); F2 renames, Delete
// asks to delete, and the context menu (right button or the menu key) offers everything the entry offers.
// Assistive technology sees each entry with its actions and buttons (entries_accessible.h).
class EntriesView : public QAbstractItemView {
    Q_OBJECT
public:
    using ActionHandler = std::function<void(EntryAction, const QString& key)>;

    EntriesView(FilesModel* model, ActionHandler onAction, QWidget* parent = nullptr);

    FilesModel* filesModel() const { return m_model; }
    // Whether the session may delete files: the file Delete buttons are disabled otherwise.
    void setCanDeleteFiles(bool canDelete);
    bool canDeleteFiles() const { return m_canDeleteFiles; }

    // Where a row sits and its buttons, in viewport coordinates.
    QRect itemRect(int row) const;
    QList<EntryButton> buttonsOf(int row) const;
    std::optional<EntryButton> buttonOf(int row, EntryAction action) const;
    // Everything the entry offers, in one order: its buttons and the file actions a view does not paint (the
    // list's files have no Preview or Archive button; the keyboard, the menu and screen readers reach them).
    QList<EntryButton> actionsOf(int row) const;
    // The current entry's button that has the keyboard focus; none while the entry itself has it.
    std::optional<EntryAction> focusedAction() const { return m_focusAction; }
    // Runs one of the entry's actions, if it offers it enabled, once the current event has ended.
    void runAction(int row, EntryAction action);
    // Rows whose rectangles meet the given band of the viewport, in order.
    QList<int> rowsBetween(int top, int bottom) const;

    QRect visualRect(const QModelIndex& index) const override;
    void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
    QModelIndex indexAt(const QPoint& point) const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void reset() override;

protected:
    // ---- what a kind of view decides ----
    virtual QRectF _rectOf(int row, double width) const = 0;
    // The first and last row that may meet the band [top, bottom] (a cheap superset; first > last: none).
    virtual std::pair<int, int> _candidates(double top, double bottom, double width) const = 0;
    virtual double _contentHeight(double width) const = 0;
    virtual void _paintRow(QPainter& p, int row, const QRectF& rect) const = 0;
    virtual QList<EntryButton> _buttonsAt(int row, const QRectF& rect) const = 0;
    virtual void _paintFrame(QPainter&, const QRect& /*exposed*/) const {}
    // Whether a click on a row away from its buttons does something, and that click.
    virtual bool _rowClickable(int /*row*/) const { return false; }
    // A click on a row outside its buttons. By default a folder opens only where the style opens items on a
    // single click; a view that opens its rows on a click says so here.
    virtual void _rowClicked(int row);

    // Paints the row's buttons in their hover, pressed and focus states.
    void _paintButtons(QPainter& p, int row, const QList<EntryButton>& buttons) const;
    void _trigger(EntryAction action, int row);
    double _width() const;
    int _hoverRow() const { return m_hover.row; }

    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    int horizontalOffset() const override { return 0; }
    int verticalOffset() const override { return 0; }
    bool isIndexHidden(const QModelIndex&) const override { return false; }
    void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
    QRegion visualRegionForSelection(const QItemSelection& selection) const override;
    void updateGeometries() override {}

    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void focusOutEvent(QFocusEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Hit {
        int row = -1;
        std::optional<EntryAction> action{};
        bool operator==(const Hit&) const = default;
    };
    Hit _hitAt(const QPoint& point) const;
    void _setHover(const Hit& hit);
    void _updateRow(int row);
    // Moves the keyboard focus between the current entry and its buttons, and says so to assistive technology.
    void _setFocusAction(std::optional<EntryAction> action, bool announce);

    FilesModel* m_model;
    ActionHandler m_onAction;
    bool m_canDeleteFiles = true;
    Hit m_hover;
    Hit m_pressed;
    bool m_releasing = false; // inside mouseReleaseEvent: the clicks there are this view's own
    std::optional<EntryAction> m_focusAction;
};

} // namespace loftbay
