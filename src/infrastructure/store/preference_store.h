#pragma once

#include "infrastructure/store/app_paths.h"
#include "infrastructure/store/store_error.h"

#include <QObject>
#include <QString>
#include <QVariant>
#include <initializer_list>
#include <optional>

namespace loftbay {

// A value to write under a key; made by calling the key's Preference with the value.
struct PreferenceChange {
    const char* key;
    QVariant value;
};

// One key of the preference file, declared once with its type and its default. Calling it with a value makes
// the change that PreferenceStore::set writes: `store.set({preferences::chunkMiB(8)})`.
template <typename T>
struct Preference {
    const char* key;
    // What value() gives while nothing is stored. None: the caller decides (the portal's defaults apply).
    std::optional<T> fallback = std::nullopt;

    PreferenceChange operator()(T value) const { return {key, QVariant::fromValue(value)}; }
};

namespace preferences {
// The upload chunk size in MiB the user chose.
inline constexpr Preference<int> chunkMiB{"chunk_mib"};
// The number of parallel upload workers the user chose.
inline constexpr Preference<int> concurrency{"concurrency"};
// Dark mode as the user last set it.
inline constexpr Preference<bool> darkMode{"dark_mode"};
} // namespace preferences

// The user's upload and appearance preferences, in the per-user preference file (an INI file that the
// profile list shares; several processes may use it). Read when needed, so that a change another process made
// is seen; nothing is cached.
class PreferenceStore : public QObject {
    Q_OBJECT
public:
    explicit PreferenceStore(QString path = preferencesFile(), QObject* parent = nullptr);

    // The stored value, else the key's default. A stored value that does not read as the key's type counts
    // as not stored.
    template <typename T>
    std::optional<T> value(const Preference<T>& preference) const {
        if (const std::optional<T> stored = _read<T>(preference.key))
            return stored;
        return preference.fallback;
    }

    // Writes every change, in the order given, with one write of the file; changed() follows for each.
    // Throws StoreError when the file cannot be written.
    void set(std::initializer_list<PreferenceChange> changes);

    const QString& path() const { return m_path; }

Q_SIGNALS:
    // A preference this store wrote; `key` is its name in the file.
    void changed(const QString& key);

private:
    template <typename T>
    std::optional<T> _read(const char* key) const;

    QString m_path;
};

template <>
std::optional<int> PreferenceStore::_read<int>(const char* key) const;
template <>
std::optional<bool> PreferenceStore::_read<bool>(const char* key) const;

} // namespace loftbay
