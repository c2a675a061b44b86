/*
 * Turns each request for a profile's secret into one _ask call, and serves it from a hash in this
 * object once the service proves unavailable. secret and setSecret share one path: build the key,
 * ask unless m_memoryOnly is set, then finish from the outcome or fall through to m_memory. The
 * switch is one-way, and entries the service already holds are not copied into the hash.
 */
#include "infrastructure/store/secret_store.h"
#include "util/alive_guard.h"

#include <QPointer>

namespace loftbay {

Q_LOGGING_CATEGORY(lcSecrets, "loftbay.credentials")

namespace {
const char* kindName(SecretKind kind) {
    return kind == SecretKind::password ? "password" : "token";
}

// One entry per profile and kind under our own service name, so nothing collides with other programs.
QString entryKey(const QString& profileId, SecretKind kind) {
    // Profile "p1" with its token gives "p1/token".
    return profileId + QLatin1Char('/') + QLatin1String(kindName(kind));
}

} // namespace

SecretStore::SecretStore(std::chrono::milliseconds timeout, QObject* parent) : QObject(parent), m_timeout(timeout) {}

SecretStore::~SecretStore() = default;

void SecretStore::_switchToMemory(const QString& why) {
    if (m_memoryOnly)
        return;
    qCDebug(lcSecrets) << "keeping secrets in memory for this run:" << why;
    m_memoryOnly = true;
    m_notice = memoryOnlyNotice;
    // Emitted last, so a slot that calls notice() or isMemoryOnly() sees the new state.
    Q_EMIT noticeChanged(*m_notice);
}

QCoro::Task<std::optional<QString>> SecretStore::secret(QString profileId, SecretKind kind) {
    const QString key = entryKey(profileId, kind);
    if (!m_memoryOnly) {
        // The object may be destroyed during the wait, so this local guard is checked before a
        // member is used again.
        const AliveGuard alive(this);
        const JobOutcome result = co_await _ask(key, std::nullopt, false);
        if (!alive)
            throw StoreError(closedMessage); // nothing of the store may be touched now
        switch (result.outcome) {
        case Outcome::done:
            co_return result.text;
        case Outcome::notFound:
        case Outcome::refused:
            co_return std::nullopt;
        case Outcome::unavailable:
            _switchToMemory(QStringLiteral("reading"));
            break;
        }
    }
    const auto it = m_memory.constFind(key);
    co_return it == m_memory.constEnd() ? std::nullopt : std::optional<QString>(*it);
}

QCoro::Task<> SecretStore::setSecret(QString profileId, SecretKind kind, std::optional<QString> value) {
    const QString key = entryKey(profileId, kind);
    if (!m_memoryOnly) {
        const AliveGuard alive(this);
        const JobOutcome result = co_await _ask(key, value, !value);
        if (!alive)
            throw StoreError(closedMessage);
        switch (result.outcome) {
        case Outcome::done:
        // Deleting an entry that does not exist counts as success.
        case Outcome::notFound:
            co_return;
        case Outcome::refused:
            throw StoreError(
                QStringLiteral("The credential store refused to %1 the %2")
                    .arg(value ? QStringLiteral("save") : QStringLiteral("delete"), QLatin1String(kindName(kind))));
        case Outcome::unavailable:
            // The value that could not be written goes into m_memory below, within this same call.
            _switchToMemory(QStringLiteral("writing"));
            break;
        }
    }
    if (value)
        m_memory.insert(key, *value);
    else
        m_memory.remove(key);
}

// If the password's deletion is refused, the StoreError ends this before the token is tried.
QCoro::Task<> SecretStore::deleteSecrets(QString profileId) {
    co_await setSecret(profileId, SecretKind::password, std::nullopt);
    co_await setSecret(profileId, SecretKind::token, std::nullopt);
}

} // namespace loftbay
