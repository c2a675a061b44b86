/*
 * Checks how the secret and profile stores behave when the session bus cannot be reached. main
 * makes one scratch folder and points the bus address, home and XDG folders into it before the
 * application object exists, so the tests start without a service and files written through those
 * paths land where they can be searched. The tests save profiles whose secrets carry a
 * recognisable prefix, search the folder for that prefix and read the profiles back. One test
 * instead deletes a store while an operation on it is still suspended.
 */
#include "infrastructure/store/secret_store.h"
#include "infrastructure/store/profile_store.h"
#include "support/async.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace loftbay;
using namespace loftbay::test;

namespace {
// Everything this process could write to: the preference folder, and the home and config folders a
// credential library might fall back to.
QTemporaryDir* scratch() {
    // Created on first use, which is the check in main, and removed with its contents when the
    // process exits.
    static QTemporaryDir dir;
    return &dir;
}

// Every file under the scratch folder that contains the text.
QStringList filesContaining(const QByteArray& text) {
    QStringList hits;
    // Without the Hidden filter, a dot-file holding a secret would be passed over and the search
    // would wrongly come back empty.
    QDirIterator it(scratch()->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly) && file.readAll().contains(text))
            hits << file.fileName();
    }
    return hits;
}
} // namespace

// No credential service at all: the session bus points at a socket nobody listens on.
class SecretStoreNoServiceTest : public QObject {
    Q_OBJECT

    QString prefsPath(const char* name) const {
        return scratch()->filePath(QStringLiteral("%1/preferences.ini").arg(name));
    }

private Q_SLOTS:
    void secretsLiveInMemoryForThisRun() {
        SecretStore secrets;
        const QString path = prefsPath("memory");
        ProfileStore profiles(secrets, path);
        QSignalSpy notices(&secrets, &SecretStore::noticeChanged);

        Profile p;
        p.id = QStringLiteral("p-1");
        p.server = QStringLiteral("portal.example");
        p.email = QStringLiteral("ann@example.org");
        p.password = QStringLiteral("SECRET-PASSWORD-1");
        p.token = QStringLiteral("SECRET-TOKEN-1");
        Profile q = p;
        q.id = QStringLiteral("p-2");
        q.password = QStringLiteral("SECRET-PASSWORD-2");
        // A profile without a token has to come back without one, not with an empty string.
        q.token.reset();

        runTask(profiles.saveAll({p, q}));
        // Three secrets are saved here, two passwords and one token, yet the notice is raised a
        // single time.
        QCOMPARE(notices.count(), 1);
        QCOMPARE(notices.at(0).at(0).toString(), SecretStore::memoryOnlyNotice);
        QCOMPARE(secrets.notice(), SecretStore::memoryOnlyNotice);
        QVERIFY(secrets.isMemoryOnly());

        QCOMPARE(runTask(profiles.all()), (QList<Profile>{p, q}));
        // This save leaves q out and clears p's token, so the copies in memory have to be dropped
        // just as stored entries would be.
        runTask(profiles.saveAll({p.copyWith({.clearToken = true})}));
        QCOMPARE(runTask(profiles.all()), QList<Profile>{p.copyWith({.clearToken = true})});
        QCOMPARE(runTask(secrets.password(q.id)), std::nullopt);
        QCOMPARE(notices.count(), 1); // told once

        // The search below proves something only if the save did write the preference file.
        QVERIFY(QFile::exists(path));
        QCOMPARE(filesContaining("SECRET-"), QStringList{});

        // The next run starts without them.
        SecretStore nextRun;
        QCOMPARE(runTask(ProfileStore(nextRun, path).all()),
                 QList<Profile>{p.copyWith({.clearPassword = true, .clearToken = true})});
    }

    // A read or write still waiting for the credential service when the store goes away ends with an error
    // once the service answers, and touches nothing of the store that is gone.
    void operationsPendingWhenTheStoreGoesAwayFail_data() {
        QTest::addColumn<bool>("write");
        QTest::newRow("read") << false;
        QTest::newRow("write") << true;
    }
    void operationsPendingWhenTheStoreGoesAwayFail() {
        QFETCH(bool, write);
        std::optional<QString> failure;
        bool done = false;
        // The lambda's captures are references to this function's locals, so the function must not
        // return before done is set. The store comes in as a parameter, which the coroutine keeps
        // in its own frame.
        auto run = [&](SecretStore* store) -> QCoro::Task<> {
            try {
                if (write)
                    co_await store->setSecret(QStringLiteral("p-1"), SecretKind::token, QStringLiteral("t"));
                else
                    co_await store->password(QStringLiteral("p-1"));
            } catch (const StoreError& e) {
                failure = e.message();
            }
            done = true;
        };
        auto* store = new SecretStore;
        // A QCoro task starts running at once, so on return it has reached its first wait inside
        // the store.
        auto task = run(store);
        QVERIFY(!done); // waiting for the service
        delete store;
        QTRY_VERIFY(done);
        QCOMPARE(failure, std::optional<QString>(SecretStore::closedMessage));
    }

    void clearTextSecretsLeaveThePreferences() {
        SecretStore secrets;
        const QString path = prefsPath("legacy");
        ProfileStore profiles(secrets, path);
        {
            QDir().mkpath(QFileInfo(path).absolutePath());
            // The inner block matters: QSettings writes its pending changes when it is destroyed,
            // so the record is on disk before the profile store reads it.
            QSettings settings(path, QSettings::IniFormat);
            settings.setValue(QStringLiteral("profiles"),
                              QStringLiteral(R"([{"id":"p-9","server":"s","email":"e","password":"LEGACY-PW",)"
                                             R"("token":"LEGACY-TOK"}])"));
        }
        const QList<Profile> read = runTask(profiles.all());
        QCOMPARE(read.size(), 1);
        QCOMPARE(read[0].password, QStringLiteral("LEGACY-PW"));

        runTask(profiles.saveAll(read));
        QCOMPARE(secrets.notice(), SecretStore::memoryOnlyNotice);
        QCOMPARE(filesContaining("LEGACY-"), QStringList{});
        // The secrets are gone from the file by now, so this equality holds only because the store
        // keeps them in memory.
        QCOMPARE(runTask(profiles.all()), read);
    }
};

// Written out instead of using a QTest main macro because the environment has to be in place
// before the application object or a bus connection can read it.
int main(int argc, char** argv) {
    if (!scratch()->isValid())
        return 1;
    const QByteArray root = scratch()->path().toUtf8();
    qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + root + "/no-bus-here");
    qputenv("HOME", root + "/home");
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    QCoreApplication app(argc, argv);
    SecretStoreNoServiceTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "secret_store_no_service_test.moc"
