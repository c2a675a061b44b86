/*
 * Turns a label and a kind into a fully rounded badge. Three free functions give its colours, its
 * size and its face, and the widget calls them for its size hint and its paint event, so code that
 * paints a badge without a widget gets the same look. Colours are read from the theme at each
 * paint and none are stored; the label alone decides the size.
 */
#include "presentation/widgets/pill.h"

#include "presentation/widgets/painting.h"
#include "theme/orvu_colors.h"
#include "theme/orvu_theme.h"

#include <QPainter>

namespace loftbay {

Pill::Pill(const QString& label, PillKind kind, QWidget* parent) : QWidget(parent), m_label(label), m_kind(kind) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(label);
}

std::pair<QColor, QColor> pillColors(const QWidget* themed, PillKind kind) {
    const OrvuColors& c = OrvuThemeX::orvu(themed);
    switch (kind) {
    case PillKind::complete:
        return {argb(c.successBg), argb(c.successFg)};
    case PillKind::inProgress:
        return {argb(c.infoBg), argb(c.infoFg)};
    case PillKind::archived:
        return {argb(c.archiveBg), argb(c.archiveFg)};
    case PillKind::queued:
        return {argb(c.neutralBg), argb(c.neutralFg)};
    // The two amber pairs look the same in both themes; the deeper one marks a stall.
    case PillKind::stalled:
        return {argb(0xFFFFE8C2), argb(0xFF8A5A00)};
    case PillKind::paused:
        return {argb(0xFFFFF3CD), argb(0xFF7A5A00)};
    }
    // Reached only by a value outside the enum, since each enumerator returns above; it is then
    // coloured like a queued pill.
    return {argb(c.neutralBg), argb(c.neutralFg)};
}

QSize pillSize(const QString& label) {
    // The same font as paintPill sets: with another one here, the label would no longer match its
    // box.
    const QFontMetrics metrics(orvuFont(11.5, QFont::DemiBold));
    return {metrics.horizontalAdvance(label) + 20, metrics.height() + 6};
}

void paintPill(QPainter& p, const QWidget* themed, const QRectF& box, const QString& label, PillKind kind) {
    const auto [background, text] = pillColors(themed, kind);
    p.save();
    fillRounded(p, box, box.height() / 2.0, background);
    p.setFont(orvuFont(11.5, QFont::DemiBold));
    p.setPen(text);
    p.drawText(box, Qt::AlignCenter, label);
    p.restore();
}

std::pair<QColor, QColor> Pill::colors() const {
    return pillColors(this, m_kind);
}

void Pill::setLabel(const QString& label) {
    if (label == m_label)
        return;
    m_label = label;
    setAccessibleName(label);
    // A new label changes the natural width, so the layout has to ask for the size hint again; a
    // new kind changes colours only and needs just the repaint.
    updateGeometry();
    update();
}

void Pill::setKind(PillKind kind) {
    if (kind == m_kind)
        return;
    m_kind = kind;
    update();
}

QSize Pill::sizeHint() const {
    return pillSize(m_label);
}

void Pill::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintPill(p, this, rect(), m_label, m_kind);
}

} // namespace loftbay
