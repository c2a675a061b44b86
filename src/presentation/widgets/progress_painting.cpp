/*
 * Decides whether a progress bar has room for its percentage and draws the bar's track, fill and
 * label. The caller passes the result of label() to paint(), which draws no text for an empty
 * string.
 */
#include "presentation/widgets/progress_painting.h"

#include "presentation/widgets/painting.h"
#include "theme/orvu_theme.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace loftbay::ProgressPaint {

QString label(bool labelled, double width, double shown, double target) {
    // With a bar 130 wide, 0.3 shown fills 39 pixels and gives no text, while 0.4 fills 52 and
    // does.
    if (!labelled || width * shown <= kLabelMinFill)
        return {};
    return QString::number(target * 100.0, 'f', 1) + QLatin1Char('%');
}

void paint(QPainter& p, const QRectF& box, double barHeight, double shown, const QString& label, const QColor& track,
           const QColor& fill) {
    p.save();
    const double radius = barHeight / 2.0;
    const QRectF trackRect(box.left(), box.top() + (box.height() - barHeight) / 2.0, box.width(), barHeight);
    fillRounded(p, trackRect, radius, track);
    const double fillWidth = box.width() * shown;
    if (fillWidth > 0) {
        QPainterPath clip;
        clip.addRoundedRect(trackRect, radius, radius);
        p.save();
        // Intersecting keeps a clip the caller has already set in force; the inner restore drops
        // the track's clip again before the label is drawn.
        p.setClipPath(clip, Qt::IntersectClip);
        // A bar 130 wide and 16 high showing 0.05 would fill 6.5 pixels, too few for its round
        // ends, so it fills 16. In a box narrower than the bar is high, the box's width is the
        // lower limit instead.
        const QRectF fillRect(box.left(), trackRect.top(), std::max(fillWidth, std::min(barHeight, box.width())),
                              barHeight);
        fillRounded(p, fillRect, radius, fill);
        p.restore();
        if (!label.isEmpty()) {
            p.setFont(orvuFont(11, QFont::DemiBold));
            p.setPen(Qt::white);
            p.drawText(fillRect.adjusted(4, 0, -6, 0), Qt::AlignRight | Qt::AlignVCenter, label);
        }
    }
    p.restore();
}

} // namespace loftbay::ProgressPaint
