#include "presentation/widgets/busy_indicator.h"

#include <QPainter>
#include <cmath>
#include <numbers>

namespace loftbay {

namespace {

constexpr int kFrameIntervalMs = 33; // about 30 frames a second is smooth enough for a spinner
constexpr qreal kTurnMs = 1400.0;    // one full turn of the arc
constexpr qreal kBreathMs = 1600.0;  // the arc grows and shrinks once in this time
constexpr qreal kMinSweep = 20.0;
constexpr qreal kMaxSweep = 270.0;

} // namespace

BusyIndicator::BusyIndicator(QWidget* parent, int size, std::optional<QColor> color)
    : QWidget(parent), m_size(size), m_color(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_frameTimer.setInterval(kFrameIntervalMs);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QSize BusyIndicator::sizeHint() const {
    return {m_size, m_size};
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_clock.isValid()) {
        m_clock.start();
    }
    m_frameTimer.start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    m_frameTimer.stop();
    QWidget::hideEvent(event);
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    // Angles follow the clock rather than a frame count, so a busy event loop slows the frame rate,
    // not the animation.
    const qreal ms = m_clock.isValid() ? qreal(m_clock.elapsed()) : 0.0;
    const qreal rotation = std::fmod(ms / kTurnMs, 1.0) * 360.0;
    const qreal breath = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * std::fmod(ms / kBreathMs, 1.0));
    const qreal sweep = kMinSweep + (kMaxSweep - kMinSweep) * breath;
    // A tenth of the size, as the 40-pixel splash indicator's 4-pixel stroke.
    const qreal stroke = std::max(2.0, m_size / 10.0);

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(m_color.value_or(palette().color(QPalette::Highlight)), stroke);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const qreal side = std::min(width(), height()) - stroke;
    const QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    // Qt counts angles counter-clockwise in 1/16 degree; negate for a clockwise turn.
    painter.drawArc(circle, qRound(-rotation * 16), qRound(-sweep * 16));
}

} // namespace loftbay
