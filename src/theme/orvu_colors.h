#pragma once

#include "domain/branding.h"

#include <QColor>
#include <QtGlobal>
#include <span>

namespace loftbay {

enum class Brightness { light, dark };

// The application's semantic colours (32-bit ARGB), which every view reads instead of generic colour roles:
// seventeen from the portal's palette, the rest fixed per brightness or derived from the primary colour.
struct OrvuColors {
    // From the palette.
    quint32 bgPrimary = 0;
    quint32 bgSecondary = 0;
    quint32 textPrimary = 0;
    quint32 textSecondary = 0;
    quint32 textTertiary = 0;
    quint32 border = 0;
    quint32 headerBg = 0;
    quint32 headerText = 0;
    quint32 primary = 0;
    quint32 accent = 0;
    quint32 uploadAreaBg = 0;
    quint32 uploadAreaBorder = 0;
    quint32 fileCardBg = 0;
    quint32 folderBgStart = 0;
    quint32 folderBgEnd = 0;
    quint32 folderBorder = 0;
    quint32 folderAccent = 0;
    // Fixed per brightness, or derived from primary.
    quint32 success = 0;
    quint32 danger = 0;
    quint32 archive = 0;
    quint32 warning = 0;
    quint32 primaryTint = 0;
    quint32 successBg = 0;
    quint32 successFg = 0;
    quint32 infoBg = 0;
    quint32 infoFg = 0;
    quint32 archiveBg = 0;
    quint32 archiveFg = 0;
    quint32 neutralBg = 0;
    quint32 neutralFg = 0;
    quint32 progressTrack = 0;
    quint32 primarySoft = 0;
    quint32 primaryText = 0;

    static OrvuColors fromPalette(const BrandPalette& palette, Brightness brightness);
    // Every colour (alpha included) interpolated channel by channel from this set towards `other`.
    OrvuColors lerp(const OrvuColors& other, double t) const;

    static std::span<quint32 OrvuColors::*const> members();
    bool operator==(const OrvuColors&) const = default;
};

// Colour arithmetic on ARGB values.
QColor argb(quint32 value);
// The colour with its alpha set to round(opacity * 255).
quint32 withOpacity(quint32 color, double opacity);
// Each channel from `from` towards `to` at fraction t, rounded.
quint32 lerpArgb(quint32 from, quint32 to, double t);

} // namespace loftbay
