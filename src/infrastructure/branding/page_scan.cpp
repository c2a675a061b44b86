#include "infrastructure/branding/page_scan.h"

namespace loftbay {

namespace {

qsizetype findCi(const QString& text, QLatin1String what, qsizetype from) {
    return text.indexOf(what, from, Qt::CaseInsensitive);
}

// The element text between `open` and `close` (e.g. "<title" and "</title>"): the open tag runs to its ">",
// the text to the next "<", which must start the close tag. Every position of the page is looked at a
// bounded number of times: after a failed try the search goes on past everything that try looked at.
std::optional<QString> elementText(const QString& page, QLatin1String open, QLatin1String close,
                                   bool openHasAttributes) {
    qsizetype from = 0;
    while (true) {
        const qsizetype at = findCi(page, open, from);
        if (at < 0)
            return std::nullopt;
        qsizetype textStart;
        if (openHasAttributes) {
            const qsizetype gt = page.indexOf(u'>', at + open.size());
            if (gt < 0)
                return std::nullopt;
            textStart = gt + 1;
        } else {
            textStart = at + open.size(); // the open tag includes its ">"
        }
        qsizetype lt = page.indexOf(u'<', textStart);
        if (lt < 0)
            return std::nullopt;
        if (QStringView(page).mid(lt, close.size()).compare(close, Qt::CaseInsensitive) == 0) {
            const QString text = page.mid(textStart, lt - textStart).trimmed();
            if (!text.isEmpty())
                return text;
        }
        from = std::max(lt, at + 1);
    }
}

struct Attribute {
    qsizetype at = -1; // where the name starts
    QString value;
};

// The first attribute `name="..."` inside [from, end) whose value satisfies `accept`. The value runs to the
// next double quote, which must lie inside the tag.
// Both searches stay inside the tag: searching on to the end of the page would make a page of many tags
// cost the square of its size.
template <typename Accept>
Attribute findAttribute(const QString& page, QLatin1String name, qsizetype from, qsizetype end, Accept accept) {
    const QStringView tag = QStringView(page).first(std::min(end, page.size()));
    while (from < end) {
        const qsizetype at = tag.indexOf(name, from, Qt::CaseInsensitive);
        if (at < 0)
            break;
        const qsizetype valueStart = at + name.size();
        const qsizetype quote = tag.indexOf(u'"', valueStart);
        if (quote < 0)
            break;
        QString value = page.mid(valueStart, quote - valueStart);
        if (accept(value))
            return {at, std::move(value)};
        from = quote + 1;
    }
    return {};
}

// Visits each tag that starts with `open`, as [start, end): end is its ">" or the end of the page. Stops
// when `visit` returns a value.
template <typename Visit> std::optional<QString> forEachTag(const QString& page, QLatin1String open, Visit visit) {
    qsizetype from = 0;
    while (from < page.size()) {
        const qsizetype at = findCi(page, open, from);
        if (at < 0)
            return std::nullopt;
        qsizetype end = page.indexOf(u'>', at + open.size());
        if (end < 0)
            end = page.size();
        if (auto found = visit(at + open.size(), end))
            return found;
        // A tag opened inside this one (no ">" between them) sees a part of what this one saw.
        from = end + 1;
    }
    return std::nullopt;
}

bool holdsHeaderLogo(const QString& classes) {
    return classes.contains(QLatin1String("header-logo"), Qt::CaseInsensitive);
}

std::optional<QString> headerLogo(const QString& page, bool classFirst) {
    static const QLatin1String classAttr("class=\"");
    static const QLatin1String srcAttr("src=\"");
    return forEachTag(page, QLatin1String("<img"), [&](qsizetype start, qsizetype end) -> std::optional<QString> {
        const auto nonEmpty = [](const QString& value) { return !value.isEmpty(); };
        if (classFirst) {
            const Attribute cls = findAttribute(page, classAttr, start, end, holdsHeaderLogo);
            if (cls.at < 0)
                return std::nullopt;
            const Attribute src =
                findAttribute(page, srcAttr, cls.at + classAttr.size() + cls.value.size() + 1, end, nonEmpty);
            return src.at < 0 ? std::nullopt : std::optional<QString>(src.value);
        }
        const Attribute src = findAttribute(page, srcAttr, start, end, nonEmpty);
        if (src.at < 0)
            return std::nullopt;
        const Attribute cls =
            findAttribute(page, classAttr, src.at + srcAttr.size() + src.value.size() + 1, end, holdsHeaderLogo);
        return cls.at < 0 ? std::nullopt : std::optional<QString>(src.value);
    });
}

std::optional<QString> styleSheet(const QString& page) {
    return forEachTag(page, QLatin1String("<link"), [&](qsizetype start, qsizetype end) -> std::optional<QString> {
        const Attribute href = findAttribute(page, QLatin1String("href=\""), start, end, [](const QString& value) {
            return value.contains(QLatin1String(".css"), Qt::CaseInsensitive);
        });
        return href.at < 0 ? std::nullopt : std::optional<QString>(href.value);
    });
}

} // namespace

std::optional<QString> scanPage(PagePattern pattern, const QString& page) {
    switch (pattern) {
    case PagePattern::title:
        return elementText(page, QLatin1String("<title>"), QLatin1String("</title>"), false);
    case PagePattern::heading:
        return elementText(page, QLatin1String("<h1"), QLatin1String("</h1>"), true);
    case PagePattern::styleSheet:
        return styleSheet(page);
    case PagePattern::logoClassFirst:
        return headerLogo(page, true);
    case PagePattern::logoSrcFirst:
        return headerLogo(page, false);
    }
    return std::nullopt;
}

} // namespace loftbay
