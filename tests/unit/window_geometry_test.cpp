/*
 * Checks table-driven that windowGeometryFor turns a work area into a window size and minimum
 * size, shrinking the defaults when space is short and keeping them when a dimension is unusable.
 */
#include "util/window_geometry.h"

#include <QTest>
#include <limits>

using loftbay::windowGeometryFor;

class WindowGeometryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before geometry() because of the _data suffix; each row must stream its
    // values in column order.
    void geometry_data() {
        QTest::addColumn<double>("workWidth");
        QTest::addColumn<double>("workHeight");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<QSizeF>("minimumSize");

        const double nan = std::numeric_limits<double>::quiet_NaN();
        const QSizeF defaultSize(1400, 900);
        const QSizeF defaultMinimum(720, 600);

        QTest::newRow("full HD: defaults fit") << 1920.0 << 1080.0 << defaultSize << defaultMinimum;
        QTest::newRow("1000x700: window shrinks, minimum fits")
            << 1000.0 << 700.0 << QSizeF(940, 644) << defaultMinimum;
        // Each axis is capped separately: 94 % of 1024 is 962.56 and 92 % of 600 is 552, while the
        // 90 % cap lowers only the minimum height, to 540.
        QTest::newRow("1024x600: both shrink") << 1024.0 << 600.0 << QSizeF(962.56, 552) << QSizeF(720, 540);
        QTest::newRow("tiny: minimum 90 % too") << 500.0 << 400.0 << QSizeF(470, 368) << QSizeF(450, 360);
        QTest::newRow("0x0: defaults") << 0.0 << 0.0 << defaultSize << defaultMinimum;
        QTest::newRow("zero width only") << 0.0 << 1080.0 << defaultSize << defaultMinimum;
        // One bad dimension discards both: the valid width 1024 would otherwise give 962.56, not
        // 1400.
        QTest::newRow("negative height") << 1024.0 << -600.0 << defaultSize << defaultMinimum;
        QTest::newRow("NaN width") << nan << 600.0 << defaultSize << defaultMinimum;
        QTest::newRow("NaN height") << 1024.0 << nan << defaultSize << defaultMinimum;
    }

    void geometry() {
        QFETCH(double, workWidth);
        QFETCH(double, workHeight);
        QFETCH(QSizeF, size);
        QFETCH(QSizeF, minimumSize);

        const auto geometry = windowGeometryFor(workWidth, workHeight);
        // QSizeF equality is fuzzy, so rounding in products like 962.56 doesn't fail the row.
        QCOMPARE(geometry.size, size);
        QCOMPARE(geometry.minimumSize, minimumSize);
    }
};

QTEST_APPLESS_MAIN(WindowGeometryTest)
#include "window_geometry_test.moc"
