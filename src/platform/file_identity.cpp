/*
 * Converts the plain C++ file identity into its Qt-side type, passing a missing result on as none.
 */
#include "platform/file_identity.h"

#include "platform/files.h"

namespace loftbay {

std::optional<DiskIdentity> diskIdentityOf(const QString& path) {
    const auto identity = platform::fileIdentityOf(path.toStdString());
    if (!identity)
        return std::nullopt;
    return DiskIdentity{identity->device, identity->file};
}

} // namespace loftbay
