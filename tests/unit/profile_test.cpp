/*
 * Checks how profiles are turned into stored text and back, and how changed copies are made. A
 * list is read all or nothing: one bad required field makes the whole text unreadable, while odd
 * values in some optional fields cost only that field. Writing leaves the password and token out,
 * yet reading still accepts them. Times are kept as local time with milliseconds, and the tests
 * compare them as instants.
 */
#include "domain/profile.h"

#include <QTest>

using namespace loftbay;
using Json = nlohmann::ordered_json;

// The test tables store these types in QVariant, which needs them declared as metatypes. The macro
// must stand at global scope, outside any namespace.
Q_DECLARE_METATYPE(loftbay::Profile)
Q_DECLARE_METATYPE(loftbay::Profile::Changes)
Q_DECLARE_METATYPE(std::optional<QDateTime>)

namespace {
// The smallest useful good record, combined with bad neighbours below to show that they spoil the
// list. A null display name is allowed.
const QString valid =
    QStringLiteral(R"({"id":"p-1","server":"portal.example","email":"a@example.org","display_name":null})");

// Sets every field the tests look at, secrets included, so that one lost in writing or copying
// shows up as a difference. The 123 ms in the time reveal a format that stops at whole seconds.
Profile sample() {
    Profile p;
    p.id = QStringLiteral("p-1700000000000001");
    p.server = QStringLiteral("portal.example:8443");
    p.email = QStringLiteral("ann@example.org");
    p.password = QStringLiteral("old-pw");
    p.token = QStringLiteral("old-token");
    p.displayName = QStringLiteral("Ann");
    p.lastUsed = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 123));
    return p;
}
} // namespace

class ProfileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void unreadableListsReadAsNone_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("not json") << QStringLiteral("[{\"id\":");
        QTest::newRow("plain word") << QStringLiteral("profiles");
        QTest::newRow("empty text") << QString();
        QTest::newRow("object instead of array") << valid;
        // The first element is good, but the result is still none for the whole list, so a caller
        // never gets a silently shortened one.
        QTest::newRow("element not an object") << QStringLiteral("[%1, 7]").arg(valid);
        QTest::newRow("one element without email")
            << QStringLiteral(R"([%1, {"id":"p-2","server":"portal.example"}])").arg(valid);
        QTest::newRow("id not a string") << QStringLiteral(R"([{"id":2,"server":"s","email":"e"}])");
        QTest::newRow("server null") << QStringLiteral(R"([{"id":"p-2","server":null,"email":"e"}])");
        // A display name of the wrong type makes the record unreadable, whereas a wrongly typed
        // password or last use is merely dropped.
        QTest::newRow("display_name a number")
            << QStringLiteral(R"([{"id":"p-2","server":"s","email":"e","display_name":5}])");
    }
    void unreadableListsReadAsNone() {
        QFETCH(QString, text);
        QCOMPARE(profilesFromText(text), std::nullopt);
    }

    void readableLists() {
        // An empty array is a readable list with nothing in it, which callers can tell apart from
        // the "unreadable" result.
        QCOMPARE(profilesFromText(QStringLiteral("[]")), QList<Profile>{});
        // Optional keys may be missing, and odd values there fall back to none.
        const auto list = profilesFromText(QStringLiteral(
            R"([{"id":"p-1","server":"s:8443","email":"e","last_used":17,"password":false,"extra":1},)"
            R"( {"id":"p-2","server":"t","email":"f","display_name":"Bo","password":"pw","token":"tk"}])"));
        QVERIFY(list);
        QCOMPARE(list->size(), 2);
        QCOMPARE(list->at(0).server, QStringLiteral("s:8443"));
        // The number 17 is no date text and false is no password text, so both read as none. The
        // unknown key "extra" is ignored.
        QCOMPARE(list->at(0).lastUsed, std::nullopt);
        QCOMPARE(list->at(0).password, std::nullopt);
        QCOMPARE(list->at(0).displayName, std::nullopt);
        // Earlier versions kept the secrets in the record.
        QCOMPARE(list->at(1).password, QStringLiteral("pw"));
        QCOMPARE(list->at(1).token, QStringLiteral("tk"));
        QCOMPARE(list->at(1).displayName, QStringLiteral("Bo"));
    }

    void storedFormLeavesSecretsOut() {
        const Profile p = sample();
        const Json json = p.toJson();
        // The exact text is compared, so the order of keys matters too; ordered_json keeps them in
        // the order they were inserted.
        QCOMPARE(QString::fromStdString(json.dump()),
                 QStringLiteral(R"({"id":"p-1700000000000001","server":"portal.example:8443",)"
                                R"("email":"ann@example.org","display_name":"Ann",)"
                                R"("last_used":"2024-03-05T14:07:09.123"})"));
        const auto back = profilesFromText(profilesToText({p, Profile{.id = "p-2", .server = "s", .email = "e"}}));
        QVERIFY(back);
        // The profile read back equals the original apart from the two secrets, which the stored
        // text never held.
        QCOMPARE(back->at(0), p.copyWith({.clearPassword = true, .clearToken = true}));
        // Fields without a value are written as null instead of being left out, so each stored
        // record has the same five keys.
        QCOMPARE(QString::fromStdString(back->at(1).toJson().dump()),
                 QStringLiteral(R"({"id":"p-2","server":"s","email":"e","display_name":null,"last_used":null})"));
    }

    void lastUsedParsing_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QDateTime>>("expected");
        const QDate day(2024, 3, 5);
        QTest::newRow("milliseconds") << "2024-03-05T14:07:09.123"
                                      << std::optional(QDateTime(day, QTime(14, 7, 9, 123)));
        // Six fraction digits are accepted but only milliseconds are kept: .123456 reads as 123
        // ms.
        QTest::newRow("microseconds, as earlier versions wrote")
            << "2024-03-05T14:07:09.123456" << std::optional(QDateTime(day, QTime(14, 7, 9, 123)));
        QTest::newRow("whole seconds") << "2024-03-05T14:07:09" << std::optional(QDateTime(day, QTime(14, 7, 9)));
        QTest::newRow("utc") << "2024-03-05T14:07:09.250Z"
                             << std::optional(QDateTime(day, QTime(14, 7, 9, 250), Qt::UTC).toLocalTime());
        // An offset is applied before the change to local time: 14:07:09+02:00 is 12:07:09 UTC.
        QTest::newRow("offset") << "2024-03-05T14:07:09+02:00"
                                << std::optional(QDateTime(day, QTime(12, 7, 9), Qt::UTC).toLocalTime());
        QTest::newRow("a word") << "yesterday" << std::optional<QDateTime>();
        QTest::newRow("empty") << "" << std::optional<QDateTime>();
        QTest::newRow("no such month") << "2024-13-05T14:07:09" << std::optional<QDateTime>();
        // The text must be a date to its very end; a valid beginning is not enough.
        QTest::newRow("trailing junk") << "2024-03-05T14:07:09.123abc" << std::optional<QDateTime>();
    }
    void lastUsedParsing() {
        QFETCH(QString, text);
        QFETCH(std::optional<QDateTime>, expected);
        const auto parsed = lastUsedFromText(text);
        // Compared before anything is dereferenced: when this passes, a set expected value means
        // that parsed is set too.
        QCOMPARE(parsed.has_value(), expected.has_value());
        if (expected) {
            QCOMPARE(parsed->toMSecsSinceEpoch(), expected->toMSecsSinceEpoch());
            // Needs its own check, since two times with the same instant compare equal whether
            // they are held in UTC or local time.
            QCOMPARE(parsed->timeSpec(), Qt::LocalTime);
        }
        // The same text inside a record: a bad date costs only the date, never the profile.
        Json record = Json::parse(valid.toStdString());
        record["last_used"] = text.toStdString();
        const auto profile = Profile::fromJson(record);
        QVERIFY(profile);
        QCOMPARE(profile->lastUsed.has_value(), expected.has_value());
    }

    void lastUsedRoundTrip() {
        const QDateTime now = QDateTime::currentDateTime();
        // The trip is exact because both the clock value and the written form carry milliseconds.
        QCOMPARE(lastUsedFromText(lastUsedToText(now)), now);
        // A moment given in UTC is written in local time, the same instant.
        const QDateTime utc = now.toUTC();
        QCOMPARE(lastUsedToText(utc), lastUsedToText(now));
    }

    void copyWith_data() {
        QTest::addColumn<Profile::Changes>("changes");
        QTest::addColumn<Profile>("expected");
        const Profile p = sample();
        Profile e;

        // Changes left unset keep the old value, so an empty set of changes gives an equal copy.
        QTest::newRow("nothing") << Profile::Changes{} << p;
        // Each row starts again from the sample, so that edits made for one row do not leak into
        // the next.
        e = p;
        e.password = QStringLiteral("new-pw");
        e.token = QStringLiteral("new-token");
        QTest::newRow("new secrets") << Profile::Changes{.password = "new-pw", .token = "new-token"} << e;
        e = p;
        // An absent change means "keep", so removing a secret needs a separate flag. When a new
        // password and the flag are given together, the flag wins and the result has no password.
        e.password.reset();
        QTest::newRow("clear wins over a new password")
            << Profile::Changes{.password = "new-pw", .clearPassword = true} << e;
        e = p;
        e.token.reset();
        QTest::newRow("clear token, password kept") << Profile::Changes{.clearToken = true} << e;
        e = p;
        e.displayName = QStringLiteral("Ann B.");
        e.lastUsed = QDateTime(QDate(2025, 1, 1), QTime(8, 0));
        QTest::newRow("name and last use")
            << Profile::Changes{.displayName = "Ann B.", .lastUsed = QDateTime(QDate(2025, 1, 1), QTime(8, 0))} << e;
    }
    void copyWith() {
        QFETCH(Profile::Changes, changes);
        QFETCH(Profile, expected);
        QCOMPARE(sample().copyWith(changes), expected);
    }

    void newIdsAreMicroseconds() {
        const QString id = newProfileId();
        QVERIFY(id.startsWith(QStringLiteral("p-")));
        bool ok = false;
        // Skips the two characters of "p-"; the rest must be a plain number that fits 64 bits.
        const qint64 micros = id.mid(2).toLongLong(&ok);
        QVERIFY(ok);
        // Dividing by 1000 gives milliseconds, so 1700000000000001 becomes 1700000000000. An id
        // counted in another unit would miss the clock by far more than the minute allowed for a
        // slow run.
        QVERIFY(qAbs(micros / 1000 - QDateTime::currentMSecsSinceEpoch()) < 60'000);
    }
};

QTEST_GUILESS_MAIN(ProfileTest)
#include "profile_test.moc"
