/*
 * Adds HTTP endpoints under /control through which a caller holding the control token steers a
 * running portal: it can inject faults, end sessions, rewrite what an upload holds, remove roots
 * and replace the branding. Each request passes one guard, which checks the token, runs the
 * handler and turns exceptions into error replies. The helpers that read a JSON body throw
 * ControlError on bad input, so a handler acts only on values that passed. Range and root changes
 * run inside Db::write, where a refusal thrown halfway undoes the whole change. Routes match in
 * the order they are registered, so the catch-alls have to stay last.
 */
#include "auth.h"
#include "branding.h"
#include "db.h"
#include "ejson.h"
#include "faults.h"
#include "http_util.h"
#include "library.h"
#include "names.h"
#include "portal.h"

#include <algorithm>
#include <httplib.h>
#include <stdexcept>

namespace loftbay::portal {

namespace {

using ControlHandler = std::function<void(PortalContext&, const httplib::Request&, httplib::Response&)>;

// Writes its own 400 replies instead of throwing ControlError. An exception other than
// std::invalid_argument still reaches the guard and becomes a 500.
void addFault(PortalContext& ctx, const httplib::Request& req, httplib::Response& res) {
    auto body = parseJsonObject(req.body);
    if (!body) {
        sendError(res, 400, "Request body must be a JSON object");
        return;
    }
    try {
        // fromJson runs before add(), so a rule it rejects never enters the fault list.
        ctx.faults.add(FaultRule::fromJson(*body));
    } catch (const std::invalid_argument& e) {
        sendError(res, 400, e.what());
        return;
    }
    sendJson(res, 200, {{"ok", true}});
}

// What the portal holds of one upload, for checks that nothing was lost and nothing sent twice.
void uploadInfo(PortalContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string storedName = req.get_param_value("stored_name");
    std::optional<FileRow> file;
    // A malformed name skips the database and ends in the same 404 as a well-formed one that
    // matches no row.
    if (isStoredName(storedName))
        file = ctx.db.read([&](Db& db) { return anyFileByStoredName(db, storedName); });
    if (!file) {
        sendError(res, 404, "Unknown upload");
        return;
    }
    // Where the portal put it: the root's relative path and its tenant.
    const auto [root, tenant] = ctx.db.read([&](Db& db) {
        // The values are copied out before the statement and the lock go away. If the root is
        // removed between this read and the one above, there is no row and the reply carries an
        // empty root and tenant 0.
        auto row = db.query("SELECT relative_path, tenant_id FROM roots WHERE id = ?", file->rootId);
        return row.step() ? std::pair(row.text(0), row.integer(1)) : std::pair(std::string(), std::int64_t(0));
    });
    // With an error code, absolute() reports failure by returning an empty path instead of
    // throwing, so the rest of the reply is still sent.
    std::error_code error;
    auto path = std::filesystem::absolute(blobPath(ctx, file->storedName), error);
    nlohmann::json held = nlohmann::json::array();
    // A complete upload is reported as one range without consulting upload_ranges: size 5 gives
    // [0, 4]. Size 0 has to give an empty list, since its last byte would be -1.
    if (file->status == kStatusComplete) {
        if (file->size > 0)
            held.push_back({0, file->size - 1});
    } else {
        for (const auto& [first, last] : ctx.db.read([&](Db& db) { return heldRanges(db, file->id); }))
            held.push_back({first, last});
    }
    // A deletion mark hides the stored status but not the other values: a complete upload that was
    // deleted answers "deleted", yet still shows its full size as covered.
    sendJson(res, 200,
             {{"bytes_received", file->bytesReceived},
              {"bytes_duplicate", file->bytesDuplicate},
              {"chunk_requests", file->chunkRequests},
              {"covered", file->status == kStatusComplete ? file->size : file->covered},
              {"status", file->deletedAt ? std::string("deleted") : file->status},
              {"size", file->size},
              {"data_file", path.string()},
              {"root", root},
              {"tenant_id", tenant},
              {"ranges", held}});
}

// A refusal of a control call, with its status.
class ControlError : public std::runtime_error {
public:
    // Thrown rather than written to the response, so that a helper can refuse from inside a read()
    // or write() body; leaving write() this way also rolls back its changes. The guard in
    // installControlRoutes turns it into the reply.
    ControlError(int status, const std::string& message) : std::runtime_error(message), m_status(status) {}
    int status() const { return m_status; }

private:
    int m_status;
};

// Returns the object by value. A caller that keeps iterators into it, as uploadRanges does, must
// first store it in a local.
nlohmann::json requireObject(const httplib::Request& req) {
    auto body = parseJsonObject(req.body);
    if (!body)
        throw ControlError(400, "Request body must be a JSON object");
    return *body;
}

// Reads a whole number between low and high, both included. A missing key and an explicit null
// count the same: they give the fallback, or a 400 when the fallback is nullopt. The fallback
// itself is not checked against the limits. A value written as 1.0 is refused, because JSON
// parsing makes it a floating-point number.
int intField(const nlohmann::json& body, const char* key, std::optional<int> fallback, int low, int high) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) {
        if (!fallback)
            throw ControlError(400, std::string(key) + " is required");
        return *fallback;
    }
    // The limits are compared in 64 bits before the value is narrowed to int. Narrowed first,
    // 4294967297 would typically turn into 1 and pass.
    if (!it->is_number_integer() || it->get<std::int64_t>() < low || it->get<std::int64_t>() > high)
        throw ControlError(400, std::string(key) + " must be an integer from " + std::to_string(low) + " to " +
                                    std::to_string(high));
    return it->get<int>();
}

// Missing, null and "" all come back as an empty string, so a caller that needs the field has to
// test for empty; that one test covers all three cases.
std::string textField(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null())
        return {};
    if (!it->is_string())
        throw ControlError(400, std::string(key) + " must be a string");
    return it->get<std::string>();
}

// The upload a stored name names, else a 404; deleted ones are unknown.
FileRow requireFile(Db& db, const std::string& storedName) {
    std::optional<FileRow> file;
    if (isStoredName(storedName))
        file = anyFileByStoredName(db, storedName);
    // The lookup can return rows that carry a deletion mark, hence the second test. uploadInfo
    // does without it and reports such uploads as "deleted".
    if (!file || file->deletedAt)
        throw ControlError(404, "Unknown upload");
    return *file;
}

void goOffline(PortalContext& ctx, const httplib::Request& req, httplib::Response& res) {
    // The field has no fallback, so {} is refused, as is 0; the longest outage accepted is 86400
    // seconds, one day.
    ctx.faults.goOffline(intField(requireObject(req), "seconds", std::nullopt, 1, 86400));
    sendJson(res, 200, {{"ok", true}});
}

void afterChunks(PortalContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const auto body = requireObject(req);
    const int count = intField(body, "count", std::nullopt, 1, 1'000'000);
    const std::string action = textField(body, "action");
    // Left unset here because each branch below either assigns it or throws. Nothing is armed
    // until both count and action have passed.
    SessionFault fault;
    if (action == "rotate_csrf")
        fault = SessionFault::rotateCsrf;
    else if (action == "expire_sessions")
        fault = SessionFault::expireSessions;
    else if (action == "forget_selections")
        fault = SessionFault::forgetSelections;
    else
        throw ControlError(400, "action must be rotate_csrf, expire_sessions or forget_selections");
    ctx.faults.armAfterChunks(count, fault);
    sendJson(res, 200, {{"ok", true}});
}

void statusOverride(PortalContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const auto body = requireObject(req);
    const std::string storedName = textField(body, "stored_name");
    const std::string modeText = textField(body, "mode");
    StatusOverride mode;
    if (modeText == "paused")
        mode = StatusOverride::paused;
    else if (modeText == "incomplete")
        mode = StatusOverride::incomplete;
    else
        throw ControlError(400, "mode must be paused or incomplete");
    // Unlike in afterChunks, count may be left out here and is then 1.
    const int count = intField(body, "count", 1, 1, 1'000'000);
    // Only the exception matters; the row found is dropped. An empty name skips the lookup and is
    // handed to overrideStatus as it is.
    if (!storedName.empty())
        ctx.db.read([&](Db& db) { return requireFile(db, storedName); });
    ctx.faults.overrideStatus(storedName, mode, count);
    sendJson(res, 200, {{"ok", true}});
}

// Replaces what the portal holds of an upload by the given ranges (both ends included); the data file is
// left alone. Completeness follows: an upload whose ranges now cover it is complete, one that no longer
// is goes back to in progress.
void uploadRanges(PortalContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const auto body = requireObject(req);
    const std::string storedName = textField(body, "stored_name");
    if (storedName.empty())
        throw ControlError(400, "stored_name is required");
    auto list = body.find("ranges");
    if (list == body.end() || !list->is_array())
        throw ControlError(400, "ranges must be an array of [first, last] pairs");
    // Only the shape of the pairs is checked here. Their bounds depend on the upload's size, which
    // is read inside the transaction.
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    for (const auto& item : *list) {
        if (!item.is_array() || item.size() != 2 || !item[0].is_number_integer() || !item[1].is_number_integer())
            throw ControlError(400, "ranges must be an array of [first, last] pairs");
        ranges.emplace_back(item[0].get<std::int64_t>(), item[1].get<std::int64_t>());
    }
    // The merge below compares each range only with the last one kept, so it needs ascending
    // order. Unsorted, [5, 9] followed by [0, 4] would count as overlapping and stay [5, 9],
    // losing bytes 0 to 4.
    std::sort(ranges.begin(), ranges.end());

    // The size lookup, the range rows and the status change share one transaction, so other
    // threads never see new ranges beside an old covered count. A ControlError thrown in here
    // rolls everything back.
    const nlohmann::ordered_json answer = ctx.db.write([&](Db& db) {
        const FileRow file = requireFile(db, storedName);
        std::vector<std::pair<std::int64_t, std::int64_t>> merged;
        for (const auto& [first, last] : ranges) {
            if (first < 0 || first > last || last >= file.size)
                throw ControlError(400, "every range must lie inside the upload's " + std::to_string(file.size) +
                                            " bytes, first <= last");
            // The + 1 also joins ranges that merely touch: [0, 4] and [5, 9] become [0, 9], while
            // [0, 4] and [6, 9] stay apart. max() keeps the longer end when one range lies within
            // another, as [2, 3] does in [0, 9]. Every end is below file.size by now, so the sum
            // cannot overflow.
            if (!merged.empty() && first <= merged.back().second + 1)
                merged.back().second = std::max(merged.back().second, last);
            else
                merged.emplace_back(first, last);
        }
        std::int64_t covered = 0;
        // The old rows have to go first: they would otherwise still count as held, and a new range
        // starting at the same byte would break the (file_id, first_byte) primary key.
        db.run("DELETE FROM upload_ranges WHERE file_id = ?", file.id);
        for (const auto& [first, last] : merged) {
            db.run("INSERT INTO upload_ranges (file_id, first_byte, last_byte) VALUES (?, ?, ?)", file.id, first, last);
            // Both ends are included, so [0, 4] adds 5. Merged ranges share no byte, which makes
            // the sum the exact number of bytes held.
            covered += last - first + 1;
        }
        // Status changes only when completeness does. An upload that stays complete keeps its
        // completed_at, and one that stays incomplete keeps whatever status it had. With size 0 an
        // empty list is enough to complete it, since 0 >= 0.
        std::string status = file.status;
        if (covered >= file.size && status != kStatusComplete) {
            status = kStatusComplete;
            db.run("UPDATE files SET status = ?, completed_at = ? WHERE id = ?", status, nowMs(), file.id);
        } else if (covered < file.size && status == kStatusComplete) {
            status = kStatusInProgress;
            db.run("UPDATE files SET status = ?, completed_at = NULL WHERE id = ?", status, file.id);
        }
        // Written in every case, because the covered count can change while the status does not.
        db.run("UPDATE files SET covered = ? WHERE id = ?", covered, file.id);
        return nlohmann::ordered_json{{"ok", true}, {"covered", covered}, {"status", status}};
    });
    // Sent after write() has committed, so a 200 means the new ranges are stored.
    sendJson(res, 200, answer);
}

// Takes an upload root away from its tenant, with its folders and files, as an administrator may.
void removeRoot(PortalContext& ctx, const httplib::Request& req, httplib::Response& res) {
    const std::string path = textField(requireObject(req), "relative_path");
    if (path.empty())
        throw ControlError(400, "relative_path is required");
    const bool removed = ctx.db.write([&](Db& db) {
        // The temporary statement is finalized at the end of this condition, before the DELETE
        // runs. Returning false commits an empty transaction, and the 404 is raised afterwards.
        if (!db.query("SELECT 1 FROM roots WHERE relative_path = ?", path).step())
            return false;
        // The root's folders, files and their range rows go with it through ON DELETE CASCADE,
        // which works only because Db turns foreign_keys on. The uploaded data on disk is not
        // touched here.
        db.run("DELETE FROM roots WHERE relative_path = ?", path);
        return true;
    });
    if (!removed)
        throw ControlError(404, "Unknown upload root");
    sendJson(res, 200, {{"ok", true}});
}

} // namespace

// The handlers keep a pointer to ctx, so ctx must outlive the server. The token is copied into
// them and stays fixed once the routes are installed.
void installControlRoutes(httplib::Server& server, PortalContext& ctx, const std::string& token) {
    const std::string expected = "Bearer " + token;
    PortalContext* context = &ctx;
    auto guarded = [context, expected](ControlHandler handler) {
        return [context, expected, handler](const httplib::Request& req, httplib::Response& res) {
            // Compares the whole header, scheme included. An absent header reads as empty and
            // cannot match, as the expected text starts with "Bearer ".
            if (!constantTimeEquals(req.get_header_value("Authorization"), expected)) {
                sendError(res, 401, "Missing or wrong control token");
                return;
            }
            // ControlError has to be caught first: it derives from std::exception, and the wider
            // handler would turn each refusal into a 500.
            try {
                handler(*context, req, res);
            } catch (const ControlError& e) {
                sendError(res, e.status(), e.what());
            } catch (const std::exception& e) {
                sendError(res, 500, e.what());
            }
        };
    };
    auto ok = [](httplib::Response& res) { sendJson(res, 200, {{"ok", true}}); };

    server.Post("/control/fault", guarded(addFault));
    server.Post("/control/clear_faults",
                guarded([ok](PortalContext& ctx, const httplib::Request&, httplib::Response& res) {
                    ctx.faults.clear();
                    ok(res);
                }));
    server.Post("/control/rotate_csrf",
                guarded([ok](PortalContext& ctx, const httplib::Request&, httplib::Response& res) {
                    rotateAllCsrf(ctx.db);
                    ok(res);
                }));
    server.Post("/control/expire_sessions",
                guarded([ok](PortalContext& ctx, const httplib::Request&, httplib::Response& res) {
                    endAllSessions(ctx.db);
                    ok(res);
                }));
    server.Post("/control/forget_selections",
                guarded([ok](PortalContext& ctx, const httplib::Request&, httplib::Response& res) {
                    forgetAllSelections(ctx.db);
                    ok(res);
                }));
    server.Post("/control/remove_root", guarded(removeRoot));
    server.Get("/control/counters", guarded([](PortalContext& ctx, const httplib::Request&, httplib::Response& res) {
                   sendJson(res, 200, ctx.faults.counters());
               }));
    server.Get("/control/upload", guarded(uploadInfo));
    server.Post("/control/offline", guarded(goOffline));
    server.Post("/control/online", guarded([ok](PortalContext& ctx, const httplib::Request&, httplib::Response& res) {
                    ctx.faults.goOnline();
                    ok(res);
                }));
    server.Post("/control/after_chunks", guarded(afterChunks));
    server.Post("/control/status_override", guarded(statusOverride));
    server.Post("/control/upload_ranges", guarded(uploadRanges));
    // Replaces the branding settings: which pages answer, their names, colours and logos.
    server.Post("/control/branding", guarded([ok](PortalContext& ctx, const httplib::Request& req,
                                                  httplib::Response& res) {
                    // Translates a rejected key into a 400; the guard alone would answer 500. A
                    // ControlError from requireObject is no std::invalid_argument and passes
                    // straight through. The settings in force change only once parsing has
                    // succeeded.
                    try {
                        ctx.branding.set(BrandingSettings::fromJson(requireObject(req), ctx.branding.baseDir()));
                    } catch (const std::invalid_argument& e) {
                        throw ControlError(400, e.what());
                    }
                    ok(res);
                }));
    server.Post("/control/reset_counters",
                guarded([ok](PortalContext& ctx, const httplib::Request&, httplib::Response& res) {
                    ctx.faults.resetCounters();
                    ok(res);
                }));

    // Guarded as well, so an unknown path answers 401 without the token and 404 only with it.
    auto notFound = guarded(
        [](PortalContext&, const httplib::Request&, httplib::Response& res) { sendError(res, 404, "Not found"); });
    server.Get(".*", notFound);
    server.Post(".*", notFound);
    server.Put(".*", notFound);
    server.Delete(".*", notFound);

    // Takes what escapes the guard, such as an exception not derived from std::exception. Headers
    // set before the failure are dropped, so they do not end up on the error reply.
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        res.headers.clear();
        sendError(res, 500, "Internal server error");
    });
}

} // namespace loftbay::portal
