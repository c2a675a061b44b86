#pragma once

#include "domain/profile.h"
#include "infrastructure/store/credentials_store.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <optional>

namespace loftbay {

// The saved profiles and the id of the active one, in the preference file; their passwords and tokens go
// through the credentials store. No state of its own: every call reads or writes the file.
class ProfileStore {
public:
    explicit ProfileStore(CredentialsStore& credentials);
    virtual ~ProfileStore() = default;

    // The saved profiles in stored order, with their secrets. Empty when nothing is stored or the stored list
    // cannot be read; such a list stays in the file until the next saveAll keeps it aside.
    QCoro::Task<QList<Profile>> all();
    std::optional<QString> activeId() const;

    // Replaces the stored list and the secrets to match it. Secrets that earlier versions kept in the
    // record move to the credential store; the secrets of profiles no longer in the list are deleted.
    // Throws StoreError when a write fails; the stored list is then left as it was.
    // Virtual so that tests can stand in a credential service that refuses.
    virtual QCoro::Task<> saveAll(QList<Profile> profiles);
    // Removes "active_profile" when none. Throws StoreError when the file cannot be written.
    void setActiveId(const std::optional<QString>& id);

private:
    std::optional<QString> _storedText() const;
    void _keepAside(const QString& text) const;

    CredentialsStore& m_credentials;
    QString m_path;
};

} // namespace loftbay
