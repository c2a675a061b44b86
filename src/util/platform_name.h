#pragma once

#include <QString>
#include <QSysInfo>

namespace loftbay {

// The platform as the portal sees it in the User-Agent and the device name.
inline QString platformTag() {
#if defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#else
    return QStringLiteral("linux");
#endif
}

// The name the portal shows for this computer's sessions, computed anew for every sign-in.
inline QString deviceName(const QString& hostName = QSysInfo::machineHostName()) {
    return QStringLiteral("Loftbay on %1 (%2)").arg(hostName, platformTag());
}

} // namespace loftbay
