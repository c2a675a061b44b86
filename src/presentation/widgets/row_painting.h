#pragma once

#include "presentation/widgets/orvu_button.h"
#include "theme/orvu_colors.h"

#include <QFont>
#include <QRect>
#include <QSize>
#include <QString>
#include <cmath>
#include <optional>

class QPainter;
class QWidget;

namespace loftbay {

// Measures and strokes that the list delegates share, so that a painted row matches the widgets it replaces.
namespace RowPaint {

// The natural size of a one-line label in `font` (what a QLabel asks for).
QSize labelSize(const QFont& font, const QString& text);

// Text in one of the theme's colours, vertically centred in `box`, cut with an ellipsis when it does not fit.
void text(QPainter& p, const QWidget* themed, const QRect& box, const QFont& font, quint32 OrvuColors::*color,
          const QString& text, Qt::Alignment align = Qt::AlignLeft | Qt::AlignVCenter);

// A glyph of the icon font `size` pixels high, centred in a square of `size` + 4 at `at`.
void glyph(QPainter& p, const QWidget* themed, const QPoint& at, char16_t glyph, double size,
           quint32 OrvuColors::*color);
inline int glyphBox(double size) {
    return int(std::ceil(size)) + 4;
}

// A short upright rule in the border colour.
void divider(QPainter& p, const QWidget* themed, const QRect& box);

// The natural size of a small OrvuButton with an icon.
QSize smallButtonSize(const QString& label);

// `inner` of the given size centred vertically in `outer` (as a layout centres a widget of fixed height).
inline QRect centredIn(const QRect& outer, int x, int width, int height) {
    return {x, outer.top() + (outer.height() - height) / 2, width, height};
}

} // namespace RowPaint

} // namespace loftbay
