#pragma once

#include "domain/profile.h"
#include "infrastructure/store/secret_store.h"
#include "util/gate.h"

#include <QCoroTask>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <exception>
#include <memory>
#include <optional>

namespace loftbay {

// The saved profiles and the id of the active one, in the preference file; their passwords and tokens go
// through the secret store.
//
// Several processes (windows, the command-line client) may share the preference file. The store remembers
// the list it last read or saved, so that a save can tell what this process changed since: it holds
// "profiles.lock" (a QLockFile) next to the file, reads the stored list again and applies only those changes
// (profiles added, changed or removed here, by id) to it. A profile another process added, changed or
// removed meanwhile stays as that process left it, secrets included.
//
// The lock is never held across a wait for the credential service, which may take seconds (or a minute, when
// it asks the user to unlock it): the secrets are written before the lock is taken, the list is read, merged
// and written under it without a wait, and the secrets of removed profiles go after. Should the list found
// under the lock need secrets that were not written yet (another process put a record there meanwhile), the
// lock is let go and the save starts over.
//
// Saves in one process run one at a time. A save asked for while one is running waits for it to end, then
// runs once for every call made meanwhile, with the changes of all of them (the newest call's winning for a
// profile that several changed); each of those calls gets its outcome.
class ProfileStore {
public:
    // `path` is the preference file, which the profile list shares with the preferences.
    ProfileStore(SecretStore& secrets, QString path);
    virtual ~ProfileStore() = default;

    // The saved profiles in stored order, with their secrets. Empty when nothing is stored or the stored list
    // cannot be read; such a list stays in the file until the next saveAll keeps it aside.
    QCoro::Task<QList<Profile>> all();
    // The ids of the stored profiles, without asking the credential service for their secrets.
    QStringList savedIds() const;
    std::optional<QString> activeId() const;

    // Saves the list as this process now has it, merged as above (the list given is taken whole when this
    // store has not read one yet, or the stored one cannot be read). Secrets that earlier versions kept in
    // the record move to the credential store; the secrets of profiles removed here are deleted. Returns the
    // list now stored, with secrets. Throws StoreError when a write fails; the stored list is then left as it
    // was. Virtual so that tests can stand in a credential service that refuses.
    virtual QCoro::Task<QList<Profile>> saveAll(QList<Profile> profiles);
    // Removes "active_profile" when none. Throws StoreError when the file cannot be written.
    void setActiveId(const std::optional<QString>& id);

private:
    // What this process changed since the list it last read or saved, by id: an upsert carries the profile with
    // its secrets, a removal none.
    struct Changes {
        QList<Profile> latest; // the list the newest call gave
        bool whole = false;    // a call came while no list was known: the newest list is taken whole
        QHash<QString, std::optional<Profile>> byId;
        QStringList order; // ids in the order they were first changed
    };
    // One run of a save, shared by the calls whose changes it carries.
    struct SaveRun {
        Gate ended;
        bool started = false;
        std::optional<QList<Profile>> result;
        std::exception_ptr error;
    };

    // Adds what `profiles` changes against the list last read or saved to the changes waiting for a save.
    void _record(const QList<Profile>& profiles);
    QCoro::Task<QList<Profile>> _write(Changes changes);
    std::optional<QString> _storedText() const;
    void _keepAside(const QString& text) const;
    // The stored profiles with their secrets: from the record as read, the credential store winning.
    QCoro::Task<QList<Profile>> _withSecrets(QList<Profile> profiles);

    SecretStore& m_secrets;
    QString m_path;
    // The list as this store last read or saved it; none before the first, or after reading one that could
    // not be read.
    std::optional<QList<Profile>> m_known;
    Changes m_changes;                  // waiting for the next save run
    std::shared_ptr<SaveRun> m_running; // the save run under way
    std::shared_ptr<SaveRun> m_next;    // the run the calls made meanwhile wait for
};

} // namespace loftbay
