#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace loftbay::portal {

// The portal's database speaks extended JSON: identifiers and dates come wrapped, large numbers as
// {"$numberLong": "..."}. Answers use these shapes, mixed the way a real store hands them out, so that
// clients meet every form their readers must accept.

std::int64_t nowMs();

// {"$oid": "<24 hex>"}
nlohmann::ordered_json oidJson(const std::string& hex);
// {"$date": {"$numberLong": "<ms>"}}
nlohmann::ordered_json dateLongJson(std::int64_t ms);
// {"$date": "2024-05-01T10:00:00.000Z"}
nlohmann::ordered_json dateIsoJson(std::int64_t ms);
// A plain number while it fits 32 bits, else {"$numberLong": "<n>"}.
nlohmann::ordered_json longJson(std::int64_t value);

// "2024-05-01T10:00:00.000Z"
std::string isoText(std::int64_t ms);
// Reads "YYYY-MM-DDTHH:MM:SS" with an optional ".fff" and a "Z"; none for anything else.
std::optional<std::int64_t> parseIsoText(std::string_view text);

} // namespace loftbay::portal
