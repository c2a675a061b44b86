#pragma once

#include "domain/profile.h"
#include "infrastructure/store/credentials_store.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace loftbay {

// The saved profiles and the id of the active one, in the preference file; their passwords and tokens go
// through the credentials store.
//
// Several processes (windows, the command-line client) may share the preference file. The store remembers
// the list it last read or saved, so that a save can tell what this process changed since: it holds
// "profiles.lock" (a QLockFile) next to the file, reads the stored list again and applies only those changes
// (profiles added, changed or removed here, by id) to it. A profile another process added, changed or
// removed meanwhile stays as that process left it, secrets included.
class ProfileStore {
public:
    explicit ProfileStore(CredentialsStore& credentials);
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
    std::optional<QString> _storedText() const;
    void _keepAside(const QString& text) const;
    // The stored profiles with their secrets: from the record as read, the credential store winning.
    QCoro::Task<QList<Profile>> _withSecrets(QList<Profile> profiles);

    CredentialsStore& m_credentials;
    QString m_path;
    // The list as this store last read or saved it; none before the first, or after reading one that could
    // not be read.
    std::optional<QList<Profile>> m_known;
};

} // namespace loftbay
