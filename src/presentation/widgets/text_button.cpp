/*
 * Paints a button as bare text, with a faint tint behind it while it is hovered, pressed or
 * focused. Disabled, it has no tint and the text is drawn faded.
 */
#include "presentation/widgets/text_button.h"

#include "presentation/widgets/orvu_button.h"
#include "presentation/widgets/painting.h"
#include "theme/orvu_colors.h"
#include "theme/orvu_theme.h"

#include <QPainter>

namespace loftbay {

TextButton::TextButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
    setText(text);
    // Must come after setText, which takes a shortcut from the text.
    setShortcut(QKeySequence()); // painted as it is: an "&" in the text is no keyboard shortcut
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    setAccessibleName(text);
}

QSize TextButton::sizeHint() const {
    // Measured in the font that paintEvent uses, so the two must change together; the 32 leaves 16
    // on each side of the text.
    const QFontMetrics metrics(orvuFont(13.5, QFont::DemiBold));
    return {metrics.horizontalAdvance(text()) + 32, 36};
}

void TextButton::paintEvent(QPaintEvent*) {
    const OrvuColors& c = OrvuThemeX::orvu(this);
    QPainter p(this);
    if (isEnabled() && (underMouse() || isDown() || hasFocus()))
        fillRounded(p, rect(), 8, argb(withOpacity(c.primary, isDown() ? 0.18 : 0.10)));
    if (!isEnabled())
        p.setOpacity(OrvuButton::kDisabledOpacity);
    p.setFont(orvuFont(13.5, QFont::DemiBold));
    p.setPen(argb(c.primaryText));
    p.drawText(rect(), Qt::AlignCenter, text());
}

} // namespace loftbay
