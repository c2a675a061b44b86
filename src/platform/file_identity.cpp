#include "platform/file_identity.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace loftbay {

#ifdef Q_OS_WIN

std::optional<DiskIdentity> diskIdentityOf(const QString& path) {
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), 0,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(handle, &info);
    CloseHandle(handle);
    if (!ok)
        return std::nullopt;
    return DiskIdentity{info.dwVolumeSerialNumber, (quint64(info.nFileIndexHigh) << 32) | quint64(info.nFileIndexLow)};
}

#else

std::optional<DiskIdentity> diskIdentityOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return DiskIdentity{quint64(st.st_dev), quint64(st.st_ino)};
}

#endif

} // namespace loftbay
