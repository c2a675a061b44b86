#pragma once

#include "infrastructure/store/store_error.h"

#include <QCoroTask>
#include <QHash>
#include <QLoggingCategory>
#include <QObject>
#include <QString>
#include <chrono>
#include <optional>

namespace loftbay {

Q_DECLARE_LOGGING_CATEGORY(lcSecrets)

enum class SecretKind { password, token };

// The profiles' passwords and tokens, in the platform's protected credential store: the desktop's secret
// service through QtKeychain, or the Windows credential store.
//
// Secrets are never written in the clear. When no credential service answers, they are kept in memory for
// the rest of this run and notice() tells the user so, once.
class SecretStore : public QObject {
    Q_OBJECT
public:
    static inline const QString serviceName = QStringLiteral("Loftbay");
    static inline const QString closedMessage =
        QStringLiteral("The credential store was closed before the credential service answered");
    static inline const QString memoryOnlyNotice =
        QStringLiteral("Saved passwords are kept for this session only: no credential service is available.");
    // A credential service that has not answered by then counts as unavailable.
    static constexpr std::chrono::milliseconds defaultTimeout{60000};

    explicit SecretStore(std::chrono::milliseconds timeout = defaultTimeout, QObject* parent = nullptr);
    ~SecretStore() override;

    // The stored secret of a profile, or none. A credential service that refuses to answer reads as none.
    QCoro::Task<std::optional<QString>> secret(QString profileId, SecretKind kind);
    QCoro::Task<std::optional<QString>> password(QString profileId) { return secret(profileId, SecretKind::password); }
    QCoro::Task<std::optional<QString>> token(QString profileId) { return secret(profileId, SecretKind::token); }
    // Stores the value, or deletes the entry when none. Throws StoreError when the service refuses.
    QCoro::Task<> setSecret(QString profileId, SecretKind kind, std::optional<QString> value);
    // Deletes both entries of a profile.
    QCoro::Task<> deleteSecrets(QString profileId);

    // The one-line message for the user once secrets are kept in memory only; none before.
    std::optional<QString> notice() const { return m_notice; }
    bool isMemoryOnly() const { return m_memoryOnly; }

Q_SIGNALS:
    // Emitted once, when the notice is set.
    void noticeChanged(const QString& notice);

private:
    enum class Outcome { done, notFound, unavailable, refused };
    struct JobOutcome {
        Outcome outcome = Outcome::done;
        QString text{};
    };
    // One request to the credential service: a read when `value` is none and `erase` false, a write of `value`,
    // or a delete when `erase`. Implemented once per kind of service: QtKeychain (the desktop's secret service)
    // and the Windows credential store.
    QCoro::Task<JobOutcome> _ask(QString key, std::optional<QString> value, bool erase);
    void _switchToMemory(const QString& why);

    std::chrono::milliseconds m_timeout;
    bool m_memoryOnly = false;
    std::optional<QString> m_notice;
    // Secrets of this run when no credential service is available; keyed like the service's entries.
    QHash<QString, QString> m_memory;
};

} // namespace loftbay
