/*
 * Shows text and icon glyphs in a theme colour that follows the theme. A label keeps which colour
 * it uses, as a pointer to a member of OrvuColors, rather than the colour itself, and looks the
 * value up again on each palette change.
 */
#include "presentation/widgets/orvu_label.h"

#include "presentation/widgets/material_icon.h"
#include "theme/orvu_theme.h"

#include <QEvent>
#include <cmath>

namespace loftbay {

namespace {

void setTextColor(QLabel* label, quint32 color) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, argb(color));
    label->setPalette(palette);
}

} // namespace

OrvuLabel::OrvuLabel(const QString& text, quint32 OrvuColors::*color, double pixelSize, QFont::Weight weight,
                     QWidget* parent)
    : QLabel(parent), m_color(color) {
    // Set before the text, so that QLabel's default guess between plain and rich text is never
    // applied to it.
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(orvuFont(pixelSize, weight));
    _recolor();
}

void OrvuLabel::setColor(quint32 OrvuColors::*color) {
    m_color = color;
    _recolor();
}

// Setting the palette raises PaletteChange on this label and leads back here once more; it ends
// there, because Qt ignores a palette equal to the one already set.
void OrvuLabel::_recolor() {
    setTextColor(this, OrvuThemeX::orvu(this).*m_color);
}

void OrvuLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // The application palette changes with every frame of a theme fade.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        _recolor();
}

OrvuLabel* iconLabel(char16_t glyph, quint32 OrvuColors::*color, double size, QWidget* parent) {
    auto* label = new OrvuLabel(QString(QChar(glyph)), color, size, QFont::Normal, parent);
    // Replaces the text font set by the constructor, in which the glyph's private-use character
    // would have no icon.
    label->setFont(iconFont(size));
    label->setAlignment(Qt::AlignCenter);
    label->setAccessibleName(glyphName(glyph));
    return label;
}

OrvuLabel* glyphLabel(char16_t glyph, quint32 OrvuColors::*color, double size, QWidget* parent) {
    OrvuLabel* label = iconLabel(glyph, color, size, parent);
    // A size of 18.5 is rounded up to 19 and gives a square of 23.
    label->setFixedSize(int(std::ceil(size)) + 4, int(std::ceil(size)) + 4);
    return label;
}

void setLabelText(QLabel* label, const QString& text) {
    if (label->text() != text)
        label->setText(text);
}

} // namespace loftbay
