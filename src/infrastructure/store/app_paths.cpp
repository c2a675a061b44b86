#include "infrastructure/store/app_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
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

bool ensurePrivateDir(const QString& path) {
    // Profiles, jobs and cached sessions are nobody else's business.
    constexpr QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    const QFileInfo info(path);
    if (info.exists()) {
#ifdef Q_OS_UNIX
        // Made by an earlier version (or by another store a moment ago) with the default mode and holding
        // nothing yet: closed like a new one. Changing the mode only works on a folder of our own.
        const QDir::Filters anything = QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot;
        if (info.isDir() && !info.isSymLink() && QDir(path).isEmpty(anything))
            QFile::setPermissions(path, ownerOnly);
#endif
        return info.isDir();
    }
    QDir().mkpath(info.absolutePath());
#ifdef Q_OS_UNIX
    // Created with the mode at once, so that there is no moment in which others may open it.
    if (!QDir().mkdir(path, ownerOnly))
        return QFileInfo(path).isDir();     // made by someone else meanwhile
    QFile::setPermissions(path, ownerOnly); // whatever the umask
    return true;
#else
    return QDir().mkdir(path) || QFileInfo(path).isDir();
#endif
}

bool ensureAppDataDir() {
    return ensurePrivateDir(appDataDir());
}

} // namespace loftbay
