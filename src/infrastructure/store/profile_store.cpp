#include "infrastructure/store/profile_store.h"

#include "util/bounded_json.h"
#include "util/lock_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QLoggingCategory>
#include <QSet>
#include <QSettings>

namespace loftbay {

Q_LOGGING_CATEGORY(lcProfiles, "loftbay.profiles")

namespace {
const QString profilesKey = QStringLiteral("profiles");
const QString activeKey = QStringLiteral("active_profile");

// The ids of a stored list, read as leniently as possible: a list that cannot be read whole may still name
// profiles whose secrets have to go when they are left out of the next save.
QSet<QString> storedIds(const QString& text) {
    QSet<QString> ids;
    const auto value = parseBoundedJson<nlohmann::ordered_json>(text.toStdString(), kOrderedJsonLimits)
                           .value_or(nlohmann::ordered_json());
    if (!value.is_array())
        return ids;
    for (const auto& element : value) {
        if (!element.is_object())
            continue;
        const auto id = element.find("id");
        if (id != element.end() && id->is_string())
            ids.insert(QString::fromStdString(id->get<std::string>()));
    }
    return ids;
}

void syncOrThrow(QSettings& settings, const QString& path) {
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw StoreError(QStringLiteral("Could not save the preferences to ") + path);
}
} // namespace

ProfileStore::ProfileStore(CredentialsStore& credentials)
    : m_credentials(credentials), m_path(credentials.preferencesPath()) {}

std::optional<QString> ProfileStore::_storedText() const {
    const QSettings settings(m_path, QSettings::IniFormat);
    const QVariant value = settings.value(profilesKey);
    if (!value.isValid())
        return std::nullopt;
    // An unquoted value with commas, edited by hand, comes back as a list of texts.
    if (value.typeId() == QMetaType::QStringList)
        return value.toStringList().join(QStringLiteral(", "));
    return value.toString();
}

QCoro::Task<QList<Profile>> ProfileStore::_withSecrets(QList<Profile> profiles) {
    for (Profile& profile : profiles) {
        // A value still in the record (earlier versions) counts only when the credential store has none.
        if (auto password = co_await m_credentials.password(profile.id))
            profile.password = std::move(password);
        if (auto token = co_await m_credentials.token(profile.id))
            profile.token = std::move(token);
    }
    co_return profiles;
}

QCoro::Task<QList<Profile>> ProfileStore::all() {
    const auto text = _storedText();
    if (!text) {
        m_known = QList<Profile>{};
        co_return {};
    }
    auto profiles = profilesFromText(*text);
    if (!profiles) {
        qCDebug(lcProfiles, "the stored profile list cannot be read; starting without profiles");
        m_known.reset();
        co_return {};
    }
    QList<Profile> read = co_await _withSecrets(std::move(*profiles));
    m_known = read;
    co_return read;
}

QStringList ProfileStore::savedIds() const {
    QStringList ids;
    if (const auto text = _storedText())
        if (const auto profiles = profilesFromText(*text))
            for (const Profile& profile : *profiles)
                ids << profile.id;
    return ids;
}

std::optional<QString> ProfileStore::activeId() const {
    const QSettings settings(m_path, QSettings::IniFormat);
    const QVariant value = settings.value(activeKey);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

void ProfileStore::_keepAside(const QString& text) const {
    // Next to the preference file, under a name no earlier kept copy has.
    const QString folder = QFileInfo(m_path).absolutePath();
    QDir().mkpath(folder);
    for (int n = 1; n < 1000; ++n) {
        const QString name =
            n == 1 ? QStringLiteral("profiles.bad.json") : QStringLiteral("profiles.bad.%1.json").arg(n);
        QFile file(folder + QLatin1Char('/') + name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
            if (file.exists())
                continue;
            break;
        }
        const QByteArray bytes = text.toUtf8();
        if (file.write(bytes) == bytes.size() && file.flush()) {
            file.close();
            qCDebug(lcProfiles) << "kept the unreadable profile list aside as" << name;
            return;
        }
        file.close();
        file.remove();
        break;
    }
    throw StoreError(QStringLiteral("Could not keep the unreadable profile list aside in ") + folder);
}

QCoro::Task<QList<Profile>> ProfileStore::saveAll(QList<Profile> profiles) {
    const QString folder = QFileInfo(m_path).absolutePath();
    QDir().mkpath(folder);
    // Held across the whole save, so that no other process reads the list between this read and this write.
    QLockFile lock(folder + QStringLiteral("/profiles.lock"));
    if (!takeLock(lock, std::chrono::milliseconds(5000)))
        throw StoreError(QStringLiteral("Could not save the profiles: another Loftbay program kept them locked"));

    const auto oldText = _storedText();
    QSet<QString> oldIds;
    std::optional<QList<Profile>> stored = QList<Profile>{};
    if (oldText) {
        oldIds = storedIds(*oldText);
        stored = profilesFromText(*oldText);
        if (!stored && !oldText->trimmed().isEmpty())
            _keepAside(*oldText);
    }

    QList<Profile> result;  // the list to store, in stored order
    QList<Profile> changed; // profiles whose secrets this save writes
    QSet<QString> removed;  // profiles whose secrets go
    QSet<QString> newIds;
    for (const Profile& profile : profiles)
        newIds.insert(profile.id);
    if (!m_known || !stored) {
        // Nothing to tell this process's changes apart by: the list given is the whole list.
        result = profiles;
        changed = profiles;
        removed = oldIds - newIds;
    } else {
        QHash<QString, Profile> known;
        for (const Profile& profile : std::as_const(*m_known))
            known.insert(profile.id, profile);
        for (const Profile& profile : std::as_const(profiles)) {
            const auto it = known.constFind(profile.id);
            if (it == known.constEnd() || *it != profile)
                changed.append(profile);
        }
        for (const Profile& profile : std::as_const(*m_known))
            if (!newIds.contains(profile.id))
                removed.insert(profile.id);
        QHash<QString, qsizetype> changedAt;
        for (qsizetype i = 0; i < changed.size(); ++i)
            changedAt.insert(changed[i].id, i);
        QSet<QString> placed;
        // Secrets of profiles this process left alone are whatever the credential store holds now.
        const QList<Profile> others = co_await _withSecrets(*stored);
        for (qsizetype i = 0; i < others.size(); ++i) {
            const Profile& profile = others[i];
            if (removed.contains(profile.id))
                continue;
            const auto it = changedAt.constFind(profile.id);
            if (it != changedAt.constEnd()) {
                result.append(changed[*it]);
            } else {
                result.append(profile);
                // A record an earlier version wrote with its secrets inside: they move to the credential store.
                if ((*stored)[i].password || (*stored)[i].token)
                    changed.append(profile);
            }
            placed.insert(profile.id);
        }
        for (const Profile& profile : std::as_const(changed))
            if (!placed.contains(profile.id))
                result.append(profile);
    }

    // Secrets first: should the credential store fail, the old record (and any secret an earlier version
    // left in it) is still there.
    for (const Profile& profile : std::as_const(changed)) {
        co_await m_credentials.setSecret(profile.id, SecretKind::password, profile.password);
        co_await m_credentials.setSecret(profile.id, SecretKind::token, profile.token);
    }

    {
        QSettings settings(m_path, QSettings::IniFormat);
        settings.setValue(profilesKey, profilesToText(result));
        syncOrThrow(settings, m_path);
    }
    m_known = result;

    QSet<QString> resultIds;
    for (const Profile& profile : std::as_const(result))
        resultIds.insert(profile.id);
    for (const QString& id : std::as_const(removed)) {
        if (!resultIds.contains(id))
            co_await m_credentials.deleteSecrets(id);
    }
    co_return result;
}

void ProfileStore::setActiveId(const std::optional<QString>& id) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSettings settings(m_path, QSettings::IniFormat);
    if (id)
        settings.setValue(activeKey, *id);
    else
        settings.remove(activeKey);
    syncOrThrow(settings, m_path);
}

} // namespace loftbay
