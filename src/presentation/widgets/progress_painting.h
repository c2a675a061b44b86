#pragma once

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace loftbay {

// What a progress bar shows, painted by the bar widget and by the list delegates alike.
namespace ProgressPaint {
// A labelled fill wider than this carries its percentage.
inline constexpr int kLabelMinFill = 44;

// The percentage text of a bar `width` wide showing `shown` on its way to `target`: empty without a label or
// while the fill is too narrow. It names the target, so it does not flicker through every frame of a slide.
QString label(bool labelled, double width, double shown, double target);

// A rounded bar `barHeight` high centred in `box`: the track, the fill from the left (at least a circle's
// width once anything is filled) and the label in white at the fill's right end.
void paint(QPainter& p, const QRectF& box, double barHeight, double shown, const QString& label, const QColor& track,
           const QColor& fill);
} // namespace ProgressPaint

} // namespace loftbay
