/*
 * Draws a round icon button whose face is a free function, so that other code can paint the same
 * face into any box without a widget. `IconButton` adds the input handling and passes its current
 * state along as a `ButtonLook`.
 */
#include "presentation/widgets/icon_button.h"

#include "presentation/widgets/painting.h"
#include "presentation/widgets/plain_text.h"
#include "theme/orvu_theme.h"

#include <QPainter>
#include <optional>

namespace loftbay {

IconButton::IconButton(char16_t glyph, quint32 OrvuColors::*color, const QString& toolTip, QWidget* parent,
                       double iconSize)
    : QAbstractButton(parent), m_glyph(glyph), m_color(color), m_iconSize(iconSize) {
    setPlainToolTip(this, toolTip);
    // A glyph says nothing to a screen reader, so the tool tip doubles as the name.
    setAccessibleName(toolTip);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void IconButton::setGlyph(char16_t glyph) {
    m_glyph = glyph;
    update();
}

void IconButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paintIconButtonFace(p, this, rect(), m_glyph, m_color, m_iconSize,
                        {.enabled = isEnabled(), .hover = underMouse(), .down = isDown(), .focus = hasFocus()});
}

void paintIconButtonFace(QPainter& p, const QWidget* themed, const QRectF& box, char16_t glyph,
                         quint32 OrvuColors::*color, double iconSize, ButtonLook look) {
    const OrvuColors& c = OrvuThemeX::orvu(themed);
    p.save();
    // Multiplies the opacity already set, so a face inside a faded painting fades further instead
    // of standing out.
    if (!look.enabled)
        p.setOpacity(p.opacity() * OrvuButton::kDisabledOpacity);
    QColor ink = argb(c.*color);
    // On a dark theme the danger colour is mixed with white to stand out from the background.
    if (color == &OrvuColors::danger && OrvuThemeX::isDark(themed))
        ink = argb(lerpArgb(c.danger, 0xFFFFFFFF, 0.45));
    if (look.enabled && (look.hover || look.down || look.focus)) {
        QColor tint = ink;
        // Pressed wins over hover and focus, with twice the tint.
        tint.setAlphaF(look.down ? 0.2 : 0.1);
        fillRounded(p, box, box.width() / 2.0, tint, std::nullopt);
    }
    p.setFont(iconFont(iconSize));
    p.setPen(ink);
    p.drawText(box, Qt::AlignCenter, QString(QChar(glyph)));
    p.restore();
}

} // namespace loftbay
