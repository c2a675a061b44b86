#pragma once

#include <QList>
#include <QString>
#include <memory>
#include <optional>

namespace loftbay {

class SessionManager;

// Parallel chunks of one upload: never more than the HTTP pool's connections to one host.
inline constexpr int kMaxWorkers = 16;
// The largest chunk, in MiB: a chunk is read and sent as one request.
inline constexpr int kMaxChunkMiB = 1024;

// An upload destination the user may choose.
struct UploadRoot {
    QString relativePath; // the value sent when the root is selected
    QString displayName;
    std::optional<QString> companyId;
    bool operator==(const UploadRoot&) const = default;
};

struct TenantInfo {
    QString id = QStringLiteral("default");
    QString name;
    bool admin = false;
    bool operator==(const TenantInfo&) const = default;
};

// What the portal hands out at sign-in and on every bootstrap request.
struct Bootstrap {
    QString csrf;
    QString email;
    QString fullName;
    bool canDeleteFiles = true;
    bool darkMode = false;
    QList<UploadRoot> roots;
    QString selectedPath;
    bool archiveEnabled = false;
    QList<int> chunkSizesMib{64, 128, 256};
    int defaultChunkMib = 128;
    QList<int> concurrency{2, 4, 6, 8};
    int defaultConcurrency = 4;
    std::optional<QString> token;
    std::optional<TenantInfo> tenant;
    QList<TenantInfo> tenants;
    bool operator==(const Bootstrap&) const = default;
};

// A signed-in session. Every change builds a new Session, so holders that follow the current session
// compare by identity of the object they were handed.
struct Session {
    // The server as a saved profile holds it: the host, plus ":" and the port when one was typed.
    QString server;
    Bootstrap bootstrap;
    // Carries this session's cookies; owned by the session and closed when the session ends.
    std::shared_ptr<SessionManager> manager;
    std::optional<QString> profileId;

    QString displayName() const { return bootstrap.fullName.isEmpty() ? bootstrap.email : bootstrap.fullName; }
};

} // namespace loftbay
