#include "app/splash.h"

#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>
#include <numbers>

namespace loftbay {

namespace {

constexpr int kIndicatorSize = 40;
constexpr qreal kStrokeWidth = 4.0;
constexpr int kFrameIntervalMs = 33; // about 30 frames a second is smooth enough for a spinner
constexpr qreal kTurnMs = 1400.0;    // one full turn of the arc
constexpr qreal kBreathMs = 1600.0;  // the arc grows and shrinks once in this time
constexpr qreal kMinSweep = 20.0;
constexpr qreal kMaxSweep = 270.0;

} // namespace

BusyIndicator::BusyIndicator(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_frameTimer.setInterval(kFrameIntervalMs);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_frameTimer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

QSize BusyIndicator::sizeHint() const {
    return {kIndicatorSize, kIndicatorSize};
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

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), kStrokeWidth);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    const qreal side = std::min(width(), height()) - kStrokeWidth;
    const QRectF circle((width() - side) / 2.0, (height() - side) / 2.0, side, side);
    // Qt counts angles counter-clockwise in 1/16 degree; negate for a clockwise turn.
    painter.drawArc(circle, qRound(-rotation * 16), qRound(-sweep * 16));
}

Splash::Splash(QWidget* parent)
    : QWidget(parent), m_indicator(new BusyIndicator(this)), m_label(new QLabel(QStringLiteral("Signing in…"), this)) {
    m_label->setAlignment(Qt::AlignCenter);
    // Secondary text: the placeholder role is the palette's dimmed text colour.
    m_label->setForegroundRole(QPalette::PlaceholderText);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(16);
    layout->addStretch(1);
    layout->addWidget(m_indicator, 0, Qt::AlignHCenter);
    layout->addWidget(m_label, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

} // namespace loftbay
