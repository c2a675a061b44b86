#pragma once

#include "presentation/widgets/orvu_button.h"
#include "theme/orvu_colors.h"

#include <QAbstractItemView>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace loftbay {

class FilesModel;
struct FileEntry;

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
    // The texts painted for a row, in the view's own order (see the views); empty for no such row.
    virtual QStringList textsOf(int row) const = 0;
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
    virtual void _rowClicked(int /*row*/) {}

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
};

// The grid: folder cards, then file cards, flowing left to right in lines 12 apart. Cards are 300 high; from
// 660 wide folders are 170 and files 320 wide, below that two folders or one file fill a line.
class FilesGridView : public EntriesView {
    Q_OBJECT
public:
    static constexpr double kGap = 12;
    static constexpr double kCardHeight = 300;
    static constexpr double kWideFrom = 660;

    using EntriesView::EntriesView;

    // The widths of a folder card and a file card in a grid of the given width.
    static std::pair<double, double> cardWidths(double width);
    // A folder: name, item count. A file: name, status pill, "Archived" pill (or empty), upload path, then the
    // values of size, received, IP address, chunk size, concurrency, upload time and transfer rate.
    QStringList textsOf(int row) const override;

protected:
    QRectF _rectOf(int row, double width) const override;
    std::pair<int, int> _candidates(double top, double bottom, double width) const override;
    double _contentHeight(double width) const override;
    void _paintRow(QPainter& p, int row, const QRectF& rect) const override;
    QList<EntryButton> _buttonsAt(int row, const QRectF& rect) const override;

private:
    // How the rows fall into lines at a width.
    struct Lines {
        double folderWidth = 0, fileWidth = 0;
        int foldersPerLine = 1, filesPerLine = 1;
        int folderLines = 0; // lines holding folders (the last may be shared with files)
        int filesBeside = 0; // files on the last folder line
        int lines = 0;
    };
    Lines _lines(double width) const;
    // The first row of a line.
    int _lineStart(const Lines& lines, int line) const;
    void _paintFolder(QPainter& p, int row, const QRectF& rect) const;
    void _paintFile(QPainter& p, int row, const QRectF& rect) const;
};

// The table: a header row, then one row per entry, folders first. A click anywhere on a folder row opens it.
class FilesListView : public EntriesView {
    Q_OBJECT
public:
    static constexpr double kHeaderHeight = 38;
    static constexpr double kRowHeight = 46;
    static constexpr double kIconColumn = 28;
    static constexpr double kActionsColumn = 150;

    using EntriesView::EntriesView;

    // The left edges and widths of the columns (icon, name, size, status, created, actions) at a width.
    static QList<std::pair<double, double>> columns(double width);
    // Name, size (a folder: item count), status (a folder: empty), created.
    QStringList textsOf(int row) const override;

protected:
    QRectF _rectOf(int row, double width) const override;
    std::pair<int, int> _candidates(double top, double bottom, double width) const override;
    double _contentHeight(double width) const override;
    void _paintRow(QPainter& p, int row, const QRectF& rect) const override;
    QList<EntryButton> _buttonsAt(int row, const QRectF& rect) const override;
    void _paintFrame(QPainter& p, const QRect& exposed) const override;
    bool _rowClickable(int row) const override;
    void _rowClicked(int row) override;
};

} // namespace loftbay
