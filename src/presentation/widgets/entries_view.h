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

// The entries of a FilesModel painted by the view itself, row by row: only the rows inside the exposed part
// of the view are looked at, so the cost of a paint, a hover or a click follows what is visible, not how many
// entries the folder holds. The view has no scroll bars of its own: it is as high as its content
// (heightForWidth), and the dashboard's column scrolls it.
//
// Buttons on the entries are painted, hovered, pressed and clicked like button widgets; a click hands the
// action and the entry's key to the card after the mouse event has ended, so that the dialog it may open
// never runs inside the view's own event handling. The context menu (right button or the menu key) offers
// the same actions to the keyboard.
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

    FilesModel* m_model;
    ActionHandler m_onAction;
    bool m_canDeleteFiles = true;
    Hit m_hover;
    Hit m_pressed;
    bool m_releasing = false; // inside mouseReleaseEvent: the clicks there are this view's own
};

} // namespace loftbay
