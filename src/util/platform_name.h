#pragma once

#include <QString>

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

} // namespace loftbay
