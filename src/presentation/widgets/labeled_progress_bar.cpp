#include "presentation/widgets/labeled_progress_bar.h"

#include "presentation/widgets/painting.h"
#include "theme/orvu_theme.h"

#include <QCoreApplication>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace loftbay {

namespace {

// One clock for every sliding bar, at about 30 frames a second: all bars move in the same frame, so a frame
// is one repaint of the window however many bars slide, and half as many as the display's rate would give.
// During an upload every bar slides after each progress report, so this is most of what the views cost.
class SlideClock : public QObject {
public:
    static constexpr int kFrameMs = 33;

    static SlideClock& instance() {
        static SlideClock* clock = new SlideClock(qApp);
        return *clock;
    }
    void add(LabeledProgressBar* bar) {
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
    setFixedHeight(int(std::ceil(m_height)));
}

LabeledProgressBar::~LabeledProgressBar() {
    if (m_sliding)
        SlideClock::instance().remove(this);
}

bool LabeledProgressBar::isSliding() const {
    return m_sliding;
}

bool LabeledProgressBar::advanceSlide() {
    const double t = std::min(1.0, double(m_slideTime.elapsed()) / kAnimationMs);
    const double eased = 1.0 - std::pow(1.0 - t, 3.0); // ease out
    m_shown = m_slideFrom + (m_target - m_slideFrom) * eased;
    if (t >= 1.0) {
        m_shown = m_target;
        m_sliding = false;
    }
    // Frames that would draw the same pixels and the same label are skipped.
    const int fill = int(std::lround(width() * m_shown));
    if (fill != m_paintedFill || labelText() != m_paintedLabel)
        update();
    return m_sliding;
}

void LabeledProgressBar::setValue(double value) {
    value = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    if (value == m_target)
        return;
    m_target = value;
    if (!isVisible() || std::abs(value - m_shown) * width() < 2.0) {
        // Nothing to watch slide (hidden, or a step of a pixel or two): show the value at once.
        if (m_sliding)
            SlideClock::instance().remove(this);
        m_sliding = false;
        m_shown = value;
        update();
        return;
    }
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
    if (role == m_role && !m_fixed)
        return;
    m_role = role;
    m_fixed.reset();
    update();
}

void LabeledProgressBar::setFixedFill(quint32 color) {
    if (m_fixed == color)
        return;
    m_fixed = color;
    update();
}

QColor LabeledProgressBar::fillColor() const {
    return argb(m_fixed ? *m_fixed : OrvuThemeX::orvu(this).*m_role);
}

QString LabeledProgressBar::labelText() const {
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
    m_paintedFill = int(std::lround(width() * m_shown));
    m_paintedLabel = labelText();
    QPainter p(this);
    const double radius = m_height / 2.0;
    const QRectF track(0, (height() - m_height) / 2.0, width(), m_height);
    fillRounded(p, track, radius, argb(OrvuThemeX::orvu(this).progressTrack));
    const double fillWidth = width() * m_shown;
    if (fillWidth <= 0)
        return;
    QPainterPath clip;
    clip.addRoundedRect(track, radius, radius);
    p.setClipPath(clip);
    const QRectF fill(0, track.top(), std::max(fillWidth, std::min(m_height, double(width()))), m_height);
    fillRounded(p, fill, radius, fillColor());
    const QString label = labelText();
    if (!label.isEmpty()) {
        p.setClipping(false);
        p.setFont(orvuFont(11, QFont::DemiBold));
        p.setPen(Qt::white);
        p.drawText(fill.adjusted(4, 0, -6, 0), Qt::AlignRight | Qt::AlignVCenter, label);
    }
}

} // namespace loftbay
