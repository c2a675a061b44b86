/*
 * Keeps preferences in an INI file and profile secrets in a credential store, with a fallback to
 * memory. Preference calls open the file anew each time and finish at once. Secret calls are
 * coroutines that wait for a job's outcome. The first outcome that says the store is unavailable
 * switches this object to an in-memory map, which serves that same call and later ones.
 */
#include "infrastructure/store/credentials_store.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QSettings>

namespace loftbay {

Q_LOGGING_CATEGORY(lcCredentials, "loftbay.credentials")

namespace {
// These words are part of the stored entry's key as well as of error texts, so changing one would
// leave saved secrets unreachable.
const char* kindName(SecretKind kind) {
    return kind == SecretKind::password ? "password" : "token";
}

// One entry per profile and kind under our own service name, so nothing collides with other programs.
QString entryKey(const QString& profileId, SecretKind kind) {
    return profileId + QLatin1Char('/') + QLatin1String(kindName(kind));
}

// INI values read from disk come back as text, so "1" and " True " both give true. Other text,
// such as "yes", counts as not set.
std::optional<bool> parseBool(const QVariant& value) {
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}
} // namespace

CredentialsStore::CredentialsStore(QString preferencesPath, std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_path(std::move(preferencesPath)), m_timeout(timeout) {}

CredentialsStore::~CredentialsStore() = default;

// Gives no value when the key is absent or its text is not a whole number that fits an int: "8"
// gives 8, "8 MB" gives nothing.
std::optional<int> CredentialsStore::_intValue(const char* key) const {
    const QSettings settings(m_path, QSettings::IniFormat);
    const QVariant value = settings.value(QLatin1String(key));
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    const int number = value.toString().trimmed().toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

std::optional<int> CredentialsStore::chunkMiB() const {
    return _intValue("chunk_mib");
}

std::optional<int> CredentialsStore::concurrency() const {
    return _intValue("concurrency");
}

std::optional<bool> CredentialsStore::darkMode() const {
    const QSettings settings(m_path, QSettings::IniFormat);
    const QVariant value = settings.value(QStringLiteral("dark_mode"));
    return value.isValid() ? parseBool(value) : std::nullopt;
}

void CredentialsStore::saveSettings(const Settings& changes) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSettings settings(m_path, QSettings::IniFormat);
    // Fields without a value keep what the file already has; a dark mode of false is still a value
    // and is written.
    if (changes.chunkMiB)
        settings.setValue(QStringLiteral("chunk_mib"), *changes.chunkMiB);
    if (changes.concurrency)
        settings.setValue(QStringLiteral("concurrency"), *changes.concurrency);
    if (changes.darkMode)
        settings.setValue(QStringLiteral("dark_mode"), *changes.darkMode);
    // Written out now, since QSettings would otherwise defer it and the status below could not
    // show a failed write.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw StoreError(QStringLiteral("Could not save the preferences to ") + m_path);
}

void CredentialsStore::_switchToMemory(const QString& why) {
    if (m_memoryOnly)
        return;
    qCDebug(lcCredentials) << "keeping secrets in memory for this run:" << why;
    m_memoryOnly = true;
    m_notice = memoryOnlyNotice;
    Q_EMIT noticeChanged(*m_notice);
}

QCoro::Task<std::optional<QString>> CredentialsStore::secret(QString profileId, SecretKind kind) {
    const QString key = entryKey(profileId, kind);
    if (!m_memoryOnly) {
        // The store may be destroyed while this coroutine is suspended; the guard shows that
        // before any member is used.
        QPointer<CredentialsStore> self(this);
        const JobOutcome result = co_await _ask(key, std::nullopt, false);
        if (!self)
            throw StoreError(closedMessage); // nothing of the store may be touched now
        switch (result.outcome) {
        case Outcome::done:
            co_return result.text;
        case Outcome::notFound:
        // A refused read looks the same to the caller as a missing secret, whereas a refused write
        // throws.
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

// No value means delete.
QCoro::Task<> CredentialsStore::setSecret(QString profileId, SecretKind kind, std::optional<QString> value) {
    const QString key = entryKey(profileId, kind);
    if (!m_memoryOnly) {
        QPointer<CredentialsStore> self(this);
        const JobOutcome result = co_await _ask(key, value, !value);
        if (!self)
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
            _switchToMemory(QStringLiteral("writing"));
            break;
        }
    }
    // Reached in memory-only mode, including when this very call found the store unavailable, so
    // the change still takes effect for this run.
    if (value)
        m_memory.insert(key, *value);
    else
        m_memory.remove(key);
}

QCoro::Task<> CredentialsStore::deleteSecrets(QString profileId) {
    // If this throws, the token is not attempted, which also keeps a destroyed store from being
    // used again.
    co_await setSecret(profileId, SecretKind::password, std::nullopt);
    co_await setSecret(profileId, SecretKind::token, std::nullopt);
}

} // namespace loftbay
