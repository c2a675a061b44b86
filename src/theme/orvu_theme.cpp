/*
 * Holds the one theme in force for the whole application and moves it from one colour set to the
 * next. buildOrvuTheme() computes a theme without applying it; applyOrvuTheme() installs style,
 * colours, palette and style sheet. Views read the shared colours through OrvuThemeX, which needs
 * a theme applied beforehand. OrvuThemeController listens to the branding and mode notifiers and
 * fades to each new theme, sending colorsChanged() so that views can repaint.
 */
#include "theme/orvu_theme.h"

#include "presentation/state/branding_notifier.h"
#include "presentation/state/theme_mode_notifier.h"

#include <QApplication>
#include <QFontDatabase>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QWidget>
#include <optional>

namespace loftbay {

namespace {

struct Current {
    OrvuColors colors;
    Brightness brightness = Brightness::light;
};
// Empty until the first theme is applied, which is how the OrvuThemeX getters notice a call that
// comes too early.
std::optional<Current>& current() {
    static std::optional<Current> state;
    return state;
}

// Writes a colour for the style sheet. The short hex form has no alpha, so a translucent colour
// takes the other form: 0x40336699 becomes "rgba(51, 102, 153, 64)".
QString css(quint32 color) {
    const QColor c = argb(color);
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Fusion drawn in our colours, with tool tips after half a second of hovering.
class OrvuStyle : public QProxyStyle {
public:
    OrvuStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_ToolTip_WakeUpDelay)
            return 500;
        // For two seconds after a tip was shown, the next one comes up almost at once instead of
        // after the full delay.
        if (hint == SH_ToolTip_FallAsleepDelay)
            return 2000;
        // Hidden passwords show one bullet per character.
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

// On focus the input fields' border grows from 1 to 2 pixels while the padding shrinks by 1 on
// each side (6 + 1 = 5 + 2, 10 + 1 = 9 + 2), so the text doesn't move. Change both rules together.
QString styleSheetFor(const OrvuColors& c) {
    QString sheet = QStringLiteral(R"(
QToolTip { background: %TEXT%; color: %CARD%; border: none; border-radius: 6px; padding: 5px 8px; }
QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox {
    background: %CARD%; color: %TEXT%; border: 1px solid %BORDER%; border-radius: 8px;
    padding: 6px 10px; selection-background-color: %PRIMARY%; selection-color: #ffffff; }
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus {
    border: 2px solid %PRIMARY%; padding: 5px 9px; }
QLineEdit:disabled { color: %TEXT3%; }
QMenu { background: %CARD%; color: %TEXT%; border: 1px solid %BORDER%; border-radius: 8px; padding: 4px; }
QMenu::item { padding: 7px 16px; border-radius: 6px; }
QMenu::item:selected { background: %TINT%; }
QMenu::separator { height: 1px; background: %BORDER%; margin: 4px 6px; }
QComboBox QAbstractItemView { background: %CARD%; color: %TEXT%; border: 1px solid %BORDER%; outline: none;
    padding: 4px; selection-background-color: %TINT%; selection-color: %TEXT%; }
QFrame[frameShape="4"], QFrame[frameShape="5"] { color: %BORDER%; }
QScrollBar:vertical { background: transparent; width: 10px; margin: 2px; }
QScrollBar:horizontal { background: transparent; height: 10px; margin: 2px; }
QScrollBar::handle { background: %BORDER%; border-radius: 3px; min-height: 24px; min-width: 24px; }
QScrollBar::handle:hover { background: %TEXT3%; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }
QCheckBox, QRadioButton { color: %TEXT%; spacing: 8px; }
)");
    // The closing percent sign is part of each marker, so replacing %TEXT% leaves %TEXT3% alone
    // and the order of these calls doesn't matter.
    sheet.replace(QLatin1String("%TEXT%"), css(c.textPrimary));
    sheet.replace(QLatin1String("%TEXT3%"), css(c.textTertiary));
    sheet.replace(QLatin1String("%CARD%"), css(c.bgSecondary));
    sheet.replace(QLatin1String("%BORDER%"), css(c.border));
    sheet.replace(QLatin1String("%PRIMARY%"), css(c.primary));
    sheet.replace(QLatin1String("%TINT%"), css(c.primaryTint));
    return sheet.trimmed();
}

void setColorsInForce(const OrvuColors& colors, Brightness brightness) {
    // Stored before the palette is set, because setPalette() notifies widgets and their handlers
    // may read the colours straight away.
    current() = Current{colors, brightness};
    QApplication::setPalette(orvuPalette(colors));
}

} // namespace

QPalette orvuPalette(const OrvuColors& c) {
    QPalette p;
    // Without a colour group, setColor() sets the role for active, inactive and disabled widgets
    // alike.
    const auto set = [&p](QPalette::ColorRole role, quint32 color) { p.setColor(role, argb(color)); };
    set(QPalette::Window, c.bgPrimary);
    set(QPalette::WindowText, c.textPrimary);
    set(QPalette::Base, c.bgSecondary);
    set(QPalette::AlternateBase, c.fileCardBg);
    set(QPalette::Text, c.textPrimary);
    set(QPalette::Button, c.bgSecondary);
    set(QPalette::ButtonText, c.textPrimary);
    set(QPalette::BrightText, 0xFFFFFFFF);
    set(QPalette::Highlight, c.primary);
    set(QPalette::HighlightedText, 0xFFFFFFFF);
    set(QPalette::Link, c.primaryText);
    set(QPalette::LinkVisited, c.primaryText);
    set(QPalette::PlaceholderText, c.textTertiary);
    set(QPalette::ToolTipBase, c.textPrimary);
    set(QPalette::ToolTipText, c.bgSecondary);
    set(QPalette::Light, c.bgSecondary);
    set(QPalette::Midlight, c.border);
    set(QPalette::Mid, c.border);
    set(QPalette::Dark, c.textTertiary);
    set(QPalette::Shadow, 0x40000000);
    // Must follow the calls above, which also fill the disabled group and would overwrite these
    // dimmer text colours.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        p.setColor(QPalette::Disabled, role, argb(c.textTertiary));
    }
    return p;
}

// Has no effect on the running application. The brightness both selects the branding's palette and
// sets the fixed colours in fromPalette(), so the two can't disagree.
OrvuTheme buildOrvuTheme(Brightness brightness, const Branding& branding) {
    OrvuTheme theme;
    theme.brightness = brightness;
    theme.colors = OrvuColors::fromPalette(brightness == Brightness::dark ? branding.dark : branding.light, brightness);
    theme.palette = orvuPalette(theme.colors);
    theme.styleSheet = styleSheetFor(theme.colors);
    return theme;
}

// The widget argument isn't used: one set serves all widgets. The reference stays valid, but its
// values change with each theme and each frame of a fade, so copy the set if you need to keep it,
// as _retarget() does. Calling this before a theme is applied ends the program.
const OrvuColors& OrvuThemeX::orvu(const QWidget*) {
    if (!current())
        qFatal("a view asked for the theme colours before any theme was applied");
    return current()->colors;
}

// During a fade this is already the target's brightness, while orvu() still returns blended
// colours.
Brightness OrvuThemeX::brightness(const QWidget*) {
    if (!current())
        qFatal("a view asked for the theme brightness before any theme was applied");
    return current()->brightness;
}

void applyOrvuTheme(const OrvuTheme& theme) {
    static bool styled = false;
    // The style is installed once, since it holds no colours; later themes change only the palette
    // and the style sheet. QApplication takes ownership of it.
    if (!styled) {
        QApplication::setStyle(new OrvuStyle);
        styled = true;
    }
    setColorsInForce(theme.colors, theme.brightness);
    qApp->setStyleSheet(theme.styleSheet);
}

void loadOrvuFonts() {
    static bool loaded = false;
    if (loaded)
        return;
    // Set before loading, so a font that fails is reported once and not tried again.
    loaded = true;
    for (const char* file : {":/fonts/Inter-Regular.otf", ":/fonts/Inter-Medium.otf", ":/fonts/Inter-SemiBold.otf",
                             ":/fonts/Inter-Bold.otf", ":/fonts/MaterialIcons-Regular.ttf"}) {
        // A negative id means failure. The program carries on, and Qt substitutes another font.
        if (QFontDatabase::addApplicationFont(QString::fromLatin1(file)) < 0)
            qWarning("could not load the bundled font %s", file);
    }
    QApplication::setFont(orvuFont(14));
}

QFont orvuFont(double pixelSize, QFont::Weight weight) {
    QFont font(QStringLiteral("Inter"));
    // Logical pixels at the usual 96 dots per inch: 0.75 points each.
    font.setPointSizeF(pixelSize * 0.75);
    font.setWeight(weight);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont iconFont(double pixelSize) {
    QFont font(QStringLiteral("Material Icons"));
    font.setPointSizeF(pixelSize * 0.75);
    return font;
}

OrvuThemeController::OrvuThemeController(BrandingNotifier& branding, ThemeModeNotifier& mode, QObject* parent)
    : QObject(parent), m_branding(branding), m_mode(mode) {
    m_animation.setDuration(kAnimationMs);
    m_animation.setStartValue(0.0);
    m_animation.setEndValue(1.0);
    m_animation.setEasingCurve(QEasingCurve::InOutQuad);
    connect(&m_animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { _frame(value.toDouble()); });
    // Runs only when a fade reaches its end, not when _retarget() stops it. The style sheet is set
    // here and not per frame, since setting it makes Qt restyle all widgets.
    connect(&m_animation, &QVariantAnimation::finished, this, [this] {
        applyOrvuTheme(m_target);
        Q_EMIT colorsChanged();
    });
    connect(&m_branding, &BrandingNotifier::changed, this, &OrvuThemeController::_retarget);
    connect(&m_mode, &ThemeModeNotifier::changed, this, &OrvuThemeController::_retarget);

    // The first theme is applied directly, with no fade and no colorsChanged(), so the colours are
    // ready once the constructor returns.
    m_target = buildOrvuTheme(m_mode.isDark() ? Brightness::dark : Brightness::light, m_branding.state());
    applyOrvuTheme(m_target);
}

void OrvuThemeController::_retarget() {
    // A change during a fade starts the next fade from the colours on screen now.
    m_from = OrvuThemeX::orvu(nullptr);
    // Stopping by hand doesn't emit finished(), so the abandoned target is never applied. The new
    // target must be in place before start(), which may deliver a frame immediately.
    m_animation.stop();
    m_target = buildOrvuTheme(m_mode.isDark() ? Brightness::dark : Brightness::light, m_branding.state());
    m_animation.start();
}

// Moves the shared colours and the palette for one frame, with t running from 0 to 1. Both ends of
// the blend stay fixed during a fade, so rounding errors don't add up from frame to frame.
void OrvuThemeController::_frame(double t) {
    // The brightness switches at once: it decides fixed text colours that have no in-between.
    setColorsInForce(m_from.lerp(m_target.colors, t), m_target.brightness);
    Q_EMIT colorsChanged();
}

} // namespace loftbay
