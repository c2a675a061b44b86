/*
 * Paints a single line of text, shortened to the current width at paint time, while the stored
 * text and the accessible name stay whole. The setters that can alter the size hint call
 * updateGeometry as well as update, so the layout measures again; a colour change only repaints.
 */
#include "presentation/widgets/elided_label.h"

#include "theme/orvu_theme.h"

#include <QPainter>

namespace loftbay {

ElidedLabel::ElidedLabel(const QString& text, quint32 OrvuColors::*color, double pixelSize, QFont::Weight weight,
                         QWidget* parent)
    : QWidget(parent), m_text(text), m_color(color), m_font(orvuFont(pixelSize, weight)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void ElidedLabel::setText(const QString& text) {
    if (text == m_text)
        return;
    m_text = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void ElidedLabel::setColor(quint32 OrvuColors::*color) {
    if (color == m_color)
        return;
    m_color = color;
    update();
}

// Measuring and painting both use m_font, not the widget's own font, so the font has to be set
// through this method, which hides QWidget::setFont.
void ElidedLabel::setFont(const QFont& font) {
    m_font = font;
    updateGeometry();
    update();
}

QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(m_font);
    return {metrics.horizontalAdvance(m_text) + 2, metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {20, QFontMetrics(m_font).height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setFont(m_font);
    p.setPen(argb(OrvuThemeX::orvu(this).*m_color));
    const QString shown = QFontMetrics(m_font).elidedText(m_text, Qt::ElideRight, width());
    p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, shown);
}

} // namespace loftbay
