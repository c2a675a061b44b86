/*
 * Fills a strip one pixel wide with the theme's border colour, looked up anew at each paint.
 */
#include "presentation/widgets/short_divider.h"

#include "theme/orvu_theme.h"

#include <QPainter>

namespace loftbay {

ShortDivider::ShortDivider(int height, QWidget* parent) : QWidget(parent) {
    setFixedSize(1, height);
}

void ShortDivider::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), argb(OrvuThemeX::orvu(this).border));
}

} // namespace loftbay
