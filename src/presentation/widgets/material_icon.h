#pragma once

#include "theme/orvu_colors.h"

#include <QIcon>

namespace loftbay {

// Glyphs of the bundled Material Icons font.
namespace MaterialIcon {
inline constexpr char16_t accountCircle = 0xE853;
inline constexpr char16_t add = 0xE145;
inline constexpr char16_t archive = 0xE149;
inline constexpr char16_t check = 0xE5CA;
inline constexpr char16_t close = 0xE5CD;
inline constexpr char16_t cloudUpload = 0xE2C3;
inline constexpr char16_t darkMode = 0xE51C;
inline constexpr char16_t deleteForever = 0xE872;
inline constexpr char16_t dns = 0xE875;
inline constexpr char16_t edit = 0xE3C9;
inline constexpr char16_t error = 0xE000;
inline constexpr char16_t expandMore = 0xE5CF;
inline constexpr char16_t folder = 0xE2C7;
inline constexpr char16_t info = 0xE88E;
inline constexpr char16_t lightMode = 0xE518;
inline constexpr char16_t lock = 0xE897;
inline constexpr char16_t logout = 0xE9BA;
inline constexpr char16_t mail = 0xE158;
inline constexpr char16_t pause = 0xE034;
inline constexpr char16_t playArrow = 0xE037;
inline constexpr char16_t refresh = 0xE5D5;
inline constexpr char16_t speed = 0xE9E4;
inline constexpr char16_t storage = 0xE1DB;
inline constexpr char16_t unarchive = 0xE169;
inline constexpr char16_t visibility = 0xE8F4;
inline constexpr char16_t visibilityOff = 0xE8F5;
inline constexpr char16_t workers = 0xE7EF; // group
inline constexpr char16_t hourglassEmpty = 0xE88B;
inline constexpr char16_t arrowCircleUp = 0xF182;
inline constexpr char16_t checkCircle = 0xE86C;
inline constexpr char16_t errorOutline = 0xE001;
inline constexpr char16_t pauseCircle = 0xE1A2;
inline constexpr char16_t stop = 0xE047;
inline constexpr char16_t settings = 0xE8B8;
inline constexpr char16_t download = 0xF090;
inline constexpr char16_t devices = 0xE1B1;
inline constexpr char16_t folderOpen = 0xE2C8;
inline constexpr char16_t business = 0xE0AF;
inline constexpr char16_t arrowDropDown = 0xE5C5;
inline constexpr char16_t person = 0xE7FD;
inline constexpr char16_t powerSettings = 0xE8AC;
inline constexpr char16_t phone = 0xE0CD;
} // namespace MaterialIcon

// A glyph of the bundled icon font as an icon (menus), drawn in one of the theme's colours as it is when painted.
QIcon glyphIcon(char16_t glyph, quint32 OrvuColors::*color);

// The word a glyph stands for, for assistive technology: a label that shows a glyph is read out by this name,
// never as the private-use character it is in the font.
QString glyphName(char16_t glyph);

} // namespace loftbay
