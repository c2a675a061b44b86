#include "infrastructure/store/secret_store.h"
#include "infrastructure/store/profile_store.h"
#include "support/async.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <array>

using namespace loftbay;
using namespace loftbay::test;

// Runs against the session's real Secret Service (./scripts/test provides one with an unlocked keyring).
class ProfileStoreTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    std::unique_ptr<SecretStore> m_secrets;
    std::unique_ptr<ProfileStore> m_profiles;
    std::unique_ptr<QSignalSpy> m_notices;

    static QString uniqueId() {
        static int n = 0;
        return newProfileId() + QStringLiteral("-%1").arg(++n);
    }

    Profile profile(const QString& password, const QString& token) {
        Profile p;
        p.id = uniqueId();
        p.server = QStringLiteral("portal.example:8443");
        p.email = QStringLiteral("ann@example.org");
        p.password = password;
        p.token = token;
        p.displayName = QStringLiteral("Ann");
        p.lastUsed = QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9, 123));
        return p;
    }

    QByteArray preferenceBytes() const {
        QFile file(m_path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    void storeProfilesText(const QString& text) {
        QSettings settings(m_path, QSettings::IniFormat);
        settings.setValue(QStringLiteral("profiles"), text);
    }

    QString storedProfilesText() const {
        return QSettings(m_path, QSettings::IniFormat).value(QStringLiteral("profiles")).toString();
    }

private Q_SLOTS:
    void initTestCase() {
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
            QSKIP("needs a D-Bus session with a Secret Service (run through ./scripts/test)");
    }

    void init() {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("%1/preferences.ini").arg(QTest::currentTestFunction()));
        m_secrets = std::make_unique<SecretStore>();
        m_profiles = std::make_unique<ProfileStore>(*m_secrets, m_path);
        m_notices = std::make_unique<QSignalSpy>(m_secrets.get(), &SecretStore::noticeChanged);
    }

    void cleanup() {
        // Every test here expects a working credential service.
        QCOMPARE(m_secrets->notice(), std::nullopt);
        QCOMPARE(m_notices->count(), 0);
    }

    void secretsSaveReadDelete() {
        const QString id = uniqueId();
        QCOMPARE(runTask(m_secrets->password(id)), std::nullopt);
        runTask(m_secrets->setSecret(id, SecretKind::password, QStringLiteral("pä55 wörd")));
        runTask(m_secrets->setSecret(id, SecretKind::token, QStringLiteral("tok-1")));
        QCOMPARE(runTask(m_secrets->password(id)), QStringLiteral("pä55 wörd"));
        QCOMPARE(runTask(m_secrets->token(id)), QStringLiteral("tok-1"));
        // Another run sees them too: they live in the service, not in this object.
        SecretStore later;
        QCOMPARE(runTask(later.password(id)), QStringLiteral("pä55 wörd"));

        runTask(m_secrets->setSecret(id, SecretKind::token, std::nullopt));
        QCOMPARE(runTask(m_secrets->token(id)), std::nullopt);
        QCOMPARE(runTask(m_secrets->password(id)), QStringLiteral("pä55 wörd"));
        runTask(m_secrets->deleteSecrets(id));
        runTask(m_secrets->deleteSecrets(id)); // deleting what is gone is no error
        QCOMPARE(runTask(m_secrets->password(id)), std::nullopt);
        QVERIFY(!QFile::exists(m_path));
    }

    void saveAllKeepsSecretsOutOfThePreferences() {
        const Profile a = profile(QStringLiteral("secret-a-pw"), QStringLiteral("secret-a-tok"));
        Profile b = profile(QStringLiteral("secret-b-pw"), QStringLiteral("secret-b-tok"));
        b.server = QStringLiteral("other.example");
        runTask(m_profiles->saveAll({a, b}));
        QVERIFY(!preferenceBytes().contains("secret-"));
        QCOMPARE(runTask(ProfileStore(*m_secrets, m_path).all()), (QList<Profile>{a, b}));

        // A cleared token and a removed profile leave no entries behind.
        const Profile a2 = a.copyWith({.clearToken = true});
        runTask(m_profiles->saveAll({a2}));
        QCOMPARE(runTask(m_profiles->all()), QList<Profile>{a2});
        QCOMPARE(runTask(m_secrets->token(a.id)), std::nullopt);
        QCOMPARE(runTask(m_secrets->password(b.id)), std::nullopt);
        QCOMPARE(runTask(m_secrets->token(b.id)), std::nullopt);

        runTask(m_profiles->saveAll({}));
        QCOMPARE(runTask(m_profiles->all()), QList<Profile>{});
        QCOMPARE(runTask(m_secrets->password(a.id)), std::nullopt);
    }

    // Two stores on one preference file stand for two processes: each save keeps what the other saved.
    void storesSharingTheFileKeepEachOthersProfiles() {
        SecretStore otherSecrets;
        ProfileStore other(otherSecrets, m_path);
        QCOMPARE(runTask(m_profiles->all()), QList<Profile>{});
        QCOMPARE(runTask(other.all()), QList<Profile>{});

        const Profile a = profile(QStringLiteral("a-pw"), QStringLiteral("a-tok"));
        Profile b = profile(QStringLiteral("b-pw"), QStringLiteral("b-tok"));
        b.id += QStringLiteral("-b");
        QCOMPARE(runTask(m_profiles->saveAll({a})), QList<Profile>{a});
        // The other never saw a: its save adds b beside it, and hands back both.
        QCOMPARE(runTask(other.saveAll({b})), (QList<Profile>{a, b}));
        QCOMPARE(runTask(ProfileStore(*m_secrets, m_path).all()), (QList<Profile>{a, b}));

        // A new token saved by one is not put back to the old one by the other's next save, which still holds
        // the profile as it was.
        const Profile a2 = a.copyWith({.token = QStringLiteral("a-tok-2")});
        QCOMPARE(runTask(m_profiles->saveAll({a2})), (QList<Profile>{a2, b}));
        const Profile b2 = b.copyWith({.displayName = QStringLiteral("Bee")});
        QCOMPARE(runTask(other.saveAll({a, b2})), (QList<Profile>{a2, b2}));
        QCOMPARE(runTask(m_secrets->token(a.id)), QStringLiteral("a-tok-2"));

        // Nor does a profile one removed come back with the other's next save; its secrets are gone.
        QCOMPARE(runTask(m_profiles->saveAll({b})), QList<Profile>{b2});
        QCOMPARE(runTask(other.saveAll({b2.copyWith({.clearToken = true}), a2})),
                 QList<Profile>{b2.copyWith({.clearToken = true})});
        QCOMPARE(runTask(m_secrets->password(a.id)), std::nullopt);
        QCOMPARE(runTask(m_secrets->password(b.id)), QStringLiteral("b-pw"));
        QCOMPARE(runTask(m_secrets->token(b.id)), std::nullopt);
        runTask(other.saveAll({}));
    }

    // Saves asked for at once in one process run one after the other, each with the changes made up to its
    // turn, and all land, merged with what another process saved meanwhile. The list's lock is held only
    // while the list is written, never while the credential service is awaited: at every turn of the event
    // loop during the saves it is free.
    void concurrentSavesQueueWithoutHoldingTheLock() {
        SecretStore otherSecrets;
        ProfileStore other(otherSecrets, m_path);
        const Profile c = profile(QStringLiteral("c-pw"), QStringLiteral("c-tok"));
        runTask(other.saveAll({c}));
        QCOMPARE(runTask(m_profiles->all()), QList<Profile>{c});
        const Profile d = profile(QStringLiteral("d-pw"), QStringLiteral("d-tok"));
        runTask(other.saveAll({c, d})); // after this process last read the list

        const Profile a = profile(QStringLiteral("a-pw"), QStringLiteral("a-tok"));
        const Profile b = profile(QStringLiteral("b-pw"), QStringLiteral("b-tok"));
        const Profile b2 = b.copyWith({.token = QStringLiteral("b-tok-2")});
        std::array<QList<Profile>, 3> saved;
        QStringList errors;
        int done = 0;
        auto save = [&](QList<Profile> profiles, int i) -> QCoro::Task<> {
            try {
                saved[i] = co_await m_profiles->saveAll(std::move(profiles));
            } catch (const std::exception& e) {
                errors << QString::fromUtf8(e.what());
            }
            ++done;
        };
        save({c, a}, 0);
        save({c, b}, 1);
        save({c, a, b2}, 2);
        const QString lockPath = QFileInfo(m_path).absolutePath() + QStringLiteral("/profiles.lock");
        int turnsLocked = 0;
        while (done < 3) {
            turnsLocked += QFileInfo::exists(lockPath);
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        QCOMPARE(errors, QStringList{});
        QCOMPARE(turnsLocked, 0);

        // The first ran alone; the two asked for while it ran, together, after it.
        QCOMPARE(saved[0], (QList<Profile>{c, d, a}));
        const QList<Profile> all{c, d, a, b2};
        QCOMPARE(saved[1], all);
        QCOMPARE(saved[2], all);
        QCOMPARE(runTask(ProfileStore(*m_secrets, m_path).all()), all);
        QCOMPARE(runTask(m_secrets->token(b.id)), QStringLiteral("b-tok-2"));
        runTask(m_profiles->saveAll({}));
        QCOMPARE(runTask(other.all()), QList<Profile>{});
    }

    void clearTextSecretsMoveToTheCredentialStore() {
        // A record as earlier versions wrote it, with the secrets inside.
        const Profile p = profile(QStringLiteral("legacy-pw"), QStringLiteral("legacy-tok"));
        nlohmann::ordered_json record = p.toJson();
        record["password"] = "legacy-pw";
        record["token"] = "legacy-tok";
        storeProfilesText(QString::fromStdString(nlohmann::ordered_json::array({record}).dump()));

        const QList<Profile> read = runTask(m_profiles->all());
        QCOMPARE(read, QList<Profile>{p});

        runTask(m_profiles->saveAll(read));
        QVERIFY(!preferenceBytes().contains("legacy-"));
        QVERIFY(!storedProfilesText().contains(QStringLiteral("password")));
        QVERIFY(!storedProfilesText().contains(QStringLiteral("token")));
        QCOMPARE(runTask(m_secrets->password(p.id)), QStringLiteral("legacy-pw"));
        QCOMPARE(runTask(m_secrets->token(p.id)), QStringLiteral("legacy-tok"));
        QCOMPARE(runTask(m_profiles->all()), QList<Profile>{p});
        runTask(m_profiles->saveAll({}));
    }

    void credentialStoreWinsOverAnOldRecord() {
        const Profile p = profile(QStringLiteral("new-pw"), QStringLiteral("new-tok"));
        runTask(m_secrets->setSecret(p.id, SecretKind::password, p.password));
        nlohmann::ordered_json record = p.toJson();
        record["password"] = "stale-pw";
        record["token"] = "old-tok"; // no token entry yet: the record's value is used
        storeProfilesText(QString::fromStdString(nlohmann::ordered_json::array({record}).dump()));
        QCOMPARE(runTask(m_profiles->all()), QList<Profile>{p.copyWith({.token = "old-tok"})});
        runTask(m_secrets->deleteSecrets(p.id));
    }

    void unreadableListIsKeptAsideBeforeItIsReplaced() {
        const QString folder = QFileInfo(m_path).absolutePath();
        const Profile p = profile(QStringLiteral("pw"), QStringLiteral("tok"));

        storeProfilesText(QStringLiteral("{not json"));
        QCOMPARE(runTask(m_profiles->all()), QList<Profile>{});
        QCOMPARE(storedProfilesText(), QStringLiteral("{not json")); // reading changes nothing
        runTask(m_profiles->saveAll({p}));
        QCOMPARE(runTask(m_profiles->all()), QList<Profile>{p});

        // A second bad list never overwrites the first kept one. Its readable ids still count as stored
        // profiles, so the secrets of one left out of the next save go.
        const Profile q = profile(QStringLiteral("q-pw"), QStringLiteral("q-tok"));
        runTask(m_secrets->setSecret(q.id, SecretKind::password, q.password));
        const QString second = QStringLiteral(R"([{"id":"%1","server":"s","email":"e"}, {"id":"x"}])").arg(q.id);
        storeProfilesText(second);
        QCOMPARE(runTask(m_profiles->all()), QList<Profile>{});
        runTask(m_profiles->saveAll({p}));
        QCOMPARE(runTask(m_secrets->password(q.id)), std::nullopt);

        auto read = [&](const QString& name) {
            QFile file(folder + QLatin1Char('/') + name);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };
        QCOMPARE(read(QStringLiteral("profiles.bad.json")), QStringLiteral("{not json"));
        QCOMPARE(read(QStringLiteral("profiles.bad.2.json")), second);
        runTask(m_profiles->saveAll({}));
    }

    void activeProfile() {
        QCOMPARE(m_profiles->activeId(), std::nullopt);
        m_profiles->setActiveId(QStringLiteral("p-42"));
        QCOMPARE(ProfileStore(*m_secrets, m_path).activeId(), QStringLiteral("p-42"));
        m_profiles->setActiveId(std::nullopt);
        QCOMPARE(m_profiles->activeId(), std::nullopt);
        QVERIFY(!QSettings(m_path, QSettings::IniFormat).contains(QStringLiteral("active_profile")));
    }
};

QTEST_GUILESS_MAIN(ProfileStoreTest)
#include "profile_store_test.moc"
