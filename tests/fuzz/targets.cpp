// The readers of what a portal or a file on disk hands the program, each driven the way the program drives
// it: bytes converted as its caller converts them, refusals caught as its caller catches them.
#include "targets.h"

#include "domain/branding.h"
#include "domain/css_color.h"
#include "domain/models.h"
#include "domain/portal_errors.h"
#include "domain/upload_job.h"
#include "infrastructure/api/bson.h"
#include "infrastructure/api/portal_api_http.h"
#include "infrastructure/api/session_manager.h"
#include "infrastructure/branding/branding_service.h"
#include "infrastructure/branding/css_vars.h"
#include "infrastructure/branding/page_scan.h"
#include "infrastructure/engine/ranges.h"
#include "util/bounded_json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace loftbay::fuzz {

namespace {

using OrderedJson = nlohmann::ordered_json;

void require(bool condition, const char* what) {
    if (!condition)
        throw InvariantViolated(what);
}

std::string_view bytesOf(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// What the HTTP layer hands on: the body as UTF-8 text, malformed sequences replaced.
QString textOf(std::string_view bytes) {
    return QString::fromUtf8(bytes.data(), qsizetype(bytes.size()));
}

// An HTTP answer as the portal client sees it. The input's first line is its head, "<status> <content type>"
// (no digits: 200; nothing after the status: no Content-Type header at all); the rest is the body.
struct Answer {
    int status = 200;
    std::optional<QString> contentType;
    QString body;
};

Answer answerOf(std::string_view bytes) {
    const std::size_t newline = bytes.find('\n');
    const std::string_view head = bytes.substr(0, newline);
    Answer answer;
    answer.body = newline == std::string_view::npos ? QString() : textOf(bytes.substr(newline + 1));
    std::size_t i = 0;
    int status = 0;
    for (; i < head.size() && i < 3 && head[i] >= '0' && head[i] <= '9'; ++i)
        status = status * 10 + (head[i] - '0');
    if (i > 0)
        answer.status = status;
    const QString type = textOf(head.substr(i)).trimmed();
    if (!type.isEmpty())
        answer.contentType = type;
    return answer;
}

const std::optional<QString> kJson = QStringLiteral("application/json");

// An answer of the portal read as a JSON object, or none when the client refuses it.
std::optional<Json> classified(const Answer& answer) {
    try {
        Json object = SessionManager::classify(answer.status, answer.contentType, answer.body);
        require(object.is_object(), "classify returned something other than an object");
        return object;
    } catch (const PortalError&) {
    } catch (const FormatError&) {
    }
    return std::nullopt;
}

// Runs one reader; the refusals it is documented to make are expected.
template <typename Read> void reading(Read read) {
    try {
        read();
    } catch (const PortalError&) {
    } catch (const FormatError&) {
    }
}

// ---- the portal's answers ----

int fuzzClassify(const std::uint8_t* data, std::size_t size) {
    classified(answerOf(bytesOf(data, size)));
    return 0;
}

int fuzzBootstrap(const std::uint8_t* data, std::size_t size) {
    const auto answer = classified({200, kJson, textOf(bytesOf(data, size))});
    if (!answer)
        return 0;
    reading([&] {
        const Bootstrap b = SessionManager::_parseBootstrap(*answer);
        // The choices the portal offers are held inside what the client can do, defaults included.
        require(!b.chunkSizesMib.isEmpty() && !b.concurrency.isEmpty(), "an empty list of choices");
        for (int mib : b.chunkSizesMib)
            require(mib >= 1 && mib <= kMaxChunkMiB, "a chunk size outside 1 MiB to 1 GiB");
        for (int workers : b.concurrency)
            require(workers >= 1 && workers <= kMaxWorkers, "a worker count outside 1 to 16");
        require(b.defaultChunkMib >= 1 && b.defaultChunkMib <= kMaxChunkMiB, "a default chunk size out of bounds");
        require(b.defaultConcurrency >= 1 && b.defaultConcurrency <= kMaxWorkers,
                "a default worker count out of bounds");
    });
    return 0;
}

// Every lenient reader over one value: none may throw, and what they give keeps their promises.
void readLeniently(const Json& value) {
    asInt(value);
    asInt(&value, -1);
    require(std::isfinite(asDouble(value)), "asDouble gave a value that is not finite");
    asBool(value);
    bsonMs(value);
    if (const auto date = bsonDate(value))
        require(date->isValid(), "bsonDate gave an invalid date-time");
    oidOf(value);
    textOr(&value, QStringLiteral("fallback"));
    field(value, "$date");
    errorTextOf(value);
}

void requireValid(const QDateTime& when) {
    require(when.isValid(), "an answer reader gave an invalid date-time");
}

// The resume answer's ranges as the engine plans from them: cut to the file, merged, split into chunks.
void planFrom(const ResumeInfo& info) {
    const qint64 fileSize = std::clamp<qint64>(info.size, 0, qint64(1) << 40);
    const qint64 chunk = qint64(64) << 20;
    for (const auto* ranges : {&info.rangesNeeded, &info.rangesComplete}) {
        const QList<ByteRange> clipped = clipRanges(*ranges, fileSize);
        qint64 previousEnd = -2;
        for (const ByteRange& r : clipped) {
            require(r.start >= 0 && r.start <= r.end && r.end < fileSize, "a clipped range reaches outside the file");
            require(r.start > previousEnd + 1, "clipped ranges overlap, touch or are out of order");
            previousEnd = r.end;
        }
        require(coveredBytes(clipped) <= fileSize, "clipped ranges cover more than the file");
        for (const ByteRange& piece : splitRanges(clipped, chunk))
            require(piece.length() >= 1 && piece.length() <= chunk, "a planned chunk is empty or too long");
    }
}

int fuzzApiReaders(const std::uint8_t* data, std::size_t size) {
    const auto answer = classified({200, kJson, textOf(bytesOf(data, size))});
    if (!answer)
        return 0;
    readLeniently(*answer);
    for (const auto& member : answer->items()) {
        readLeniently(member.value());
        if (member.value().is_array())
            for (const Json& element : member.value())
                readLeniently(element);
    }

    const QString folder = QStringLiteral("Uploads/2024");
    reading([&] { PortalApiHttp::_ok(*answer, QStringLiteral("list")); });
    reading([&] {
        const Listing listing = PortalApiHttp::listingFromJson(*answer, folder);
        for (const auto* files : {&listing.files, &listing.legacy})
            for (const FileEntry& f : *files)
                requireValid(f.createdAt);
        for (const FolderEntry& f : listing.folders)
            requireValid(f.createdAt);
        for (const DeletedFile& f : listing.deleted)
            requireValid(f.deletedAt);
    });
    reading([&] {
        const QDateTime clientNow = QDateTime::fromMSecsSinceEpoch(1700000000000);
        const Activity activity = PortalApiHttp::activityFromJson(*answer, clientNow);
        requireValid(activity.now);
        for (const RemoteUpload& upload : activity.active) {
            const double f = upload.fraction();
            require(f >= 0.0 && f <= 1.0, "an upload's fraction lies outside [0, 1]");
            upload.isStale(activity.now);
        }
    });
    reading([&] { PortalApiHttp::initResultFromJson(*answer); });
    reading([&] { PortalApiHttp::statusFromJson(*answer); });
    reading([&] { planFrom(PortalApiHttp::resumeInfoFromJson(*answer)); });
    reading([&] { PortalApiHttp::resumableListFromJson(*answer); });
    // The element readers, as the list readers call them, on the answer itself.
    reading([&] { PortalApiHttp::fileFromJson(*answer, folder); });
    reading([&] { PortalApiHttp::folderFromJson(*answer); });
    reading([&] { PortalApiHttp::deletedFromJson(*answer); });
    reading([&] { PortalApiHttp::remoteUploadFromJson(*answer); });
    reading([&] { PortalApiHttp::resumableFromJson(*answer); });
    return 0;
}

int fuzzChunkAck(const std::uint8_t* data, std::size_t size) {
    const auto answer = classified(answerOf(bytesOf(data, size)));
    if (!answer)
        return 0;
    reading([&] { PortalApiHttp::chunkAckFromJson(*answer); });
    return 0;
}

// ---- branding ----

int fuzzCssColor(const std::uint8_t* data, std::size_t size) {
    parseCssColor(textOf(bytesOf(data, size)));
    return 0;
}

int fuzzCssVars(const std::uint8_t* data, std::size_t size) {
    const CssThemeVars vars = CssThemeVars::parse(textOf(bytesOf(data, size)));
    for (const auto* map : {&vars.light, &vars.dark})
        for (auto it = map->cbegin(); it != map->cend(); ++it)
            require(it.value() == it.value().trimmed(), "a variable's value is not trimmed");
    CssThemeVars::toPalette(vars.light, BrandPalette::defaultLight());
    CssThemeVars::toPalette(vars.dark, BrandPalette::defaultDark());
    return 0;
}

int fuzzPageScan(const std::uint8_t* data, std::size_t size) {
    const QString page = textOf(bytesOf(data, size));
    for (const PagePattern pattern : {PagePattern::title, PagePattern::heading, PagePattern::styleSheet,
                                      PagePattern::logoClassFirst, PagePattern::logoSrcFirst}) {
        const auto found = scanPage(pattern, page);
        if (!found)
            continue;
        // Values are taken from the page as they stand.
        require(!found->isEmpty() && page.contains(*found), "a scanned value is not a piece of the page");
        if (pattern == PagePattern::title || pattern == PagePattern::heading) {
            require(*found == found->trimmed(), "an element text is not trimmed");
            require(BrandingService::_unescape(*found).size() <= found->size(), "unescaping made a text longer");
        }
    }
    BrandingService::_headerLogo(page);
    BrandingService::_unescape(page);
    return 0;
}

// The branding record read as the cache and the manifest are read; an accepted record, written as the cache
// writes it, must read back as the same record.
int fuzzBranding(const std::uint8_t* data, std::size_t size) {
    const QString host = QStringLiteral("files.example.test");
    const auto document = parseBoundedJson<OrderedJson>(bytesOf(data, size), kOrderedJsonLimits);
    if (!document)
        return 0;
    const auto branding = Branding::fromJson(*document, host);
    if (!branding)
        return 0;
    const std::string written = branding->toJson().dump();
    const auto reread = parseBoundedJson<OrderedJson>(written, kOrderedJsonLimits);
    require(reread.has_value(), "a written branding record is not JSON within the limits");
    const auto back = Branding::fromJson(*reread, host);
    require(back.has_value(), "a written branding record is refused when read back");
    require(*back == *branding, "a branding record reads back different from what was written");
    return 0;
}

// ---- the job file ----

// Read as the job store loads its file: a list of records, any record that cannot be read setting the whole
// file aside. A single record is read the same way, so seeds can hold either. Every accepted job, written as
// the store writes its file, must read back equal.
int fuzzJobRecord(const std::uint8_t* data, std::size_t size) {
    const auto document = parseBoundedJson<OrderedJson>(bytesOf(data, size), kOrderedJsonLimits);
    if (!document)
        return 0;
    QList<UploadJob> jobs;
    try {
        if (document->is_array()) {
            for (const OrderedJson& item : *document)
                jobs.append(UploadJob::fromJson(item));
        } else {
            jobs.append(UploadJob::fromJson(*document));
        }
    } catch (const JobFormatError&) {
        return 0;
    }

    OrderedJson list = OrderedJson::array();
    for (const UploadJob& job : jobs) {
        require(job.ackedBytes() >= 0, "a job's acknowledged bytes are negative");
        list.push_back(job.toJson());
    }
    const std::string written = list.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
    const auto reread = parseBoundedJson<OrderedJson>(written, kOrderedJsonLimits);
    require(reread && reread->is_array() && reread->size() == std::size_t(jobs.size()),
            "a written job file is not the list of its jobs");
    for (qsizetype i = 0; i < jobs.size(); ++i) {
        std::optional<UploadJob> back;
        try {
            back = UploadJob::fromJson((*reread)[std::size_t(i)]);
        } catch (const JobFormatError& e) {
            throw InvariantViolated("a written job is refused when read back: " + e.message().toStdString());
        }
        require(*back == jobs[i], "a job reads back different from what was written");
    }
    return 0;
}

// ---- the bounded parser ----

// The limits of a document as the unbounded parser sees it: deepest nesting and most keys in one object.
struct Extent {
    int depth = 0;
    std::size_t keys = 0;
};

template <typename BasicJson> std::optional<BasicJson> parseUnbounded(std::string_view text, Extent& extent) {
    std::vector<std::size_t> open; // keys so far of each open container
    const auto measure = [&](int, nlohmann::detail::parse_event_t event, BasicJson&) {
        using Event = nlohmann::detail::parse_event_t;
        if (event == Event::object_start || event == Event::array_start) {
            open.push_back(0);
            extent.depth = std::max(extent.depth, int(open.size()));
        } else if (event == Event::object_end || event == Event::array_end) {
            open.pop_back();
        } else if (event == Event::key) {
            extent.keys = std::max(extent.keys, ++open.back());
        }
        return true;
    };
    BasicJson result = BasicJson::parse(text, measure, false);
    if (result.is_discarded())
        return std::nullopt;
    return result;
}

// The bounded parser accepts exactly the documents within its limits, and reads them as nlohmann does.
template <typename BasicJson> void compareWithUnbounded(std::string_view text, JsonLimits limits) {
    const auto bounded = parseBoundedJson<BasicJson>(text, limits);
    Extent extent;
    const auto unbounded = parseUnbounded<BasicJson>(text, extent);
    if (bounded) {
        require(unbounded.has_value(), "the bounded parser accepted what nlohmann refuses");
        require(extent.depth <= limits.maxDepth && extent.keys <= limits.maxKeysPerObject,
                "the bounded parser accepted a document beyond its limits");
        require(*bounded == *unbounded, "the bounded parser read a document differently");
    } else if (unbounded) {
        require(extent.depth > limits.maxDepth || extent.keys > limits.maxKeysPerObject,
                "the bounded parser refused a document within its limits");
    }
}

int fuzzBoundedJson(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = bytesOf(data, size);
    compareWithUnbounded<Json>(text, JsonLimits{});
    compareWithUnbounded<OrderedJson>(text, kOrderedJsonLimits);
    return 0;
}

const FuzzTarget kTargets[] = {
    {"classify", &fuzzClassify},        {"bootstrap", &fuzzBootstrap}, {"api-readers", &fuzzApiReaders},
    {"chunk-ack", &fuzzChunkAck},       {"css-color", &fuzzCssColor},  {"css-vars", &fuzzCssVars},
    {"page-scan", &fuzzPageScan},       {"branding", &fuzzBranding},   {"job-record", &fuzzJobRecord},
    {"bounded-json", &fuzzBoundedJson},
};

} // namespace

std::span<const FuzzTarget> fuzzTargets() {
    return kTargets;
}

const FuzzTarget* findFuzzTarget(std::string_view name) {
    for (const FuzzTarget& target : kTargets)
        if (name == target.name)
            return &target;
    return nullptr;
}

} // namespace loftbay::fuzz
