#include "presentation/widgets/painting.h"

#include <QPainter>

namespace loftbay {

void fillRounded(QPainter& p, const QRectF& rect, double radius, const QColor& fill, std::optional<QColor> border,
                 double borderWidth) {
    p.setRenderHint(QPainter::Antialiasing);
    if (border) {
        // Stroke centred on a half-pixel line so a 1-wide border stays crisp.
        const double inset = borderWidth / 2.0;
        const QRectF inner = rect.adjusted(inset, inset, -inset, -inset);
        p.setPen(QPen(*border, borderWidth));
        p.setBrush(fill);
        p.drawRoundedRect(inner, radius - inset, radius - inset);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(rect, radius, radius);
    }
}

} // namespace loftbay
