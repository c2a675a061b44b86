/*
 * Paints a progress bar that slides to each new value. `setValue` sets the target and, if the step
 * is worth showing, registers the bar with the shared `SlideClock`. The clock then calls
 * `advanceSlide` for each frame, which moves `m_shown` towards `m_target` until it returns false.
 * `paintEvent` records what it drew, and `advanceSlide` compares against that record to skip
 * frames that would look the same.
 */
#include "presentation/widgets/labeled_progress_bar.h"

#include "presentation/widgets/progress_painting.h"
#include "presentation/widgets/slide_clock.h"
#include "theme/orvu_theme.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace loftbay {

LabeledProgressBar::LabeledProgressBar(double barHeight, bool label, QWidget* parent)
    : QWidget(parent), m_height(barHeight), m_label(label) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(int(std::ceil(m_height)));
}

LabeledProgressBar::~LabeledProgressBar() {
    // The clock would otherwise go on calling a destroyed bar.
    if (m_sliding)
        SlideClock::instance().remove(this);
}

bool LabeledProgressBar::isSliding() const {
    return m_sliding;
}

bool LabeledProgressBar::advanceSlide() {
    const double t = std::min(1.0, double(m_slideTime.elapsed()) / kAnimationMs);
    // Fast at first, then slowing: halfway through the time, t = 0.5 gives 0.875, so a slide from
    // 0.2 to 0.6 already shows 0.55.
    const double eased = 1.0 - std::pow(1.0 - t, 3.0); // ease out
    m_shown = m_slideFrom + (m_target - m_slideFrom) * eased;
    if (t >= 1.0) {
        // Ends on the exact target, free of rounding from the formula.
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
    // NaN would pass through the clamp, so any value that is not finite becomes 0 first.
    value = std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0.0;
    // Compared with the target, not the shown value, so repeating a value in mid-slide does not
    // restart the slide.
    if (value == m_target)
        return;
    m_target = value;
    // On a bar 300 wide, a step of 0.005 is 1.5 pixels and is shown at once.
    if (!isVisible() || std::abs(value - m_shown) * width() < 2.0) {
        // Nothing to watch slide (hidden, or a step of a pixel or two): show the value at once.
        if (m_sliding)
            SlideClock::instance().remove(this);
        m_sliding = false;
        m_shown = value;
        update();
        return;
    }
    // A new value in mid-slide starts from the place on screen, so the fill does not jump. The
    // time restarts, but the bar is not added to the clock twice.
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
    // A fixed colour overrides the role, so even an unchanged role has work to do while one is
    // set.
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
    return ProgressPaint::label(m_label, width(), m_shown, m_target);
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
    ProgressPaint::paint(p, rect(), m_height, m_shown, m_paintedLabel, argb(OrvuThemeX::orvu(this).progressTrack),
                         fillColor());
}

} // namespace loftbay
