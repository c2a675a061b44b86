// Colour texts and the ":root" blocks of a portal's style sheet, as the branding reader sees them.
#include "infrastructure/branding/css_vars.h"

#include <QElapsedTimer>
#include <QTest>

using namespace loftbay;

using Vars = QMap<QString, QString>;
// Checks three steps of reading a portal's branding: parsing one colour text, collecting the
// custom properties of the light and dark ":root" blocks, and mapping those properties onto a
// palette. The tables give CSS text and the exact result, including the forms that must be
// refused. The later tests go through the list of known variables and feed very large malformed
// sheets to the parser. No state is shared between the tests. An optional colour has to be
// declared as a metatype here before a table column can carry it.
Q_DECLARE_METATYPE(std::optional<quint32>)

class CssThemeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Expected colours are written as 0xAARRGGBB, alpha first, while CSS hexadecimal notation puts
    // alpha last.
    void parseCssColor_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<quint32>>("expected");
        // A cell must have exactly its column's type. Taking the expected value as an optional
        // parameter lets a row pass either a plain number or std::nullopt and still stream the
        // right type.
        const auto row = [](const char* name, const char* text, std::optional<quint32> expected) {
            QTest::newRow(name) << QString::fromUtf8(text) << expected;
        };
        row("six digits", "#1F6F8B", 0xFF1F6F8Bu);
        row("three digits doubled", "#abc", 0xFFAABBCCu);
        // Each digit is doubled and the last pair moves to the front: a b c d becomes AA BB CC
        // with alpha DD, hence 0xDDAABBCC.
        row("four digits, alpha last", "#abcd", 0xDDAABBCCu);
        row("eight digits, alpha last", "#11223344", 0x44112233u);
        row("five digits", "#12345", std::nullopt);
        row("not hexadecimal", "#ggg", std::nullopt);
        // "0x1234" has six characters and so passes as a six-digit colour by length alone. A
        // number conversion that accepts a 0x prefix would then let it through.
        row("no 0x prefix inside", "#0x1234", std::nullopt);
        row("bare hash", "#", std::nullopt);
        row("name, case and !important", "  WHITE !important ", 0xFFFFFFFFu);
        row("!important without space", "#000!important", 0xFF000000u);
        row("grey", "Grey", 0xFF808080u);
        row("gray", "gray", 0xFF808080u);
        row("transparent", "transparent", 0x00000000u);
        row("red", "red", 0xFFFF0000u);
        row("black", "black", 0xFF000000u);
        row("unknown name", "navy", std::nullopt);
        row("!important in the middle", "white !important x", std::nullopt);
        // 31, 111 and 139 are 1F, 6F and 8B; an alpha of 0.5 gives 0.5 * 255 = 127.5, rounded to
        // 128, which is 80.
        row("rgba with alpha", "rgba(31, 111, 139, 0.5)", 0x801F6F8Bu);
        row("rgb", "rgb(0,0,0)", 0xFF000000u);
        row("rgb takes an alpha too", "rgb(1,2,3,0.5)", 0x80010203u);
        row("rgba with three parts", "rgba(1,2,3)", 0xFF010203u);
        row("percentage alpha reads as 1", "rgba(1,2,3,50%)", 0xFF010203u);
        row("parts after the fourth ignored", "rgba(1,2,3,0,9)", 0x00010203u);
        row("percentage channel", "rgb(10%,0,0)", std::nullopt);
        row("decimal channel", "rgb(1.5,0,0)", std::nullopt);
        row("two parts", "rgb(1,2)", std::nullopt);
        row("upper case", "RGB(1,2,3)", 0xFF010203u);
        row("space separated", "rgb(1 2 3)", std::nullopt);
        // Channels outside 0 to 255 are pulled to the nearer bound instead of refusing the colour:
        // 300 becomes FF and -5 becomes 00.
        row("channel clamped", "rgb(300,-5,3)", 0xFFFF0003u);
        row("alpha clamped", "rgba(1,2,3,7)", 0xFF010203u);
        row("text after the parenthesis", "rgb(1,2,3) x", std::nullopt);
        row("hsl", "hsl(200, 50%, 40%)", std::nullopt);
        row("var reference", "var(--brand)", std::nullopt);
        row("empty", "", std::nullopt);
    }
    void parseCssColor() {
        QFETCH(QString, text);
        QFETCH(std::optional<quint32>, expected);
        QCOMPARE(loftbay::parseCssColor(text), expected);
    }

    void blocks_data() {
        QTest::addColumn<QString>("css");
        QTest::addColumn<Vars>("light");
        QTest::addColumn<Vars>("dark");
        QTest::newRow("plain root only") << QStringLiteral(":root { --button-primary: #123456; }")
                                         << Vars{{"button-primary", "#123456"}} << Vars{};
        // The light block replaces the plain root as a whole: --a is not merged in beside --b.
        QTest::newRow("quoted light wins over plain root")
            << QStringLiteral(":root { --a: 1; }\n:root[data-theme=\"light\"] { --b: 2; }") << Vars{{"b", "2"}}
            << Vars{};
        QTest::newRow("single quotes, mixed quotes, dark block")
            << QStringLiteral(":root[data-theme='light\"] {--a:1} :root[data-theme=\"dark']{ --a : 9 ; }")
            << Vars{{"a", "1"}} << Vars{{"a", "9"}};
        // A light block counts only if it declares at least one custom property. This one holds
        // just "color", so the plain root is used.
        QTest::newRow("light block without custom properties falls back")
            << QStringLiteral(":root[data-theme=\"light\"] { color: red; } :root { --a: 1; }") << Vars{{"a", "1"}}
            << Vars{};
        QTest::newRow("plain root never fills dark")
            << QStringLiteral(":root { --a: 1; } :root[data-theme=\"dark\"] { }") << Vars{{"a", "1"}} << Vars{};
        // Without quotes the selector is not the light one, and since no brace follows ":root"
        // directly it is not the plain root either, so both maps stay empty.
        QTest::newRow("unquoted value not recognised")
            << QStringLiteral(":root[data-theme=light] { --a: 1; }") << Vars{} << Vars{};
        QTest::newRow("commented-out block not found")
            << QStringLiteral("/* :root[data-theme=\"dark\"] { --a: 1; } */ :root { --b: 2; }") << Vars{{"b", "2"}}
            << Vars{};
        QTest::newRow("comments across lines inside a block")
            << QStringLiteral(":root {\n --a: 1; /* --b: 2;\n --c: 3; */ --d: 4 }") << Vars{{"a", "1"}, {"d", "4"}}
            << Vars{};
        QTest::newRow("last declaration wins")
            << QStringLiteral(":root { --a: 1; --a: 2; }") << Vars{{"a", "2"}} << Vars{};
        QTest::newRow("value keeps further colons")
            << QStringLiteral(":root { --logo: url(a:b); }") << Vars{{"logo", "url(a:b)"}} << Vars{};
        // The declaration inside the nested @media braces is skipped along with them, and reading
        // goes on behind them: "junk" has no colon and is dropped, then --b is still found.
        QTest::newRow("nested braces, ordinary properties, pieces without colon")
            << QStringLiteral(":root { color: red; --a: 1; @media x { --n: 5; } junk; --b :  #fff  }")
            << Vars{{"a", "1"}, {"b", "#fff"}} << Vars{};
        QTest::newRow("unclosed block runs to the end")
            << QStringLiteral(":root { --a: 1; --b: 2") << Vars{{"a", "1"}, {"b", "2"}} << Vars{};
        QTest::newRow("whitespace before the brace")
            << QStringLiteral(":root[data-theme=\"light\"]\n\t {--a:1}") << Vars{{"a", "1"}} << Vars{};
        QTest::newRow("selector must be followed by a brace")
            << QStringLiteral(":root, body { --a: 1; } :root { --b: 2 }") << Vars{{"b", "2"}} << Vars{};
        // Only a closed comment is removed. The text after this opening mark stays, so the dark
        // block in it is found.
        QTest::newRow("unclosed comment stays text")
            << QStringLiteral(":root { --a: 1; } /* never closed :root[data-theme=\"dark\"] { --b: 2 }")
            << Vars{{"a", "1"}} << Vars{{"b", "2"}};
        QTest::newRow("empty sheet") << QString() << Vars{} << Vars{};
    }
    void blocks() {
        QFETCH(QString, css);
        QFETCH(Vars, light);
        QFETCH(Vars, dark);
        const CssThemeVars vars = CssThemeVars::parse(css);
        QCOMPARE(vars.light, light);
        QCOMPARE(vars.dark, dark);
    }

    void toPaletteTakesKnownVariablesOnly() {
        const BrandPalette fallback = BrandPalette::defaultLight();
        BrandPalette expected = fallback;
        expected.primary = 0xFF112233;
        QCOMPARE(CssThemeVars::toPalette({{"button-primary", "#112233"}}, fallback), expected);

        // Every variable lands in its own field; unparsable values, references and "border" keep the fallback.
        Vars all;
        // Counts up by one per variable, so each gets a colour of its own and a value landing in
        // the wrong field is noticed.
        quint32 value = 0xFF000001;
        for (const auto& variable : CssThemeVars::variables())
            all.insert(QString::fromLatin1(variable.name),
                       QStringLiteral("#%1").arg(value++ & 0xFFFFFF, 6, 16, QLatin1Char('0')));
        const BrandPalette palette = CssThemeVars::toPalette(all, fallback);
        // Starts over so that the second pass, in the same order, meets each variable with the
        // colour it was given.
        value = 0xFF000001;
        for (const auto& variable : CssThemeVars::variables())
            QCOMPARE(palette.*variable.member, value++);
        // Colour 5 belongs to the fifth variable in the list, so this check also depends on the
        // list's order.
        QCOMPARE(palette.accent, 0xFF000005u); // from button-warning

        const BrandPalette untouched = CssThemeVars::toPalette(
            {{"button-primary", "var(--brand)"}, {"border", "#ffffff"}, {"header-bg", "nonsense"}}, fallback);
        QCOMPARE(untouched, fallback);
    }

    // Hostile sheets that would make a backtracking matcher slow stay linear: these finish at once.
    void hostileSheetsAreCheap() {
        // None of the three sheets holds a dark selector, so an empty dark map is the right answer
        // for each. This one repeats an 18-character selector start 200000 times, 3.6 million
        // characters in which no match can be completed.
        const QString manySelectors = QStringLiteral(":root[data-theme=\"").repeated(200000);
        const QString manyComments = QStringLiteral("/*").repeated(300000);
        const QString deep = QStringLiteral(":root {") + QStringLiteral("{").repeated(500000);
        for (const QString& css : {manySelectors, manyComments, deep}) {
            const CssThemeVars vars = CssThemeVars::parse(css);
            QVERIFY(vars.dark.isEmpty());
        }
    }
};

// No window system is needed: only a QCoreApplication is created.
QTEST_GUILESS_MAIN(CssThemeTest)
#include "css_theme_test.moc"
