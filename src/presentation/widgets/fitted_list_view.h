#pragma once

#include "presentation/widgets/slide_clock.h"

#include <QHash>
#include <QListView>
#include <QStyledItemDelegate>

namespace loftbay {

class KeyedListModel;

// A delegate whose rows fill the view's width and whose height follows from the width.
class RowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The row's height when the view is `width` wide.
    virtual int rowHeight(const QModelIndex& index, int width) const = 0;
    // Where the row's progress bar is drawn within `row`; null when the row shows none.
    virtual QRect barRect(const QRect& row, const QModelIndex& index) const;
    // The narrowest the row can be drawn in (what its parts need at the least).
    virtual int minimumWidth(const QModelIndex& index) const;
    // The tool tip at `pos` in the row: its ToolTipRole unless the delegate knows better.
    virtual QString toolTipAt(const QRect& row, const QModelIndex& index, const QPoint& pos) const;
    // Tool tips show exactly their text: what they show comes from the portal or the file system.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// A stock list view over a keyed model that draws every row: no frame, no background and no scroll bars of its
// own; it is as high as its rows (heightForWidth), and the page it is on scrolls. Keyboard navigation and the
// accessible items are the view's own.
//
// The rows' progress bars slide to a new value the way LabeledProgressBar does (200 ms, eased out, on the shared
// slide clock, at once when the view is hidden or the step is a pixel or two), and a frame repaints only the bars
// whose filled pixels changed. The delegate paints shownProgress(), not the model's value.
class FittedListView : public QListView {
    Q_OBJECT
public:
    // `progressRole`: the role of the bar's value, 0 to 1 (0: the rows have no bars).
    FittedListView(KeyedListModel* model, RowDelegate* delegate, int progressRole, QWidget* parent = nullptr);
    ~FittedListView() override;

    KeyedListModel* keyedModel() const { return m_model; }
    RowDelegate* rowDelegate() const { return m_delegate; }
    // What the row's bar shows right now: behind the model's value while it slides.
    double shownProgress(const QModelIndex& index) const;
    // The model's value for the row's bar as a fraction (0 for what is not a number).
    double targetProgress(const QModelIndex& index) const { return _progressAt(index.row()); }
    bool isSliding(const QModelIndex& index) const;
    // The rows' heights changed for a reason of the delegate's own (a width rule): lays them out again.
    void rowsResized() { _contentsChanged(); }
    // While the view paints: whether `rect` (viewport coordinates) lies in the part being painted. A bar's slide
    // repaints the bar only, about thirty times a second; a delegate leaves out what the frame does not show
    // (laying the row's texts out again is most of what painting a row costs).
    bool exposes(const QRect& rect) const { return m_exposed.isEmpty() || m_exposed.intersects(rect); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
    void rowsInserted(const QModelIndex& parent, int start, int end) override;
    void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QRegion m_exposed; // the region of the paint under way; empty outside paintEvent
    // The bars' slides, one per row key.
    class Slides : public Sliding {
    public:
        explicit Slides(FittedListView* view) : m_view(view) {}
        ~Slides();
        bool advanceSlide() override;
        struct Bar {
            ValueSlide slide;
            int paintedFill = -1;
            bool paintedLabel = false;
        };
        QHash<QString, Bar> bars;
        bool running = false;

    private:
        FittedListView* m_view;
    };

    double _progressAt(int row) const;
    void _setProgress(int row);
    void _contentsChanged();

    KeyedListModel* m_model;
    RowDelegate* m_delegate;
    int m_progressRole;
    Slides m_slides{this};
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
    mutable int m_minimumWidth = -1;
};

// The value a row's bar is on its way to (the model's, made a fraction) and the one it shows now.
struct BarValues {
    double target = 0;
    double shown = 0;
};
BarValues barValues(const QStyleOptionViewItem& option, const QModelIndex& index, int progressRole);

// A thin ring in the theme's primary colour around the current row while its view has the keyboard focus.
void paintRowFocus(QPainter& p, const QStyleOptionViewItem& option, const QRectF& box, double radius);

} // namespace loftbay
