/*
 * Draws the upload side of a dashboard: the queue, the workers, the overall figures, interrupted
 * uploads that can be resumed, and uploads running on other devices. State flows downwards: a
 * card's setState or setWorkers matches its number of rows to the list, then refills the rows by
 * position, and the rows pass values on to labels and progress bars. User actions flow the other
 * way, as row signals or button callbacks that end in tasks started on the DashboardController.
 * Sliding bars share one timer, with which a bar is registered for as long as it slides. Window
 * width reaches the bars through setWindowWidth, which switches between wide and narrow
 * arrangements of the same widgets.
 */
#include "presentation/widgets/upload_progress_widgets.h"

#include "presentation/state/dashboard_controller.h"
#include "presentation/widgets/file_pickers.h"
#include "presentation/widgets/material_icon.h"
#include "presentation/widgets/modal_prompts.h"
#include "presentation/widgets/painting.h"
#include "presentation/widgets/plain_text.h"
#include "theme/orvu_theme.h"
#include "util/format.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QSet>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace loftbay {

namespace {

const OrvuColors& colorsOf(const QWidget* widget) {
    return OrvuThemeX::orvu(widget);
}

// An icon in a square of its own size, so that rows of icons line up.
OrvuLabel* glyphLabel(char16_t glyph, quint32 OrvuColors::*color, double size, QWidget* parent) {
    OrvuLabel* label = iconLabel(glyph, color, size, parent);
    // The side is the size rounded up plus 4, so a 20 pixel icon sits in a 24 by 24 square.
    label->setFixedSize(int(std::ceil(size)) + 4, int(std::ceil(size)) + 4);
    return label;
}

void setLabelText(QLabel* label, const QString& text) {
    // Equal text is not set again, so a refresh that brings the same figures leaves the label
    // untouched.
    if (label->text() != text)
        label->setText(text);
}

// A short upright rule between figures.
class ShortDivider : public QWidget {
public:
    explicit ShortDivider(int height, QWidget* parent) : QWidget(parent) { setFixedSize(1, height); }

protected:
    // The colour is looked up while painting, so a changed theme needs no more than a repaint.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), argb(colorsOf(this).border)); }
};

// Lines of `text` broken to `width`, at most `maxLines`; the last shown line ends in an ellipsis when
// anything was cut.
QStringList wrapLines(const QString& text, const QFont& font, int width, int maxLines) {
    QStringList lines;
    if (text.isEmpty() || width <= 0)
        return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lastStart = 0;
    bool cut = false;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // The width has to be set before textLength() is read, because setting it is what decides
        // how much text the line takes.
        line.setLineWidth(width);
        // The last permitted line is not taken from the layout; only its start is kept. With
        // maxLines 2 the first line is appended, and a second one ends the loop, so that
        // everything from its start onwards can be elided as one piece.
        if (lines.size() == maxLines - 1) {
            lastStart = line.textStart();
            cut = true;
            break;
        }
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (cut) {
        // simplified() turns line breaks in the remainder into spaces so that it can be drawn as a
        // single line. elidedText returns it unchanged when it fits, so a text of exactly maxLines
        // lines gets no ellipsis.
        const QString rest = text.mid(lastStart).simplified();
        lines.append(QFontMetrics(font).elidedText(rest, Qt::ElideRight, width));
    }
    return lines;
}

} // namespace

// ---- LabeledProgressBar ----

namespace {

// One clock for every sliding bar, at about 30 frames a second: all bars move in the same frame, so a frame
// is one repaint of the window however many bars slide, and half as many as the display's rate would give.
// During an upload every bar slides after each progress report, so this is most of what the views cost.
class SlideClock : public QObject {
public:
    static constexpr int kFrameMs = 33;

    static SlideClock& instance() {
        // Made on first use, when the application object must already exist, and deleted with it
        // as its child.
        static SlideClock* clock = new SlideClock(qApp);
        return *clock;
    }
    void add(LabeledProgressBar* bar) {
        // The set takes a bar once however often it is added. The timer runs only while the set
        // has members, so an idle window causes no wake-ups.
        m_bars.insert(bar);
        if (!m_timer.isActive())
            m_timer.start();
    }
    void remove(LabeledProgressBar* bar) {
        m_bars.remove(bar);
        if (m_bars.isEmpty())
            m_timer.stop();
    }

private:
    explicit SlideClock(QObject* parent) : QObject(parent) {
        m_timer.setInterval(kFrameMs);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            // remove() changes m_bars during the loop, so the loop walks a copy. The contains()
            // test then skips a bar that left the set earlier in the same frame and whose pointer
            // may no longer be valid.
            const QSet<LabeledProgressBar*> bars = m_bars;
            for (LabeledProgressBar* bar : bars)
                if (m_bars.contains(bar) && !bar->advanceSlide())
                    remove(bar);
        });
    }
    QTimer m_timer;
    QSet<LabeledProgressBar*> m_bars;
};

} // namespace

LabeledProgressBar::LabeledProgressBar(double barHeight, bool label, QWidget* parent)
    : QWidget(parent), m_height(barHeight), m_label(label) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A fractional bar height is rounded up to whole pixels; paintEvent centres the exact height
    // inside the widget.
    setFixedHeight(int(std::ceil(m_height)));
}

LabeledProgressBar::~LabeledProgressBar() {
    // The clock holds plain pointers, so a bar destroyed in the middle of a slide has to take
    // itself out, or the next frame would call into freed memory.
    if (m_sliding)
        SlideClock::instance().remove(this);
}

bool LabeledProgressBar::isSliding() const {
    return m_sliding;
}

// Called by SlideClock for each frame. The position follows the time elapsed since setValue and
// not the number of frames, so late frames make the steps larger but do not lengthen the slide.
// Returning false tells the clock to drop this bar.
bool LabeledProgressBar::advanceSlide() {
    const double t = std::min(1.0, double(m_slideTime.elapsed()) / kAnimationMs);
    // Most of the way is covered early: at half the time, t = 0.5 gives 1 - 0.125 = 0.875, so a
    // slide from 0.2 to 0.6 already shows 0.55.
    const double eased = 1.0 - std::pow(1.0 - t, 3.0); // ease out
    m_shown = m_slideFrom + (m_target - m_slideFrom) * eased;
    // The target is assigned outright at the end, since the interpolation may miss it by a
    // rounding error.
    if (t >= 1.0) {
        m_shown = m_target;
        m_sliding = false;
    }
    // Frames that would draw the same pixels and the same label are skipped.
    const int fill = int(std::lround(width() * m_shown));
    // Both painted values are recorded by paintEvent, so the comparison is with the last drawn
    // state and not with the previous frame of the clock. Small steps therefore add up until they
    // amount to a pixel.
    if (fill != m_paintedFill || labelText() != m_paintedLabel)
        update();
    return m_sliding;
}

void LabeledProgressBar::setValue(double value) {
    // NaN and infinities count as 0, and other values are held to 0..1, so the painting code can
    // rely on a finite fraction.
    value = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    // The comparison is with the target, not with the shown fraction, so a repeated report of the
    // same value does not restart a slide that is under way.
    if (value == m_target)
        return;
    m_target = value;
    // With a width of 200, a step from 0.500 to 0.505 is one pixel and is shown at once, while a
    // step from 0.50 to 0.52 is four pixels and slides.
    if (!isVisible() || std::abs(value - m_shown) * width() < 2.0) {
        // Nothing to watch slide (hidden, or a step of a pixel or two): show the value at once.
        if (m_sliding)
            SlideClock::instance().remove(this);
        m_sliding = false;
        m_shown = value;
        update();
        return;
    }
    // A new target during a slide starts from where the fill stands now, with the time restarted,
    // so the bar changes course without a jump. It is already registered with the clock in that
    // case and is not added again.
    m_slideFrom = m_shown;
    m_slideTime.start();
    if (!m_sliding)
        SlideClock::instance().add(this);
    m_sliding = true;
}

void LabeledProgressBar::setBarHeight(double barHeight) {
    if (barHeight == m_height)
        return;
    m_height = barHeight;
    setFixedHeight(int(std::ceil(m_height)));
    update();
}

void LabeledProgressBar::setLabelled(bool label) {
    if (label == m_label)
        return;
    m_label = label;
    update();
}

void LabeledProgressBar::setFill(quint32 OrvuColors::*role) {
    // The same role counts as unchanged only when no fixed colour covers it. After setFixedFill, a
    // call with the old role must still get through to clear that colour.
    if (role == m_role && !m_fixed)
        return;
    m_role = role;
    m_fixed.reset();
    update();
}

void LabeledProgressBar::setFixedFill(quint32 color) {
    // An empty m_fixed never equals a colour, so the first fixed colour is always taken.
    if (m_fixed == color)
        return;
    m_fixed = color;
    update();
}

QColor LabeledProgressBar::fillColor() const {
    // A fixed colour wins over the role. The role is resolved against the current theme at each
    // call, so it follows a theme change and the fixed colour does not.
    return argb(m_fixed ? *m_fixed : colorsOf(this).*m_role);
}

QString LabeledProgressBar::labelText() const {
    // Whether there is room for the text depends on the fill as it is drawn now, so the label can
    // appear partway through a slide. The number itself comes from the target: 0.4256 reads
    // "42.6%".
    if (!m_label || width() * m_shown <= kLabelMinFill)
        return {};
    // The text names the value, not the sliding fill, so it does not flicker through every frame.
    return QString::number(m_target * 100.0, 'f', 1) + QLatin1Char('%');
}

QSize LabeledProgressBar::sizeHint() const {
    return {120, int(std::ceil(m_height))};
}

QSize LabeledProgressBar::minimumSizeHint() const {
    return {20, int(std::ceil(m_height))};
}

void LabeledProgressBar::paintEvent(QPaintEvent*) {
    // Recorded before the early return for an empty bar, so that advanceSlide knows about that
    // state as well.
    m_paintedFill = int(std::lround(width() * m_shown));
    m_paintedLabel = labelText();
    QPainter p(this);
    const double radius = m_height / 2.0;
    const QRectF track(0, (height() - m_height) / 2.0, width(), m_height);
    fillRounded(p, track, radius, argb(colorsOf(this).progressTrack));
    const double fillWidth = width() * m_shown;
    if (fillWidth <= 0)
        return;
    // The fill is clipped to the rounded track so that it cannot stick out at the track's round
    // ends.
    QPainterPath clip;
    clip.addRoundedRect(track, radius, radius);
    p.setClipPath(clip);
    // The fill is drawn at least as wide as it is high, which keeps its ends round: a value of
    // 0.02 in a bar 200 wide and 14 high would be 4 pixels, and 14 are drawn. The inner minimum
    // keeps it within a widget narrower than that.
    const QRectF fill(0, track.top(), std::max(fillWidth, std::min(m_height, double(width()))), m_height);
    fillRounded(p, fill, radius, fillColor());
    const QString label = labelText();
    if (!label.isEmpty()) {
        p.setClipping(false);
        p.setFont(orvuFont(11, QFont::DemiBold));
        p.setPen(Qt::white);
        // The text is right-aligned to the moving end of the fill, 6 pixels inside it, and so
        // travels with the slide.
        p.drawText(fill.adjusted(4, 0, -6, 0), Qt::AlignRight | Qt::AlignVCenter, label);
    }
}

// ---- ClampedText ----

ClampedText::ClampedText(quint32 OrvuColors::*color, double pixelSize, int maxLines, QWidget* parent)
    : QWidget(parent), m_color(color), m_font(orvuFont(pixelSize)), m_maxLines(maxLines) {
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Without this flag a layout would not ask heightForWidth and would give the text the single
    // line of its size hint.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ClampedText::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    // The accessible name and the tooltip carry the full text, since the drawn lines may be cut.
    setAccessibleName(text);
    setPlainToolTip(this, text);
    // The number of wrapped lines may have changed, so the layout has to ask for the height again;
    // a repaint alone would keep the old one.
    updateGeometry();
    update();
}

void ClampedText::setMaxLines(int lines) {
    if (lines == m_maxLines)
        return;
    m_maxLines = lines;
    updateGeometry();
    update();
}

QStringList ClampedText::_lines(int width) const {
    // Height, painting and shownLines() all go through this one wrapping, so the space that is
    // reserved matches the lines that are drawn.
    return wrapLines(m_text, m_font, width, m_maxLines);
}

QStringList ClampedText::shownLines() const {
    return _lines(width());
}

int ClampedText::heightForWidth(int width) const {
    // An empty text or a width of 0 yields no lines but still reserves the height of one, so a row
    // does not collapse while it has no text.
    const int lines = std::max<qsizetype>(1, _lines(width).size());
    return lines * QFontMetrics(m_font).lineSpacing();
}

QSize ClampedText::sizeHint() const {
    const QFontMetrics metrics(m_font);
    // The preferred width is that of the unwrapped text with 2 pixels to spare, capped at 600 so
    // that a long text does not push the window wide.
    return {std::min(metrics.horizontalAdvance(m_text) + 2, 600), metrics.lineSpacing()};
}

QSize ClampedText::minimumSizeHint() const {
    return {40, QFontMetrics(m_font).lineSpacing()};
}

void ClampedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(m_font);
    p.setPen(argb(colorsOf(this).*m_color));
    const QFontMetrics metrics(m_font);
    const QStringList lines = _lines(width());
    const int total = int(lines.size()) * metrics.lineSpacing();
    // The block of lines is centred. When it is higher than the widget it starts at the top, so
    // the first line stays readable and the overflow is lost at the bottom.
    int y = std::max(0, (height() - total) / 2);
    for (const QString& line : lines) {
        p.drawText(QRect(0, y, width(), metrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.lineSpacing();
    }
}

// ---- QueueRow ----

QueueRow::QueueRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(10);
    m_icon = glyphLabel(MaterialIcon::hourglassEmpty, &OrvuColors::accent, 20, this);
    row->addWidget(m_icon);
    m_name = new ElidedLabel(QString(), &OrvuColors::textPrimary, 13.5, QFont::Normal, this);
    row->addWidget(m_name, 1);
    m_size = new OrvuLabel(QString(), &OrvuColors::textSecondary, 12.5, QFont::Normal, this);
    m_size->setFixedWidth(70);
    m_size->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_size);
    // The bar and the pill sit in containers of fixed width. Hiding either one leaves its
    // container in place, so the columns of neighbouring rows stay aligned whatever their status.
    m_progressColumn = new QWidget(this);
    m_progressColumn->setFixedWidth(130);
    auto* progress = new QHBoxLayout(m_progressColumn);
    progress->setContentsMargins(0, 0, 0, 0);
    m_bar = new LabeledProgressBar(10, false, m_progressColumn);
    progress->addWidget(m_bar, 1, Qt::AlignVCenter);
    row->addWidget(m_progressColumn);
    m_pillColumn = new QWidget(this);
    m_pillColumn->setFixedWidth(78);
    auto* pill = new QHBoxLayout(m_pillColumn);
    pill->setContentsMargins(0, 0, 0, 0);
    pill->addStretch(1);
    m_pill = new Pill(QStringLiteral("Queued"), PillKind::queued, m_pillColumn);
    pill->addWidget(m_pill);
    row->addWidget(m_pillColumn);
}

void QueueRow::setItem(const QueueItem& item, bool last) {
    // m_first lets the first call through even when the item equals the default-constructed one;
    // otherwise such a row would never be filled.
    if (!m_first && item == m_item && last == m_last)
        return;
    // This has to be worked out before m_item is overwritten below.
    const bool statusChanged = m_first || item.status != m_item.status;
    m_first = false;
    m_item = item;
    m_last = last;
    m_name->setText(item.name);
    // The tooltip prefers the full local path, which tells apart files of the same name, and falls
    // back to the name.
    setPlainToolTip(m_name, item.localPath.isEmpty() ? item.name : item.localPath);
    setLabelText(m_size, fmtBytes(item.size));
    // Icon, fonts and visibility depend on the status alone, so the frequent progress updates
    // within one status skip this block.
    if (statusChanged) {
        char16_t glyph = MaterialIcon::hourglassEmpty;
        quint32 OrvuColors::*color = &OrvuColors::accent;
        // A queued row shows both a bar and a pill, an uploading row only the bar, and a finished,
        // failed or stopped row only the pill.
        std::optional<std::pair<QString, PillKind>> pill;
        bool bar = false;
        switch (item.status) {
        case QueueStatus::queued:
            pill = std::pair{QStringLiteral("Queued"), PillKind::queued};
            bar = true;
            break;
        case QueueStatus::uploading:
            glyph = MaterialIcon::arrowCircleUp;
            color = &OrvuColors::primary;
            bar = true;
            break;
        case QueueStatus::complete:
            glyph = MaterialIcon::checkCircle;
            color = &OrvuColors::success;
            pill = std::pair{QStringLiteral("Complete"), PillKind::complete};
            break;
        case QueueStatus::error:
            glyph = MaterialIcon::error;
            color = &OrvuColors::danger;
            pill = std::pair{QStringLiteral("Error"), PillKind::stalled};
            break;
        case QueueStatus::stopped:
            glyph = MaterialIcon::pauseCircle;
            color = &OrvuColors::warning;
            pill = std::pair{QStringLiteral("Stopped"), PillKind::paused};
            break;
        }
        m_icon->setText(QString(QChar(glyph)));
        m_icon->setColor(color);
        const bool uploading = item.status == QueueStatus::uploading;
        m_name->setFont(orvuFont(13.5, uploading ? QFont::Bold : QFont::Normal));
        m_name->setColor(uploading ? &OrvuColors::primaryText : &OrvuColors::textPrimary);
        m_bar->setVisible(bar);
        // The bar grows from 10 to 16 pixels while uploading, when it also carries the percentage.
        m_bar->setBarHeight(uploading ? 16 : 10);
        m_bar->setLabelled(uploading);
        m_pill->setVisible(bool(pill));
        if (pill) {
            m_pill->setLabel(pill->first);
            m_pill->setKind(pill->second);
        }
    }
    // This runs outside the status block because progress moves within a status. A queued item
    // shows an empty bar whatever progress it holds, for instance after a partial attempt.
    m_bar->setValue(item.status == QueueStatus::queued ? 0.0 : item.progress);
    // paintEvent reads the status and m_last directly, so the row itself needs a repaint besides
    // its children.
    update();
}

QString QueueRow::iconText() const {
    return m_icon->text();
}

void QueueRow::paintEvent(QPaintEvent*) {
    const OrvuColors& c = colorsOf(this);
    QPainter p(this);
    if (m_item.status == QueueStatus::uploading)
        p.fillRect(rect(), argb(c.primaryTint));
    // The last row has no rule beneath it, as the border of the surrounding box closes the list
    // there.
    if (!m_last)
        p.fillRect(QRect(0, height() - 1, width(), 1), argb(c.border));
}

// ---- UploadQueueCard ----

namespace {

// The bordered box that holds the queue rows.
class RowBox : public QWidget {
public:
    explicit RowBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        fillRounded(p, rect(), 8, Qt::transparent, argb(colorsOf(this).border));
    }
};

// Returns the header and hands its two labels out through count and eta. The labels are owned by
// the returned box.
QWidget* queueHeader(QWidget* parent, OrvuLabel** count, OrvuLabel** eta) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    *count = new OrvuLabel(QString(), &OrvuColors::textSecondary, 13, QFont::Normal, box);
    row->addWidget(*count);
    row->addWidget(new ShortDivider(14, box), 0, Qt::AlignVCenter);
    *eta = new OrvuLabel(QString(), &OrvuColors::textSecondary, 13, QFont::Normal, box);
    row->addWidget(*eta);
    return box;
}

} // namespace

// The header is built while the base class is being constructed, so m_count and m_eta are written
// before the card's own members are initialized. They must not be given an initializer, which
// would run afterwards and wipe both pointers.
UploadQueueCard::UploadQueueCard(QWidget* parent)
    : SectionCard(QStringLiteral("Upload Queue"), queueHeader(nullptr, &m_count, &m_eta), new RowBox(nullptr), parent) {
    m_box = child();
    m_boxLayout = new QVBoxLayout(m_box);
    m_boxLayout->setContentsMargins(1, 1, 1, 1);
    m_boxLayout->setSpacing(0);
    // Starts in the empty state: "(0/0 complete)", a dash for the ETA and the row box hidden.
    setState({}, std::nullopt);
}

void UploadQueueCard::setState(const QList<QueueItem>& queue, const std::optional<OverallStats>& overall) {
    // Only complete items count. With five items, of which three are complete and one has failed,
    // the header reads "(3/5 complete)".
    const auto complete = std::count_if(queue.begin(), queue.end(),
                                        [](const QueueItem& item) { return item.status == QueueStatus::complete; });
    setLabelText(m_count, QStringLiteral("(%1/%2 complete)").arg(complete).arg(queue.size()));
    // The dash stands for both cases without an estimate: no overall figures at all, or figures
    // that have no ETA yet.
    const QString eta = overall && overall->eta ? fmtElapsed(*overall->eta) : QStringLiteral("\u2014");
    setLabelText(m_eta, QStringLiteral("ETA: ") + eta);

    // Rows are kept and refilled; only the difference in count is added or removed.
    while (m_rows.size() > queue.size())
        delete m_rows.takeLast();
    while (m_rows.size() < queue.size()) {
        auto* row = new QueueRow(m_box);
        m_boxLayout->addWidget(row);
        m_rows.append(row);
    }
    // The last flag is passed anew for all rows, so when the queue grows, the row that used to be
    // last gets its bottom rule back.
    for (qsizetype i = 0; i < queue.size(); ++i)
        m_rows[i]->setItem(queue[i], i == queue.size() - 1);
    // An empty box would still paint its border.
    m_box->setVisible(!queue.isEmpty());
}

QString UploadQueueCard::countText() const {
    return m_count->text();
}

QString UploadQueueCard::etaText() const {
    return m_eta->text();
}

// ---- WorkerRow ----

WorkerRow::WorkerRow(QWidget* parent) : QFrame(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 12);
    column->setSpacing(8);
    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    m_title = new OrvuLabel(QString(), &OrvuColors::textPrimary, 13.5, QFont::Bold, this);
    line->addWidget(m_title);
    line->addStretch(1);
    m_counts = new OrvuLabel(QString(), &OrvuColors::textSecondary, 12.5, QFont::Normal, this);
    line->addWidget(m_counts);
    line->addWidget(new ShortDivider(12, this), 0, Qt::AlignVCenter);
    m_percent = new OrvuLabel(QString(), &OrvuColors::textSecondary, 12.5, QFont::Normal, this);
    line->addWidget(m_percent);
    line->addWidget(new ShortDivider(12, this), 0, Qt::AlignVCenter);
    m_speed = new OrvuLabel(QString(), &OrvuColors::textSecondary, 12.5, QFont::Normal, this);
    line->addWidget(m_speed);
    m_stalled = new Pill(QStringLiteral("Stalled"), PillKind::stalled, this);
    m_stalled->hide();
    line->addWidget(m_stalled);
    column->addLayout(line);
    m_bar = new LabeledProgressBar(14, true, this);
    column->addWidget(m_bar);
}

void WorkerRow::setStats(const WorkerStats& stats) {
    if (!m_first && stats == m_stats)
        return;
    m_first = false;
    m_stats = stats;
    setLabelText(m_title, QStringLiteral("Worker %1").arg(stats.index));
    setLabelText(m_counts, QStringLiteral("%1/%2").arg(stats.done).arg(stats.planned));
    setLabelText(m_percent, fmtPercent(stats.progress));
    setLabelText(m_speed, fmtMbps(stats.speedMbps));
    m_stalled->setVisible(stats.retrying);
    // Completion is tested first, so a worker that has reached 1 gets the success colour even if
    // it is still marked as retrying. setFill also clears the fixed colour left by an earlier
    // call.
    if (stats.progress >= 1)
        m_bar->setFill(&OrvuColors::success);
    else if (stats.retrying)
        m_bar->setFill(&OrvuColors::warning);
    else
        m_bar->setFixedFill(0xFF2E9E3C);
    m_bar->setValue(stats.progress);
}

QString WorkerRow::titleText() const {
    return m_title->text();
}

QString WorkerRow::figuresText() const {
    return m_counts->text() + QStringLiteral(" | ") + m_percent->text() + QStringLiteral(" | ") + m_speed->text();
}

bool WorkerRow::showsStalled() const {
    // isHidden() reports whether the pill itself was hidden, so the answer is right even while the
    // row or its window is not on screen; isVisible() would then be false in both cases.
    return !m_stalled->isHidden();
}

void WorkerRow::paintEvent(QPaintEvent*) {
    const OrvuColors& c = colorsOf(this);
    QPainter p(this);
    fillRounded(p, rect(), 8, argb(c.fileCardBg), argb(c.border));
}

// ---- UploadProgressCard ----

UploadProgressCard::UploadProgressCard(QWidget* parent)
    : SectionCard(QStringLiteral("Upload Progress"), nullptr, new QWidget(nullptr), parent) {
    m_list = new QVBoxLayout(child());
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(8);
}

void UploadProgressCard::setWorkers(const QList<WorkerStats>& workers) {
    // Deleting a row widget also takes it out of the layout, so no separate removal is needed.
    while (m_rows.size() > workers.size())
        delete m_rows.takeLast();
    while (m_rows.size() < workers.size()) {
        auto* row = new WorkerRow(child());
        m_list->addWidget(row);
        m_rows.append(row);
    }
    // Rows are matched by position and not by worker index; the title is rewritten from the stats,
    // so a row can move on to another worker.
    for (qsizetype i = 0; i < workers.size(); ++i)
        m_rows[i]->setStats(workers[i]);
}

// ---- FitLabel ----

FitLabel::FitLabel(quint32 OrvuColors::*color, double pixelSize, QFont::Weight weight, QWidget* parent)
    : QWidget(parent), m_color(color), m_size(pixelSize), m_weight(weight) {
    // The width hint is ignored, so a long text does not widen the bar; paintEvent shrinks the
    // font to the width it is given instead.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // The height belongs to the natural size and stays the same when the text is drawn smaller, so
    // neighbouring figures do not move.
    setFixedHeight(QFontMetrics(orvuFont(m_size, m_weight)).height());
}

void FitLabel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    // A repaint is enough: the height depends on the font size alone and the width hint is
    // ignored.
    update();
}

void FitLabel::setPixelSize(double pixelSize) {
    if (pixelSize == m_size)
        return;
    m_size = pixelSize;
    setFixedHeight(QFontMetrics(orvuFont(m_size, m_weight)).height());
    updateGeometry();
    update();
}

QSize FitLabel::sizeHint() const {
    const QFontMetrics metrics(orvuFont(m_size, m_weight));
    return {metrics.horizontalAdvance(m_text) + 2, metrics.height()};
}

QSize FitLabel::minimumSizeHint() const {
    return {10, QFontMetrics(orvuFont(m_size, m_weight)).height()};
}

void FitLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The largest size up to the natural one at which the whole text fits; only below the floor is it cut.
    double size = m_size;
    QFont font = orvuFont(size, m_weight);
    // From 22 the loop tries 21.5, 21 and so on, half a pixel at a time, and ends at 8 at the
    // latest. The search is made at each paint, so the text grows back as soon as there is room.
    while (size > 8.0 && QFontMetricsF(font).horizontalAdvance(m_text) > width() - 2) {
        size = std::max(8.0, size - 0.5);
        font = orvuFont(size, m_weight);
    }
    p.setFont(font);
    p.setPen(argb(colorsOf(this).*m_color));
    // Eliding has an effect only when the text is still too wide at the smallest size.
    p.drawText(rect(), Qt::AlignCenter, QFontMetrics(font).elidedText(m_text, Qt::ElideRight, width()));
}

// ---- OverallStatsBar ----

OverallStatsBar::OverallStatsBar(DashboardController& controller, QWidget* parent)
    : QWidget(parent), m_controller(controller) {
    m_titleBox = new QWidget(this);
    auto* title = new QVBoxLayout(m_titleBox);
    title->setContentsMargins(0, 0, 0, 0);
    title->setSpacing(2);
    title->addWidget(
        new OrvuLabel(QStringLiteral("Overall Statistics"), &OrvuColors::textPrimary, 16, QFont::Bold, m_titleBox));
    m_message = new OrvuLabel(QString(), &OrvuColors::warning, 12, QFont::DemiBold, m_titleBox);
    m_message->setWordWrap(true);
    m_message->hide();
    title->addWidget(m_message);

    // The order matters: setState fills m_values by index, so a caption added or moved here needs
    // the same change there.
    const QStringList captions{QStringLiteral("COMPLETE"), QStringLiteral("CURRENT SPEED"), QStringLiteral("CHUNKS"),
                               QStringLiteral("TIME")};
    for (const QString& caption : captions) {
        auto* figure = new QWidget(this);
        auto* column = new QVBoxLayout(figure);
        column->setContentsMargins(4, 0, 4, 0);
        column->setSpacing(2);
        auto* value = new FitLabel(&OrvuColors::primaryText, 22, QFont::Bold, figure);
        column->addWidget(value);
        auto* label = new OrvuLabel(caption, &OrvuColors::textSecondary, 11, QFont::DemiBold, figure);
        label->setAlignment(Qt::AlignCenter);
        column->addWidget(label);
        m_figures.append(figure);
        m_values.append(value);
    }
    // One divider goes before each of the four figures and a fifth before the Stop button.
    for (int i = 0; i < 5; ++i)
        m_dividers.append(new ShortDivider(40, this));

    m_stop = new OrvuButton(
        QStringLiteral("Stop Upload"), [this] { m_controller.start(m_controller.stopUpload(), "stopping the upload"); },
        {.icon = MaterialIcon::stop, .tone = ButtonTone::danger}, this);

    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(20, 14, 20, 14);
    m_grid->setHorizontalSpacing(14);
    m_grid->setVerticalSpacing(12);
    // Arranged once here so that the bar has a layout before the first window width arrives.
    _arrange();
    setState(std::nullopt, std::nullopt);
}

void OverallStatsBar::setWindowWidth(int width) {
    const bool oneLine = width >= kOneLineFrom;
    // Only crossing kOneLineFrom moves widgets; other resizes end here.
    if (oneLine == m_oneLine && m_arranged)
        return;
    m_oneLine = oneLine;
    _arrange();
}

void OverallStatsBar::_arrange() {
    m_arranged = true;
    // The same widgets move between the two arrangements; nothing is made again.
    while (m_grid->count() > 0)
        delete m_grid->takeAt(0);
    // Stretches and minimum widths stay in the grid after its items are gone, so those of the
    // previous arrangement are cleared. The one-line arrangement uses 11 columns, which the 12
    // covers.
    for (int c = 0; c < 12; ++c) {
        m_grid->setColumnStretch(c, 0);
        m_grid->setColumnMinimumWidth(c, 0);
    }
    if (m_oneLine) {
        // The title is in column 0, the dividers before the figures in 1, 3, 5 and 7, the figures
        // in 2, 4, 6 and 8, the last divider in 9 and the button in 10. Only the figures stretch
        // and share the spare width.
        int column = 0;
        m_grid->addWidget(m_titleBox, 0, column++, Qt::AlignVCenter);
        for (qsizetype i = 0; i < m_figures.size(); ++i) {
            m_grid->addWidget(m_dividers[i], 0, column++, Qt::AlignVCenter);
            m_grid->setColumnStretch(column, 1);
            m_grid->addWidget(m_figures[i], 0, column++);
        }
        m_grid->addWidget(m_dividers[4], 0, column++, Qt::AlignVCenter);
        m_grid->addWidget(m_stop, 0, column++, Qt::AlignVCenter);
        for (QWidget* divider : std::as_const(m_dividers))
            divider->show();
    } else {
        // The title and the button each span two of the four columns, with one figure per column
        // in the row below. The dividers have no place here and are hidden.
        m_grid->addWidget(m_titleBox, 0, 0, 1, 2, Qt::AlignVCenter);
        m_grid->addWidget(m_stop, 0, 2, 1, 2, Qt::AlignRight | Qt::AlignVCenter);
        for (qsizetype i = 0; i < m_figures.size(); ++i) {
            m_grid->setColumnStretch(int(i), 1);
            m_grid->addWidget(m_figures[i], 1, int(i));
        }
        for (QWidget* divider : std::as_const(m_dividers))
            divider->hide();
    }
    for (FitLabel* value : std::as_const(m_values))
        value->setPixelSize(m_oneLine ? 22 : 17);
}

void OverallStatsBar::setState(const std::optional<OverallStats>& overall,
                               const std::optional<QString>& engineMessage) {
    // Without a job, the figures are those of a default-constructed OverallStats rather than
    // blanks.
    const OverallStats stats = overall.value_or(OverallStats{});
    m_values[0]->setText(fmtPercent(stats.fraction));
    m_values[1]->setText(fmtMbps(stats.speedMbps) + QStringLiteral(" (") + QString::number(stats.avgMbps, 'f', 1) +
                         QStringLiteral(" avg)"));
    m_values[2]->setText(QStringLiteral("%1/%2").arg(stats.doneChunks).arg(stats.totalChunks));
    m_values[3]->setText(fmtElapsed(stats.elapsed));
    setLabelText(m_message, engineMessage.value_or(QString()));
    // The message label takes space under the title only while there is a message. It is reset on
    // each call, so an old message does not outlive the state that brought it.
    m_message->setVisible(engineMessage.has_value());
}

QStringList OverallStatsBar::values() const {
    QStringList out;
    for (const FitLabel* value : m_values)
        out.append(value->text());
    return out;
}

QString OverallStatsBar::message() const {
    // A hidden label counts as no message.
    return m_message->isHidden() ? QString() : m_message->text();
}

void OverallStatsBar::paintEvent(QPaintEvent*) {
    const OrvuColors& c = colorsOf(this);
    QPainter p(this);
    fillRounded(p, rect(), 12, argb(c.bgSecondary), argb(c.primary), 1.5);
}

// ---- ResumableRow ----

ResumableRow::ResumableRow(QWidget* parent) : QWidget(parent) {
    m_heading = new QWidget(this);
    auto* heading = new QHBoxLayout(m_heading);
    heading->setContentsMargins(0, 0, 0, 0);
    heading->setSpacing(8);
    // Kept in a list so that _arrange can blank the heading's content while the heading itself
    // goes on holding its width.
    m_headingParts = {
        glyphLabel(MaterialIcon::download, &OrvuColors::primary, 20, m_heading),
        new OrvuLabel(QStringLiteral("Resumable uploads"), &OrvuColors::textPrimary, 14.5, QFont::Bold, m_heading)};
    for (QWidget* part : std::as_const(m_headingParts))
        heading->addWidget(part);
    heading->addStretch(1);
    m_divider = new ShortDivider(28, m_heading);
    heading->addWidget(m_divider);

    m_text = new ClampedText(&OrvuColors::textPrimary, 13, 2, this);

    m_buttons = new QWidget(this);
    auto* buttons = new QHBoxLayout(m_buttons);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(8);
    // The callbacks read m_upload when the button is pressed, so after the row has been refilled
    // they act on the upload it shows at that moment.
    m_locate = new OrvuButton(
        QStringLiteral("Locate & Resume"), [this] { Q_EMIT resumeRequested(m_upload); },
        {.icon = MaterialIcon::folderOpen, .tone = ButtonTone::primary, .small = true}, m_buttons);
    m_resume = new OrvuButton(
        QStringLiteral("Resume"), [this] { Q_EMIT resumeRequested(m_upload); },
        {.icon = MaterialIcon::playArrow, .tone = ButtonTone::primary, .small = true}, m_buttons);
    m_startOver = new OrvuButton(
        QStringLiteral("Start over"), [this] { Q_EMIT startOverRequested(m_upload); },
        {.icon = MaterialIcon::refresh, .tone = ButtonTone::primary, .small = true}, m_buttons);
    // setRow replaces the handlers of the other three buttons but not this one, so Delete stays
    // available while an upload is running.
    m_delete = new OrvuButton(
        QStringLiteral("Delete"), [this] { Q_EMIT deleteRequested(m_upload); },
        {.icon = MaterialIcon::deleteForever, .tone = ButtonTone::danger, .small = true}, m_buttons);
    buttons->addWidget(m_locate);
    buttons->addWidget(m_resume);
    buttons->addWidget(m_startOver);
    buttons->addWidget(m_delete);

    m_layout = new QBoxLayout(QBoxLayout::LeftToRight, this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    _arrange();
}

void ResumableRow::setRow(const ResumableUpload& upload, bool first, bool resumeEnabled) {
    m_upload = upload;
    m_first = first;
    m_text->setText(upload.originalName + QStringLiteral("  \u2014  ") + fmtBytes(upload.size) +
                    QStringLiteral("  \u2014  ") + resumableStatusLabel(upload));
    // A file changed since its upload began can only be sent again from its start.
    const bool startOver = upload.contentChanged;
    // Exactly one of the three actions is shown. Changed content gives Start over, even if the
    // path is unknown; unchanged content without a local path gives Locate & Resume; anything else
    // gives Resume.
    const bool locate = !startOver && !upload.localPath.has_value();
    m_startOver->setVisible(startOver);
    m_locate->setVisible(locate);
    m_resume->setVisible(!startOver && !locate);
    // Disabled buttons look it and do nothing; the action comes back with the next state.
    auto emitResume = [this] { Q_EMIT resumeRequested(m_upload); };
    auto emitStartOver = [this] { Q_EMIT startOverRequested(m_upload); };
    // A null handler is what disables a button. The shown action gets its handler only while
    // resuming is enabled, and the two hidden ones get none.
    m_locate->setOnPressed(resumeEnabled && locate ? std::function<void()>(emitResume) : nullptr);
    m_resume->setOnPressed(resumeEnabled && !startOver && !locate ? std::function<void()>(emitResume) : nullptr);
    m_startOver->setOnPressed(resumeEnabled && startOver ? std::function<void()>(emitStartOver) : nullptr);
    // The row may have become the first or ceased to be it, which changes the visibility of the
    // heading.
    _arrange();
}

void ResumableRow::setNarrow(bool narrow) {
    if (narrow == m_narrow)
        return;
    m_narrow = narrow;
    // Clearing the flag makes _arrange rebuild the layout; without it only visibility and line
    // limits would change.
    m_arranged = false;
    _arrange();
}

bool ResumableRow::showsHeading() const {
    return m_first && !m_heading->isHidden();
}

QString ResumableRow::text() const {
    return m_text->text();
}

// Works in two stages. Visibility and the line limit are brought up to date on each call, as
// setRow may change m_first; the costlier rebuilding of the layout below runs only after
// m_arranged was cleared.
void ResumableRow::_arrange() {
    // Wide, every row keeps the heading's 208 pixels (blank after the first) so that the texts line up;
    // narrow, only the first row has the heading, above its text.
    m_heading->setVisible(m_first || !m_narrow);
    for (QWidget* part : std::as_const(m_headingParts))
        part->setVisible(m_first);
    m_divider->setVisible(m_first && !m_narrow);
    m_text->setMaxLines(m_narrow ? 4 : 2);
    if (m_arranged)
        return;
    m_arranged = true;
    while (m_layout->count() > 0)
        delete m_layout->takeAt(0);
    if (m_narrow) {
        m_layout->setDirection(QBoxLayout::TopToBottom);
        m_layout->setSpacing(8);
        // The wide arrangement fixes the width by setting both minimum and maximum, so both have
        // to be released here.
        m_heading->setMinimumWidth(0);
        m_heading->setMaximumWidth(QWIDGETSIZE_MAX);
        m_layout->addWidget(m_heading);
        m_layout->addWidget(m_text);
        m_layout->addWidget(m_buttons, 0, Qt::AlignRight);
    } else {
        m_layout->setDirection(QBoxLayout::LeftToRight);
        m_layout->setSpacing(14);
        m_heading->setFixedWidth(kHeadingWidth);
        m_layout->addWidget(m_heading);
        m_layout->addWidget(m_text, 1);
        m_layout->addWidget(m_buttons, 0, Qt::AlignVCenter);
    }
}

// ---- ResumableBar ----

ResumableBar::ResumableBar(DashboardController& controller, Notify notify, QWidget* parent)
    : QWidget(parent), m_controller(controller), m_notify(std::move(notify)) {
    m_list = new QVBoxLayout(this);
    m_list->setContentsMargins(18, 14, 18, 14);
    m_list->setSpacing(12);
    // Stays hidden until setState brings at least one upload.
    hide();
}

void ResumableBar::setWindowWidth(int width) {
    m_narrow = width < ResumableRow::kOneLineFrom;
    for (ResumableRow* row : std::as_const(m_rows))
        row->setNarrow(m_narrow);
}

void ResumableBar::setState(const QList<ResumableUpload>& resumables, bool uploading) {
    // Kept for the slots below, which check it again when a row's signal arrives.
    m_uploading = uploading;
    while (m_rows.size() > resumables.size())
        delete m_rows.takeLast();
    while (m_rows.size() < resumables.size()) {
        auto* row = new ResumableRow(this);
        // setWindowWidth reached only the rows that existed at the time, so a new row has to be
        // told the current mode.
        row->setNarrow(m_narrow);
        connect(row, &ResumableRow::resumeRequested, this, &ResumableBar::_resume);
        connect(row, &ResumableRow::deleteRequested, this, &ResumableBar::_delete);
        connect(row, &ResumableRow::startOverRequested, this, &ResumableBar::_startOver);
        m_list->addWidget(row);
        m_rows.append(row);
    }
    // The first row carries the heading. When the first upload goes away, the remaining ones move
    // up by position and the heading stays on top.
    for (qsizetype i = 0; i < resumables.size(); ++i)
        m_rows[i]->setRow(resumables[i], i == 0, !uploading);
    setVisible(!resumables.isEmpty());
}

void ResumableBar::_resume(const ResumableUpload& upload) {
    if (m_uploading)
        return;
    // Without a known path the user is asked for the file first. With one, the controller is
    // called straight away.
    QString path = upload.localPath.value_or(QString());
    if (path.isEmpty()) {
        // The bar can be destroyed while the picker is open, so the guard is tested before any
        // member is used again. An empty path means that nothing was picked and ends the request
        // without a notice.
        QPointer<ResumableBar> self(this);
        path = FilePickers::file(window(), plainWindowTitle(QStringLiteral("Locate ") + upload.originalName));
        if (!self || path.isEmpty())
            return;
    }
    // The lambda captures nothing and takes its data by value. A coroutine keeps its parameters in
    // its own frame, while captures would live in the lambda object, which is gone when this
    // function returns and the task may still be waiting.
    auto run = [](QPointer<ResumableBar> self, DashboardController* controller, ResumableUpload upload,
                  QString path) -> QCoro::Task<> {
        const std::optional<QString> refusal = co_await controller->resume(upload, path);
        // The bar may have been destroyed or hidden during the wait, so a refusal is reported only
        // if the bar still exists, is visible and was given a way to notify.
        if (refusal && self && self->isVisible() && self->m_notify)
            self->m_notify(*refusal);
    };
    m_controller.start(run(QPointer<ResumableBar>(this), &m_controller, upload, path), "resuming an upload");
}

void ResumableBar::_delete(const ResumableUpload& upload) {
    // The row may be refilled by a refresh while the question is open: the answer acts on this upload.
    const ResumableUpload target = upload;
    // The question can outlast the bar, so self is checked before m_controller is used. Unlike
    // resuming, deleting is not blocked by a running upload.
    QPointer<ResumableBar> self(this);
    const bool yes = confirm(this,
                             QStringLiteral("Remove \"") + target.originalName +
                                 QStringLiteral("\" and its partial data from the server?"),
                             QStringLiteral("Delete upload"));
    if (!yes || !self)
        return;
    m_controller.start(m_controller.deleteResumable(target), "deleting an upload");
}

void ResumableBar::_startOver(const ResumableUpload& upload) {
    if (m_uploading)
        return;
    // Follows the same pattern as in _resume: no captures, and the guarded pointer is tested after
    // the wait before the refusal is shown.
    auto run = [](QPointer<ResumableBar> self, DashboardController* controller,
                  ResumableUpload upload) -> QCoro::Task<> {
        const std::optional<QString> refusal = co_await controller->startOver(upload);
        if (refusal && self && self->isVisible() && self->m_notify)
            self->m_notify(*refusal);
    };
    m_controller.start(run(QPointer<ResumableBar>(this), &m_controller, upload), "starting an upload over");
}

void ResumableBar::paintEvent(QPaintEvent*) {
    const OrvuColors& c = colorsOf(this);
    QPainter p(this);
    fillRounded(p, rect(), 12, argb(c.bgSecondary), argb(c.border));
}

// ---- Remote uploads ----

QString remoteStateWord(const RemoteUpload& upload, const QDateTime& now) {
    // Finalizing is tested before staleness, so an upload in that phase is not called stalled
    // however old its last sign of life is.
    if (upload.status == QLatin1String("finalizing"))
        return QStringLiteral("Finalizing");
    if (upload.isStale(now))
        return QStringLiteral("Stalled (no heartbeat)");
    return QStringLiteral("Uploading");
}

QString remoteDetailLine(const RemoteUpload& upload, const QDateTime& now) {
    const bool finalizing = upload.status == QLatin1String("finalizing");
    // Applies the same precedence as remoteStateWord, so the speed and the state word in one line
    // cannot contradict each other.
    const bool stale = !finalizing && upload.isStale(now);
    // The parts follow in a fixed order: bytes received of the total, state, sender with an
    // optional folder, and speed. An upload without a user is credited to "another device".
    QString line = fmtBytes(upload.bytesReceived) + QStringLiteral(" / ") + fmtBytes(upload.size) +
                   QStringLiteral("  \u2022  ") + remoteStateWord(upload, now) + QStringLiteral("  \u2022  by ") +
                   (upload.userEmail.isEmpty() ? QStringLiteral("another device") : upload.userEmail);
    if (!upload.folder.isEmpty())
        line += QStringLiteral(" in ") + upload.folder;
    // The last speed of a stalled upload no longer describes anything and is left out, as is a
    // speed of zero.
    if (!stale && upload.speedMbps > 0)
        line += QStringLiteral("  \u2022  ") + fmtMbps(upload.speedMbps);
    return line;
}

RemoteRow::RemoteRow(QWidget* parent) : QWidget(parent) {
    m_name = new ElidedLabel(QString(), &OrvuColors::textPrimary, 13.5, QFont::DemiBold, this);
    m_bar = new LabeledProgressBar(14, true, this);
    m_detail = new ClampedText(&OrvuColors::textSecondary, 12.5, 2, this);
    m_grid = new QGridLayout(this);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(14);
    m_grid->setVerticalSpacing(6);
    _arrange();
}

void RemoteRow::setUpload(const RemoteUpload& upload, const QDateTime& now) {
    // The stored name stands in when the original one is not known.
    const QString name = upload.originalName.isEmpty() ? upload.storedName : upload.originalName;
    m_name->setText(name);
    setPlainToolTip(m_name, name);
    // The warning colour follows the rule of remoteDetailLine, so bar and text agree on what
    // counts as stalled.
    const bool stale = upload.status != QLatin1String("finalizing") && upload.isStale(now);
    m_bar->setFill(stale ? &OrvuColors::warning : &OrvuColors::primary);
    m_bar->setValue(upload.fraction());
    m_detail->setText(remoteDetailLine(upload, now));
}

void RemoteRow::setNarrow(bool narrow) {
    // Unlike in ResumableRow, the mode alone decides the whole arrangement here, so an unchanged
    // mode means there is nothing to do.
    if (narrow == m_narrow && m_arranged)
        return;
    m_narrow = narrow;
    _arrange();
}

void RemoteRow::_arrange() {
    m_arranged = true;
    while (m_grid->count() > 0)
        delete m_grid->takeAt(0);
    // The grid remembers stretches for columns that have become empty, so those of the wide
    // arrangement would otherwise go on claiming width in the narrow one.
    for (int c = 0; c < 3; ++c)
        m_grid->setColumnStretch(c, 0);
    if (m_narrow) {
        m_grid->addWidget(m_name, 0, 0);
        m_grid->addWidget(m_bar, 1, 0);
        m_grid->addWidget(m_detail, 2, 0);
        m_grid->setColumnStretch(0, 1);
        m_detail->setMaxLines(4);
    } else {
        m_grid->addWidget(m_name, 0, 0, Qt::AlignVCenter);
        m_grid->addWidget(m_bar, 0, 1, Qt::AlignVCenter);
        m_grid->addWidget(m_detail, 0, 2, Qt::AlignVCenter);
        // Name, bar and detail share the width 3:3:5, so 1100 pixels divide into roughly 300, 300
        // and 500. The detail line gets the largest share because it holds the most text.
        m_grid->setColumnStretch(0, 3);
        m_grid->setColumnStretch(1, 3);
        m_grid->setColumnStretch(2, 5);
        m_detail->setMaxLines(2);
    }
}

QString RemoteRow::nameText() const {
    return m_name->text();
}

QString RemoteRow::detailText() const {
    return m_detail->text();
}

RemoteUploadsBar::RemoteUploadsBar(QWidget* parent) : QWidget(parent) {
    m_list = new QVBoxLayout(this);
    m_list->setContentsMargins(18, 14, 18, 16);
    m_list->setSpacing(10);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    heading->addWidget(glyphLabel(MaterialIcon::devices, &OrvuColors::primary, 20, this));
    heading->addWidget(new OrvuLabel(QStringLiteral("Uploads in progress on other devices"), &OrvuColors::textPrimary,
                                     14.5, QFont::Bold, this));
    heading->addStretch(1);
    // The heading is the first item of the list, so rows appended later come below it. setState
    // counts m_rows and not the items of the layout, and so leaves the heading alone.
    m_list->addLayout(heading);
    hide();
}

void RemoteUploadsBar::setWindowWidth(int width) {
    m_narrow = width < kOneLineFrom;
    for (RemoteRow* row : std::as_const(m_rows))
        row->setNarrow(m_narrow);
}

void RemoteUploadsBar::setState(const QList<RemoteUpload>& uploads, const std::optional<QDateTime>& serverNow) {
    // Staleness is judged against the portal's clock of the last poll, so a skewed local clock does not matter.
    const QDateTime now = serverNow.value_or(QDateTime::currentDateTime());
    while (m_rows.size() > uploads.size())
        delete m_rows.takeLast();
    while (m_rows.size() < uploads.size()) {
        auto* row = new RemoteRow(this);
        row->setNarrow(m_narrow);
        m_list->addWidget(row);
        m_rows.append(row);
    }
    // Rows are refilled by position: when an upload ends, the ones after it move up a row and
    // their bars slide to the new values.
    for (qsizetype i = 0; i < uploads.size(); ++i)
        m_rows[i]->setUpload(uploads[i], now);
    setVisible(!uploads.isEmpty());
}

void RemoteUploadsBar::paintEvent(QPaintEvent*) {
    const OrvuColors& c = colorsOf(this);
    QPainter p(this);
    fillRounded(p, rect(), 12, argb(c.bgSecondary), argb(withOpacity(c.primary, 0.5)), 1.5);
}

} // namespace loftbay
