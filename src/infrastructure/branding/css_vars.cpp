/*
 * Takes theme colours out of a style sheet without parsing CSS in full. The text is stripped of
 * comments, then searched for the ":root" block of each theme, whose custom properties are
 * gathered as plain text by name. A fixed table then ties known names to palette members, and a
 * palette starts from a fallback so that gaps in the sheet keep usable colours.
 */
#include "infrastructure/branding/css_vars.h"

namespace loftbay {

namespace {

// Each scanner below moves forward only, so a hostile style sheet costs time in proportion to its size.

qsizetype skipSpaces(const QString& text, qsizetype i) {
    while (i < text.size() && text[i].isSpace())
        ++i;
    return i;
}

// When the selector for `theme` starts at `at` (just after ":root"), the index just past its "{"; else -1.
qsizetype matchSelector(const QString& text, qsizetype at, const QString& theme) {
    // For "dark" this accepts [data-theme="dark"] or the same with single quotes, directly after
    // ":root" and with spaces allowed only before the "{". "darker" fails because a quote must
    // follow the theme name. With an empty theme, just spaces may stand before the "{", so neither
    // a themed selector nor ":root, body" matches.
    qsizetype i = at;
    if (!theme.isEmpty()) {
        static const QLatin1String attribute("[data-theme=");
        if (QStringView(text).mid(i, attribute.size()) != attribute)
            return -1;
        i += attribute.size();
        if (i >= text.size() || (text[i] != u'"' && text[i] != u'\''))
            return -1;
        ++i;
        if (QStringView(text).mid(i, theme.size()) != theme)
            return -1;
        i += theme.size();
        if (i >= text.size() || (text[i] != u'"' && text[i] != u'\''))
            return -1;
        ++i;
        if (i >= text.size() || text[i] != u']')
            return -1;
        ++i;
    }
    i = skipSpaces(text, i);
    if (i >= text.size() || text[i] != u'{')
        return -1;
    return i + 1;
}

} // namespace

QString CssThemeVars::_stripComments(const QString& css) {
    QString out;
    out.reserve(css.size());
    qsizetype from = 0;
    while (from < css.size()) {
        const qsizetype open = css.indexOf(QLatin1String("/*"), from);
        if (open < 0)
            break;
        const qsizetype close = css.indexOf(QLatin1String("*/"), open + 2);
        if (close < 0)
            break; // an unclosed comment is not a comment: the rest stays as it is
        out.append(QStringView(css).mid(from, open - from));
        from = close + 2;
    }
    out.append(QStringView(css).mid(from));
    return out;
}

QMap<QString, QString> CssThemeVars::_readBlock(const QString& css, const QString& theme) {
    static const QLatin1String root(":root");
    qsizetype bodyStart = -1;
    // The first block whose selector fits is used, and later ones for the same theme are not
    // merged in. A ":root" that does not fit is stepped over and the search goes on behind it.
    for (qsizetype at = css.indexOf(root); at >= 0; at = css.indexOf(root, at + root.size())) {
        bodyStart = matchSelector(css, at + root.size(), theme);
        if (bodyStart >= 0)
            break;
    }
    QMap<QString, QString> vars;
    if (bodyStart < 0)
        return vars;

    // Starts at 1 because matchSelector has already passed the opening brace. In "a{b}c}" the
    // depth goes 2, 1, 0, so the block ends at the last brace and not at the inner one.
    int depth = 1;
    qsizetype end = bodyStart;
    for (; end < css.size(); ++end) {
        if (css[end] == u'{')
            ++depth;
        else if (css[end] == u'}' && --depth == 0)
            break;
    }
    // Without its closing brace the block runs to the end of the text.
    const QStringView body = QStringView(css).mid(bodyStart, end - bodyStart);
    for (const QStringView piece : body.split(u';')) {
        // Only the first colon separates name and value, so a value may hold more of them. "
        // --header-bg: #fff" is stored as "header-bg" with "#fff"; ordinary properties such as
        // "color" are skipped. A name set twice keeps its last value.
        const qsizetype colon = piece.indexOf(u':');
        if (colon < 0)
            continue;
        const QStringView name = piece.left(colon).trimmed();
        if (!name.startsWith(QLatin1String("--")))
            continue;
        vars.insert(name.mid(2).toString(), piece.mid(colon + 1).trimmed().toString());
    }
    return vars;
}

CssThemeVars CssThemeVars::parse(const QString& css) {
    const QString text = _stripComments(css);
    CssThemeVars result;
    result.light = _readBlock(text, QStringLiteral("light"));
    // Sheets that put their light colours in a bare ":root" block are read here. The fallback also
    // applies when a light block exists but holds no custom properties. Dark has no such fallback,
    // since a bare block would give it the light colours.
    if (result.light.isEmpty())
        result.light = _readBlock(text, QString());
    result.dark = _readBlock(text, QStringLiteral("dark"));
    return result;
}

std::span<const CssThemeVars::Variable> CssThemeVars::variables() {
    // Static, because the returned span only points at the table and must outlive the call. Each
    // row pairs a name without its leading "--", as _readBlock stores it, with the palette member
    // it sets.
    static const Variable table[] = {
        {"header-bg", &BrandPalette::header_bg},
        {"header-text", &BrandPalette::header_text},
        {"button-primary", &BrandPalette::primary},
        {"button-primary-hover", &BrandPalette::primary_hover},
        // The portal's warning buttons carry its accent colour.
        {"button-warning", &BrandPalette::accent},
        {"button-warning-hover", &BrandPalette::accent_hover},
        {"bg-primary", &BrandPalette::bg_primary},
        {"bg-secondary", &BrandPalette::bg_secondary},
        {"text-primary", &BrandPalette::text_primary},
        {"text-secondary", &BrandPalette::text_secondary},
        {"text-tertiary", &BrandPalette::text_tertiary},
        {"border-color", &BrandPalette::border},
        {"upload-area-bg", &BrandPalette::upload_area_bg},
        {"upload-area-border", &BrandPalette::upload_area_border},
        {"file-card-bg", &BrandPalette::file_card_bg},
        {"folder-bg-start", &BrandPalette::folder_bg_start},
        {"folder-bg-end", &BrandPalette::folder_bg_end},
        {"folder-border", &BrandPalette::folder_border},
        {"folder-accent", &BrandPalette::folder_accent},
    };
    return table;
}

BrandPalette CssThemeVars::toPalette(const QMap<QString, QString>& vars, const BrandPalette& fallback) {
    BrandPalette palette = fallback;
    for (const Variable& variable : variables()) {
        const auto it = vars.constFind(QLatin1String(variable.name));
        if (it == vars.constEnd())
            continue;
        // A value that parseCssColor cannot read leaves the fallback's colour in place, so one bad
        // entry does not affect the others. With "button-primary" as the only readable variable,
        // just `primary` differs from the fallback.
        if (const auto color = parseCssColor(*it))
            palette.*variable.member = *color;
    }
    return palette;
}

} // namespace loftbay
