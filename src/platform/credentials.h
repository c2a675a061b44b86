#pragma once

// The Windows credential store (Credential Manager), under generic credentials of this user. Elsewhere the
// desktop's secret service is reached through QtKeychain, and these calls do not exist. Plain C++: names and
// values are UTF-8.

#include <string>
#include <string_view>

namespace loftbay::platform {

struct SecretResult {
    enum class Status {
        done,        // read, written or deleted
        notFound,    // no such entry
        refused,     // the store is there and said no (access denied, a value too long for it)
        unavailable, // no store for this logon session, or a failure of its own
    };
    Status status = Status::unavailable;
    std::string value; // what was read
    std::string error; // the system's reason, when not done
};

// The longest value the store keeps, in bytes of UTF-8.
constexpr std::size_t kMaxSecretBytes = 2560;

SecretResult readSecret(std::string_view target);
SecretResult writeSecret(std::string_view target, std::string_view value);
SecretResult deleteSecret(std::string_view target);

} // namespace loftbay::platform
