/*
 * Turns the portal's server settings from JSON into a checked struct and back, and keeps them as
 * one JSON text in the meta table. The seed and the stored row both go through fromJson, so a
 * stored value meets the same checks as a seeded one. save writes what toJson gives, and load
 * parses that text again.
 */
#include "settings.h"

#include "db.h"

#include <algorithm>
#include <stdexcept>

namespace loftbay::portal {

namespace {

int positiveInt(const nlohmann::json& value, const std::string& where) {
    // The type test comes first, since get would throw a different exception for a string. The
    // upper limit keeps the number within int for the narrowing get below.
    if (!value.is_number_integer() || value.get<std::int64_t>() <= 0 || value.get<std::int64_t>() > 1'000'000)
        throw std::invalid_argument(where + " must be a positive integer");
    return value.get<int>();
}

std::vector<int> positiveList(const nlohmann::json& value, const std::string& where) {
    if (!value.is_array() || value.empty())
        throw std::invalid_argument(where + " must be a non-empty array of positive integers");
    std::vector<int> out;
    // The index goes into the message: [64, 0] is refused as "server.chunk_sizes_mib[1] must be a
    // positive integer".
    for (size_t i = 0; i < value.size(); ++i)
        out.push_back(positiveInt(value[i], where + "[" + std::to_string(i) + "]"));
    return out;
}

} // namespace

ServerSettings ServerSettings::fromJson(const nlohmann::json& object) {
    ServerSettings s;
    if (object.is_null())
        return s;
    if (!object.is_object())
        throw std::invalid_argument("server must be an object");
    if (object.contains("chunk_sizes_mib"))
        s.chunkSizesMib = positiveList(object["chunk_sizes_mib"], "server.chunk_sizes_mib");
    if (object.contains("default_chunk_mib"))
        s.defaultChunkMib = positiveInt(object["default_chunk_mib"], "server.default_chunk_mib");
    if (object.contains("concurrency"))
        s.concurrency = positiveList(object["concurrency"], "server.concurrency");
    if (object.contains("default_concurrency"))
        s.defaultConcurrency = positiveInt(object["default_concurrency"], "server.default_concurrency");
    if (object.contains("archive_enabled")) {
        if (!object["archive_enabled"].is_boolean())
            throw std::invalid_argument("server.archive_enabled must be a boolean");
        s.archiveEnabled = object["archive_enabled"].get<bool>();
    }
    // Checked after all keys are read, because either side may still be a default: sizes [16, 32]
    // without default_chunk_mib are refused, as the default 128 is not among them.
    if (std::find(s.chunkSizesMib.begin(), s.chunkSizesMib.end(), s.defaultChunkMib) == s.chunkSizesMib.end())
        throw std::invalid_argument("server.default_chunk_mib must be one of server.chunk_sizes_mib");
    if (std::find(s.concurrency.begin(), s.concurrency.end(), s.defaultConcurrency) == s.concurrency.end())
        throw std::invalid_argument("server.default_concurrency must be one of server.concurrency");
    return s;
}

nlohmann::ordered_json ServerSettings::toJson() const {
    return nlohmann::ordered_json{{"chunk_sizes_mib", chunkSizesMib},
                                  {"default_chunk_mib", defaultChunkMib},
                                  {"concurrency", concurrency},
                                  {"default_concurrency", defaultConcurrency},
                                  {"archive_enabled", archiveEnabled}};
}

ServerSettings ServerSettings::load(Db& db) {
    auto text = db.read([](Db& db) -> std::string {
        auto row = db.query("SELECT value FROM meta WHERE key = 'server'");
        return row.step() ? row.text(0) : std::string();
    });
    // With exceptions off, text that is not JSON gives a discarded value. A missing row gives
    // empty text and so ends in the defaults, while valid JSON with bad values still throws from
    // fromJson.
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded())
        return ServerSettings{};
    return fromJson(parsed);
}

void ServerSettings::save(Db& db) const {
    db.run("INSERT INTO meta (key, value) VALUES ('server', ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value",
           toJson().dump());
}

} // namespace loftbay::portal
