/*
 * Reads and writes typed preferences in an INI file, opening it afresh for each call. Reads turn
 * the stored text into an optional, where empty sends value() to the key's default. Writes go out
 * as one batch, and signals follow only once the file has taken it.
 */
#include "infrastructure/store/preference_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace loftbay {

PreferenceStore::PreferenceStore(QString path, QObject* parent) : QObject(parent), m_path(std::move(path)) {}

namespace {
// Values are read as text, so that a hand-edited file ("chunk_mib = 8 ", "dark_mode = 1") reads as meant.
QVariant stored(const QString& path, const char* key) {
    const QSettings settings(path, QSettings::IniFormat);
    return settings.value(QLatin1String(key));
}
} // namespace

template <>
std::optional<int> PreferenceStore::_read<int>(const char* key) const {
    const QVariant value = stored(m_path, key);
    if (!value.isValid())
        return std::nullopt;
    bool ok = false;
    // "8 " gives 8, while "8.5" or "many" clears ok and counts as not stored instead of becoming
    // 0.
    const int number = value.toString().trimmed().toInt(&ok);
    return ok ? std::optional<int>(number) : std::nullopt;
}

template <>
std::optional<bool> PreferenceStore::_read<bool>(const char* key) const {
    const QVariant value = stored(m_path, key);
    if (!value.isValid())
        return std::nullopt;
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    // " True " becomes "true" and matches; "yes" or "2" matches neither pair and yields nullopt,
    // not false.
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return true;
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return false;
    return std::nullopt;
}

void PreferenceStore::set(std::initializer_list<PreferenceChange> changes) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    QSettings settings(m_path, QSettings::IniFormat);
    for (const PreferenceChange& change : changes)
        settings.setValue(QLatin1String(change.key), change.value);
    // Without this the write would wait for the destructor, after the status check, and a failure
    // would go unnoticed.
    settings.sync();
    if (settings.status() != QSettings::NoError)
        throw StoreError(QStringLiteral("Could not save the preferences to ") + m_path);
    // A second loop, so that a slot reading any key of the batch finds its new value already in
    // the file.
    for (const PreferenceChange& change : changes)
        Q_EMIT changed(QLatin1String(change.key));
}

} // namespace loftbay
