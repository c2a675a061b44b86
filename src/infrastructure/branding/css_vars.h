#pragma once

#include "domain/branding.h"
#include "domain/css_color.h"

#include <QMap>
#include <QString>

namespace loftbay {

// The custom properties of a portal's style sheet: the light and the dark ":root" block, each as a map from
// variable name (without "--") to its trimmed value text. Values are not interpreted here.
struct CssThemeVars {
    QMap<QString, QString> light;
    QMap<QString, QString> dark;

    // Never fails. Comments are removed first; the light map comes from ':root[data-theme="light"]' (either
    // quote), or from the plain ':root' block when that one has no custom properties; the dark map only from
    // ':root[data-theme="dark"]'. Linear in the size of the text, whatever it holds.
    static CssThemeVars parse(const QString& css);

    // The fallback palette with every field whose variable is present and parses as a colour replaced.
    static BrandPalette toPalette(const QMap<QString, QString>& vars, const BrandPalette& fallback);

    // The CSS variable read into each palette field.
    struct Variable {
        const char* name;
        quint32 BrandPalette::*member;
    };
    static std::span<const Variable> variables();

    // Pieces of parse(), open for tests.
    static QString _stripComments(const QString& css);
    // The custom properties of the block that the first ':root' selector matching `theme` opens ("light",
    // "dark", or empty for the plain ':root {'). Empty when there is no such block.
    static QMap<QString, QString> _readBlock(const QString& css, const QString& theme);
};

} // namespace loftbay
