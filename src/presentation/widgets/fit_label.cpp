/*
 * Draws a single centred line of text and picks its font size anew at each paint from the width at
 * hand. The fixed height comes from the natural size, so shrinking the font leaves the layout
 * alone.
 */
#include "presentation/widgets/fit_label.h"

#include "theme/orvu_theme.h"

#include <QPainter>
#include <algorithm>

namespace loftbay {

FitLabel::FitLabel(quint32 OrvuColors::*color, double pixelSize, QFont::Weight weight, QWidget* parent)
    : QWidget(parent), m_color(color), m_size(pixelSize), m_weight(weight) {
    // The layout alone decides the width, so a new text needs a repaint but no new layout pass.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    setFixedHeight(QFontMetrics(orvuFont(m_size, m_weight)).height());
}

void FitLabel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    update();
}

void FitLabel::setPixelSize(double pixelSize) {
    if (pixelSize == m_size)
        return;
    m_size = pixelSize;
    setFixedHeight(QFontMetrics(orvuFont(m_size, m_weight)).height());
    updateGeometry();
    update();
}

QSize FitLabel::sizeHint() const {
    const QFontMetrics metrics(orvuFont(m_size, m_weight));
    return {metrics.horizontalAdvance(m_text) + 2, metrics.height()};
}

QSize FitLabel::minimumSizeHint() const {
    return {10, QFontMetrics(orvuFont(m_size, m_weight)).height()};
}

void FitLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The largest size up to the natural one at which the whole text fits; only below the floor is it cut.
    double size = m_size;
    QFont font = orvuFont(size, m_weight);
    // Steps down half a pixel at a time: 14 becomes 13.5, then 13, while 8.25 lands on 8 and not
    // 7.75. A natural size of 8 or less is not shrunk.
    while (size > 8.0 && QFontMetricsF(font).horizontalAdvance(m_text) > width() - 2) {
        size = std::max(8.0, size - 0.5);
        font = orvuFont(size, m_weight);
    }
    p.setFont(font);
    p.setPen(argb(OrvuThemeX::orvu(this).*m_color));
    p.drawText(rect(), Qt::AlignCenter, QFontMetrics(font).elidedText(m_text, Qt::ElideRight, width()));
}

} // namespace loftbay
