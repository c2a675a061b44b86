#pragma once

#include "domain/branding.h"
#include "theme/orvu_colors.h"

#include <QFont>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QVariantAnimation>

class QWidget;

namespace loftbay {

class BrandingNotifier;
class ThemeModeNotifier;

// The application's look for one brightness: the semantic colours, the palette every standard widget draws
// with, and one generated style sheet for what a palette cannot say (rounded inputs, focus outlines, menus).
struct OrvuTheme {
    Brightness brightness = Brightness::light;
    OrvuColors colors;
    QPalette palette;
    QString styleSheet;
};

// The theme for one brightness from the branding's palette of that brightness.
OrvuTheme buildOrvuTheme(Brightness brightness, const Branding& branding);
// The palette alone; the theme animation sets one per frame.
QPalette orvuPalette(const OrvuColors& colors);

// The colours of the theme in force. Views read them here and never from generic palette roles. Asking
// before any theme was applied is a programming error and ends the program.
struct OrvuThemeX {
    static const OrvuColors& orvu(const QWidget* context);
    static Brightness brightness(const QWidget* context);
    static bool isDark(const QWidget* context) { return brightness(context) == Brightness::dark; }
};

// Puts the theme in force at once: style, palette, style sheet and the colours views read.
void applyOrvuTheme(const OrvuTheme& theme);

// Registers the bundled fonts (Inter, Material Icons) once and makes Inter the application font, so the
// program looks the same on every machine.
void loadOrvuFonts();
// Inter at a size in logical pixels (fractions allowed).
QFont orvuFont(double pixelSize, QFont::Weight weight = QFont::Normal);
// The icon font at a size in logical pixels.
QFont iconFont(double pixelSize);

// Keeps the application's theme in step with the current branding and the light/dark mode. The first
// theme is put in force at construction; every later change fades over kAnimationMs by interpolating the
// colours frame by frame, and the style sheet follows when the fade ends.
class OrvuThemeController : public QObject {
    Q_OBJECT
public:
    static constexpr int kAnimationMs = 200;

    OrvuThemeController(BrandingNotifier& branding, ThemeModeNotifier& mode, QObject* parent = nullptr);

    const OrvuTheme& target() const { return m_target; }
    bool isAnimating() const { return m_animation.state() == QAbstractAnimation::Running; }

Q_SIGNALS:
    // The colours in force changed (every frame of a fade, and at its end).
    void colorsChanged();

private:
    void _retarget();
    void _frame(double t);

    BrandingNotifier& m_branding;
    ThemeModeNotifier& m_mode;
    OrvuTheme m_target;
    OrvuColors m_from;
    QVariantAnimation m_animation;
};

} // namespace loftbay
