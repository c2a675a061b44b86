/*
 * Draws and drives the flat tone-coloured buttons, both as widgets and as faces that other views
 * paint for themselves. The widget holds the label, the handler and the hover flag, and its
 * paintEvent passes them with the press and focus state to paintButtonFace, which does the
 * drawing. Colours are looked up from the theme at each paint, so no colour is stored. Size hints
 * and painting both take their measures from metricsFor, which keeps the natural width and the
 * drawn content in step.
 */
#include "presentation/widgets/orvu_button.h"

#include "presentation/widgets/painting.h"
#include "theme/orvu_colors.h"
#include "theme/orvu_theme.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

namespace loftbay {

namespace {

QColor mix(const QColor& from, const QColor& to, double t) {
    return argb(lerpArgb(from.rgba(), to.rgba(), t));
}

void drawIcon(QPainter& p, const QRectF& box, char16_t glyph, double size, const QColor& color) {
    p.setFont(iconFont(size));
    p.setPen(color);
    p.drawText(box, Qt::AlignCenter, QString(QChar(glyph)));
}

struct ButtonMetrics {
    double iconSize, gap, labelSize;
    int minHeight, padding;
    double radius;
};

// The values follow the field order: a small button has a 13 px icon, a 3 px gap, an 11 px label,
// a height of at least 26, a padding of 10 on each side and a corner radius of 6.
ButtonMetrics metricsFor(bool small) {
    if (small)
        return {13, 3, 11, 26, 10, 6};
    return {16, 6, 13.5, 36, 16, 8};
}

} // namespace

OrvuButton::OrvuButton(const QString& label, std::function<void()> onPressed, Options options, QWidget* parent)
    : QAbstractButton(parent), m_options(options) {
    setText(label);
    setShortcut(QKeySequence()); // the label is painted as it is: an "&" in it is no keyboard shortcut
    setAccessibleName(label);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(m_options.expand ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A copy runs: what the press changes may give the button another handler (Back, once there is nowhere
        // to go back to), which must not destroy the one still running.
        if (const std::function<void()> onPressed = m_onPressed)
            onPressed();
    });
    // Goes through the setter so that a button made without a handler starts out disabled, with
    // the plain arrow cursor.
    setOnPressed(std::move(onPressed));
}

void OrvuButton::setOnPressed(std::function<void()> onPressed) {
    m_onPressed = std::move(onPressed);
    const bool enabled = bool(m_onPressed);
    setEnabled(enabled);
    setCursor(enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QColor toneFill(const QWidget* themed, ButtonTone tone) {
    const OrvuColors& c = OrvuThemeX::orvu(themed);
    switch (tone) {
    case ButtonTone::primary:
        return argb(c.primary);
    case ButtonTone::gold:
        return argb(c.accent);
    case ButtonTone::success:
        return argb(c.success);
    case ButtonTone::danger:
        return argb(c.danger);
    case ButtonTone::archive:
        return argb(c.archive);
    case ButtonTone::neutral:
        return argb(c.bgSecondary);
    }
    // Each tone has returned above; this is reached only by a value outside the enum.
    return argb(c.primary);
}

// Labels are white except on neutral, which takes the theme's text colour, and on gold in a light
// theme, which takes a dark grey.
QColor toneInk(const QWidget* themed, ButtonTone tone) {
    const OrvuColors& c = OrvuThemeX::orvu(themed);
    if (tone == ButtonTone::neutral)
        return argb(c.textPrimary);
    if (tone == ButtonTone::gold && !OrvuThemeX::isDark(themed))
        return argb(0xFF333333);
    return Qt::white;
}

QColor OrvuButton::background() const {
    return toneFill(this, m_options.tone);
}

QColor OrvuButton::foreground() const {
    return toneInk(this, m_options.tone);
}

QSize OrvuButton::sizeHint() const {
    const ButtonMetrics m = metricsFor(m_options.small);
    // Fractional advances, rounded up: a label must never be cut at its natural width.
    const QFontMetricsF metrics(orvuFont(m.labelSize, QFont::DemiBold));
    double width = 2 * m.padding + metrics.horizontalAdvance(text());
    if (m_options.icon)
        width += m.iconSize + (text().isEmpty() ? 0 : m.gap);
    // With a normal button, an icon and a label 50.2 px wide, this is 32 + 50.2 + 22 = 104.2,
    // rounded up to 105, plus a spare pixel: 106. The height stays at the minimum until the font's
    // height plus 12 exceeds it.
    return {int(std::ceil(width)) + 1, std::max(m.minHeight, int(std::ceil(metrics.height())) + 12)};
}

QSize OrvuButton::minimumSizeHint() const {
    const ButtonMetrics m = metricsFor(m_options.small);
    const QFontMetrics metrics(orvuFont(m.labelSize, QFont::DemiBold));
    // The label may shrink to the room of three ellipsis characters; paintButtonFace then elides
    // it. The height can't shrink below the natural one.
    int width = 2 * m.padding + metrics.horizontalAdvance(QString(QChar(0x2026))) * 3;
    if (m_options.icon)
        width += int(std::ceil(m.iconSize + m.gap));
    return {width, sizeHint().height()};
}

void OrvuButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void OrvuButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void OrvuButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintButtonFace(p, this, rect(), text(), m_options.icon, m_options.tone, m_options.small,
                    {.enabled = isEnabled(), .hover = m_hover, .down = isDown(), .focus = hasFocus()});
}

void paintButtonFace(QPainter& p, const QWidget* themed, const QRectF& box, const QString& text,
                     std::optional<char16_t> icon, ButtonTone tone, bool small, ButtonLook look,
                     std::optional<double> padding) {
    const OrvuColors& c = OrvuThemeX::orvu(themed);
    const ButtonMetrics m = metricsFor(small);
    const bool neutral = tone == ButtonTone::neutral;
    const bool dark = OrvuThemeX::isDark(themed);
    QColor fill = toneFill(themed, tone);
    const QColor ink = toneInk(themed, tone);
    if (look.enabled && (look.down || look.hover)) {
        // Hover and press shade the fill towards the label colour's opposite end.
        const QColor towards = neutral ? argb(c.textPrimary) : (dark ? QColor(Qt::white) : QColor(Qt::black));
        // Down is tested before hover, so a pressed button gets the 16 % shade even with the
        // pointer over it. Neutral moves towards the text colour, the other tones towards white in
        // a dark theme and black in a light one.
        fill = mix(fill, towards, look.down ? 0.16 : (neutral ? 0.05 : 0.09));
    }

    p.save();
    // Multiplied into the painter's own opacity so that a view already fading its content keeps
    // its fade: 0.5 becomes 0.225. The restore() at the end undoes it.
    if (!look.enabled)
        p.setOpacity(p.opacity() * OrvuButton::kDisabledOpacity);
    fillRounded(p, box, m.radius, fill, neutral ? std::optional<QColor>(argb(c.border)) : std::nullopt);
    if (look.focus && look.enabled) {
        // The keyboard focus: a ring in the label's colour just inside the edge.
        QColor ring = ink;
        ring.setAlphaF(0.55);
        p.setPen(QPen(ring, 1.5));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(box.adjusted(2.5, 2.5, -2.5, -2.5), m.radius - 2, m.radius - 2);
    }

    const QFont font = orvuFont(m.labelSize, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double iconPart = icon ? m.iconSize + (text.isEmpty() ? 0 : m.gap) : 0;
    // In a 120 px wide normal button with an icon, 120 - 32 - 22 leaves 66 for the label. If the
    // label takes 40, the content is 62 wide and starts 29 from the left, with the label at 51.
    // The lower bound of zero covers a box narrower than its own padding and icon.
    const double available = std::max(0.0, box.width() - 2.0 * padding.value_or(m.padding) - iconPart);
    const QString label = metrics.elidedText(text, Qt::ElideRight, available);
    const double contentWidth = iconPart + metrics.horizontalAdvance(label);
    double x = box.left() + (box.width() - contentWidth) / 2.0;
    if (icon) {
        drawIcon(p, QRectF(x, box.top(), m.iconSize, box.height()), *icon, m.iconSize, ink);
        x += iconPart;
    }
    p.setFont(font);
    p.setPen(ink);
    p.drawText(QRectF(x, box.top(), box.right() - x, box.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
    p.restore();
}

} // namespace loftbay
