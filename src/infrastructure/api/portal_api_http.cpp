#include "infrastructure/api/portal_api_http.h"

#include "domain/local_file_error.h"
#include "infrastructure/api/session_selections.h"
#include "infrastructure/api/session_manager.h"
#include "infrastructure/http/http_types.h"
#include "util/gate.h"
#include "util/off_loop.h"

#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>

namespace loftbay {

namespace {

using std::chrono::milliseconds;

const QString kPost = QStringLiteral("POST");

// The manager an operation runs on; gone means the session ended under the operation.
SessionManager& alive(const QPointer<SessionManager>& session) {
    if (!session)
        throw CancelledError();
    return *session;
}

// The session's CSRF token, from a fresh bootstrap when it has none yet.
QCoro::Task<QString> csrfToken(QPointer<SessionManager> session) {
    QString token;
    if (const auto& bootstrap = alive(session).bootstrap())
        token = bootstrap->csrf;
    if (token.isEmpty()) {
        const Bootstrap fresh = co_await alive(session).refreshBootstrap();
        token = fresh.csrf;
    }
    co_return token;
}

// application/x-www-form-urlencoded: unreserved characters stay, space becomes "+", the rest is
// percent-encoded UTF-8.
QString formEncode(const QString& value) {
    QByteArray encoded = QUrl::toPercentEncoding(value);
    // Every "%" of the output starts an escape, so "%20" cannot be the tail of another one.
    encoded.replace("%20", "+");
    return QString::fromLatin1(encoded);
}

Json text(const QString& s) {
    return s.toStdString();
}

[[noreturn]] void malformed(const QString& what) {
    throw FormatError(QStringLiteral("Malformed answer: %1").arg(what));
}

QString quoted(const char* key) {
    return QStringLiteral("\"%1\"").arg(QLatin1String(key));
}

// A list member: absent or null is an empty list, anything but an array is malformed.
const Json* listOf(const Json& answer, const char* key) {
    const Json* v = field(answer, key);
    if (v && !v->is_array())
        malformed(quoted(key) + QStringLiteral(" is not a list"));
    return v;
}

// Reads every element of a list of objects with `read`.
template <typename T, typename Read> QList<T> objectsOf(const Json& answer, const char* key, Read read) {
    QList<T> out;
    const Json* list = listOf(answer, key);
    if (!list)
        return out;
    out.reserve(qsizetype(list->size()));
    for (const Json& element : *list) {
        if (!element.is_object())
            malformed(QStringLiteral("an element of ") + quoted(key) + QStringLiteral(" is not an object"));
        out.append(read(element));
    }
    return out;
}

QList<ByteRange> rangesOf(const Json& answer, const char* key) {
    QList<ByteRange> out;
    const Json* list = listOf(answer, key);
    if (!list)
        return out;
    out.reserve(qsizetype(list->size()));
    for (const Json& pair : *list) {
        if (!pair.is_array() || pair.size() != 2)
            malformed(QStringLiteral("an element of ") + quoted(key) + QStringLiteral(" is not a [start, end] pair"));
        out.append(ByteRange{asInt(pair[0]), asInt(pair[1])});
    }
    return out;
}

QString requiredText(const Json& answer, const char* key) {
    const Json* v = field(answer, key);
    if (!v || !v->is_string())
        malformed(quoted(key) + QStringLiteral(" is missing"));
    return QString::fromStdString(v->get<std::string>());
}

// An "error" text that says something; an empty one says nothing.
std::optional<QString> usableError(const Json& answer) {
    auto message = errorTextOf(answer);
    if (message && message->trimmed().isEmpty())
        return std::nullopt;
    return message;
}

// A line break in a header value would end the header early and let the rest pass as headers of its own.
QByteArray headerValue(const QString& value) {
    QByteArray bytes = value.toUtf8();
    bytes.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\0'; });
    return bytes;
}

bool isLiteralTrue(const Json* v) {
    return v && v->is_boolean() && v->get<bool>();
}

QDateTime epoch() {
    return QDateTime::fromMSecsSinceEpoch(0);
}

QString sessionSwitchedTenant() {
    return QStringLiteral("This session was switched to another tenant by another Loftbay window or loftbay-cli");
}

} // namespace

PortalApiHttp::PortalApiHttp(SessionManager& session, std::shared_ptr<SessionSelections> selections)
    : m_session(&session), m_selections(std::move(selections)) {}

PortalApiHttp::PortalApiHttp(std::shared_ptr<SessionManager> session, std::shared_ptr<SessionSelections> selections)
    : m_owner(std::move(session)), m_session(m_owner.get()), m_selections(std::move(selections)) {}

PortalApiHttp::~PortalApiHttp() = default;

// ---- request helpers ----

QString PortalApiHttp::_q(const QueryParams& query) {
    QString out;
    for (const auto& [key, value] : query) {
        if (!value)
            continue;
        out += QLatin1Char('&') + key + QLatin1Char('=') + formEncode(*value);
    }
    return out;
}

QString PortalApiHttp::_actionPath(const QString& action, const QueryParams& query) {
    return QStringLiteral("/user_main.php?action=") + action + _q(query);
}

Json PortalApiHttp::_ok(Json response, const QString& action) {
    if (isLiteralTrue(field(response, "ok")))
        return response;
    const QString message = usableError(response).value_or(action + QStringLiteral(" failed"));
    if (message.toLower().contains(QStringLiteral("csrf")))
        throw AuthError(message, true);
    throw FatalError(message);
}

QCoro::Task<Json> PortalApiHttp::_get(QString action, QueryParams query) {
    QPointer<SessionManager> session = m_session;
    co_return co_await alive(session).request(QStringLiteral("GET"), _actionPath(action, query));
}

QCoro::Task<Json> PortalApiHttp::_post(QString action, Json body, QueryParams query, milliseconds timeout) {
    co_return co_await _postWithCsrf(_actionPath(action, query), std::move(body), timeout);
}

QCoro::Task<Json> PortalApiHttp::_postWithCsrf(QString path, Json body, milliseconds timeout) {
    return postOn(m_session, std::move(path), std::move(body), timeout);
}

QCoro::Task<Json> PortalApiHttp::postOn(QPointer<SessionManager> session, QString path, Json body,
                                        milliseconds timeout) {
    // Runs once per token: again with a fresh one after a CSRF rejection, possibly after the manager is gone.
    std::function<QCoro::Task<Json>(QString)> op = [session, path, body, timeout](QString token) {
        Json withToken = body;
        withToken["csrf"] = text(token);
        return alive(session).request(kPost, path, std::move(withToken), timeout);
    };
    co_return co_await alive(session).withCsrf<Json>(std::move(op));
}

// ---- answer readers ----

FileEntry PortalApiHttp::fileFromJson(const Json& file, const QString& listedFolder) {
    if (!file.is_object())
        malformed(QStringLiteral("a file is not an object"));
    FileEntry e;
    e.id = oidOf(field(file, "_id")).value_or(QString());
    const Json* original = field(file, "original_name");
    e.name = original && original->is_string() ? textOr(original) : textOr(field(file, "stored_name"));
    e.size = asInt(field(file, "size"));
    e.bytesReceived = asInt(field(file, "bytes_received"), e.size);
    e.ip = textOr(field(file, "ip"));
    e.uploadPath = textOr(field(file, "upload_path"));
    e.status = textOr(field(file, "status"), QStringLiteral("complete"));
    e.chunkSizeBytes = asInt(field(file, "chunk_size_bytes"));
    e.concurrency = asInt(field(file, "concurrency"));
    e.durationSec = asDouble(field(file, "duration_sec"));
    e.rateMbps = asDouble(field(file, "rate_mbps"));
    e.createdAt = bsonDate(field(file, "created_at")).value_or(epoch());
    e.archived = asBool(field(file, "archived"));
    e.folder = textOr(field(file, "folder"), listedFolder);
    return e;
}

FolderEntry PortalApiHttp::folderFromJson(const Json& folder) {
    const Json* name = field(folder, "name");
    if (!name || !name->is_string())
        malformed(QStringLiteral("a folder has no \"name\""));
    FolderEntry e;
    e.name = textOr(name);
    e.path = textOr(field(folder, "path"), e.name);
    e.itemCount = asInt(field(folder, "item_count"));
    e.createdAt = bsonDate(field(folder, "created_at")).value_or(epoch());
    return e;
}

DeletedFile PortalApiHttp::deletedFromJson(const Json& deleted) {
    DeletedFile e;
    e.originalName = textOr(field(deleted, "original_name"));
    e.size = asInt(field(deleted, "size"));
    e.deletedAt = bsonDate(field(deleted, "deleted_at")).value_or(epoch());
    return e;
}

Listing PortalApiHttp::listingFromJson(const Json& answer, const QString& listedFolder) {
    const auto file = [&listedFolder](const Json& f) { return fileFromJson(f, listedFolder); };
    Listing listing;
    listing.files = objectsOf<FileEntry>(answer, "active", file);
    listing.legacy = objectsOf<FileEntry>(answer, "legacy", file);
    listing.folders = objectsOf<FolderEntry>(answer, "folders", &folderFromJson);
    listing.deleted = objectsOf<DeletedFile>(answer, "deleted", &deletedFromJson);
    return listing;
}

RemoteUpload PortalApiHttp::remoteUploadFromJson(const Json& upload) {
    RemoteUpload e;
    e.storedName = textOr(field(upload, "stored_name"));
    e.originalName = textOr(field(upload, "original_name"));
    e.size = asInt(field(upload, "size"));
    e.bytesReceived = asInt(field(upload, "bytes_received"));
    e.status = textOr(field(upload, "status"), QStringLiteral("in_progress"));
    e.folder = textOr(field(upload, "folder"));
    e.userEmail = textOr(field(upload, "user_email"));
    e.speedMbps = asDouble(field(upload, "speed_mbps"));
    e.lastHeartbeat = bsonDate(field(upload, "last_heartbeat"));
    return e;
}

Activity PortalApiHttp::activityFromJson(const Json& answer, const QDateTime& clientNow) {
    Activity a;
    a.fingerprint = textOr(field(answer, "fingerprint"));
    a.active = objectsOf<RemoteUpload>(answer, "active", &remoteUploadFromJson);
    a.now = bsonDate(field(answer, "now")).value_or(clientNow);
    return a;
}

InitResult PortalApiHttp::initResultFromJson(const Json& answer) {
    InitResult r;
    r.uploadId = requiredText(answer, "upload_id");
    r.storedName = requiredText(answer, "stored_name");
    r.dbId = oidOf(field(answer, "db_id")).value_or(QString());
    return r;
}

UploadStatus PortalApiHttp::statusFromJson(const Json& answer) {
    UploadStatus s;
    s.status = textOr(field(answer, "status"), QStringLiteral("unknown"));
    s.complete = isLiteralTrue(field(answer, "complete"));
    if (const Json* covered = field(answer, "covered"); covered && covered->is_number())
        s.covered = asInt(covered);
    s.dbId = oidOf(field(answer, "db_id"));
    return s;
}

ResumeInfo PortalApiHttp::resumeInfoFromJson(const Json& answer) {
    ResumeInfo r;
    r.uploadId = textOr(field(answer, "upload_id"));
    r.size = asInt(field(answer, "size"));
    r.rangesComplete = rangesOf(answer, "ranges_complete");
    r.rangesNeeded = rangesOf(answer, "ranges_needed");
    return r;
}

ServerResumable PortalApiHttp::resumableFromJson(const Json& item) {
    ServerResumable r;
    r.storedName = textOr(field(item, "stored_name"));
    r.originalName = textOr(field(item, "original_name"));
    r.size = asInt(field(item, "size"));
    r.progressPercent = asDouble(field(item, "progress_percent"));
    r.status = textOr(field(item, "status"), QStringLiteral("in_progress"));
    r.folder = textOr(field(item, "folder"));
    r.uploadPath = textOr(field(item, "upload_path"));
    return r;
}

QList<ServerResumable> PortalApiHttp::resumableListFromJson(const Json& answer) {
    return objectsOf<ServerResumable>(answer, "resumable", &resumableFromJson);
}

ChunkAck PortalApiHttp::chunkAckFromJson(const Json& answer) {
    if (!isLiteralTrue(field(answer, "ok")))
        throw ChunkRejected(usableError(answer).value_or(QStringLiteral("chunk rejected")));
    return ChunkAck{asInt(field(answer, "received"))};
}

// ---- files and folders ----

namespace {

QueryParams archiveQuery(bool archive) {
    return {{QStringLiteral("archive"), archive ? QStringLiteral("1") : QStringLiteral("0")}};
}

} // namespace

QCoro::Task<Listing> PortalApiHttp::list(QString folder, bool archive) {
    QueryParams query{{QStringLiteral("folder"), folder}};
    query += archiveQuery(archive);
    Json answer = _ok(co_await _get(QStringLiteral("list"), query), QStringLiteral("list"));
    // Listings, activity and resumable lists can hold tens of thousands of entries: they are read on the reader
    // pool, where their documents are also freed.
    // Named, not a temporary in the co_await: g++ 12 may destroy such a temporary twice.
    auto read = [answer = std::move(answer), folder] { return listingFromJson(answer, folder); };
    Listing listing = co_await offLoop(std::move(read));
    co_return listing;
}

QCoro::Task<> PortalApiHttp::deleteFile(QString id, QString folder, bool archive) {
    Json body = Json::object();
    body["id"] = text(id);
    body["folder"] = text(folder);
    _ok(co_await _post(QStringLiteral("delete"), std::move(body), archiveQuery(archive)), QStringLiteral("delete"));
}

QCoro::Task<std::optional<QString>> PortalApiHttp::rename(QString id, QString newName, bool archive, QString folder) {
    Json body = Json::object();
    body["id"] = text(id);
    body["new_name"] = text(newName);
    body["folder"] = text(folder);
    const Json answer =
        _ok(co_await _post(QStringLiteral("rename"), std::move(body), archiveQuery(archive)), QStringLiteral("rename"));
    co_return oidOf(field(answer, "new_id"));
}

QCoro::Task<bool> PortalApiHttp::archiveMove(QString id, QString folder, bool archive) {
    Json body = Json::object();
    body["id"] = text(id);
    body["folder"] = text(folder);
    const Json answer = _ok(co_await _post(QStringLiteral("archive_move"), std::move(body), archiveQuery(archive)),
                            QStringLiteral("archive_move"));
    co_return asBool(field(answer, "archived"));
}

QCoro::Task<> PortalApiHttp::createFolder(QString folderName, QString parentFolder, QString rootPath) {
    Json body = Json::object();
    body["folder_name"] = text(folderName);
    body["parent_folder"] = text(parentFolder);
    body["path"] = text(rootPath);
    _ok(co_await _post(QStringLiteral("create_folder"), std::move(body)), QStringLiteral("create_folder"));
}

QCoro::Task<> PortalApiHttp::renameFolder(QString folderPath, QString newName, QString parentFolder) {
    Json body = Json::object();
    body["folder_path"] = text(folderPath);
    body["new_name"] = text(newName);
    body["parent_folder"] = text(parentFolder);
    _ok(co_await _post(QStringLiteral("rename_folder"), std::move(body)), QStringLiteral("rename_folder"));
}

QCoro::Task<> PortalApiHttp::deleteFolder(QString folderPath, QString parentFolder) {
    Json body = Json::object();
    body["folder_path"] = text(folderPath);
    body["parent_folder"] = text(parentFolder);
    // Deleting a big tree takes the portal a while.
    _ok(co_await _post(QStringLiteral("delete_folder"), std::move(body), QueryParams(), deleteFolderTimeout),
        QStringLiteral("delete_folder"));
}

// ---- account and session ----

QCoro::Task<Activity> PortalApiHttp::activity(QString folder) {
    // Query maps are built outside the co_await: g++ 12 cannot keep a braced temporary across it.
    const QueryParams query{{QStringLiteral("folder"), folder}};
    Json answer = _ok(co_await _get(QStringLiteral("activity"), query), QStringLiteral("activity"));
    auto read = [answer = std::move(answer), now = QDateTime::currentDateTime()] {
        return activityFromJson(answer, now);
    };
    Activity activity = co_await offLoop(std::move(read));
    co_return activity;
}

QCoro::Task<> PortalApiHttp::selectTenant(QString tenantId) {
    // A switch holds the session alone: no upload of this computer is being opened meanwhile, and each one
    // opened afterwards finds the new tenant recorded and does not go ahead in the old one.
    // Nothing of this object is read after a wait: the switch it starts may replace it meanwhile.
    std::shared_ptr<SessionSelections::Hold> hold;
    const std::optional<QByteArray> key = _selectionKey();
    const std::shared_ptr<SessionSelections> selections = m_selections;
    const QPointer<SessionManager> session = m_session;
    if (key) {
        const SessionSelections::Use alone{.exclusive = true};
        hold = co_await selections->hold(*key, alone);
        // Whatever happens to the request, the record no longer says which tenant the session is in.
        selections->setTenant(*key, std::nullopt);
    }
    Json body = Json::object();
    body["tenant_id"] = text(tenantId);
    _ok(co_await postOn(session, _actionPath(QStringLiteral("select_tenant")), std::move(body)),
        QStringLiteral("select_tenant"));
    if (key)
        selections->setTenant(*key, tenantId);
}

QCoro::Task<> PortalApiHttp::saveDarkMode(bool darkMode) {
    Json body = Json::object();
    body["dark_mode"] = darkMode;
    _ok(co_await _postWithCsrf(QStringLiteral("/user_main.php?action=save_dark_mode"), std::move(body),
                               SessionManager::defaultTimeout),
        QStringLiteral("save_dark_mode"));
}

QCoro::Task<> PortalApiHttp::updateProfile(std::optional<QString> newPassword, std::optional<QString> phone) {
    // The e-mail address is not the user's to change here and is never sent.
    Json body = Json::object();
    if (phone)
        body["phone"] = text(*phone);
    if (newPassword) {
        body["new_password"] = text(*newPassword);
        body["confirm_password"] = text(*newPassword);
    }
    _ok(co_await _postWithCsrf(QStringLiteral("/profile.php?action=update_profile"), std::move(body),
                               SessionManager::defaultTimeout),
        QStringLiteral("update_profile"));
}

QCoro::Task<> PortalApiHttp::deleteAccount(QString password) {
    QPointer<SessionManager> session = m_session;
    Json body = Json::object();
    body["password"] = text(password);
    // The password is the proof here; the portal takes no CSRF token on this endpoint.
    _ok(co_await alive(session).request(kPost, QStringLiteral("/api/delete_account.php"), std::move(body)),
        QStringLiteral("delete_account"));
}

// ---- uploads ----

namespace {

Json initBody(const QString& name, qint64 size, qint64 chunkSize, int concurrency,
              const std::optional<QString>& companyId, const QString& folder) {
    Json body = Json::object();
    body["name"] = text(name);
    body["size"] = size;
    body["chunk_size"] = chunkSize;
    body["concurrency"] = concurrency;
    body["company_id"] = companyId ? text(*companyId) : Json(nullptr);
    body["folder"] = text(folder);
    return body;
}

} // namespace

QCoro::Task<InitResult> PortalApiHttp::init(QString name, qint64 size, qint64 chunkSize, int concurrency,
                                            std::optional<QString> companyId, QString folder) {
    Json body = initBody(name, size, chunkSize, concurrency, companyId, folder);
    const Json answer = _ok(co_await _post(QStringLiteral("init"), std::move(body)), QStringLiteral("init"));
    co_return initResultFromJson(answer);
}

QCoro::Task<InitResult> PortalApiHttp::initAt(UploadTarget target, QString name, qint64 size, qint64 chunkSize,
                                              int concurrency, std::optional<QString> companyId, QString folder) {
    Json body = initBody(name, size, chunkSize, concurrency, companyId, folder);
    // Not sent again on a connection closed before the answer: a portal that restarted meanwhile may have
    // forgotten the selection, and only a new hold selects again.
    const Json answer =
        _ok(co_await _inSelection(std::move(target), QStringLiteral("init"), std::move(body), false),
            QStringLiteral("init"));
    co_return initResultFromJson(answer);
}

QCoro::Task<ChunkAck> PortalApiHttp::sendChunk(QString storedName, ByteRange range, qint64 totalSize, int workerId,
                                               QString filePath, std::function<void(qint64)> onSent, Gate* cancel,
                                               milliseconds timeout) {
    using K = HttpError::Kind;
    QPointer<SessionManager> session = m_session;
    QPointer<Gate> callerCancel(cancel);
    const qint64 length = range.length();

    const QString token = co_await csrfToken(session);
    SessionManager& manager = alive(session);
    if (callerCancel && callerCancel->isFired())
        throw CancelledError();

    HttpRequest req;
    req.method = "POST";
    req.url =
        manager.resolve(_actionPath(QStringLiteral("chunk")) + QStringLiteral("&stored_name=") + formEncode(storedName))
            .toEncoded();
    req.headers = {
        {"accept", "application/json"},
        {"content-type", "application/octet-stream"},
        {"Content-Range", QByteArray("bytes ") + QByteArray::number(range.start) + '-' + QByteArray::number(range.end) +
                              '/' + QByteArray::number(totalSize)},
        {"X-CSRF-Token", headerValue(token)},
        {"X-Worker-Id", QByteArray("worker-") + QByteArray::number(workerId)},
    };
    const QByteArray cookieHeader = manager.cookies().header();
    if (!cookieHeader.isEmpty())
        req.headers.append({"cookie", cookieHeader});
    req.fileBody = FileSpan{filePath, range.start, length};
    // A chunk's answer is a few numbers.
    req.maxBodyBytes = 64 * 1024;

    // The answer wait starts only once the whole body is out: a large chunk over a slow link may take longer
    // to send than `timeout`, and a stalled send is the caller's watchdog's business. The body of the answer
    // then gets a wait of its own. Our own gate aborts the request for the caller's cancel and for these
    // waits alike; the flags tell them apart.
    struct Watch {
        Gate abort;
        QTimer timer;
        bool cancelled = false;
        bool timedOut = false;
        bool headArrived = false;
    };
    auto watch = std::make_shared<Watch>();
    watch->timer.setSingleShot(true);
    Watch* w = watch.get();
    QObject::connect(&watch->timer, &QTimer::timeout, &watch->abort, [w] {
        if (w->abort.isFired())
            return;
        w->timedOut = true;
        w->abort.fire();
    });
    if (callerCancel) {
        QObject::connect(callerCancel.data(), &Gate::fired, &watch->abort, [w] {
            if (w->abort.isFired())
                return;
            w->cancelled = true;
            w->abort.fire();
        });
    }
    req.cancel = &watch->abort;
    req.onSent = [watch, length, timeout, onSent](qint64 total) {
        // Where the body stands: a body the transport sends once more from its start counts from there again,
        // and its answer is waited for only once it is all out again.
        const qint64 sent = std::min(total, length);
        if (onSent)
            onSent(sent);
        if (watch->headArrived)
            return;
        if (sent < length)
            watch->timer.stop();
        else if (!watch->timer.isActive())
            watch->timer.start(timeout);
    };
    req.onHead = [watch, timeout, session](const HttpResponseHead& head) {
        if (session)
            session->cookies().absorbSetCookieLines(head.setCookies);
        watch->headArrived = true;
        watch->timer.start(timeout);
    };
    if (length == 0)
        watch->timer.start(timeout);

    HttpResponse response;
    try {
        response = co_await manager.client().send(std::move(req));
        watch->timer.stop();
    } catch (const HttpError& e) {
        watch->timer.stop();
        if (watch->timedOut)
            throw TransientError(QStringLiteral("No response from server after chunk"));
        switch (e.kind()) {
        case K::cancelled:
            throw CancelledError();
        case K::fileUnreadable:
            // Not the portal's business and not a changed file: the job stays resumable once the file is back.
            throw LocalFileError(QStringLiteral("Cannot read %1: %2").arg(filePath, e.message()));
        case K::bodySource:
            if (e.bodyBytesRead < 0)
                throw FatalError(e.message()); // the file could not be opened, or is no regular file
            throw FatalError(QStringLiteral("Chunk body was %1 bytes, expected %2")
                                 .arg(std::max<qint64>(e.bodyBytesRead, 0))
                                 .arg(length));
        case K::timeout:
            throw TransientError(QStringLiteral("No response from server after chunk"));
        case K::socket:
            if (watch->cancelled)
                throw CancelledError();
            throw TransientError(QStringLiteral("Network error during chunk: ") + e.message());
        case K::protocol:
        case K::tls:
        case K::tooLarge:
        case K::other:
            break;
        }
        if (watch->cancelled)
            throw CancelledError();
        throw TransientError(QStringLiteral("HTTP error during chunk: ") + e.message());
    }

    std::optional<QString> contentType;
    if (!response.contentType.isEmpty())
        contentType = QString::fromLatin1(response.contentType);
    co_return chunkAckFromJson(
        SessionManager::classify(response.status, contentType, QString::fromUtf8(response.body)));
}

QCoro::Task<UploadStatus> PortalApiHttp::status(QString storedName) {
    const QueryParams query{{QStringLiteral("stored_name"), storedName}};
    const Json answer = _ok(co_await _get(QStringLiteral("status"), query), QStringLiteral("status"));
    co_return statusFromJson(answer);
}

QCoro::Task<ResumeInfo> PortalApiHttp::resumeUpload(QString storedName) {
    Json body = Json::object();
    body["stored_name"] = text(storedName);
    const Json answer =
        _ok(co_await _post(QStringLiteral("resume_upload"), std::move(body)), QStringLiteral("resume_upload"));
    co_return resumeInfoFromJson(answer);
}

QCoro::Task<ResumeInfo> PortalApiHttp::resumeAt(UploadTarget target, QString storedName) {
    Json body = Json::object();
    body["stored_name"] = text(storedName);
    // An upload keeps the root it was opened in; sending this again cannot move it.
    const Json answer =
        _ok(co_await _inSelection(std::move(target), QStringLiteral("resume_upload"), std::move(body), true),
            QStringLiteral("resume_upload"));
    co_return resumeInfoFromJson(answer);
}

QCoro::Task<QList<ServerResumable>> PortalApiHttp::getResumable() {
    Json answer = _ok(co_await _get(QStringLiteral("get_resumable")), QStringLiteral("get_resumable"));
    auto read = [answer = std::move(answer)] { return resumableListFromJson(answer); };
    QList<ServerResumable> resumable = co_await offLoop(std::move(read));
    co_return resumable;
}

QCoro::Task<qint64> PortalApiHttp::stop(QString storedName) {
    Json body = Json::object();
    body["stored_name"] = text(storedName);
    const Json answer = _ok(co_await _post(QStringLiteral("stop"), std::move(body)), QStringLiteral("stop"));
    co_return asInt(field(answer, "received"));
}

QCoro::Task<> PortalApiHttp::heartbeat(QString storedName, QString uploadId, HeartbeatMetrics metrics) {
    QPointer<SessionManager> session = m_session;
    Json body = Json::object();
    body["upload_id"] = text(uploadId);
    body["stored_name"] = text(storedName);
    body["timestamp"] = QDateTime::currentMSecsSinceEpoch();
    Json m = Json::object();
    m["uploadedBytes"] = metrics.uploadedBytes;
    m["speed"] = std::isfinite(metrics.speed) ? metrics.speed : 0.0;
    m["activeWorkers"] = metrics.activeWorkers;
    body["metrics"] = std::move(m);
    // Informational only: no CSRF token, and whatever the portal answers besides an error status is fine.
    co_await alive(session).request(kPost, _actionPath(QStringLiteral("heartbeat")), std::move(body), heartbeatTimeout);
}

QCoro::Task<> PortalApiHttp::selectPath(QString relativePath) {
    if (relativePath.isEmpty())
        throw FatalError(QStringLiteral("relative_path is required"));
    // Changing the selection waits for any upload of this computer that is being opened in another root.
    // Nothing of this object is read after that wait: a tenant switch meanwhile replaces it.
    std::shared_ptr<SessionSelections::Hold> hold;
    const SessionSelections::Use use{.root = relativePath};
    const QPointer<SessionManager> session = m_session;
    const std::shared_ptr<SessionSelections> selections = m_selections;
    if (const auto key = _selectionKey())
        hold = co_await selections->hold(*key, use);
    Json body = Json::object();
    body["relative_path"] = text(relativePath);
    // A rotated token is renewed once, as for every other state-changing call: it is no lost session.
    _ok(co_await postOn(session, _actionPath(QStringLiteral("select_path")), std::move(body)),
        QStringLiteral("select_path"));
}

QCoro::Task<Json> PortalApiHttp::_inSelection(UploadTarget target, QString action, Json body, bool mayRepeat) {
    if (target.root.isEmpty())
        throw FatalError(QStringLiteral("relative_path is required"));
    QPointer<SessionManager> session = m_session;
    const std::shared_ptr<SessionSelections> selections = m_selections;
    const std::optional<QByteArray> key = _selectionKey();
    // Everything in one round runs on one token; a rejected token is renewed once, outside the hold, and the
    // whole round runs again: a portal that dropped the token may have dropped the selection with it.
    for (int round = 0;; ++round) {
        std::shared_ptr<SessionSelections::Hold> hold;
        // Named, not braced in the co_await: g++ 12 may destroy such a temporary twice.
        const SessionSelections::Use use{.tenantId = target.tenantId, .root = target.root};
        if (key)
            hold = co_await selections->hold(*key, use);
        try {
            const QString token = co_await csrfToken(session);

            if (key && !target.tenantId.isEmpty()) {
                const std::optional<QString> recorded = selections->tenant(*key);
                if (recorded && *recorded != target.tenantId)
                    throw FatalError(sessionSwitchedTenant());
                if (!recorded) {
                    // Nobody here knows which tenant the session is in (a new session, or a switch whose
                    // answer never came): select the upload's own.
                    Json select = Json::object();
                    select["tenant_id"] = text(target.tenantId);
                    select["csrf"] = text(token);
                    _ok(co_await alive(session).request(kPost, _actionPath(QStringLiteral("select_tenant")),
                                                        std::move(select)),
                        QStringLiteral("select_tenant"));
                    selections->setTenant(*key, target.tenantId);
                }
            }

            Json select = Json::object();
            select["relative_path"] = text(target.root);
            select["csrf"] = text(token);
            _ok(co_await alive(session).request(kPost, _actionPath(QStringLiteral("select_path")), std::move(select)),
                QStringLiteral("select_path"));

            Json withToken = body;
            withToken["csrf"] = text(token);
            const QString path = _actionPath(action);
            // Two statements, not one conditional expression: g++ 12 mishandles co_await inside `?:`.
            Json answer;
            if (mayRepeat)
                answer = co_await alive(session).request(kPost, path, std::move(withToken));
            else
                answer = co_await alive(session)._json(kPost, alive(session).resolve(path), std::move(withToken));
            // A token refused by the action itself comes back as an answer, not as an error status.
            if (round == 0 && !isLiteralTrue(field(answer, "ok"))) {
                const QString message = usableError(answer).value_or(QString());
                if (message.toLower().contains(QStringLiteral("csrf")))
                    throw AuthError(message, true);
            }
            co_return answer;
        } catch (const AuthError& e) {
            if (!e.csrf() || round > 0)
                throw;
        }
        hold.reset();
        co_await alive(session).refreshBootstrap();
    }
}

std::optional<QByteArray> PortalApiHttp::_selectionKey() const {
    if (!m_selections || !m_session)
        return std::nullopt;
    const std::optional<QString> cookie = m_session->cookies().value(CookieJar::sessionCookie);
    if (!cookie || cookie->isEmpty())
        return std::nullopt;
    return SessionSelections::keyOf(*cookie);
}

QCoro::Task<> PortalApiHttp::refreshAuth() {
    QPointer<SessionManager> session = m_session;
    co_await alive(session).refreshBootstrap();
}

} // namespace loftbay
