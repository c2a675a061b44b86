/*
 * Runs a ThemeModeNotifier against a real preference store in a temporary folder and, where a
 * session is wanted, a scripted portal. A toggle flips the mode, saves it locally and then calls
 * the portal if the provider returns one, without waiting for the answer. The tests hold that
 * answer back with a gate, so they can look at the state while the call is still open and again
 * after it has succeeded or failed. Neither a refusing portal nor an unwritable store takes the
 * new mode back.
 */
#include "infrastructure/store/preference_store.h"
#include "presentation/state/theme_mode_notifier.h"
#include "support/fake_portal_api.h"
#include "util/gate.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;
using namespace loftbay::test;

class ThemeModeTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<PreferenceStore> m_prefs;

private Q_SLOTS:
    void init() {
        QVERIFY(m_dir.isValid());
        // Runs before each test function. The folder is shared by the whole class, so the function
        // name in the file name keeps one test from reading a mode that another has saved.
        m_prefs = std::make_unique<PreferenceStore>(
            m_dir.filePath(QStringLiteral("preferences-%1.ini").arg(QTest::currentTestFunction())));
    }

    void withoutSessionSavesOnlyThePreference() {
        FakePortalApi portal; // any call would fail with "not faked"; it must not be reached
        int providerCalls = 0;
        ThemeModeNotifier theme(*m_prefs, [&]() -> PortalApi* {
            ++providerCalls;
            return nullptr;
        });
        QSignalSpy changed(&theme, &ThemeModeNotifier::changed);
        QCOMPARE(theme.state(), ThemeMode::light);
        QCOMPARE(m_prefs->value(preferences::darkMode), std::nullopt);

        theme.toggle();
        QCOMPARE(theme.state(), ThemeMode::dark);
        QCOMPARE(m_prefs->value(preferences::darkMode), true);
        theme.toggle();
        QCOMPARE(theme.state(), ThemeMode::light);
        QCOMPARE(m_prefs->value(preferences::darkMode), false);
        QCOMPARE(changed.count(), 2);
        // One provider call per toggle: the portal is looked up at the moment of use, so a
        // notifier built before sign-in can find a session later.
        QCOMPARE(providerCalls, 2);
        // Only the dark-mode key is written.
        QCOMPARE(m_prefs->value(preferences::chunkMiB), std::nullopt);
        QCOMPARE(m_prefs->value(preferences::concurrency), std::nullopt);
    }

    void setDoesNotStore() {
        ThemeModeNotifier theme(*m_prefs, [] { return nullptr; });
        QSignalSpy changed(&theme, &ThemeModeNotifier::changed);
        theme.set(ThemeMode::dark);
        theme.set(ThemeMode::dark);
        QCOMPARE(theme.state(), ThemeMode::dark);
        // Setting the mode it already has emits nothing, so two calls give one signal.
        QCOMPARE(changed.count(), 1);
        QCOMPARE(m_prefs->value(preferences::darkMode), std::nullopt);
    }

    void withSessionAlsoTellsThePortalWithoutWaiting() {
        FakePortalApi portal;
        Gate answer;
        QList<bool> sent;
        bool finished = false;
        portal.onSaveDarkMode = [&](bool dark) -> QCoro::Task<> {
            sent << dark;
            co_await answer.wait();
            finished = true;
        };
        ThemeModeNotifier theme(*m_prefs, [&] { return &portal; });

        theme.toggle();
        // Returned before the portal answered, with the mode and the local choice already in place.
        QCOMPARE(sent, QList<bool>{true});
        QVERIFY(!finished);
        QCOMPARE(theme.state(), ThemeMode::dark);
        QCOMPARE(m_prefs->value(preferences::darkMode), true);
        answer.fire();
        // No event loop runs between the two lines, so firing the gate resumes the waiting
        // coroutine inside the call.
        QVERIFY(finished);
    }

    void refusingPortalLeavesTheNewMode() {
        FakePortalApi portal;
        Gate answer;
        int calls = 0;
        portal.onSaveDarkMode = [&](bool) -> QCoro::Task<> {
            ++calls;
            co_await answer.wait();
            throw AuthError(QStringLiteral("Not signed in"));
        };
        ThemeModeNotifier theme(*m_prefs, [&] { return &portal; });
        QSignalSpy changed(&theme, &ThemeModeNotifier::changed);

        theme.toggle();
        theme.toggle(); // two quick toggles: two calls in flight
        theme.toggle();
        // Toggles are not merged: light goes to dark, light and dark again, with one portal call
        // each, all still waiting at the gate.
        QCOMPARE(calls, 3);
        answer.fire(); // every call fails; nothing reaches the event loop
        QCOMPARE(theme.state(), ThemeMode::dark);
        QCOMPARE(m_prefs->value(preferences::darkMode), true);
        QCOMPARE(changed.count(), 3);

        // A fake with nothing to say fails at once; the mode still flips.
        FakePortalApi bare;
        ThemeModeNotifier other(*m_prefs, [&] { return &bare; });
        other.toggle();
        // The store already holds dark from the toggles above, yet one toggle ends in dark: a new
        // notifier starts light and does not read the store itself.
        QCOMPARE(other.state(), ThemeMode::dark);
    }

    void failingLocalSaveKeepsTheMode() {
        // A preference file inside a path that is a file cannot be written.
        const QString blocker = m_dir.filePath(QStringLiteral("blocker"));
        QFile file(blocker);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        PreferenceStore unwritable(blocker + QStringLiteral("/preferences.ini"));
        // Proves that this store really fails to save, so the toggle below does meet a StoreError.
        QVERIFY_THROWS_EXCEPTION(StoreError, unwritable.set({preferences::darkMode(true)}));

        ThemeModeNotifier theme(unwritable, [] { return nullptr; });
        theme.toggle();
        QCOMPARE(theme.state(), ThemeMode::dark);
    }
};

QTEST_GUILESS_MAIN(ThemeModeTest)
#include "theme_mode_test.moc"
