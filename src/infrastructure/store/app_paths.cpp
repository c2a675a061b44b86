#include "infrastructure/store/app_paths.h"

#include <QDir>
#include <QStandardPaths>

namespace loftbay {

QString appDataDir() {
    const QString overridden = qEnvironmentVariable("LOFTBAY_CONFIG_DIR");
    if (!overridden.isEmpty())
        return QDir::cleanPath(overridden);
    const QString appData = qEnvironmentVariable("APPDATA");
    const QString base =
        !appData.isEmpty() ? appData : QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir::cleanPath(base + QStringLiteral("/orvu_uploader"));
}

QString preferencesFile() {
    return appDataDir() + QStringLiteral("/preferences.ini");
}

} // namespace loftbay
