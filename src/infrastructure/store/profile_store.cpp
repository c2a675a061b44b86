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

ProfileStore::ProfileStore(SecretStore& secrets, QString path) : m_secrets(secrets), m_path(std::move(path)) {}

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
        if (auto password = co_await m_secrets.password(profile.id))
            profile.password = std::move(password);
        if (auto token = co_await m_secrets.token(profile.id))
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

void ProfileStore::_record(const QList<Profile>& profiles) {
    m_changes.latest = profiles;
    if (!m_known) {
        // Nothing to tell this process's changes apart by.
        m_changes.whole = true;
        return;
    }
    auto note = [this](const QString& id, std::optional<Profile> change) {
        if (!m_changes.byId.contains(id))
            m_changes.order.append(id);
        m_changes.byId.insert(id, std::move(change));
    };
    QHash<QString, Profile> known;
    for (const Profile& profile : std::as_const(*m_known))
        known.insert(profile.id, profile);
    QSet<QString> given;
    for (const Profile& profile : profiles) {
        given.insert(profile.id);
        const auto it = known.constFind(profile.id);
        if (it == known.constEnd() || *it != profile)
            note(profile.id, profile);
    }
    for (const Profile& profile : std::as_const(*m_known))
        if (!given.contains(profile.id))
            note(profile.id, std::nullopt);
}

namespace {

bool sameSecrets(const Profile& a, const Profile& b) {
    return a.password == b.password && a.token == b.token;
}

// What a save does with the stored list as it finds it.
struct Plan {
    QList<Profile> result;   // the list to store, in stored order, with the secrets this process has
    QList<Profile> secrets;  // profiles whose secrets must be in the credential store before the list is written
    QSet<QString> legacy;    // of those, the ones whose secrets are only in the stored record (earlier versions)
    QSet<QString> others;    // profiles of the result this process left alone: their secrets are read for it
    QSet<QString> removed;   // profiles whose secrets go once the list is written
    bool unreadable = false; // the stored text is not a profile list: it is kept aside before it is replaced
};

template <typename Changes> Plan planSave(const Changes& changes, const std::optional<QString>& storedText) {
    Plan plan;
    QSet<QString> oldIds;
    std::optional<QList<Profile>> stored = QList<Profile>{};
    if (storedText) {
        oldIds = storedIds(*storedText);
        stored = profilesFromText(*storedText);
        plan.unreadable = !stored && !storedText->trimmed().isEmpty();
    }
    if (changes.whole || !stored) {
        // The list given is the whole list.
        plan.result = changes.latest;
        plan.secrets = changes.latest;
        QSet<QString> newIds;
        for (const Profile& profile : std::as_const(changes.latest))
            newIds.insert(profile.id);
        plan.removed = oldIds - newIds;
        return plan;
    }
    QSet<QString> placed;
    for (const Profile& profile : std::as_const(*stored)) {
        placed.insert(profile.id);
        const auto it = changes.byId.constFind(profile.id);
        if (it == changes.byId.constEnd()) {
            plan.result.append(profile);
            plan.others.insert(profile.id);
            // A record an earlier version wrote with its secrets inside: they move to the credential store.
            if (profile.password || profile.token) {
                plan.secrets.append(profile);
                plan.legacy.insert(profile.id);
            }
        } else if (it->has_value()) {
            plan.result.append(**it);
        }
    }
    for (const QString& id : changes.order) {
        const std::optional<Profile>& change = changes.byId[id];
        if (!change) {
            plan.removed.insert(id);
            continue;
        }
        plan.secrets.append(*change);
        if (!placed.contains(id))
            plan.result.append(*change);
    }
    return plan;
}

} // namespace

QCoro::Task<QList<Profile>> ProfileStore::saveAll(QList<Profile> profiles) {
    _record(profiles);
    // Carried by the next run, made here unless a call before this one made it.
    if (!m_next)
        m_next = std::make_shared<SaveRun>();
    const std::shared_ptr<SaveRun> run = m_next;
    while (!run->started && m_running) {
        const std::shared_ptr<SaveRun> running = m_running;
        co_await running->ended.wait();
    }
    if (!run->started) {
        // The first of its calls to get its turn runs it, with the changes of all of them.
        run->started = true;
        m_next.reset();
        m_running = run;
        try {
            run->result = co_await _write(std::exchange(m_changes, Changes()));
        } catch (...) {
            run->error = std::current_exception();
        }
        m_running.reset();
        run->ended.fire();
    } else if (!run->ended.isFired()) {
        co_await run->ended.wait();
    }
    if (run->error)
        std::rethrow_exception(run->error);
    QList<Profile> result = *run->result;
    co_return result;
}

QCoro::Task<QList<Profile>> ProfileStore::_write(Changes changes) {
    const QString folder = QFileInfo(m_path).absolutePath();
    QDir().mkpath(folder);
    QHash<QString, Profile> written; // secrets this save has put in the credential store, as its plan had them
    Plan plan;
    for (int attempt = 1;; ++attempt) {
        // Secrets first, and without the lock: should the credential store fail, the old record (and any secret
        // an earlier version left in it) is still there.
        plan = planSave(changes, _storedText());
        for (const Profile& planned : std::as_const(plan.secrets)) {
            const auto done = written.constFind(planned.id);
            if (done != written.constEnd() && sameSecrets(*done, planned))
                continue;
            Profile profile = planned;
            if (plan.legacy.contains(profile.id)) {
                // The credential store's own entry wins over the one in the old record.
                // A named list: g++ 12 cannot keep an initializer list's array across a co_await.
                QList<Profile> one;
                one.append(profile);
                const QList<Profile> resolved = co_await _withSecrets(std::move(one));
                profile = resolved.first();
            }
            co_await m_secrets.setSecret(profile.id, SecretKind::password, profile.password);
            co_await m_secrets.setSecret(profile.id, SecretKind::token, profile.token);
            written.insert(planned.id, planned);
        }

        // Held only while the list is read, merged and written, with no wait inside: no other process reads the
        // list between this read and this write.
        QLockFile lock(folder + QStringLiteral("/profiles.lock"));
        if (!takeLock(lock, std::chrono::milliseconds(5000)))
            throw StoreError(QStringLiteral("Could not save the profiles: another Loftbay program kept them locked"));
        const auto text = _storedText();
        plan = planSave(changes, text);
        bool secretsWritten = true;
        for (const Profile& planned : std::as_const(plan.secrets))
            secretsWritten =
                secretsWritten && written.contains(planned.id) && sameSecrets(written[planned.id], planned);
        if (!secretsWritten) {
            // The list changed since it was looked at, with secrets in it that are not stored yet: again, without
            // the lock.
            if (attempt == 3)
                throw StoreError(QStringLiteral("Could not save the profiles: the stored list kept changing"));
            continue;
        }
        if (plan.unreadable)
            _keepAside(*text);
        QSettings settings(m_path, QSettings::IniFormat);
        settings.setValue(profilesKey, profilesToText(plan.result));
        syncOrThrow(settings, m_path);
        break;
    }

    QSet<QString> resultIds;
    for (const Profile& profile : std::as_const(plan.result))
        resultIds.insert(profile.id);
    for (const QString& id : std::as_const(plan.removed)) {
        if (!resultIds.contains(id))
            co_await m_secrets.deleteSecrets(id);
    }
    // Secrets of the profiles this process left alone are whatever the credential store holds now.
    QList<Profile> others;
    for (const Profile& profile : std::as_const(plan.result))
        if (plan.others.contains(profile.id))
            others.append(profile);
    others = co_await _withSecrets(std::move(others));
    QHash<QString, Profile> withSecrets;
    for (const Profile& profile : std::as_const(others))
        withSecrets.insert(profile.id, profile);
    QList<Profile> result = plan.result;
    for (Profile& profile : result)
        profile = withSecrets.value(profile.id, profile);
    m_known = result;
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
