/*
 * Makes icons from glyphs of the icon font and gives glyphs a readable name. `glyphIcon` wraps an
 * engine that keeps the glyph and a colour role, not a colour, and both direct painting and
 * `pixmap` go through its `paint`, which looks the colour up each time. `glyphName` is independent
 * of that and maps a glyph to a translated word.
 */
#include "presentation/widgets/material_icon.h"

#include <QCoreApplication>

#include "presentation/widgets/orvu_button.h"
#include "theme/orvu_theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QString>
#include <algorithm>

namespace loftbay {

namespace {

// Draws the glyph in the theme's colour at the moment it is painted, so that an icon made before a change of
// theme (or while one fades in) is drawn in the colours in force.
class GlyphIconEngine : public QIconEngine {
public:
    GlyphIconEngine(char16_t glyph, quint32 OrvuColors::*color) : m_glyph(glyph), m_color(color) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        // An icon engine belongs to no widget, so the theme is asked for without one.
        QColor ink = argb(OrvuThemeX::orvu(nullptr).*m_color);
        if (mode == QIcon::Disabled)
            ink.setAlphaF(ink.alphaF() * OrvuButton::kDisabledOpacity);
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing);
        // The smaller side sets the font size, so the glyph fits in a box that is not square: 24
        // by 16 gives size 16.
        painter->setFont(iconFont(std::min(rect.width(), rect.height())));
        painter->setPen(ink);
        painter->drawText(rect, Qt::AlignCenter, QString(QChar(m_glyph)));
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        QPixmap pixmap(size);
        // A new QPixmap has undefined contents; without this fill, stray pixels could show around
        // the glyph.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    // QIcon calls this when a shared icon has to be detached. The copy carries the role, so it
    // follows the theme as well.
    QIconEngine* clone() const override { return new GlyphIconEngine(m_glyph, m_color); }

private:
    char16_t m_glyph;
    quint32 OrvuColors::*m_color;
};

} // namespace

QIcon glyphIcon(char16_t glyph, quint32 OrvuColors::*color) {
    // The QIcon takes ownership of the engine and deletes it.
    return QIcon(new GlyphIconEngine(glyph, color));
}

QString glyphName(char16_t glyph) {
    // Stays in force for each glyph without a case below, so the result is a general word instead
    // of an empty name.
    const char* name = "Icon";
    switch (glyph) {
    // Glyphs that mean the same to a listener share a word, so a name cannot be traced back to a
    // single glyph.
    case MaterialIcon::accountCircle:
    case MaterialIcon::person:
        name = "Account";
        break;
    case MaterialIcon::error:
    case MaterialIcon::errorOutline:
        name = "Error";
        break;
    case MaterialIcon::info:
        name = "Information";
        break;
    case MaterialIcon::checkCircle:
    case MaterialIcon::check:
        name = "Done";
        break;
    case MaterialIcon::dns:
        name = "Server";
        break;
    case MaterialIcon::mail:
        name = "Email";
        break;
    case MaterialIcon::lock:
        name = "Password";
        break;
    case MaterialIcon::phone:
        name = "Phone";
        break;
    case MaterialIcon::folder:
    case MaterialIcon::folderOpen:
        name = "Folder";
        break;
    case MaterialIcon::deleteForever:
        name = "Deleted";
        break;
    case MaterialIcon::devices:
        name = "Other devices";
        break;
    case MaterialIcon::lightMode:
        name = "Light";
        break;
    case MaterialIcon::darkMode:
        name = "Dark";
        break;
    case MaterialIcon::business:
        name = "Tenant";
        break;
    case MaterialIcon::storage:
        name = "Destination";
        break;
    case MaterialIcon::expandMore:
        name = "Expanded";
        break;
    case 0xE5CC: // chevron right
        name = "Collapsed";
        break;
    default:
        break;
    }
    // Translated at each call, so the name follows the translators installed at that moment; with
    // no translation the English word is returned.
    return QCoreApplication::translate("MaterialIcon", name);
}

} // namespace loftbay
