/*
 * Derives the application's colour set from a brand palette and a brightness, and does the ARGB
 * arithmetic behind it. fromPalette() copies the palette's colours, picks the status colours by
 * brightness and mixes the rest from the primary colour. lerp() blends two finished sets by
 * walking the members() table, which makes a gradual change of theme possible.
 */
#include "theme/orvu_colors.h"

#include <algorithm>
#include <cmath>

namespace loftbay {

namespace {

constexpr quint32 kWhite = 0xFFFFFFFF;

// Shift 24 gives alpha, 16 red, 8 green and 0 blue: 0xFF8040C0 at shift 8 gives 0x40.
int channel(quint32 color, int shift) {
    return int((color >> shift) & 0xFFu);
}

} // namespace

QColor argb(quint32 value) {
    // fromRgba() keeps the alpha byte; the QColor constructor that takes a QRgb would ignore it.
    return QColor::fromRgba(value);
}

// Replaces the old alpha instead of scaling it: opacity 0.25 gives 63.75, rounded to 64, whatever
// alpha came in.
quint32 withOpacity(quint32 color, double opacity) {
    const auto alpha = quint32(std::clamp(std::round(opacity * 255.0), 0.0, 255.0));
    return (alpha << 24) | (color & 0x00FFFFFFu);
}

quint32 lerpArgb(quint32 from, quint32 to, double t) {
    quint32 out = 0;
    for (int shift : {24, 16, 8, 0}) {
        const double a = channel(from, shift);
        const double b = channel(to, shift);
        // The clamp matters when t lies outside 0 to 1: a result above 255 would spill into the
        // neighbouring channel, and a negative one can't be converted to unsigned. From 0 to 255
        // at 0.55 gives 140.25, so 140.
        const auto v = quint32(std::clamp(std::round(a + (b - a) * t), 0.0, 255.0));
        out |= v << shift;
    }
    return out;
}

OrvuColors OrvuColors::fromPalette(const BrandPalette& p, Brightness brightness) {
    const bool dark = brightness == Brightness::dark;
    OrvuColors c;
    c.bgPrimary = p.bg_primary;
    c.bgSecondary = p.bg_secondary;
    c.textPrimary = p.text_primary;
    c.textSecondary = p.text_secondary;
    c.textTertiary = p.text_tertiary;
    c.border = p.border;
    c.headerBg = p.header_bg;
    c.headerText = p.header_text;
    c.primary = p.primary;
    c.accent = p.accent;
    c.uploadAreaBg = p.upload_area_bg;
    c.uploadAreaBorder = p.upload_area_border;
    c.fileCardBg = p.file_card_bg;
    c.folderBgStart = p.folder_bg_start;
    c.folderBgEnd = p.folder_bg_end;
    c.folderBorder = p.folder_border;
    c.folderAccent = p.folder_accent;

    c.success = dark ? 0xFF2D5A30 : 0xFF4CAF50;
    c.danger = dark ? 0xFFA02020 : 0xFFF44336;
    c.archive = dark ? 0xFF4E3A70 : 0xFF7B5EA7;
    c.warning = dark ? 0xFF9A5B00 : 0xFFFF9800;
    c.successBg = dark ? 0xFF1E4620 : 0xFFE8F5E9;
    c.successFg = dark ? 0xFFB7E1B9 : 0xFF2E7D32;
    c.archiveBg = dark ? 0xFF4E3A70 : 0xFFEDE7F6;
    c.archiveFg = dark ? 0xFFE0E0E0 : 0xFF4E3A70;
    c.neutralBg = dark ? 0xFF404040 : 0xFFEEEEEE;
    c.neutralFg = dark ? 0xFFA0A0A0 : 0xFF666666;
    c.progressTrack = dark ? 0xFF454545 : 0xFFE6E6E6;

    const quint32 P = p.primary;
    c.primaryTint = withOpacity(P, dark ? 0.25 : 0.1);
    c.infoBg = withOpacity(P, dark ? 0.35 : 0.14);
    // On dark, the primary colour moves 55% of the way to white so that it stands out: a channel
    // of 32 becomes 154.65, rounded to 155. On light it is used as it is.
    c.infoFg = dark ? lerpArgb(P, kWhite, 0.55) : P;
    c.primarySoft = lerpArgb(P, kWhite, dark ? 0.10 : 0.30);
    c.primaryText = dark ? lerpArgb(P, kWhite, 0.55) : P;
    return c;
}

// Has to list every colour of the struct. lerp() writes just the members found here, so one left
// out would stay 0, fully transparent, in each blended set.
std::span<quint32 OrvuColors::*const> OrvuColors::members() {
    // Static, because the returned span only points at the table and must outlive the call.
    static quint32 OrvuColors::*const table[] = {
        &OrvuColors::bgPrimary,     &OrvuColors::bgSecondary,   &OrvuColors::textPrimary,
        &OrvuColors::textSecondary, &OrvuColors::textTertiary,  &OrvuColors::border,
        &OrvuColors::headerBg,      &OrvuColors::headerText,    &OrvuColors::primary,
        &OrvuColors::accent,        &OrvuColors::uploadAreaBg,  &OrvuColors::uploadAreaBorder,
        &OrvuColors::fileCardBg,    &OrvuColors::folderBgStart, &OrvuColors::folderBgEnd,
        &OrvuColors::folderBorder,  &OrvuColors::folderAccent,  &OrvuColors::success,
        &OrvuColors::danger,        &OrvuColors::archive,       &OrvuColors::warning,
        &OrvuColors::primaryTint,   &OrvuColors::successBg,     &OrvuColors::successFg,
        &OrvuColors::infoBg,        &OrvuColors::infoFg,        &OrvuColors::archiveBg,
        &OrvuColors::archiveFg,     &OrvuColors::neutralBg,     &OrvuColors::neutralFg,
        &OrvuColors::progressTrack, &OrvuColors::primarySoft,   &OrvuColors::primaryText,
    };
    return table;
}

OrvuColors OrvuColors::lerp(const OrvuColors& other, double t) const {
    OrvuColors out;
    for (auto member : members())
        out.*member = lerpArgb(this->*member, other.*member, t);
    return out;
}

} // namespace loftbay
