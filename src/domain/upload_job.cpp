/*
 * Converts an upload job to its stored JSON record and back, and derives changed copies and the
 * acknowledged byte total from it. UploadJob::fromJson pulls its fields through small typed
 * readers, which look the key up with find and report a refused value through bad; that throws
 * JobFormatError, so no partly filled job gets out. UploadJob::toJson writes the same keys. One
 * table of status names serves both directions, and no state is kept between calls.
 */
#include "domain/upload_job.h"

#include "domain/local_time.h"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace loftbay {

namespace {

using Json = nlohmann::ordered_json;

// These names go into the stored record, so renaming one makes jobs saved under the old name read
// back as queued. A status added to the enum needs a row here, or it is saved as "queued" too.
constexpr std::array<std::pair<JobStatus, const char*>, 6> kStatusNames{{
    {JobStatus::queued, "queued"},
    {JobStatus::running, "running"},
    {JobStatus::paused, "paused"},
    {JobStatus::authRequired, "authRequired"},
    {JobStatus::complete, "complete"},
    {JobStatus::failed, "failed"},
}};

// Local time without a zone suffix. QDateTime holds milliseconds, so the microsecond digits that the
// format allows are always zero and never written.

[[noreturn]] void bad(const char* key, const char* what) {
    // For example, bad("size", "is missing") gives: stored job: "size" is missing. Because bad
    // never returns, the readers below can use their pointer right after the check.
    throw JobFormatError(QStringLiteral("stored job: \"%1\" %2").arg(QLatin1String(key), QLatin1String(what)));
}

// Null only when the key is absent: a stored JSON null comes back as a valid pointer, so callers
// test is_null themselves. The pointer aims into object and lasts only while object is alive and
// unchanged.
const Json* find(const Json& object, const char* key) {
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

Json textOrNull(const std::optional<QString>& value) {
    return value ? Json(value->toStdString()) : Json(nullptr);
}

Json realOrNull(const std::optional<double>& value) {
    return value ? Json(*value) : Json(nullptr);
}

QString requiredText(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (!v || !v->is_string())
        bad(key, "is missing or not a text");
    return QString::fromStdString(v->get<std::string>());
}

// Absent and null both mean none, but a value of another type throws rather than being dropped.
std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (!v || v->is_null())
        return std::nullopt;
    if (!v->is_string())
        bad(key, "is not a text");
    return QString::fromStdString(v->get<std::string>());
}

// A whole number from an integer or a real (truncated toward zero) that fits in [min, max].
qint64 numberAsInteger(const Json& v, const char* key, qint64 min, qint64 max) {
    // Unsigned goes first because is_number_integer is also true for unsigned values, and reading
    // one above 2^63 - 1 as int64 would turn it negative. min is not tested in this branch:
    // callers pass a negative min, which no unsigned value can fall below.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(max))
            bad(key, "is out of range");
        return static_cast<qint64>(u);
    }
    if (v.is_number_integer()) {
        const auto i = v.get<std::int64_t>();
        if (i < min || i > max)
            bad(key, "is out of range");
        return i;
    }
    if (v.is_number_float()) {
        // Truncation comes before the range test: 4.7 becomes 4 and -2.9 becomes -2.
        const double t = std::trunc(v.get<double>());
        // 2^63 is exactly representable; anything at or beyond it (or NaN) does not fit.
        if (!(t >= static_cast<double>(min) && t < 9223372036854775808.0))
            bad(key, "is out of range");
        const auto i = static_cast<qint64>(t);
        // The test above bounds the top only at 2^63, so a narrower max is applied here: with the
        // int limits, 3000000000.0 passes the first test and fails this one against 2147483647.
        if (i < min || i > max)
            bad(key, "is out of range");
        return i;
    }
    bad(key, "is not a number");
}

qint64 requiredInteger(const Json& object, const char* key, qint64 min = std::numeric_limits<qint64>::min(),
                       qint64 max = std::numeric_limits<qint64>::max()) {
    const Json* v = find(object, key);
    if (!v)
        bad(key, "is missing");
    return numberAsInteger(*v, key, min, max);
}

std::optional<double> optionalReal(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (!v || v->is_null())
        return std::nullopt;
    // Integers are accepted too and converted to double.
    if (!v->is_number())
        bad(key, "is not a number");
    return v->get<double>();
}

std::optional<quint64> optionalUnsigned(const Json& object, const char* key) {
    const Json* v = find(object, key);
    if (!v || v->is_null())
        return std::nullopt;
    // Reals are refused even when whole, so 3.0 throws, while unsigned values keep their full
    // 64-bit range. A number held as signed is accepted from 0 up.
    if (!v->is_number_unsigned() && !(v->is_number_integer() && v->get<std::int64_t>() >= 0))
        bad(key, "is not a whole number of at least 0");
    return v->get<std::uint64_t>();
}

QDateTime requiredDate(const Json& object, const char* key) {
    const QString text = requiredText(object, key);
    const std::optional<QDateTime> parsed = fromIsoText(text);
    if (!parsed)
        bad(key, "is not an ISO 8601 date-time");
    return *parsed;
}

} // namespace

QString jobStatusName(JobStatus status) {
    for (const auto& [value, name] : kStatusNames)
        if (value == status)
            return QLatin1String(name);
    return QStringLiteral("queued");
}

// Matching is exact and case-sensitive; an unknown name becomes queued rather than an error, so a
// record with an unfamiliar status still loads.
JobStatus jobStatusFromName(const QString& name) {
    for (const auto& [value, text] : kStatusNames)
        if (name == QLatin1String(text))
            return value;
    return JobStatus::queued;
}

// storedName, uploadId, dbId, durationSec, rateMbps and content can be set or replaced but not
// emptied; only error has a clear flag, and it wins over a new error given with it.
UploadJob UploadJob::copyWith(const Changes& changes) const {
    UploadJob next = *this;
    if (changes.status)
        next.status = *changes.status;
    if (changes.storedName)
        next.storedName = changes.storedName;
    if (changes.uploadId)
        next.uploadId = changes.uploadId;
    if (changes.dbId)
        next.dbId = changes.dbId;
    if (changes.ackedRanges)
        next.ackedRanges = *changes.ackedRanges;
    if (changes.clearError)
        next.error.reset();
    else if (changes.error)
        next.error = changes.error;
    if (changes.durationSec)
        next.durationSec = changes.durationSec;
    if (changes.rateMbps)
        next.rateMbps = changes.rateMbps;
    if (changes.content)
        next.content = changes.content;
    // Stamped on every copy, even when changes is empty, so a copy can differ from its source in
    // updatedAt alone.
    next.updatedAt = QDateTime::currentDateTime();
    return next;
}

qint64 UploadJob::ackedBytes() const {
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    qint64 sum = 0;
    // The loop compares len with the room left, since sum + len could itself overflow. With 10
    // left below the maximum, a range of 25 gives the maximum. Lengths are added as they stand, so
    // bytes covered by two ranges count twice.
    for (const auto& r : ackedRanges) {
        const qint64 len = r.length();
        // Saturate: ranges read from a damaged file must not wrap the total into a negative figure.
        sum = len > max - sum ? max : sum + len;
    }
    return sum;
}

nlohmann::ordered_json UploadJob::toJson() const {
    Json out = Json::object();
    out["id"] = id.toStdString();
    out["root"] = root.toStdString();
    out["company_id"] = textOrNull(companyId);
    out["folder"] = folder.toStdString();
    out["local_path"] = localPath.toStdString();
    out["original_name"] = originalName.toStdString();
    out["size"] = size;
    out["mtime_ms"] = mtimeMs;
    out["chunk_size"] = chunkSize;
    out["concurrency"] = concurrency;
    out["status"] = jobStatusName(status).toStdString();
    out["created_at"] = toLocalIsoText(createdAt).toStdString();
    out["updated_at"] = toLocalIsoText(updatedAt).toStdString();
    out["stored_name"] = textOrNull(storedName);
    out["upload_id"] = textOrNull(uploadId);
    out["db_id"] = textOrNull(dbId);
    out["acked"] = rangesToJson(ackedRanges);
    out["error"] = textOrNull(error);
    out["duration_sec"] = realOrNull(durationSec);
    out["rate_mbps"] = realOrNull(rateMbps);
    // content and portal are left out when the job has none, while the optional fields above are
    // written as null; fromJson reads an absent key and a null alike for both kinds.
    if (content) {
        Json c = Json::object();
        c["path"] = content->path.toStdString();
        c["mtime_ms"] = content->mtimeMs;
        c["device"] = content->device ? Json(*content->device) : Json(nullptr);
        c["file"] = content->file ? Json(*content->file) : Json(nullptr);
        c["sample_sha256"] = content->sampleSha256.toStdString();
        c["ctime_ns"] = content->ctimeNs ? Json(*content->ctimeNs) : Json(nullptr);
        out["content"] = std::move(c);
    }
    // The owner is stored under the key "portal", which is what fromJson looks for.
    if (owner) {
        Json o = Json::object();
        o["server"] = owner->server.toStdString();
        o["profile"] = textOrNull(owner->profileId);
        o["tenant"] = textOrNull(owner->tenantId);
        out["portal"] = std::move(o);
    }
    return out;
}

UploadJob UploadJob::fromJson(const nlohmann::ordered_json& value) {
    if (!value.is_object())
        throw JobFormatError(QStringLiteral("stored job is not an object"));
    UploadJob job;
    job.id = requiredText(value, "id");
    job.root = requiredText(value, "root");
    job.companyId = optionalText(value, "company_id");
    job.folder = optionalText(value, "folder").value_or(QString());
    job.localPath = requiredText(value, "local_path");
    job.originalName = requiredText(value, "original_name");
    job.size = requiredInteger(value, "size");
    // Absent or null reads as 0; a value that is not a number still throws.
    const Json* mtime = find(value, "mtime_ms");
    job.mtimeMs = !mtime || mtime->is_null() ? 0
                                             : numberAsInteger(*mtime, "mtime_ms", std::numeric_limits<qint64>::min(),
                                                               std::numeric_limits<qint64>::max());
    job.chunkSize = requiredInteger(value, "chunk_size");
    // The int limits are enforced before the cast, which would otherwise silently drop the high
    // bits.
    job.concurrency = static_cast<int>(
        requiredInteger(value, "concurrency", std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
    // A missing status, or one that is not a string, gives queued without an error, as an unknown
    // name does.
    const Json* status = find(value, "status");
    job.status = status && status->is_string() ? jobStatusFromName(QString::fromStdString(status->get<std::string>()))
                                               : JobStatus::queued;
    job.createdAt = requiredDate(value, "created_at");
    job.updatedAt = requiredDate(value, "updated_at");
    job.storedName = optionalText(value, "stored_name");
    job.uploadId = optionalText(value, "upload_id");
    job.dbId = optionalText(value, "db_id");
    const Json* acked = find(value, "acked");
    // A missing list leaves ackedRanges as a new job has it; a list that cannot be read throws
    // instead of being dropped.
    if (acked) {
        auto ranges = rangesFromJson(*acked);
        if (!ranges)
            bad("acked", "is not a list of [start, end] integer pairs");
        job.ackedRanges = std::move(*ranges);
    }
    job.error = optionalText(value, "error");
    job.durationSec = optionalReal(value, "duration_sec");
    job.rateMbps = optionalReal(value, "rate_mbps");
    // Once content is present, its path, mtime_ms and sample_sha256 are required, so a
    // half-written identity rejects the whole job. Unlike the job's own mtime_ms, this one has no
    // fallback to 0.
    if (const Json* content = find(value, "content"); content && !content->is_null()) {
        if (!content->is_object())
            bad("content", "is not an object");
        ContentIdentity c;
        c.path = requiredText(*content, "path");
        c.mtimeMs = requiredInteger(*content, "mtime_ms");
        c.device = optionalUnsigned(*content, "device");
        c.file = optionalUnsigned(*content, "file");
        c.sampleSha256 = requiredText(*content, "sample_sha256");
        if (const Json* ctime = find(*content, "ctime_ns"); ctime && !ctime->is_null())
            c.ctimeNs = requiredInteger(*content, "ctime_ns");
        job.content = std::move(c);
    }
    // Only server is required within portal; profile and tenant may be absent or null.
    if (const Json* owner = find(value, "portal"); owner && !owner->is_null()) {
        if (!owner->is_object())
            bad("portal", "is not an object");
        job.owner = JobOwner{.server = requiredText(*owner, "server"),
                             .profileId = optionalText(*owner, "profile"),
                             .tenantId = optionalText(*owner, "tenant")};
    }
    return job;
}

} // namespace loftbay
