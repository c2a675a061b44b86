// The lenient readers of portal JSON values, over every shape the portal is known to send and some it is not.
#include "infrastructure/api/bson.h"

#include <QTest>

#include <cmath>
#include <limits>

using namespace loftbay;

namespace {

// Pins what the JSON readers return for well-formed, odd, absent and out-of-range input: integers,
// reals, booleans, millisecond instants, date-times and ids. In the table-driven tests each row
// carries its JSON as text; value() parses it, ptr() hands it to the reader as a pointer, and the
// result is compared with the row's expected column. Tests whose input cannot be written as a JSON
// cell build the Json directly. The class has no members, so no test depends on another having
// run.
constexpr qint64 kMax = std::numeric_limits<qint64>::max();
constexpr qint64 kMin = std::numeric_limits<qint64>::min();

// Table cells hold JSON text; this one stands for a value that is not there at all.
const QString absent = QStringLiteral("<absent>");

// Owns the parsed JSON, so the pointer from ptr() stays valid only while this object lives.
// Passing value(json).ptr() straight to a reader works because the temporary lasts until the whole
// expression is done.
struct Value {
    std::optional<Json> json;
    // Null stands for a value that is not there; a JSON null still gives a real pointer, to a Json
    // holding null. That keeps the "absent" and "null" rows two different inputs.
    const Json* ptr() const { return json ? &*json : nullptr; }
};

// The absent marker is compared as text before any parsing. It is not valid JSON itself, so no
// real cell can be mistaken for it.
Value value(const QString& text) {
    if (text == absent)
        return {};
    return {Json::parse(text.toStdString())};
}

// Turns the optional into text so that the expected column can be a plain QString: "none" for no
// instant, decimal digits otherwise. Digits can never spell "none", so the two cases stay apart.
QString msText(const std::optional<qint64>& ms) {
    return ms ? QString::number(*ms) : QStringLiteral("none");
}

} // namespace

// Qt Test runs each slot once per row of the _data slot with the same name. Several slots are
// named after the reader they test and hide it inside the class, which is why the readers are
// called with the loftbay:: prefix.
class BsonTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Rows that expect the fallback use 5 or 7 rather than 0, so a reader that ignored its
    // fallback and returned zero would fail them.
    void asInt_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<qint64>("fallback");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("absent") << absent << qint64(7) << qint64(7);
        QTest::newRow("null") << "null" << qint64(7) << qint64(7);
        QTest::newRow("integer") << "42" << qint64(7) << qint64(42);
        QTest::newRow("negative") << "-5" << qint64(7) << qint64(-5);
        QTest::newRow("int64 min") << "-9223372036854775808" << qint64(0) << kMin;
        // 18446744073709551615 is 2^64 - 1. Reinterpreting its bits as signed would give -1, so
        // the row proves that the value is clamped to the upper bound instead.
        QTest::newRow("unsigned past int64") << "18446744073709551615" << qint64(0) << kMax;
        QTest::newRow("real rounds") << "2.4" << qint64(0) << qint64(2);
        QTest::newRow("real half away from zero") << "2.5" << qint64(0) << qint64(3);
        // Rounding by adding a half and taking the floor would give -2 here; -3 pins rounding away
        // from zero on the negative side as well.
        QTest::newRow("negative half away from zero") << "-2.5" << qint64(0) << qint64(-3);
        // Converting a double outside the integer's range is undefined in C++, so the bound has to
        // be applied before the conversion.
        QTest::newRow("huge real clamps") << "1e300" << qint64(0) << kMax;
        QTest::newRow("huge negative real clamps") << "-1e300" << qint64(0) << kMin;
        QTest::newRow("text integer") << R"("42")" << qint64(0) << qint64(42);
        QTest::newRow("text plus sign") << R"("+7")" << qint64(0) << qint64(7);
        QTest::newRow("text minus sign") << R"("-13")" << qint64(0) << qint64(-13);
        QTest::newRow("text real rounds") << R"("1.6")" << qint64(0) << qint64(2);
        QTest::newRow("text exponent") << R"("1e3")" << qint64(0) << qint64(1000);
        QTest::newRow("text surrounding space") << R"(" 12 ")" << qint64(0) << qint64(12);
        // Twenty nines are about 1e20 against a limit of about 9.2e18, so text clamps just as a
        // JSON number does.
        QTest::newRow("text past int64 clamps") << R"("99999999999999999999")" << qint64(0) << kMax;
        QTest::newRow("text below int64 clamps") << R"("-99999999999999999999")" << qint64(0) << kMin;
        QTest::newRow("text not a number") << R"("x")" << qint64(5) << qint64(5);
        QTest::newRow("text empty") << R"("")" << qint64(5) << qint64(5);
        QTest::newRow("text sign only") << R"("-")" << qint64(5) << qint64(5);
        QTest::newRow("text two signs") << R"("+-1")" << qint64(5) << qint64(5);
        QTest::newRow("text trailing junk") << R"("12abc")" << qint64(5) << qint64(5);
        QTest::newRow("text hexadecimal") << R"("0x10")" << qint64(5) << qint64(5);
        QTest::newRow("text inf") << R"("inf")" << qint64(5) << qint64(5);
        QTest::newRow("text nan") << R"("nan")" << qint64(5) << qint64(5);
        // 1e400 is beyond the largest double (about 1.8e308), so the text has no finite value to
        // clamp and the fallback is expected, unlike the whole number of twenty digits above.
        QTest::newRow("text real out of range") << R"("1e400")" << qint64(5) << qint64(5);
        QTest::newRow("boolean") << "true" << qint64(5) << qint64(5);
        QTest::newRow("array") << "[1]" << qint64(5) << qint64(5);
        QTest::newRow("numberLong text") << R"({"$numberLong":"42"})" << qint64(0) << qint64(42);
        QTest::newRow("date number") << R"({"$date":86400000})" << qint64(0) << qint64(86400000);
        // One day after the epoch: 24 * 60 * 60 * 1000 = 86400000 ms.
        QTest::newRow("date iso") << R"({"$date":"1970-01-02T00:00:00Z"})" << qint64(0) << qint64(86400000);
        QTest::newRow("map of no known shape") << R"({"value":3})" << qint64(5) << qint64(5);
        QTest::newRow("numberLong not a number") << R"({"$numberLong":"abc"})" << qint64(5) << qint64(5);
    }
    void asInt() {
        QFETCH(QString, json);
        QFETCH(qint64, fallback);
        QFETCH(qint64, expected);
        const Value v = value(json);
        QCOMPARE(loftbay::asInt(v.ptr(), fallback), expected);
        // The overload taking a reference needs a value to refer to, so the absent row goes
        // through the pointer overload only. For all others both must agree.
        if (v.json)
            QCOMPARE(loftbay::asInt(*v.json, fallback), expected);
    }

    void nonFiniteNumbers() {
        // Not valid JSON text, but a Json value can still hold them.
        const Json nan = std::numeric_limits<double>::quiet_NaN();
        const Json inf = std::numeric_limits<double>::infinity();
        // NaN has no nearest integer and gives the fallback, while the infinities have a direction
        // and clamp to the bound on their side. asDouble turns both kinds into 0.0.
        QCOMPARE(loftbay::asInt(nan, 9), qint64(9));
        QCOMPARE(loftbay::asInt(inf), kMax);
        QCOMPARE(loftbay::asInt(Json(-std::numeric_limits<double>::infinity())), kMin);
        QCOMPARE(loftbay::asDouble(nan), 0.0);
        QCOMPARE(loftbay::asDouble(inf), 0.0);
        QCOMPARE(loftbay::bsonMs(nan), std::nullopt);
        QCOMPARE(loftbay::bsonMs(inf), std::optional<qint64>(kMax));
    }

    void asDouble_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<double>("expected");
        QTest::newRow("absent") << absent << 0.0;
        QTest::newRow("null") << "null" << 0.0;
        QTest::newRow("integer") << "3" << 3.0;
        QTest::newRow("real") << "2.5" << 2.5;
        // A double cannot hold 2^64 - 1 exactly; both the parsed value and this literal round to
        // 2^64, so they compare equal.
        QTest::newRow("unsigned") << "18446744073709551615" << 18446744073709551615.0;
        QTest::newRow("text real") << R"("2.5")" << 2.5;
        QTest::newRow("text signed exponent") << R"("-1e-3")" << -0.001;
        QTest::newRow("text plus") << R"("+4")" << 4.0;
        QTest::newRow("text junk") << R"("fast")" << 0.0;
        QTest::newRow("text out of range") << R"("1e400")" << 0.0;
        QTest::newRow("text infinity") << R"("infinity")" << 0.0;
        QTest::newRow("boolean") << "true" << 0.0;
        // Here a $numberLong wrapper is not opened, although asInt opens it: a map reads as 0.0.
        QTest::newRow("map") << R"({"$numberLong":"5"})" << 0.0;
    }
    void asDouble() {
        QFETCH(QString, json);
        QFETCH(double, expected);
        QCOMPARE(loftbay::asDouble(value(json).ptr()), expected);
    }

    // Numbers count as true when they are not zero, even 0.1, so there is no rounding to an
    // integer first. Text is true only as exactly "true" or "1": "TRUE" and "2" are false although
    // the number 2 is true.
    void asBool_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<bool>("expected");
        QTest::newRow("absent") << absent << false;
        QTest::newRow("null") << "null" << false;
        QTest::newRow("true") << "true" << true;
        QTest::newRow("false") << "false" << false;
        QTest::newRow("zero") << "0" << false;
        QTest::newRow("two") << "2" << true;
        QTest::newRow("minus one") << "-1" << true;
        QTest::newRow("real zero") << "0.0" << false;
        QTest::newRow("real fraction") << "0.1" << true;
        QTest::newRow("text true") << R"("true")" << true;
        QTest::newRow("text one") << R"("1")" << true;
        QTest::newRow("text TRUE") << R"("TRUE")" << false;
        QTest::newRow("text yes") << R"("yes")" << false;
        QTest::newRow("text zero") << R"("0")" << false;
        QTest::newRow("text two") << R"("2")" << false;
        QTest::newRow("array") << "[true]" << false;
        QTest::newRow("map") << R"({"a":true})" << false;
    }
    void asBool() {
        QFETCH(QString, json);
        QFETCH(bool, expected);
        QCOMPARE(loftbay::asBool(value(json).ptr()), expected);
    }

    void bsonMs_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("absent") << absent << "none";
        QTest::newRow("null") << "null" << "none";
        QTest::newRow("integer") << "86400000" << "86400000";
        QTest::newRow("negative") << "-5" << "-5";
        QTest::newRow("unsigned past int64") << "18446744073709551615" << QString::number(kMax);
        QTest::newRow("real") << "1.5" << "2";
        QTest::newRow("negative real") << "-1.5" << "-2";
        QTest::newRow("text integer") << R"("86400000")" << "86400000";
        // Fractions are rounded for JSON numbers only. As text, "1.5" is neither a whole number
        // nor an ISO date, so there is no instant, whereas asInt does round such text.
        QTest::newRow("text real is not a date") << R"("1.5")" << "none";
        QTest::newRow("text iso utc") << R"("2024-01-02T03:04:05.123Z")" << "1704164645123";
        // 03:04:05 at +02:00 is 01:04:05 UTC, two hours (7200000 ms) before the same clock time in
        // UTC.
        QTest::newRow("text iso offset") << R"("2024-01-02T03:04:05+02:00")" << "1704157445000";
        QTest::newRow("text iso finer than ms rounds down") << R"("2024-01-02T03:04:05.1239Z")" << "1704164645123";
        // The instant lies 0.1 ms before the epoch. Rounding down gives -1; cutting off the
        // fraction would give 0 and move it to the other side of the epoch.
        QTest::newRow("text iso before epoch rounds down") << R"("1969-12-31T23:59:59.9999Z")" << "-1";
        QTest::newRow("text iso invalid month") << R"("2024-13-01T00:00:00Z")" << "none";
        QTest::newRow("text junk") << R"("soon")" << "none";
        QTest::newRow("date") << R"({"$date":86400000})" << "86400000";
        QTest::newRow("date of numberLong") << R"({"$date":{"$numberLong":"86400000"}})" << "86400000";
        QTest::newRow("date iso") << R"({"$date":"1970-01-02T00:00:00Z"})" << "86400000";
        QTest::newRow("date null") << R"({"$date":null})" << "none";
        QTest::newRow("date wins over numberLong") << R"({"$date":1,"$numberLong":"2"})" << "1";
        QTest::newRow("numberLong") << R"({"$numberLong":"42"})" << "42";
        QTest::newRow("numberLong number") << R"({"$numberLong":42})" << "42";
        QTest::newRow("map of no known shape") << R"({"ms":1})" << "none";
        QTest::newRow("boolean") << "true" << "none";
        QTest::newRow("array") << "[1]" << "none";
    }
    void bsonMs() {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        const Value v = value(json);
        QCOMPARE(msText(loftbay::bsonMs(v.ptr())), expected);
        if (v.json)
            QCOMPARE(msText(loftbay::bsonMs(*v.json)), expected);
    }

    void deepWrappersEndQuietly() {
        // Hostile nesting gives up instead of recursing without bound.
        Json v = 5;
        // Each turn wraps the tree built so far in one more $date, handing it on with std::move
        // rather than as a copy. The core is 5, so a reader that did follow all 10000 levels would
        // return 5; no instant and the fallback 3 show that it stopped early.
        for (int i = 0; i < 10000; ++i)
            v = Json{{"$date", std::move(v)}};
        QCOMPARE(loftbay::bsonMs(v), std::nullopt);
        QCOMPARE(loftbay::asInt(v, 3), qint64(3));
    }

    void bsonDate() {
        QCOMPARE(loftbay::bsonDate(nullptr), std::nullopt);
        QCOMPARE(loftbay::bsonDate(Json("later")), std::nullopt);

        const auto day = loftbay::bsonDate(Json::parse(R"({"$date":{"$numberLong":"86400000"}})"));
        QVERIFY(day);
        QCOMPARE(day->toMSecsSinceEpoch(), qint64(86400000));
        // The instant is fixed by the milliseconds checked above; this pins that it is presented
        // in local time.
        QCOMPARE(day->timeSpec(), Qt::LocalTime);

        // Instants no calendar can show still give a usable date-time.
        for (const qint64 extreme : {kMax, kMin}) {
            const auto date = loftbay::bsonDate(Json(extreme));
            QVERIFY(date && date->isValid());
        }
    }

    void oidOf_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("expected"); // "none" for absent
        QTest::newRow("absent") << absent << "none";
        QTest::newRow("null") << "null" << "none";
        QTest::newRow("text") << R"("abc")" << "abc";
        QTest::newRow("oid wrapper") << R"({"$oid":"abc"})" << "abc";
        // Only a text inside $oid is unwrapped. With a number in it the whole map comes back as
        // compact JSON text, like any other map.
        QTest::newRow("oid wrapper with a number") << R"({"$oid":5})" << R"({"$oid":5})";
        QTest::newRow("number") << "42" << "42";
        QTest::newRow("other map") << R"({"a":1})" << R"({"a":1})";
        QTest::newRow("boolean") << "true" << "true";
    }
    void oidOf() {
        QFETCH(QString, json);
        QFETCH(QString, expected);
        QCOMPARE(loftbay::oidOf(value(json).ptr()).value_or(QStringLiteral("none")), expected);
    }

    void fieldTreatsNullAsAbsent() {
        const Json object = Json::parse(R"({"a":null,"b":0,"c":"x"})");
        QCOMPARE(field(object, "a"), nullptr);
        QCOMPARE(field(object, "missing"), nullptr);
        QVERIFY(field(object, "b"));
        QCOMPARE(textOr(field(object, "c")), QStringLiteral("x"));
        // The field is there and holds the number 0, so field() finds it; textOr() then falls back
        // because the value is not text.
        QCOMPARE(textOr(field(object, "b"), QStringLiteral("fallback")), QStringLiteral("fallback"));
        // Looking into something that is not an object finds nothing rather than throwing.
        QCOMPARE(field(Json::array({1, 2}), "a"), nullptr);
        QCOMPARE(field(Json("text"), "a"), nullptr);
    }
};

// Supplies a main() with a QCoreApplication, so no display is needed. The .moc include has to
// follow because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(BsonTest)
#include "bson_test.moc"
