#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace loftbay::portal {

class Db;

// What the portal offers every user: chunk sizes, worker counts and whether archiving exists.
struct ServerSettings {
    std::vector<int> chunkSizesMib{64, 128, 256};
    int defaultChunkMib = 128;
    std::vector<int> concurrency{2, 4, 6, 8};
    int defaultConcurrency = 4;
    bool archiveEnabled = true;

    // Reads the seed's "server" object; missing keys keep their defaults. Throws std::invalid_argument
    // naming the offending key.
    static ServerSettings fromJson(const nlohmann::json& object);
    nlohmann::ordered_json toJson() const;

    static ServerSettings load(Db& db);
    // Call inside Db::write().
    void save(Db& db) const;
};

} // namespace loftbay::portal
