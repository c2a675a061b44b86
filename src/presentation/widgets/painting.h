#pragma once

#include <QColor>
#include <QRectF>
#include <optional>

class QPainter;

namespace loftbay {

// A rounded rectangle, antialiased; with a border, the stroke sits inside `rect` so that it stays crisp.
void fillRounded(QPainter& p, const QRectF& rect, double radius, const QColor& fill,
                 std::optional<QColor> border = std::nullopt, double borderWidth = 1.0);

} // namespace loftbay
