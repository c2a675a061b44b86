#include "app/orvu_uploader_app.h"
#include "app/splash.h"
#include "presentation/state/app_state.h"

#include <QLabel>
#include <QTest>

using namespace loftbay;

class RootViewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void restoringShowsSplash() {
        AppState state;
        OrvuUploaderApp root(state);
        root.resize(1000, 700);
        root.show();
        QVERIFY(QTest::qWaitForWindowExposed(&root));

        QCOMPARE(root.phase(), SessionPhase::restoring);
        auto* splash = qobject_cast<Splash*>(root.currentScreen());
        QVERIFY(splash);
        QVERIFY(splash->isVisible());
        QCOMPARE(splash->size(), root.size());
        QCOMPARE(splash->label()->text(), QString::fromUtf8("Signing in\u2026"));
        QVERIFY(splash->label()->isVisible());
        QVERIFY(splash->indicator()->isVisible());

        // Centred: indicator and text share the vertical middle line of the window, text below.
        const QRect indicator(splash->indicator()->mapTo(splash, QPoint()), splash->indicator()->size());
        const QRect label(splash->label()->mapTo(splash, QPoint()), splash->label()->size());
        QCOMPARE(indicator.center().x(), splash->rect().center().x());
        QVERIFY(qAbs(label.center().x() - splash->rect().center().x()) <= 1);
        QVERIFY(label.top() >= indicator.bottom());
        QVERIFY(qAbs((indicator.top() + label.bottom()) / 2 - splash->rect().center().y()) <= 1);
    }

    void indicatorAnimatesOnlyWhileShown() {
        AppState state;
        OrvuUploaderApp root(state);
        root.show();
        auto* splash = qobject_cast<Splash*>(root.currentScreen());
        QVERIFY(splash);
        QVERIFY(splash->indicator()->isSpinning());
        root.hide();
        QVERIFY(!splash->indicator()->isSpinning());
        root.show();
        QVERIFY(splash->indicator()->isSpinning());
    }
};

QTEST_MAIN(RootViewTest)
#include "root_view_test.moc"
