#pragma once

#include "domain/portal_api.h"
#include "infrastructure/api/bson.h"

#include <QCoroTask>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

namespace loftbay {

class SessionSelections;
class SessionManager;

// Query parameters in the order they are sent; an absent value leaves its key out.
using QueryParams = QList<QPair<QString, std::optional<QString>>>;

// PortalApi over the signed-in session's SessionManager. Stateless apart from the manager: a new one is made
// for every session. An operation still running when the manager goes away ends with CancelledError.
class PortalApiHttp : public PortalApi {
public:
    static constexpr std::chrono::milliseconds heartbeatTimeout{15000};
    static constexpr std::chrono::milliseconds deleteFolderTimeout{300000};

    // Borrows the manager; it may be destroyed first. Without `selections` nothing holds the session's
    // selection between the processes of this computer (tests and benchmarks of one process).
    explicit PortalApiHttp(SessionManager& session, std::shared_ptr<SessionSelections> selections = nullptr);
    // Shares ownership of the manager with the session.
    explicit PortalApiHttp(std::shared_ptr<SessionManager> session,
                           std::shared_ptr<SessionSelections> selections = nullptr);
    ~PortalApiHttp() override;

    QCoro::Task<Listing> list(QString folder, bool archive = false) override;
    QCoro::Task<> deleteFile(QString id, QString folder, bool archive = false) override;
    QCoro::Task<std::optional<QString>> rename(QString id, QString newName, bool archive, QString folder) override;
    QCoro::Task<bool> archiveMove(QString id, QString folder, bool archive) override;
    QCoro::Task<> createFolder(QString folderName, QString parentFolder, QString rootPath) override;
    QCoro::Task<> renameFolder(QString folderPath, QString newName, QString parentFolder) override;
    QCoro::Task<> deleteFolder(QString folderPath, QString parentFolder) override;
    QCoro::Task<Activity> activity(QString folder) override;
    QCoro::Task<> selectTenant(QString tenantId) override;
    QCoro::Task<> saveDarkMode(bool darkMode) override;
    QCoro::Task<> updateProfile(std::optional<QString> newPassword, std::optional<QString> phone) override;
    QCoro::Task<> deleteAccount(QString password) override;

    QCoro::Task<InitResult> init(QString name, qint64 size, qint64 chunkSize, int concurrency,
                                 std::optional<QString> companyId, QString folder) override;
    QCoro::Task<ChunkAck> sendChunk(QString storedName, ByteRange range, qint64 totalSize, int workerId,
                                    QString filePath, std::function<void(qint64 cumulative)> onSent, Gate* cancel,
                                    std::chrono::milliseconds timeout) override;
    QCoro::Task<UploadStatus> status(QString storedName) override;
    QCoro::Task<ResumeInfo> resumeUpload(QString storedName) override;
    QCoro::Task<QList<ServerResumable>> getResumable() override;
    QCoro::Task<qint64> stop(QString storedName) override;
    QCoro::Task<> heartbeat(QString storedName, QString uploadId, HeartbeatMetrics metrics) override;
    QCoro::Task<> selectPath(QString relativePath) override;
    QCoro::Task<InitResult> initAt(UploadTarget target, QString name, qint64 size, qint64 chunkSize, int concurrency,
                                   std::optional<QString> companyId, QString folder) override;
    QCoro::Task<ResumeInfo> resumeAt(UploadTarget target, QString storedName) override;
    QCoro::Task<> refreshAuth() override;

    // ---- Request helpers ----

    // "&k1=v1&k2=v2" with the values form-encoded; empty when no value is present.
    static QString _q(const QueryParams& query);
    // The portal's action address: "/user_main.php?action=" + action + _q(query).
    static QString _actionPath(const QString& action, const QueryParams& query = {});
    // The answer itself when its "ok" is the literal true; otherwise its "error" (or "<action> failed") as
    // AuthError with the CSRF flag when the text mentions CSRF, else as FatalError.
    static Json _ok(Json response, const QString& action);

    QCoro::Task<Json> _get(QString action, QueryParams query = {});
    // Sends `body` with the CSRF token added as "csrf"; a rejected token is renewed once.
    QCoro::Task<Json> _post(QString action, Json body, QueryParams query = {},
                            std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

    // ---- Answer readers; each throws FormatError for a document of the wrong shape ----

    static FileEntry fileFromJson(const Json& file, const QString& listedFolder);
    static FolderEntry folderFromJson(const Json& folder);
    static DeletedFile deletedFromJson(const Json& deleted);
    static Listing listingFromJson(const Json& answer, const QString& listedFolder);
    static RemoteUpload remoteUploadFromJson(const Json& upload);
    // `clientNow` stands in for the server's clock when the answer has none.
    static Activity activityFromJson(const Json& answer, const QDateTime& clientNow = QDateTime::currentDateTime());
    static InitResult initResultFromJson(const Json& answer);
    static UploadStatus statusFromJson(const Json& answer);
    static ResumeInfo resumeInfoFromJson(const Json& answer);
    static ServerResumable resumableFromJson(const Json& item);
    static QList<ServerResumable> resumableListFromJson(const Json& answer);
    // A chunk answer that the portal accepted, or ChunkRejected.
    static ChunkAck chunkAckFromJson(const Json& answer);

private:
    // Sends a JSON body with the CSRF token to any path of the portal, renewing a rejected token once.
    QCoro::Task<Json> _postWithCsrf(QString path, Json body, std::chrono::milliseconds timeout);
    // The same on `session`, for a coroutine that must not read this object after a wait (the session's
    // selection calls: a tenant switch replaces this object).
    static QCoro::Task<Json> postOn(QPointer<SessionManager> session, QString path, Json body,
                                    std::chrono::milliseconds timeout = std::chrono::milliseconds(60000));

    std::shared_ptr<SessionManager> m_owner; // set when the session's ownership is shared
    QPointer<SessionManager> m_session;
    std::shared_ptr<SessionSelections> m_selections;
    // The session's key for its holds and records, when there are records and a session cookie.
    std::optional<QByteArray> _selectionKey() const;
    // Under one hold: the tenant selected when nobody here knows it (refused when another is recorded), the
    // root selected, then `action` sent with `body`; the answer is returned unchecked. `mayRepeat`: the action
    // may be sent once more on a connection closed before its answer.
    QCoro::Task<Json> _inSelection(UploadTarget target, QString action, Json body, bool mayRepeat);
};

} // namespace loftbay
