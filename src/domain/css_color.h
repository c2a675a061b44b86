#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace loftbay {

// One CSS colour text as a 32-bit ARGB value (alpha in the top byte), or none when it is not one of the forms
// portals use: six names (white, black, transparent, red, gray, grey), #rgb, #rgba, #rrggbb, #rrggbbaa, and
// rgb()/rgba() with comma-separated whole-number channels and an optional decimal alpha. A trailing
// "!important" is ignored. Channels outside 0-255 and alphas outside 0-1 are clamped, as browsers do.
std::optional<quint32> parseCssColor(const QString& text);

} // namespace loftbay
