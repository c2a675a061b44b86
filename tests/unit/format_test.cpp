/*
 * Checks the exact text returned by the size, rate, percentage, duration and date formatters, and
 * the byte limit kept by the text cap. Qt Test runs a slot ending in _data first, then calls the
 * slot of the same name once per row. QFETCH finds a column by name and type, so both must match
 * its addColumn call.
 */
#include "util/format.h"

#include <QTest>

using namespace loftbay;
using namespace std::chrono_literals;

class FormatTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void bytes_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("expected");
        QTest::newRow("zero") << qint64(0) << "0 B";
        QTest::newRow("512") << qint64(512) << "512 B";
        QTest::newRow("1023") << qint64(1023) << "1023 B";
        QTest::newRow("1024") << qint64(1024) << "1.0 KB";
        // 1280 / 1024 is exactly 1.25 in binary, so this is a true tie; rounding to even would
        // give 1.2 KB.
        QTest::newRow("half-way rounds up") << qint64(1280) << "1.3 KB";
        QTest::newRow("1.75 KB") << qint64(1792) << "1.8 KB";
        // The unit is chosen before rounding: 1048575 is still below 1024 * 1024, so 1023.999 KB
        // prints as 1024.0 KB, not 1.0 MB.
        QTest::newRow("below the MB step") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("1 MB") << qint64(1048576) << "1.0 MB";
        QTest::newRow("1.5 MB") << qint64(1572864) << "1.5 MB";
        QTest::newRow("3 GB") << qint64(3221225472) << "3.0 GB";
        // TB is the last unit, so larger values just grow. The qint64 first factor keeps the
        // product from overflowing an int.
        QTest::newRow("stays in TB") << qint64(2048) * 1024 * 1024 * 1024 * 1024 << "2048.0 TB";
    }
    void bytes() {
        QFETCH(qint64, n);
        QFETCH(QString, expected);
        QCOMPARE(fmtBytes(n), expected);
    }

    void mib_data() {
        QTest::addColumn<qint64>("n");
        QTest::addColumn<QString>("expected");
        QTest::newRow("half rounds up") << qint64(524288) << "1 MiB";
        QTest::newRow("below half") << qint64(524287) << "0 MiB";
        QTest::newRow("1.5") << qint64(1572864) << "2 MiB";
        QTest::newRow("128") << qint64(134217728) << "128 MiB";
    }
    void mib() {
        QFETCH(qint64, n);
        QFETCH(QString, expected);
        QCOMPARE(fmtMiB(n), expected);
    }

    void rates() {
        QCOMPARE(fmtMbps(0), QStringLiteral("0.0 Mb/s"));
        QCOMPARE(fmtMbps(12.34), QStringLiteral("12.3 Mb/s"));
        QCOMPARE(fmtMbps(0.25), QStringLiteral("0.3 Mb/s")); // exactly half-way in binary: away from zero
        QCOMPARE(fmtMbps(0.35), QStringLiteral("0.3 Mb/s")); // 0.34999... in binary: down
        QCOMPARE(fmtPercent(1.0), QStringLiteral("100.0%"));
        QCOMPARE(fmtPercent(0.45), QStringLiteral("45.0%"));
        QCOMPARE(fmtPercent(0.0), QStringLiteral("0.0%"));
        // The argument is a fraction of 1: 0.12345 is 12.345 percent.
        QCOMPARE(fmtPercent(0.12345), QStringLiteral("12.3%"));
    }

    void elapsed_data() {
        QTest::addColumn<qint64>("ms");
        QTest::addColumn<QString>("expected");
        QTest::newRow("42s") << qint64(42000) << "42s";
        QTest::newRow("fraction dropped") << qint64(59900) << "59s";
        QTest::newRow("one minute") << qint64(60000) << "1m 0s";
        QTest::newRow("5m 7s") << qint64(307000) << "5m 7s";
        QTest::newRow("3599") << qint64(3599000) << "59m 59s";
        QTest::newRow("one hour") << qint64(3600000) << "1h 0m";
        // 90061 s is 25 h, 1 min and 1 s: hours do not roll over into days, and the seconds are
        // dropped.
        QTest::newRow("25h 1m") << qint64(90061000) << "25h 1m";
        QTest::newRow("negative") << qint64(-5000) << "0s";
    }
    void elapsed() {
        QFETCH(qint64, ms);
        QFETCH(QString, expected);
        QCOMPARE(fmtElapsed(std::chrono::milliseconds(ms)), expected);
    }

    void capText_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected"); // capped at 10 bytes of UTF-8
        QTest::newRow("short") << "short"
                               << "short";
        QTest::newRow("exactly the cap") << "abcdefghij"
                                         << "abcdefghij";
        // The ellipsis takes 3 bytes in UTF-8, so a text over the cap keeps at most 10 - 3 = 7
        // bytes.
        QTest::newRow("one byte over") << "abcdefghijk"
                                       << "abcdefg\u2026";
        // Three 2-byte characters and the ellipsis make 9 bytes; a fourth character would make 11.
        QTest::newRow("two-byte characters") << "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
                                             << "\u00e9\u00e9\u00e9\u2026";
        QTest::newRow("a pair is never split") << QString::fromUtf8("\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80")
                                               << QString::fromUtf8("\xF0\x9F\x98\x80\xE2\x80\xA6");
        // The literals are split because a hex escape runs on through following hex digits and
        // would swallow the c.
        QTest::newRow("pair then letters") << QString::fromUtf8("ab\xF0\x9F\x98\x80"
                                                                "cdefgh")
                                           << QString::fromUtf8("ab\xF0\x9F\x98\x80"
                                                                "c\xE2\x80\xA6");
    }
    void capText() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        // Qualified because the slot of the same name hides the free function.
        const QString capped = loftbay::capText(text, 10);
        QCOMPARE(capped, expected);
        QVERIFY(capped.toUtf8().size() <= 10);
    }

    void date() {
        QCOMPARE(fmtDate(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 59))), QStringLiteral("2024-03-07 09:05"));
        // Shown in the zone it carries, not converted.
        const QDateTime utc(QDate(2023, 12, 31), QTime(23, 59), Qt::UTC);
        QCOMPARE(fmtDate(utc), QStringLiteral("2023-12-31 23:59"));
        // Converted to UTC, this would read 2023-01-01 19:01.
        const QDateTime plus(QDate(2023, 1, 2), QTime(0, 1), Qt::OffsetFromUTC, 5 * 3600);
        QCOMPARE(fmtDate(plus), QStringLiteral("2023-01-02 00:01"));
    }
};

QTEST_GUILESS_MAIN(FormatTest)
#include "format_test.moc"
