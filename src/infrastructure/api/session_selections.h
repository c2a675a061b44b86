#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <chrono>
#include <map>
#include <memory>
#include <optional>

namespace loftbay {

// The portal keeps one selected tenant and one selected upload root per session, and "init" opens the upload in
// whatever root is selected when it arrives. That selection is not ours to remember: a window and any loftbay-cli
// run that restored the same stored token share the session and change it, and the portal may forget it (a
// restart that clears session data, an administrator). So an upload is opened only inside a *hold*: the root is
// selected in that hold, right before the "init" it serves, and nothing else on this computer may change the
// session's selection until the hold ends.
//
// In this process, holds for the same tenant and root share (files side by side in one root); any other hold
// waits until they have ended, and new holds of the same use queue behind it meanwhile. Between processes, the
// first hold of a process takes `<key>.lock` in the folder and the last one gives it back. A process waiting for
// that lock says so (`<key>.want`); a process that has held it for over a second then lets it go before it takes
// new holds, so a tenant switch elsewhere waits at most about that second and a round trip.
//
// Beside the lock, the folder keeps the tenant that our processes last selected on each session (`<key>.tenant`),
// written and read only under the lock: a tenant switch removes it before it is sent and writes it once the portal
// has answered, so a missing record means "unknown". Files are named by a hash of the session cookie, never the
// cookie itself; the folder is private to the user.
class SessionSelections {
public:
    // What a hold is for. Holds share when neither is exclusive and tenant and root are the same.
    struct Use {
        QString tenantId{}; // empty: the hold does not depend on the tenant
        QString root{};
        bool exclusive = false; // a tenant switch holds alone
    };
    class Hold;

    // How long a hold waits for others before it fails.
    static constexpr std::chrono::milliseconds waitLimit{120000};
    // A process that has held the session for this long lets a waiting process in before it takes new holds.
    static constexpr std::chrono::milliseconds joinWindow{1000};

    explicit SessionSelections(QString folder);
    ~SessionSelections();

    // The key of a session: a hash of its cookie's value.
    static QByteArray keyOf(const QString& sessionCookie);

    // Waits until the session's selection may be changed and relied on for `use`; it stays so until the hold is
    // dropped. Fails with FatalError when the lock cannot be made (an unwritable folder) or after `waitLimit`.
    QCoro::Task<std::shared_ptr<Hold>> hold(QByteArray key, Use use);

    // The tenant our processes last selected on the session; none when unknown. Read and write it under a hold.
    std::optional<QString> tenant(const QByteArray& key) const;
    // Best effort: a record that cannot be written is no record, which makes the next upload select the tenant.
    void setTenant(const QByteArray& key, const std::optional<QString>& tenantId);

    struct Entry;

private:
    QString _file(const QByteArray& key, const char* suffix) const;
    bool _ensureFolder();
    void _pruneOld();

    QString m_folder;
    bool m_pruned = false;
    std::map<QByteArray, std::shared_ptr<Entry>> m_entries;
};

// Ends the hold when dropped.
class SessionSelections::Hold {
public:
    explicit Hold(std::shared_ptr<Entry> entry) : m_entry(std::move(entry)) {}
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    std::shared_ptr<Entry> m_entry;
};

} // namespace loftbay
