// The theme's colours from a branding, their interpolation, and the fade between themes.
#include "infrastructure/store/preference_store.h"
#include "presentation/state/branding_notifier.h"
#include "presentation/state/theme_mode_notifier.h"
#include "theme/orvu_theme.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;

namespace {
// HSL lightness from 0 to 255, used to say that one shade is lighter than another without fixing
// either value.
int lightness(quint32 color) {
    return argb(color).lightness();
}
} // namespace

// Checks the theme from its parts up to the running controller. The first two tests call the
// builders directly and compare colours as ARGB numbers. The last one drives the controller
// through its two notifiers, mode and branding, and reads the result back from the application's
// palette and style sheet as well as from the theme itself.
class ThemeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void derivedAndFixedColours() {
        const OrvuTheme light = buildOrvuTheme(Brightness::light, Branding());
        QCOMPARE(light.colors.primary, 0xFF1F6F8Bu);
        QCOMPARE(light.colors.primaryTint, 0x1A1F6F8Bu); // opacity 0.1 is alpha 26
        QCOMPARE(light.colors.infoBg, 0x241F6F8Bu);      // 0.14: 36
        QCOMPARE(light.colors.infoFg, light.colors.primary);
        QCOMPARE(light.colors.primaryText, light.colors.primary);
        // Three tenths of the way from the primary to white, where the tints above keep the colour
        // and lower its alpha instead.
        QCOMPARE(light.colors.primarySoft, lerpArgb(0xFF1F6F8B, 0xFFFFFFFF, 0.3));
        QCOMPARE(light.colors.success, 0xFF4CAF50u);
        QCOMPARE(light.colors.progressTrack, 0xFFE6E6E6u);
        QCOMPARE(light.colors.bgPrimary, BrandPalette::defaultLight().bg_primary);
        // The Qt palette must carry the same colours as the set, so that plain Qt widgets match
        // the themed ones.
        QCOMPARE(light.palette.color(QPalette::Window), argb(light.colors.bgPrimary));
        QCOMPARE(light.palette.color(QPalette::Text), argb(light.colors.textPrimary));
        QCOMPARE(light.palette.color(QPalette::Highlight), argb(light.colors.primary));

        // An uncustomised dark palette still gives a whole dark theme.
        const OrvuTheme dark = buildOrvuTheme(Brightness::dark, Branding());
        QCOMPARE(dark.colors.primary, BrandPalette::defaultDark().primary);
        QCOMPARE(dark.colors.primaryTint, withOpacity(dark.colors.primary, 0.25));
        QCOMPARE(dark.colors.infoBg, 0x592A7D9Cu); // 0.35: 89
        QVERIFY(lightness(dark.colors.primaryText) > lightness(dark.colors.primary));
        QVERIFY(lightness(dark.colors.infoFg) > lightness(dark.colors.primary));
        QCOMPARE(dark.colors.primaryText, lerpArgb(dark.colors.primary, 0xFFFFFFFF, 0.55));
        QCOMPARE(dark.colors.danger, 0xFFA02020u);
        QCOMPARE(dark.colors.archiveFg, 0xFFE0E0E0u);
        // QColor::name() gives #rrggbb without the alpha, so this finds the border's colour in the
        // sheet whatever its opacity.
        QVERIFY(dark.styleSheet.contains(argb(dark.colors.border).name()));

        // Every field of the palette of the requested brightness lands in the set.
        Branding custom;
        // Just the dark half is customised. The last comparison then shows that a light theme
        // built from the same branding keeps its default header.
        custom.dark.header_bg = 0xFF010203;
        custom.dark.folder_accent = 0xFF040506;
        const OrvuColors colors = buildOrvuTheme(Brightness::dark, custom).colors;
        QCOMPARE(colors.headerBg, 0xFF010203u);
        QCOMPARE(colors.folderAccent, 0xFF040506u);
        QCOMPARE(buildOrvuTheme(Brightness::light, custom).colors.headerBg, BrandPalette::defaultLight().header_bg);
    }

    void lerpIsPerChannelIncludingAlpha() {
        const OrvuColors a = OrvuColors::fromPalette(BrandPalette::defaultLight(), Brightness::light);
        const OrvuColors b = OrvuColors::fromPalette(BrandPalette::defaultDark(), Brightness::dark);
        QCOMPARE(a.lerp(b, 0.0), a);
        QCOMPARE(a.lerp(b, 1.0), b);
        const OrvuColors half = a.lerp(b, 0.5);
        for (auto member : OrvuColors::members())
            QCOMPARE(half.*member, lerpArgb(a.*member, b.*member, 0.5));
        // Worked by channel: alpha 0 to 255 gives 127.5, rounded up to 0x80, and 0x80, 0x40 and
        // 0x20 are halved to 0x40, 0x20 and 0x10.
        QCOMPARE(lerpArgb(0x00000000, 0xFF804020, 0.5), 0x80402010u);
        // The loop above sees no more than members() lists, so the length of that list is fixed
        // here; an added colour changes this number too.
        QCOMPARE(OrvuColors::members().size(), size_t(33));
    }

    void themeChangesFadeToTheNewColours() {
        QTemporaryDir dir;
        PreferenceStore prefs(dir.filePath(QStringLiteral("preferences.ini")));
        BrandingNotifier branding;
        ThemeModeNotifier mode(prefs, [] { return static_cast<PortalApi*>(nullptr); });
        // Built from both notifiers, which are declared before it and so outlive it.
        OrvuThemeController controller(branding, mode);
        const OrvuColors light = buildOrvuTheme(Brightness::light, Branding()).colors;
        QCOMPARE(OrvuThemeX::orvu(nullptr), light);
        QCOMPARE(QApplication::palette().color(QPalette::Window), argb(light.bgPrimary));

        // Attached before the mode changes, so that the first frame of the fade is counted.
        QSignalSpy frames(&controller, &OrvuThemeController::colorsChanged);
        mode.set(ThemeMode::dark);
        QVERIFY(controller.isAnimating());
        const OrvuColors dark = buildOrvuTheme(Brightness::dark, Branding()).colors;
        // The target is the finished dark theme at once; the colours on show get there frame by
        // frame.
        QCOMPARE(controller.target().colors, dark);
        QVERIFY(OrvuThemeX::orvu(nullptr) != dark); // not there at once
        QTRY_VERIFY(!controller.isAnimating());
        QCOMPARE(OrvuThemeX::orvu(nullptr), dark);
        QVERIFY(OrvuThemeX::isDark(nullptr));
        QVERIFY(frames.count() >= 3); // in-between frames, then the end
        QCOMPARE(QApplication::palette().color(QPalette::Window), argb(dark.bgPrimary));
        QCOMPARE(qApp->styleSheet(), controller.target().styleSheet);

        // A new branding fades to its colours as well.
        Branding acme;
        // The mode is still dark at this point, so it is the dark palette that has to change for a
        // fade to be seen.
        acme.dark.primary = 0xFFD81B60;
        branding.set(acme);
        QTRY_VERIFY(!controller.isAnimating());
        QCOMPARE(OrvuThemeX::orvu(nullptr).primary, 0xFFD81B60u);
    }
};

QTEST_MAIN(ThemeTest)
#include "theme_test.moc"
