#include "presentation/widgets/row_painting.h"

#include "theme/orvu_theme.h"

#include <QFontMetrics>
#include <QFontMetricsF>
#include <QHash>
#include <QPainter>
#include <algorithm>
#include <cmath>

namespace loftbay::RowPaint {

QSize labelSize(const QFont& font, const QString& text) {
    // Rows are measured at every progress tick (their height, where the bar sits, the figures packed to the
    // right) and laying a text out is what that costs; the texts of a list repeat from tick to tick, so each is
    // laid out once. Only this thread paints; the cache starts over when it has grown large.
    static QHash<QString, QSize> cache;
    QString key = font.key();
    key += QChar(0);
    key += text;
    if (const auto it = cache.constFind(key); it != cache.cend())
        return *it;
    if (cache.size() >= 2048)
        cache.clear();
    const QSize size = QFontMetrics(font).boundingRect(0, 0, 2000, 2000, Qt::AlignLeft | Qt::AlignTop, text).size();
    cache.insert(key, size);
    return size;
}

void text(QPainter& p, const QWidget* themed, const QRect& box, const QFont& font, quint32 OrvuColors::*color,
          const QString& text, Qt::Alignment align) {
    p.save();
    p.setFont(font);
    p.setPen(argb(OrvuThemeX::orvu(themed).*color));
    p.drawText(box, int(align), QFontMetrics(font).elidedText(text, Qt::ElideRight, box.width()));
    p.restore();
}

void glyph(QPainter& p, const QWidget* themed, const QPoint& at, char16_t glyph, double size,
           quint32 OrvuColors::*color) {
    p.save();
    p.setFont(iconFont(size));
    p.setPen(argb(OrvuThemeX::orvu(themed).*color));
    p.drawText(QRect(at, QSize(glyphBox(size), glyphBox(size))), Qt::AlignCenter, QString(QChar(glyph)));
    p.restore();
}

void divider(QPainter& p, const QWidget* themed, const QRect& box) {
    p.fillRect(box, argb(OrvuThemeX::orvu(themed).border));
}

QSize smallButtonSize(const QString& label) {
    // OrvuButton's small metrics: 13-pixel icon, a 3-pixel gap, 11-pixel label, 10 pixels of padding, 26 high.
    const QFontMetricsF metrics(orvuFont(11, QFont::DemiBold));
    const double width = 2 * 10 + metrics.horizontalAdvance(label) + 13 + (label.isEmpty() ? 0 : 3);
    return {int(std::ceil(width)) + 1, std::max(26, int(std::ceil(metrics.height())) + 12)};
}

} // namespace loftbay::RowPaint
