#pragma once

#include "presentation/widgets/orvu_button.h"
#include "theme/orvu_colors.h"

#include <QAbstractButton>
#include <QRectF>
#include <QSize>
#include <QString>
#include <QWidget>

class QPainter;

namespace loftbay {

// An IconButton's face in `box`.
void paintIconButtonFace(QPainter& p, const QWidget* themed, const QRectF& box, char16_t glyph,
                         quint32 OrvuColors::*color, double iconSize, ButtonLook look);

// A round icon button in one of the theme's colours, with an accessible name and a tool tip.
class IconButton : public QAbstractButton {
    Q_OBJECT
public:
    IconButton(char16_t glyph, quint32 OrvuColors::*color, const QString& toolTip, QWidget* parent = nullptr,
               double iconSize = 20);
    void setGlyph(char16_t glyph);
    char16_t glyph() const { return m_glyph; }
    QSize sizeHint() const override { return {32, 32}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t m_glyph;
    quint32 OrvuColors::*m_color;
    double m_iconSize;
};

} // namespace loftbay
