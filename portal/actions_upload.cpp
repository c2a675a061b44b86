// The upload protocol: open an upload, take its chunks in any order and several at once, report and reopen
// it, pause it, list open ones, and the liveness signals (heartbeat, activity) other devices watch.

#include "action_args.h"
#include "auth.h"
#include "db.h"
#include "ejson.h"
#include "exchange.h"
#include "faults.h"
#include "http_util.h"
#include "library.h"
#include "names.h"
#include "routes.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace loftbay::portal {

namespace {

using nlohmann::ordered_json;

// Sizes beyond this are refused at init; far beyond any real upload, and well inside 64-bit arithmetic.
constexpr std::int64_t kMaxUploadSize = std::int64_t(1) << 42;
// Chunk bytes are collected into blocks of this size before each pwrite: a bounded buffer, never a chunk.
constexpr size_t kWriteBlock = 256 * 1024;

// Both ends are inclusive, so the first 100 bytes are 0 and 99 and a length is last - first + 1.
// The parser does not check that first, last and total agree with each other; takeChunk() does.
struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = 0;
};

std::optional<std::int64_t> decimal(std::string_view text) {
    // Eighteen digits always fit in 64 bits. The end test below refuses trailing characters, so
    // "12x" is no number, and from_chars itself accepts neither blanks nor a plus sign.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// "bytes FIRST-LAST/TOTAL", both ends included.
std::optional<ContentRange> parseContentRange(std::string_view text) {
    constexpr std::string_view prefix = "bytes ";
    if (!text.starts_with(prefix))
        return std::nullopt;
    text.remove_prefix(prefix.size());
    size_t dash = text.find('-');
    size_t slash = text.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    auto first = decimal(text.substr(0, dash));
    auto last = decimal(text.substr(dash + 1, slash - dash - 1));
    auto total = decimal(text.substr(slash + 1));
    if (!first || !last || !total)
        return std::nullopt;
    return ContentRange{*first, *last, *total};
}

// Collects arriving bytes into blocks and writes each at its place in the upload's data file.
class BlobWriter {
public:
    // The descriptor is borrowed: the owner closes it, and must keep it open until the last
    // flush(). No destructor writes the rest, so the caller has to call flush() after the last
    // append().
    BlobWriter(int fd, std::int64_t offset) : m_fd(fd), m_offset(offset) { m_block.reserve(kWriteBlock); }

    // Input of any size is cut at the block limit, so the buffer never grows past what was
    // reserved. After a failed write further bytes are dropped without notice, and the caller
    // learns of it from failed().
    void append(const char* data, size_t size) {
        while (size > 0 && !m_failed) {
            size_t take = std::min(size, kWriteBlock - m_block.size());
            m_block.insert(m_block.end(), data, data + take);
            data += take;
            size -= take;
            if (m_block.size() == kWriteBlock)
                flush();
        }
    }

    void flush() {
        size_t done = 0;
        while (done < m_block.size() && !m_failed) {
            // pwrite may take fewer bytes than asked, so the loop goes on from where it stopped.
            // m_offset moves along with it and is then already right for the next block.
            ssize_t n = ::pwrite(m_fd, m_block.data() + done, m_block.size() - done, m_offset);
            if (n < 0 && errno == EINTR)
                continue;
            // A result of 0 counts as a failure too; trying again could loop forever without
            // progress.
            if (n <= 0) {
                m_failed = true;
                break;
            }
            done += static_cast<size_t>(n);
            m_offset += n;
        }
        m_block.clear();
    }

    bool failed() const { return m_failed; }

private:
    int m_fd;
    std::int64_t m_offset;
    std::vector<char> m_block;
    bool m_failed = false;
};

// Closes the descriptor on every way out of the scope, exceptions included. Copying is ruled out
// because two owners would close the same number twice.
struct FileHandle {
    explicit FileHandle(int descriptor) : fd(descriptor) {}
    ~FileHandle() {
        if (fd >= 0)
            ::close(fd);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int fd;
};

std::string storedNameParam(const ActionCall& call) {
    return call.req.get_param_value("stored_name");
}

// The caller's upload by stored name, else a JSON 404.
FileRow requireUpload(Db& db, const ActionCall& call, const std::string& storedName) {
    if (storedName.empty())
        throw ActionError(400, "stored_name is required");
    std::optional<FileRow> upload;
    // A name of the wrong form never reaches the query, and it gets the same 404 as one that is
    // well formed but unknown.
    if (isStoredName(storedName))
        upload = uploadByStoredName(db, call.session.userId, storedName);
    if (!upload)
        throw ActionError(404, "Unknown upload");
    return *upload;
}

ordered_json rangesJson(const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges) {
    ordered_json out = ordered_json::array();
    // Two numbers in braces become a JSON array here, so a range is sent as [0, 99] with both ends
    // included.
    for (const auto& [first, last] : ranges)
        out.push_back({first, last});
    return out;
}

// Gaps between the held ranges, inside [0, size - 1].
std::vector<std::pair<std::int64_t, std::int64_t>>
missingRanges(const std::vector<std::pair<std::int64_t, std::int64_t>>& held, std::int64_t size) {
    std::vector<std::pair<std::int64_t, std::int64_t>> gaps;
    // next is the lowest byte not yet accounted for, which requires held to be sorted by first
    // byte. With held 0-99 and 200-299 and size 400, the gaps are 100-199 and 300-399. Nothing
    // held gives one gap over the whole file, and size 0 gives none.
    std::int64_t next = 0;
    for (const auto& [first, last] : held) {
        if (first > next)
            gaps.emplace_back(next, first - 1);
        next = std::max(next, last + 1);
    }
    if (next < size)
        gaps.emplace_back(next, size - 1);
    return gaps;
}

void selectPath(ActionCall& call) {
    const std::string path = textArg(call.body, "relative_path");
    if (path.empty())
        throw ActionError(400, "relative_path is required");
    call.ctx.db.write([&](Db& db) {
        // The root must belong to the session's tenant; without a tenant every path is refused.
        if (!call.session.tenantId || !tenantRoot(db, *call.session.tenantId, path))
            throw ActionError(400, "Unknown upload root");
        // The session's row holds the choice for this session, the user's row the last choice made
        // in any of them.
        db.run("UPDATE sessions SET selected_path = ? WHERE id = ?", path, call.session.id);
        db.run("UPDATE users SET selected_path = ? WHERE id = ?", path, call.session.userId);
    });
    sendJson(call.res, 200, {{"ok", true}, {"relative_path", path}});
}

void init(ActionCall& call) {
    const std::string name = checkedName(textArg(call.body, "name"), "name");
    const std::int64_t size = intArg(call.body, "size", 0, kMaxUploadSize);
    const std::int64_t chunkSize = optionalIntArg(call.body, "chunk_size", 0, kMaxUploadSize).value_or(0);
    const std::int64_t concurrency = optionalIntArg(call.body, "concurrency", 0, 1024).value_or(0);
    const std::optional<std::string> companyId = optionalTextArg(call.body, "company_id");
    const std::string folder = checkedFolder(optionalTextArg(call.body, "folder").value_or(""), "folder");

    // The client's name only feeds makeStoredName() and the original_name column; the data file's
    // path is built from the stored name.
    const std::string storedName = makeStoredName(name);
    const std::string uploadId = randomHex(16);
    const std::string oid = randomHex(12);
    const auto path = blobPath(call.ctx, storedName);

    // The data file exists, sparse and at its full size, before the upload does: a chunk may come at once.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        throw ActionError(500, "Cannot create the upload's data file");
    bool sized = ::ftruncate(fd, size) == 0;
    ::close(fd);
    // From here on, each failure removes the data file again, so that no file is left without a
    // row pointing to it.
    if (!sized) {
        ::unlink(path.c_str());
        throw ActionError(500, "Cannot reserve room for the upload");
    }

    const std::int64_t now = nowMs();
    // An empty upload is complete from the start. No chunk could ever finish it, as takeChunk()
    // needs a last byte below the total, and none lies below 0.
    const bool empty = size == 0;
    try {
        call.ctx.db.write([&](Db& db) {
            // A failure to find the root or make the folder is thrown from inside the try, so the
            // catch below takes the data file away.
            RootRef root = selectedRoot(db, call.session);
            ensureFolder(db, call.session.userId, root.id, folder, now);
            db.run("INSERT INTO files (oid, user_id, root_id, folder, original_name, stored_name, upload_id, size, "
                   "status, ip, company_id, chunk_size_bytes, concurrency, created_at, completed_at) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                   oid, call.session.userId, root.id, folder, name, storedName, uploadId, size,
                   empty ? kStatusComplete : kStatusInProgress, call.req.remote_addr, companyId, chunkSize, concurrency,
                   now, empty ? std::optional(now) : std::nullopt);
        });
    } catch (...) {
        ::unlink(path.c_str());
        throw;
    }
    sendJson(call.res, 200,
             {{"ok", true},
              {"upload_id", uploadId},
              {"stored_name", storedName},
              {"db_id", oidJson(oid)},
              {"status", empty ? kStatusComplete : kStatusInProgress}});
}

// Adds [first, last] to the upload's held ranges; the bytes of it that were held already. `coveredAfter`
// receives the bytes the upload holds once the range is in.
std::int64_t recordRange(Db& db, const FileRow& upload, std::int64_t first, std::int64_t last,
                         std::int64_t* coveredAfter = nullptr) {
    // Ranges of one file are kept apart: no two overlap or touch. The query therefore reaches one
    // byte to each side of the new range, and all it finds is folded into a single row.
    std::int64_t duplicate = 0;
    std::int64_t mergedFirst = first;
    std::int64_t mergedLast = last;
    // Rows that overlap or touch the new range merge into one.
    auto rows = db.query("SELECT first_byte, last_byte FROM upload_ranges "
                         "WHERE file_id = ? AND last_byte >= ? AND first_byte <= ?",
                         upload.id, first - 1, last + 1);
    while (rows.step()) {
        std::int64_t a = rows.integer(0);
        std::int64_t b = rows.integer(1);
        // The overlap with one row. With 0-99 held and 50-149 arriving it is min(149, 99) -
        // max(50, 0) + 1 = 50. A row that only touches, 0-99 beside 100-199, gives 0. Held rows do
        // not overlap each other, so no byte is counted twice.
        duplicate += std::max<std::int64_t>(0, std::min(last, b) - std::max(first, a) + 1);
        mergedFirst = std::min(mergedFirst, a);
        mergedLast = std::max(mergedLast, b);
    }
    // The condition must match the query above, so that exactly the rows merged are the ones
    // replaced.
    db.run("DELETE FROM upload_ranges WHERE file_id = ? AND last_byte >= ? AND first_byte <= ?", upload.id, first - 1,
           last + 1);
    db.run("INSERT INTO upload_ranges (file_id, first_byte, last_byte) VALUES (?, ?, ?)", upload.id, mergedFirst,
           mergedLast);
    // In the example above this is 100 + 100 - 50 = 150, which is the merged range 0-149. It is
    // right only if upload was read in the same transaction; an older row would lose what other
    // chunks added meanwhile.
    const std::int64_t covered = upload.covered + (last - first + 1) - duplicate;
    if (coveredAfter)
        *coveredAfter = covered;
    db.run("UPDATE files SET covered = ?, bytes_received = bytes_received + ?, bytes_duplicate = bytes_duplicate + ? "
           "WHERE id = ?",
           covered, last - first + 1, duplicate, upload.id);
    // The status test keeps the completion time and rate from being written again for an upload
    // that is already complete.
    if (covered >= upload.size && upload.status != kStatusComplete) {
        // The last missing byte arrived: the upload is now a file of its folder.
        const std::int64_t now = nowMs();
        // The time runs from init and includes pauses. The lower bound of a millisecond avoids
        // dividing by zero. 10485760 bytes in 4 seconds are 83886080 bits / 4 / 1048576 = 20.
        const double seconds = std::max(0.001, static_cast<double>(now - upload.createdAt) / 1000.0);
        const double mbps = static_cast<double>(upload.size) * 8.0 / seconds / 1048576.0;
        db.run("UPDATE files SET status = ?, completed_at = ?, duration_sec = ?, rate_mbps = ? WHERE id = ?",
               kStatusComplete, now, seconds, mbps, upload.id);
    }
    return duplicate;
}

// Counts traffic only: covered and the held ranges stay as they are, so these bytes are not taken
// as stored.
void addReceived(Db& db, std::int64_t fileId, std::int64_t bytes, std::int64_t duplicate) {
    db.run("UPDATE files SET bytes_received = bytes_received + ?, bytes_duplicate = bytes_duplicate + ? WHERE id = ?",
           bytes, duplicate, fileId);
}

void takeChunk(ActionCall& call) {
    PortalContext& ctx = call.ctx;
    Exchange& exchange = call.exchange;
    const std::string storedName = storedNameParam(call);
    // The request is counted before its headers are checked, so refused chunks of a known upload
    // show in chunk_requests too.
    const FileRow upload = ctx.db.write([&](Db& db) {
        FileRow found = requireUpload(db, call, storedName);
        db.run("UPDATE files SET chunk_requests = chunk_requests + 1 WHERE id = ?", found.id);
        return found;
    });

    auto range = parseContentRange(call.req.get_header_value("Content-Range"));
    if (!range)
        throw ActionError(400, "Content-Range must be \"bytes FIRST-LAST/TOTAL\"");
    if (range->total != upload.size)
        throw ActionError(400, "Content-Range total " + std::to_string(range->total) + " is not the upload's size " +
                                   std::to_string(upload.size));
    // With the total known to equal the size, this keeps every write inside the data file.
    if (range->first > range->last || range->last >= range->total)
        throw ActionError(400, "Content-Range lies outside the upload");
    const std::int64_t length = range->last - range->first + 1;
    // A chunked body has no length to compare in advance; it is caught by the received count after
    // reading. A Content-Length that is no plain number fails here as well.
    if (call.req.has_header("Content-Length") &&
        decimal(call.req.get_header_value("Content-Length")) != std::optional(length))
        throw ActionError(400, "Body length does not match Content-Range");

    if (upload.status == kStatusComplete) {
        // Nothing is missing: take the bytes as a repeat and leave the finished file alone.
        bool whole = exchange.streamBody([](const char*, size_t) {});
        const auto received = static_cast<std::int64_t>(exchange.bodyBytes());
        // A body that arrived whole counts fully as duplicate; one that broke off counts as
        // received only.
        ctx.db.write([&](Db& db) { addReceived(db, upload.id, received, whole ? received : 0); });
        // For an injected status nothing is sent from here.
        if (whole && !exchange.injectStatus())
            sendJson(call.res, 200, {{"ok", true}, {"received", upload.size}});
        return;
    }

    const auto path = blobPath(ctx, upload.storedName);
    FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
    if (file.fd < 0)
        throw ActionError(500, "Cannot open the upload's data file");
    // The writer starts at the range's own offset, so chunks can arrive in any order.
    BlobWriter writer(file.fd, range->first);
    std::int64_t taken = 0;
    bool whole = exchange.streamBody([&](const char* data, size_t size) {
        // Never past the range: a body longer than it says (chunked encoding) must not grow the file.
        const auto room = static_cast<size_t>(std::min<std::int64_t>(length - taken, static_cast<std::int64_t>(size)));
        writer.append(data, room);
        taken += static_cast<std::int64_t>(room);
    });
    // The last, partly filled block is written here, so failed() is conclusive only after this
    // call.
    writer.flush();
    const auto received = static_cast<std::int64_t>(exchange.bodyBytes());

    // Some bytes may be in the data file already. As the range is not recorded, they still count
    // as missing and a later chunk writes over them.
    if (!whole || received != length || writer.failed() || exchange.injectStatus()) {
        // A body that broke off (the connection is gone then), a short one, a failed write or an injected
        // answer: counted, never recorded.
        ctx.db.write([&](Db& db) { addReceived(db, upload.id, received, 0); });
        // A short or long body is named before a write failure if both happened. A broken
        // connection and an injected status get no answer from here.
        if (whole && received != length)
            sendActionError(call.res, 400, "Body length does not match Content-Range");
        else if (whole && writer.failed())
            sendActionError(call.res, 500, "Cannot store the chunk");
        return;
    }
    std::int64_t covered = 0;
    bool known = ctx.db.write([&](Db& db) {
        // Read again inside the transaction: other chunks of the same upload land at the same time.
        auto current = uploadByStoredName(db, call.session.userId, upload.storedName);
        // The upload can vanish while its body is being read. The traffic is still counted, and
        // the 404 is thrown only after write() has returned.
        if (!current) {
            addReceived(db, upload.id, received, 0);
            return false;
        }
        // Recording comes after the bytes were written, so a range is never listed as held ahead
        // of its data.
        recordRange(db, *current, range->first, range->last, &covered);
        return true;
    });
    if (!known)
        throw ActionError(404, "Unknown upload");
    // What the portal holds of the whole upload now, as the client compares it with what it recorded.
    sendJson(call.res, 200, {{"ok", true}, {"received", covered}});
}

void runSessionFault(PortalContext& ctx, SessionFault fault) {
    switch (fault) {
    case SessionFault::rotateCsrf:
        rotateAllCsrf(ctx.db);
        break;
    case SessionFault::expireSessions:
        endAllSessions(ctx.db);
        break;
    case SessionFault::forgetSelections:
        forgetAllSelections(ctx.db);
        break;
    }
}

void chunk(ActionCall& call) {
    // An armed session fault acts once this chunk was handled, whatever its outcome, and before its answer
    // leaves: the answer is the last one the old session or token gets.
    const auto fault = call.ctx.faults.onChunkRequest();
    if (!fault) {
        takeChunk(call);
        return;
    }
    // Both ways out run the fault once: after a normal return, and before a refusal is passed on
    // to the caller.
    try {
        takeChunk(call);
    } catch (...) {
        runSessionFault(call.ctx, *fault);
        throw;
    }
    runSessionFault(call.ctx, *fault);
}

void status(ActionCall& call) {
    FileRow upload = call.ctx.db.read([&](Db& db) { return requireUpload(db, call, storedNameParam(call)); });
    std::string shownStatus = upload.status;
    bool complete = upload.status == kStatusComplete;
    // The override changes the answer only; the stored row stays as it is. An upload that is
    // complete can thus be reported as unfinished, while "covered" below still follows the real
    // status.
    if (auto override = call.ctx.faults.onStatusAnswer(upload.storedName)) {
        shownStatus = *override == StatusOverride::paused ? kStatusPaused : kStatusInProgress;
        complete = false;
    }
    sendJson(call.res, 200,
             {{"ok", true},
              {"stored_name", upload.storedName},
              {"status", shownStatus},
              {"complete", complete},
              {"covered", upload.status == kStatusComplete ? upload.size : upload.covered},
              {"size", longJson(upload.size)},
              {"db_id", oidJson(upload.oid)}});
}

void resumeUpload(ActionCall& call) {
    const std::string storedName = textArg(call.body, "stored_name");
    ordered_json answer = call.ctx.db.write([&](Db& db) {
        FileRow upload = requireUpload(db, call, storedName);
        std::string newStatus = upload.status;
        // A finished upload keeps its status, so resuming it is harmless and simply shows that
        // nothing is needed.
        if (upload.status != kStatusComplete) {
            newStatus = kStatusInProgress;
            db.run("UPDATE files SET status = ? WHERE id = ?", newStatus, upload.id);
        }
        // A complete upload is reported as one full range without reading its rows.
        auto held = upload.status == kStatusComplete
                        ? std::vector<std::pair<std::int64_t, std::int64_t>>{{0, upload.size - 1}}
                        : heldRanges(db, upload.id);
        // For size 0 the full range would be 0 to -1, so both lists are left empty instead.
        if (upload.size == 0)
            held.clear();
        return ordered_json{{"ok", true},
                            {"upload_id", upload.uploadId},
                            {"stored_name", upload.storedName},
                            {"status", newStatus},
                            {"size", longJson(upload.size)},
                            {"ranges_complete", rangesJson(held)},
                            {"ranges_needed", rangesJson(missingRanges(held, upload.size))}};
    });
    sendJson(call.res, 200, answer);
}

void stop(ActionCall& call) {
    const std::string storedName = textArg(call.body, "stored_name");
    ordered_json answer = call.ctx.db.write([&](Db& db) {
        FileRow upload = requireUpload(db, call, storedName);
        // A late stop must not turn a finished file back into a paused one.
        if (upload.status == kStatusComplete)
            return ordered_json{{"ok", true}, {"status", upload.status}, {"received", upload.size}};
        // Pausing sets the status and no more: takeChunk() turns away no paused upload, so chunks
        // already under way are still recorded and can even complete it.
        db.run("UPDATE files SET status = ? WHERE id = ?", kStatusPaused, upload.id);
        return ordered_json{{"ok", true}, {"status", kStatusPaused}, {"received", upload.covered}};
    });
    sendJson(call.res, 200, answer);
}

ordered_json resumableJson(const FileRow& f, const std::string& uploadPath) {
    // Size 0 would divide by zero and counts as 100. The answer is rounded to one decimal: 100 of
    // 300 bytes give 33.3, and 9996 of 10000 already give 100.0, so the status, not this figure,
    // tells whether an upload is complete.
    double percent = f.size == 0 ? 100.0 : static_cast<double>(f.covered) * 100.0 / static_cast<double>(f.size);
    return ordered_json{{"_id", oidJson(f.oid)},
                        {"stored_name", f.storedName},
                        {"original_name", f.originalName},
                        {"size", longJson(f.size)},
                        {"progress_percent", std::round(percent * 10.0) / 10.0},
                        {"status", f.status},
                        {"folder", f.folder},
                        {"upload_path", uploadPath},
                        {"created_at", dateLongJson(f.createdAt)}};
}

void getResumable(ActionCall& call) {
    ordered_json list = ordered_json::array();
    // Without a tenant the list is empty rather than an error.
    if (call.session.tenantId) {
        call.ctx.db.read([&](Db& db) {
            // The extra column comes after those of kFileColumns and is read below as number 25. A
            // change to the number of columns there has to be followed here and in activity().
            auto rows = db.query(std::string("SELECT ") + kFileColumns +
                                     ", (SELECT relative_path FROM roots WHERE roots.id = files.root_id) FROM files "
                                     "WHERE user_id = ? AND deleted_at IS NULL AND legacy = 0 "
                                     "AND status IN ('in_progress', 'paused') "
                                     "AND root_id IN (SELECT id FROM roots WHERE tenant_id = ?) "
                                     "ORDER BY created_at DESC, id DESC",
                                 call.session.userId, *call.session.tenantId);
            while (rows.step())
                list.push_back(resumableJson(readFileRow(rows), rows.text(25)));
        });
    }
    sendJson(call.res, 200, {{"ok", true}, {"resumable", list}});
}

void heartbeat(ActionCall& call) {
    const std::string storedName = textArg(call.body, "stored_name");
    const auto uploadId = optionalTextArg(call.body, "upload_id");
    double speed = 0;
    // The metrics are optional. If the speed is missing or no number, 0 is stored over the earlier
    // value, and a negative one is raised to 0.
    if (auto metrics = call.body.find("metrics"); metrics != call.body.end() && metrics->is_object()) {
        if (auto it = metrics->find("speed"); it != metrics->end() && it->is_number())
            speed = std::max(0.0, it->get<double>());
    }
    call.ctx.db.write([&](Db& db) {
        FileRow upload = requireUpload(db, call, storedName);
        // The id is compared only when sent. A mismatch stops the update, so a heartbeat meant for
        // another upload does not make this one look alive.
        if (uploadId && *uploadId != upload.uploadId)
            throw ActionError(409, "upload_id does not match the upload");
        db.run("UPDATE files SET last_heartbeat = ?, speed_mbps = ? WHERE id = ?", nowMs(), speed, upload.id);
    });
    sendJson(call.res, 200, {{"ok", true}});
}

void activity(ActionCall& call) {
    const std::string folder = checkedFolder(call.req.get_param_value("folder"), "folder");
    ordered_json answer = call.ctx.db.read([&](Db& db) {
        RootRef root = selectedRoot(db, call.session);
        ordered_json active = ordered_json::array();
        // The uploads come from all roots of the tenant, oldest first; the folder parameter
        // affects only the fingerprint.
        auto rows = db.query(std::string("SELECT ") + kFileColumns +
                                 ", (SELECT email FROM users WHERE users.id = files.user_id) FROM files "
                                 "WHERE user_id = ? AND deleted_at IS NULL AND legacy = 0 AND status = 'in_progress' "
                                 "AND root_id IN (SELECT id FROM roots WHERE tenant_id = ?) "
                                 "ORDER BY created_at, id",
                             call.session.userId, root.tenantId);
        while (rows.step()) {
            FileRow f = readFileRow(rows);
            ordered_json item{{"stored_name", f.storedName}, {"original_name", f.originalName},
                              {"size", longJson(f.size)},    {"bytes_received", f.covered},
                              {"status", f.status},          {"folder", f.folder},
                              {"user_email", rows.text(25)}, {"speed_mbps", f.speedMbps}};
            // The key is left out until a first heartbeat arrived, so clients must not count on
            // it. It is a plain number of milliseconds, unlike "now" below.
            if (f.lastHeartbeat)
                item["last_heartbeat"] = *f.lastHeartbeat;
            active.push_back(std::move(item));
        }
        return ordered_json{{"ok", true},
                            {"fingerprint", folderFingerprint(db, call.session.userId, root.id, folder)},
                            {"active", active},
                            {"now", dateIsoJson(nowMs())}};
    });
    sendJson(call.res, 200, answer);
}

} // namespace

void addUploadActions(ActionTable& actions) {
    actions["select_path"] = Action{"POST", true, true, selectPath};
    actions["init"] = Action{"POST", true, true, init};
    // chunk reads its body as a stream through the exchange and not from call.body, hence the
    // first flag is false here although it is a POST.
    actions["chunk"] = Action{"POST", false, true, chunk, true};
    actions["status"] = Action{"GET", false, false, status};
    actions["resume_upload"] = Action{"POST", true, true, resumeUpload};
    actions["stop"] = Action{"POST", true, true, stop};
    actions["get_resumable"] = Action{"GET", false, false, getResumable};
    actions["heartbeat"] = Action{"POST", true, false, heartbeat};
    actions["activity"] = Action{"GET", false, false, activity};
}

} // namespace loftbay::portal
