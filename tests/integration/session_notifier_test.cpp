// The session controller against a real loftbay-portal: start-up with and without saved profiles, tokens
// and passwords, connecting to servers that fail in each way, signing in, profiles, tenants, signing out,
// a lost session and a deleted account, and that every replaced or ended session is closed.
#include "domain/portal_errors.h"
#include "infrastructure/api/portal_api_http.h"
#include "infrastructure/api/session_manager.h"
#include "infrastructure/branding/branding_service.h"
#include "infrastructure/store/preference_store.h"
#include "infrastructure/store/secret_store.h"
#include "infrastructure/store/profile_store.h"
#include "presentation/state/branding_notifier.h"
#include "presentation/state/session_notifier.h"
#include "presentation/state/theme_mode_notifier.h"
#include "support/async.h"
#include "support/portal_fixture.h"
#include "util/task.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;
using namespace loftbay::test;

namespace {

// The profile store over a credential service that refuses to write while `refuse` is set.
class RefusingProfileStore : public ProfileStore {
public:
    using ProfileStore::ProfileStore;
    bool refuse = false;

    QCoro::Task<QList<Profile>> saveAll(QList<Profile> profiles) override {
        if (refuse)
            throw StoreError(QStringLiteral("The credential service refused the change"));
        co_return co_await ProfileStore::saveAll(std::move(profiles));
    }
};

} // namespace

class SessionNotifierTest : public QObject {
    Q_OBJECT

    PortalFixture portal;
    std::unique_ptr<QTemporaryDir> home;
    std::unique_ptr<PreferenceStore> preferences;
    std::unique_ptr<SecretStore> secrets;
    std::unique_ptr<RefusingProfileStore> profiles;
    std::unique_ptr<BrandingService> branding;
    std::unique_ptr<BrandingNotifier> brandingHolder;
    std::unique_ptr<ThemeModeNotifier> themeMode;
    std::shared_ptr<PortalApiHttp> api;
    std::shared_ptr<const Session> apiSession;
    std::unique_ptr<SessionNotifier> notifier;
    QList<SessionPhase> phases;

    // A fresh controller over the same stores: what a restart of the program sees.
    void start() {
        notifier.reset();
        api.reset();
        apiSession.reset();
        phases.clear();
        notifier = std::make_unique<SessionNotifier>(SessionDependencies{
            .profiles = profiles.get(),
            .preferences = preferences.get(),
            .branding = branding.get(),
            .brandingHolder = brandingHolder.get(),
            .themeMode = themeMode.get(),
            .api = [this]() -> PortalApi* { return api.get(); },
            .deviceName = [] { return QStringLiteral("Loftbay on test (linux)"); },
        });
        connect(notifier.get(), &SessionNotifier::stateChanged, this, [this](const SessionState& s) {
            if (phases.isEmpty() || phases.last() != s.phase)
                phases.append(s.phase);
            // The portal API follows the session, as the application's holder does.
            if (s.session != apiSession) {
                apiSession = s.session;
                api = apiSession ? std::make_shared<PortalApiHttp>(apiSession->manager) : nullptr;
            }
        });
        notifier->build();
        WAIT_FOR(state().phase != SessionPhase::restoring);
    }

    const SessionState& state() const { return notifier->state(); }

    void signIn(const QString& email = kSeedEmail, const QString& password = kSeedPassword) {
        QCOMPARE(runTask(notifier->connectServer(portal.host())), std::nullopt);
        QCOMPARE(state().phase, SessionPhase::signIn);
        QCOMPARE(runTask(notifier->signIn(email, password)), std::nullopt);
        QCOMPARE(state().phase, SessionPhase::signedIn);
    }

    Profile storedProfile() {
        const QList<Profile> all = runTask(profiles->all());
        return all.value(0);
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(portal.start()); }
    void init() {
        home = std::make_unique<QTemporaryDir>();
        preferences = std::make_unique<PreferenceStore>(home->filePath(QStringLiteral("prefs.ini")));
        secrets = std::make_unique<SecretStore>();
        profiles = std::make_unique<RefusingProfileStore>(*secrets, preferences->path());
        branding = std::make_unique<BrandingService>(home->filePath(QStringLiteral("branding")));
        brandingHolder = std::make_unique<BrandingNotifier>();
        themeMode = std::make_unique<ThemeModeNotifier>(*preferences, [] { return static_cast<PortalApi*>(nullptr); });
        portal.clearFaults();
        QVERIFY(portal.setBranding(nlohmann::json::object()));
    }
    void cleanup() {
        if (notifier && state().session)
            runTask(notifier->signOut());
        notifier.reset();
        api.reset();
    }

    void startsOnTheServerScreenWithoutAUsableProfile() {
        start();
        QCOMPARE(phases, (QList<SessionPhase>{SessionPhase::restoring, SessionPhase::chooseServer}));
        QVERIFY(!state().notice);

        // A stored active id that names no saved profile is dropped.
        profiles->setActiveId(QStringLiteral("p-gone"));
        start();
        QCOMPARE(state().phase, SessionPhase::chooseServer);
        QVERIFY(!state().activeProfileId);
    }

    void signInSavesTheProfileAndItsSecrets() {
        start();
        signIn(QStringLiteral("  alice@loftbay.test "));
        const Profile saved = storedProfile();
        QCOMPARE(saved.email, kSeedEmail);
        QCOMPARE(saved.server, portal.host());
        QCOMPARE(saved.password, kSeedPassword);
        QVERIFY(saved.token);
        QCOMPARE(saved.displayName, QStringLiteral("Alice Tester"));
        QCOMPARE(profiles->activeId(), saved.id);
        QCOMPARE(state().session->profileId, saved.id);
        QCOMPARE(brandingHolder->state().host, QUrl(portal.baseUrl()).host());

        // The same address in other letter case is the same profile.
        runTask(notifier->signOut());
        QCOMPARE(runTask(notifier->signIn(QStringLiteral("ALICE@loftbay.test"), kSeedPassword)), std::nullopt);
        QCOMPARE(state().profiles.size(), 1);
        QCOMPARE(state().profiles.first().id, saved.id);
    }

    void restartSignsInFromWhatWasStored() {
        start();
        signIn();
        const QString firstToken = *storedProfile().token;

        // The token is accepted: no sign-in screen on the way.
        start();
        QCOMPARE(phases, (QList<SessionPhase>{SessionPhase::restoring, SessionPhase::signedIn}));

        // The token is refused but the password is accepted; the new token is stored.
        QVERIFY(portal.expireSessions());
        start();
        QCOMPARE(state().phase, SessionPhase::signedIn);
        QVERIFY(storedProfile().token != firstToken);

        // Neither: the sign-in screen, with the e-mail filled in.
        runTask(profiles->saveAll({storedProfile().copyWith({.clearPassword = true, .clearToken = true})}));
        start();
        QCOMPARE(state().phase, SessionPhase::signIn);
        QCOMPARE(state().notice, QStringLiteral("Please sign in again."));
        QCOMPARE(state().pendingEmail, kSeedEmail);
    }

    void unreachablePortalAtStartKeepsTheSecrets() {
        start();
        signIn();
        runTask(notifier->signOut());
        QCOMPARE(runTask(notifier->signIn(kSeedEmail, kSeedPassword)), std::nullopt);
        QVERIFY(portal.goOffline(600));
        start();
        QVERIFY(portal.goOnline());
        QCOMPARE(state().phase, SessionPhase::signIn);
        QVERIFY2(state().notice->startsWith(QStringLiteral("Could not reach ")), qPrintable(*state().notice));
        QVERIFY(storedProfile().password && storedProfile().token);
    }

    void connectServerMessages_data() {
        QTest::addColumn<QString>("server");
        QTest::addColumn<bool>("cached");
        QTest::addColumn<QString>("message"); // empty: moves on to the sign-in screen
        QTest::newRow("not a server") << "" << false << "Server name is required";
        QTest::newRow("not https") << "http://example.test" << false << "Only https servers are supported";
        QTest::newRow("no branding, nothing cached")
            << "nopages" << false << "Could not reach %1: No branding found on server";
        QTest::newRow("network down, nothing cached") << "closed" << false << "Could not reach %2: ";
        QTest::newRow("network down, branding cached") << "closed" << true << "";
        QTest::newRow("untrusted certificate, branding cached") << "impostor" << true << "TLS error talking to ";
    }
    void connectServerMessages() {
        QFETCH(QString, server);
        QFETCH(bool, cached);
        QFETCH(QString, message);
        start();
        PortalFixture impostor;
        // The portal's host name (as its certificate names it) with a port nothing listens on.
        const QString closedServer =
            QStringLiteral("%1:%2").arg(QUrl(portal.baseUrl()).host()).arg(PortalFixture::freeClosedPort());
        if (server == "nopages") {
            QVERIFY(portal.setBranding({{"upload_page", false}, {"login_page", false}, {"manifest", false}}));
            server = portal.host();
        } else if (server == "closed") {
            server = closedServer;
        } else if (server == "impostor") {
            QVERIFY(impostor.start({.untrustedCert = true, .seedFile = {}}));
            server = impostor.host();
        }
        if (cached) // a look of that host from an earlier visit
            runTask(branding->fetch(QUrl(portal.baseUrl())));
        const auto result = runTask(notifier->connectServer(server));
        // Trust the main portal's CA again for the tests that follow.
        qputenv("LOFTBAY_CA_FILE", portal.caFile().toUtf8());
        QVERIFY(!state().busy);
        if (message.isEmpty()) {
            QCOMPARE(result, std::nullopt);
            QCOMPARE(state().phase, SessionPhase::signIn);
            QCOMPARE(state().pendingServer, server);
            QCOMPARE(brandingHolder->state().source, QStringLiteral("cached"));
        } else {
            QVERIFY(result);
            QString expected = message;
            expected.replace(QStringLiteral("%1"), portal.host())
                .replace(QStringLiteral("%2"), closedServer);
            QVERIFY2(result->startsWith(expected), qPrintable(*result + " / " + expected));
            QCOMPARE(state().phase, SessionPhase::chooseServer);
        }
    }

    void signOutKeepsTheProfileWithoutSecrets() {
        start();
        signIn();
        const auto manager = state().session->manager;
        runTask(notifier->signOut());
        QCOMPARE(state().phase, SessionPhase::signIn);
        QVERIFY(!state().session);
        QCOMPARE(state().pendingEmail, kSeedEmail);
        const Profile kept = storedProfile();
        QVERIFY(!kept.token && !kept.password);
        QVERIFY(manager->client().isClosed());
    }

    void signOutThatCannotForgetTheSecretsSaysSo() {
        start();
        signIn();
        QSignalSpy failures(notifier.get(), &SessionNotifier::failed);
        profiles->refuse = true;
        runTask(notifier->signOut());
        QCOMPARE(state().phase, SessionPhase::signIn);
        QCOMPARE(failures.size(), 1);
        QVERIFY2(failures.first().first().toString().startsWith(
                     QStringLiteral("Signed out, but the saved password could not be removed: ")),
                 qPrintable(failures.first().first().toString()));

        // The secrets are still stored, but the next start does not sign in with them unasked.
        profiles->refuse = false;
        QVERIFY(storedProfile().password);
        start();
        QCOMPARE(state().phase, SessionPhase::chooseServer);
        QCOMPARE(state().profiles.size(), 1);
    }

    void lostSessionKeepsThePassword() {
        start();
        signIn();
        const auto manager = state().session->manager;
        runTask(notifier->sessionLost());
        QCOMPARE(state().phase, SessionPhase::signIn);
        QCOMPARE(state().notice.value_or(QString()), QStringLiteral("Your session has expired. Please sign in again."));
        QVERIFY(!storedProfile().token);
        QCOMPARE(storedProfile().password, kSeedPassword);
        QVERIFY(manager->client().isClosed());
    }

    void removingProfiles() {
        start();
        signIn();
        const QString current = state().session->profileId.value();
        // Another profile, saved earlier.
        Profile other{.id = QStringLiteral("p-1"), .server = QStringLiteral("elsewhere.test"), .email = "bob@x.test"};
        runTask(profiles->saveAll(state().profiles + QList<Profile>{other}));
        start();
        QCOMPARE(state().profiles.size(), 2);
        const auto session = state().session;

        runTask(notifier->removeProfile(other.id));
        QCOMPARE(state().session, session);
        QCOMPARE(state().profiles.size(), 1);

        runTask(notifier->removeProfile(current));
        QCOMPARE(state().phase, SessionPhase::chooseServer);
        QVERIFY(!state().session && !state().activeProfileId);
        QCOMPARE(brandingHolder->state().source, QStringLiteral("generic"));
        QVERIFY(session->manager->client().isClosed());
        QVERIFY(runTask(profiles->all()).isEmpty());
    }

    // A removal decides whether it ends the current session only once the portal has answered its logout:
    // a session that another profile opened meanwhile stays, and nothing else starts while it runs.
    void removalLeavesASessionOfAnotherProfile() {
        start();
        signIn(QStringLiteral("bob@loftbay.test"), QStringLiteral("bob-password"));
        const QString bob = state().session->profileId.value();
        runTask(notifier->sessionLost());
        signIn();
        const QString alice = state().session->profileId.value();
        runTask(notifier->sessionLost());
        runTask(notifier->switchProfile(bob));
        QCOMPARE(state().session->profileId, bob);

        // Bob's removal waits for the portal's answer to the logout; meanwhile Alice's session takes over.
        QVERIFY(portal.delayAfterBody(QStringLiteral("/api/logout.php"), 1500));
        bool removed = false;
        auto removal = [&]() -> QCoro::Task<> {
            co_await notifier->removeProfile(bob);
            removed = true;
        };
        detach(removal(), "test removal");
        QVERIFY(state().busy);
        runTask(notifier->switchProfile(alice));
        QVERIFY(!removed);
        const auto aliceSession = state().session;
        QCOMPARE(aliceSession->profileId, alice);
        WAIT_FOR(removed);

        QCOMPARE(state().phase, SessionPhase::signedIn);
        QCOMPARE(state().session, aliceSession);
        QVERIFY(!aliceSession->manager->client().isClosed());
        QVERIFY(!state().busy);
        QCOMPARE(state().profiles.size(), 1);
        QCOMPARE(state().profiles.first().id, alice);
    }

    void switchingTenants() {
        start();
        signIn();
        const auto before = state().session;
        QVERIFY(before->bootstrap.tenants.size() >= 2);
        const QString current = before->bootstrap.tenant->id;
        QString other;
        for (const TenantInfo& t : before->bootstrap.tenants)
            if (t.id != current)
                other = t.id;

        // No-ops send nothing.
        portal.resetCounters();
        QCOMPARE(runTask(notifier->switchTenant(current)), std::nullopt);
        QCOMPARE(state().session, before);
        QCOMPARE(portal.counter(QStringLiteral("select_tenant")), 0);

        QCOMPARE(runTask(notifier->switchTenant(other)), std::nullopt);
        QCOMPARE(state().session->bootstrap.tenant->id, other);
        QVERIFY(state().session != before);
        QCOMPARE(state().session->manager, before->manager);

        const auto refused = runTask(notifier->switchTenant(QStringLiteral("999")));
        QVERIFY2(refused && refused->startsWith(QStringLiteral("Could not switch tenant: ")),
                 qPrintable(refused.value_or("none")));

        QVERIFY(portal.expireSessions());
        // The loss is told by the sign-in screen (the state's notice), not by the dashboard that asked.
        QCOMPARE(runTask(notifier->switchTenant(current)), std::nullopt);
        QCOMPARE(state().phase, SessionPhase::signIn);
        QCOMPARE(state().notice.value_or(QString()), QStringLiteral("Your session has expired. Please sign in again."));
    }

    // A sign-out while a tenant switch waits for the portal: the switch installs nothing when its answer
    // comes, the session stays ended with its manager closed, and a loss reported afterwards changes nothing.
    void signOutDuringATenantSwitch() {
        start();
        signIn();
        const auto before = state().session;
        QString other;
        for (const TenantInfo& t : before->bootstrap.tenants)
            if (t.id != before->bootstrap.tenant->id)
                other = t.id;
        // The switch is answered late; the portal hears of the sign-out only after the switch has its answer.
        QVERIFY(portal.delayAfterBody(QStringLiteral("select_tenant"), 1000));
        QVERIFY(portal.fault(QStringLiteral("/api/logout.php"), QStringLiteral("delay_head"), 1, {{"delay_ms", 3000}}));
        std::optional<std::optional<QString>> switched;
        auto switching = [&]() -> QCoro::Task<> { switched = co_await notifier->switchTenant(other); };
        detach(switching(), "test tenant switch");
        QVERIFY(state().busy);
        bool signedOut = false;
        auto signingOut = [&]() -> QCoro::Task<> {
            co_await notifier->signOut();
            signedOut = true;
        };
        detach(signingOut(), "test sign-out");
        WAIT_FOR(switched && signedOut);

        QCOMPARE(*switched, std::nullopt);
        QCOMPARE(state().phase, SessionPhase::signIn);
        QVERIFY(!state().session);
        QVERIFY(!state().busy);
        QVERIFY(!state().notice);
        QVERIFY(before->manager->client().isClosed());

        runTask(notifier->sessionLost());
        QCOMPARE(state().phase, SessionPhase::signIn);
        QVERIFY(!state().notice);
    }

    void deletedAccountForgetsTheProfile() {
        start();
        signIn();
        const auto manager = state().session->manager;
        runTask(notifier->accountDeleted());
        QCOMPARE(state().phase, SessionPhase::chooseServer);
        QCOMPARE(state().notice, QStringLiteral("Your account has been deleted."));
        QVERIFY(state().profiles.isEmpty());
        QCOMPARE(state().pendingServer, portal.host());
        QVERIFY(manager->client().isClosed());
    }

    void switchingProfilesClosesTheReplacedSession() {
        start();
        signIn();
        const auto first = state().session;
        const QString id = first->profileId.value();
        // "Add profile": the session stays while the user is on the server screen, and Cancel returns to it.
        notifier->backToServer();
        QCOMPARE(state().phase, SessionPhase::chooseServer);
        notifier->cancelAdd();
        QCOMPARE(state().phase, SessionPhase::signedIn);
        QCOMPARE(state().session, first);

        // Switching to the profile in use does nothing; signing in again replaces and closes the old session.
        runTask(notifier->switchProfile(id));
        QCOMPARE(state().session, first);
        runTask(notifier->sessionLost());
        runTask(notifier->switchProfile(id));
        QCOMPARE(state().phase, SessionPhase::signedIn);
        QVERIFY(state().session != first);
        QVERIFY(first->manager->client().isClosed());
    }
};

QTEST_GUILESS_MAIN(SessionNotifierTest)
#include "session_notifier_test.moc"
