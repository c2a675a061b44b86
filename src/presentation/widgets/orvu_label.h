#pragma once

#include "theme/orvu_colors.h"

#include <QFont>
#include <QLabel>
#include <QString>
#include <QWidget>

namespace loftbay {

// Text in one of the theme's colours, recoloured whenever the theme changes. Plain text: what it shows often
// comes from the portal or the file system and is never read as markup (a caller with fixed markup of its own
// may switch the format explicitly).
class OrvuLabel : public QLabel {
    Q_OBJECT
public:
    OrvuLabel(const QString& text, quint32 OrvuColors::*color, double pixelSize, QFont::Weight weight = QFont::Normal,
              QWidget* parent = nullptr);
    void setColor(quint32 OrvuColors::*color);

protected:
    void changeEvent(QEvent* event) override;

private:
    void _recolor();
    quint32 OrvuColors::*m_color;
};

// An icon from the bundled icon font in one of the theme's colours.
OrvuLabel* iconLabel(char16_t glyph, quint32 OrvuColors::*color, double size, QWidget* parent);
// The same in a square of its own size, so that rows of icons line up.
OrvuLabel* glyphLabel(char16_t glyph, quint32 OrvuColors::*color, double size, QWidget* parent);

// Sets a label's text only when it differs, so that a label refreshed on every tick relays itself out only
// when what it shows changes.
void setLabelText(QLabel* label, const QString& text);

} // namespace loftbay
