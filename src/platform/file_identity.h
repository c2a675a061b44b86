#pragma once

#include <QString>
#include <QtGlobal>
#include <optional>

namespace loftbay {

// The Qt side of platform::fileIdentityOf (platform/files.h), for the job store and the file check.

// Which file on which disk a path names: device and inode on Unix, volume serial number and file index on
// Windows. Two paths with the same identity name the same file; a file saved by writing a new one and renaming
// it over the old one has a new identity.
struct DiskIdentity {
    quint64 device = 0;
    quint64 file = 0;
    bool operator==(const DiskIdentity&) const = default;
};

// The identity of the file at `path`, or none when it cannot be read or the system does not tell.
std::optional<DiskIdentity> diskIdentityOf(const QString& path);

} // namespace loftbay
