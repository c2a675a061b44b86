#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>

namespace loftbay::portal {

class Db;

// Reads the seed file and checks all of it, so that loading it cannot stop half-way on bad content.
// Throws std::runtime_error with a one-line message naming the file or the offending key.
nlohmann::json readSeed(const std::filesystem::path& file);

// Loads a checked seed in one transaction, unless this database was seeded before. True when it loaded.
bool seedIfNew(Db& db, const nlohmann::json& seed);

// Upload roots and folders become paths under the data folder later: only plain relative paths pass.
bool isSafeRelativePath(const std::string& path);

} // namespace loftbay::portal
