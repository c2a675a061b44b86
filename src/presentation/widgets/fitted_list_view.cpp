/*
 * Shows a keyed model's rows at their full height and animates their progress bars. Model changes
 * go through _setProgress, which either shows a value at once or starts a slide and registers
 * m_slides with the shared clock. The clock then calls advanceSlide, which repaints the bars whose
 * picture changed, and the delegate reads the sliding value back through barValues. Slides are
 * stored by row key and not by row number, so they survive moves. Whatever alters the rows'
 * heights must end in _contentsChanged, which drops the cached sizes.
 */
#include "presentation/widgets/fitted_list_view.h"

#include "presentation/widgets/keyed_list_model.h"
#include "presentation/widgets/progress_painting.h"
#include "theme/orvu_theme.h"

#include <QHelpEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextDocument>
#include <QToolTip>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

namespace loftbay {

// With this null rectangle _setProgress has no bar to slide, so it takes the value at once and
// repaints the whole row.
QRect RowDelegate::barRect(const QRect&, const QModelIndex&) const {
    return {};
}

int RowDelegate::minimumWidth(const QModelIndex&) const {
    return 0;
}

QString RowDelegate::toolTipAt(const QRect&, const QModelIndex& index, const QPoint&) const {
    return index.data(Qt::ToolTipRole).toString();
}

bool RowDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                            const QModelIndex& index) {
    if (event->type() != QEvent::ToolTip || !index.isValid())
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QString text = toolTipAt(option.rect, index, event->pos());
    // The conversion to rich text escapes markup, so a name such as <b>x</b> appears as typed,
    // while long texts can still wrap. Passing the row's rectangle hides the tip once the pointer
    // leaves the row.
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(event->globalPos(), Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal), view,
                           option.rect);
    return true;
}

QSize RowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // The viewport's width is used because the row heights must match those heightForWidth adds up
    // for the view.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const int width = view ? view->viewport()->width() : option.rect.width();
    return {width, rowHeight(index, width)};
}

FittedListView::FittedListView(KeyedListModel* model, RowDelegate* delegate, int progressRole, QWidget* parent)
    : QListView(parent), m_model(model), m_delegate(delegate), m_progressRole(progressRole) {
    // Without a frame or scroll bars the viewport is as wide as the view, so heights worked out
    // from either width agree.
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setResizeMode(QListView::Adjust);
    setUniformItemSizes(false);
    // Reached with Tab; a click does not take the focus from where it was, as a click on the rows never did.
    setFocusPolicy(Qt::TabFocus);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    // The vertical policy is Fixed, so the height a layout gives the view is the one
    // heightForWidth returns.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    // Neither setItemDelegate nor setModel takes ownership, and the view keeps using both raw
    // pointers, so they must outlive its use of them.
    setItemDelegate(delegate);
    setModel(model);
    // These signals arrive after the model has changed, so the heights measured next count the
    // rows as they now are.
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { _contentsChanged(); });
    connect(model, &QAbstractItemModel::rowsMoved, this, [this] { _contentsChanged(); });
    connect(model, &QAbstractItemModel::modelReset, this, [this] {
        // Cleared first, so that every row counts as new and shows its value without sliding from
        // an old one.
        m_slides.bars.clear();
        for (int row = 0; row < m_model->rowCount(); ++row)
            _setProgress(row);
        _contentsChanged();
    });
    // Rows already in the model get their entries here, so that their next change can slide.
    for (int row = 0; row < m_model->rowCount(); ++row)
        _setProgress(row);
}

FittedListView::~FittedListView() = default;

FittedListView::Slides::~Slides() {
    // The clock was given a pointer to this object, so a registration still running has to end
    // before the object does.
    if (running)
        SlideClock::instance().remove(this);
}

double FittedListView::_progressAt(int row) const {
    const double value = m_model->index(row).data(m_progressRole).toDouble();
    // NaN would pass through clamp unchanged, so it counts as 0, as infinity does; 1.7 becomes 1.
    return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
}

void FittedListView::_setProgress(int row) {
    if (m_progressRole == 0)
        return;
    const QString key = m_model->keyAt(row);
    const double value = _progressAt(row);
    auto it = m_slides.bars.find(key);
    if (it == m_slides.bars.end()) {
        // A new row shows its value at once.
        Slides::Bar bar;
        bar.slide.moveTo(value, true);
        m_slides.bars.insert(key, bar);
        return;
    }
    // An update that repeats the target leaves a slide under way undisturbed.
    if (value == it->slide.target)
        return;
    const QModelIndex index = m_model->index(row);
    const QRect bar = m_delegate->barRect(visualRect(index), index);
    // Nothing to watch slide (hidden, or a step of a pixel or two): the value shows at once.
    const bool atOnce = !isVisible() || bar.isNull() || std::abs(value - it->slide.shown) * bar.width() < 2.0;
    // On a bar 200 wide, going from 0.50 to 0.505 is one pixel and jumps; going to 0.52 is four
    // pixels and slides.
    it->slide.moveTo(value, atOnce);
    if (atOnce) {
        viewport()->update(bar.isNull() ? visualRect(index) : bar);
    } else if (!m_slides.running) {
        // The flag keeps the slides registered once, however many bars move; advanceSlide clears
        // it when the last one stops.
        m_slides.running = true;
        SlideClock::instance().add(&m_slides);
    }
}

bool FittedListView::Slides::advanceSlide() {
    bool any = false;
    for (auto it = bars.begin(); it != bars.end(); ++it) {
        Bar& bar = it.value();
        if (!bar.slide.sliding)
            continue;
        // advance() stands on the left so that it runs for each sliding bar; the other way round,
        // one moving bar would keep the later ones from advancing.
        any = bar.slide.advance() || any;
        const int row = m_view->m_model->rowOf(it.key());
        if (row < 0)
            continue;
        const QModelIndex index = m_view->m_model->index(row);
        const QRect rect = m_view->m_delegate->barRect(m_view->visualRect(index), index);
        // Frames that would draw the same pixels and the same label are skipped.
        const int fill = int(std::lround(rect.width() * bar.slide.shown));
        const bool label = rect.width() * bar.slide.shown > ProgressPaint::kLabelMinFill;
        // On a bar 200 wide, 0.500 and 0.502 both round to 100 filled pixels, so that frame draws
        // nothing unless the label appears or disappears.
        if (fill != bar.paintedFill || label != bar.paintedLabel) {
            bar.paintedFill = fill;
            bar.paintedLabel = label;
            m_view->viewport()->update(rect);
        }
    }
    running = any;
    return any;
}

double FittedListView::shownProgress(const QModelIndex& index) const {
    const auto it = m_slides.bars.constFind(m_model->keyAt(index.row()));
    return it == m_slides.bars.cend() ? _progressAt(index.row()) : it->slide.shown;
}

bool FittedListView::isSliding(const QModelIndex& index) const {
    const auto it = m_slides.bars.constFind(m_model->keyAt(index.row()));
    return it != m_slides.bars.cend() && it->slide.sliding;
}

void FittedListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                 const QList<int>& roles) {
    bool resized = false;
    const int width = viewport()->width();
    for (int row = topLeft.row(); row <= bottomRight.row(); ++row) {
        // An empty role list means that any role may have changed.
        if (m_progressRole != 0 && (roles.isEmpty() || roles.contains(m_progressRole)))
            _setProgress(row);
        const QModelIndex index = m_model->index(row);
        // One row whose new height differs from its laid-out height is enough to lay everything
        // out again; otherwise the costlier relayout is spared.
        if (!resized && m_delegate->rowHeight(index, width) != visualRect(index).height())
            resized = true;
    }
    QListView::dataChanged(topLeft, bottomRight, roles);
    if (resized)
        _contentsChanged();
}

void FittedListView::rowsInserted(const QModelIndex& parent, int start, int end) {
    for (int row = start; row <= end; ++row)
        _setProgress(row);
    QListView::rowsInserted(parent, start, end);
    _contentsChanged();
}

void FittedListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
    // The keys must be read now, while the rows are still in the model. A key that comes back
    // later starts as a new row.
    for (int row = start; row <= end; ++row)
        m_slides.bars.remove(m_model->keyAt(row));
    QListView::rowsAboutToBeRemoved(parent, start, end);
}

void FittedListView::paintEvent(QPaintEvent* event) {
    m_exposed = event->region();
    QListView::paintEvent(event);
    m_exposed = QRegion();
}

void FittedListView::_contentsChanged() {
    // Both caches are marked stale before updateGeometry, or the size queries it leads to would
    // get the old numbers.
    m_cachedWidth = -1;
    m_minimumWidth = -1;
    scheduleDelayedItemsLayout();
    updateGeometry();
    viewport()->update();
}

int FittedListView::heightForWidth(int width) const {
    // Only the last width asked for is remembered, so alternating between two widths measures all
    // the rows each time.
    if (width == m_cachedWidth)
        return m_cachedHeight;
    int height = 0;
    for (int row = 0; row < m_model->rowCount(); ++row)
        height += m_delegate->rowHeight(m_model->index(row), width);
    m_cachedWidth = width;
    m_cachedHeight = height;
    return height;
}

QSize FittedListView::sizeHint() const {
    // While the view has no width yet, 400 stands in, raised to the rows' minimum if that is
    // larger.
    const int width = std::max(minimumSizeHint().width(), this->width() > 0 ? this->width() : 400);
    return {width, heightForWidth(width)};
}

QSize FittedListView::minimumSizeHint() const {
    if (m_minimumWidth < 0) {
        m_minimumWidth = 0;
        for (int row = 0; row < m_model->rowCount(); ++row)
            m_minimumWidth = std::max(m_minimumWidth, m_delegate->minimumWidth(m_model->index(row)));
    }
    return {m_minimumWidth, heightForWidth(width())};
}

void FittedListView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // The height follows from the width, so a new width makes the parent layout ask again; a
    // change of height alone does not.
    if (event->size().width() != event->oldSize().width())
        updateGeometry();
}

void FittedListView::wheelEvent(QWheelEvent* event) {
    // The rows never scroll inside the view: the page scrolls.
    event->ignore();
}

// Inside a FittedListView the view's own role decides and progressRole is not used. Elsewhere
// nothing slides, so both values are the same.
BarValues barValues(const QStyleOptionViewItem& option, const QModelIndex& index, int progressRole) {
    if (const auto* view = qobject_cast<const FittedListView*>(option.widget))
        return {view->targetProgress(index), view->shownProgress(index)};
    double value = index.data(progressRole).toDouble();
    value = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    return {value, value};
}

void paintRowFocus(QPainter& p, const QStyleOptionViewItem& option, const QRectF& box, double radius) {
    if (!(option.state & QStyle::State_HasFocus))
        return;
    QColor ring = argb(OrvuThemeX::orvu(option.widget).primary);
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(ring, 1.5));
    p.setBrush(Qt::NoBrush);
    // The inset of 1 leaves room for the outer half of the 1.5 wide pen, 0.75, which would
    // otherwise fall outside the box.
    p.drawRoundedRect(box.adjusted(1, 1, -1, -1), radius, radius);
    p.restore();
}

} // namespace loftbay
