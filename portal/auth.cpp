/*
 * Turns passwords into salted PBKDF2 strings and keeps login sessions in the database. signIn
 * reads the stored hash, checks it through verifyPassword, then inserts a session row that holds
 * the SHA-256 of a fresh random token. findSession and endSession hash the token they are given
 * and match on that digest, so the clear token is needed only by its holder. The hex helpers tie
 * the parts together: tokens, salts and digests all travel as lowercase hex text.
 */
#include "auth.h"

#include "db.h"

#include <chrono>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdexcept>
#include <vector>

namespace loftbay::portal {

namespace {

// hashPassword writes this count into the string it returns and verifyPassword reads it back from
// there, so a new value affects new hashes only and older ones still verify.
constexpr int kIterations = 100000;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
constexpr size_t kTokenBytes = 32;
constexpr size_t kCsrfBytes = 32;
constexpr std::string_view kScheme = "pbkdf2-sha256";

// Writes the high nibble first, so the byte 0xaf becomes "af" and the text is twice as long as the
// data.
std::string toHex(const unsigned char* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 0x0f]);
    }
    return out;
}

// Reverses toHex and accepts only what toHex writes: an odd length, an uppercase digit or any
// other character gives nullopt. Empty text is valid and gives an empty vector.
std::optional<std::vector<unsigned char>> fromHex(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    };
    std::vector<unsigned char> out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = nibble(hex[2 * i]);
        int lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out[i] = static_cast<unsigned char>(hi << 4 | lo);
    }
    return out;
}

std::vector<unsigned char> pbkdf2(std::string_view password, const std::vector<unsigned char>& salt, int iterations,
                                  size_t length) {
    std::vector<unsigned char> out(length);
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                          static_cast<int>(salt.size()), iterations, EVP_sha256(), static_cast<int>(length),
                          out.data()) != 1)
        throw std::runtime_error("PBKDF2 failed");
    return out;
}

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reads columns by position, so a query passed here must select id, user_id, tenant_id and csrf in
// that order.
SessionInfo readSession(Stmt& row) {
    return SessionInfo{row.integer(0), row.integer(1), row.optionalInteger(2), row.text(3)};
}

} // namespace

std::string randomHex(size_t bytes) {
    std::vector<unsigned char> buffer(bytes);
    if (RAND_bytes(buffer.data(), static_cast<int>(bytes)) != 1)
        throw std::runtime_error("random generator failed");
    return toHex(buffer.data(), buffer.size());
}

std::string sha256Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 failed");
    return toHex(digest, length);
}

// CRYPTO_memcmp needs two buffers of one length, so the sizes are compared first.
bool constantTimeEquals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string hashPassword(std::string_view password) {
    auto saltHex = randomHex(kSaltBytes);
    // Dereferencing without a check holds because randomHex returns an even number of lowercase
    // hex digits. PBKDF2 gets the 16 raw bytes, not their 32 characters.
    auto salt = *fromHex(saltHex);
    auto hash = pbkdf2(password, salt, kIterations, kHashBytes);
    return std::string(kScheme) + "$" + std::to_string(kIterations) + "$" + saltHex + "$" +
           toHex(hash.data(), hash.size());
}

// Splits the stored text at each '$' and repeats the derivation with its own salt, count and hash
// length. Malformed text returns false; only a failure inside PBKDF2 throws.
bool verifyPassword(std::string_view password, std::string_view stored) {
    // scheme$iterations$salt$hash
    std::vector<std::string_view> parts;
    size_t start = 0;
    while (true) {
        size_t pos = stored.find('$', start);
        parts.push_back(stored.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
        if (pos == std::string_view::npos)
            break;
        start = pos + 1;
    }
    // A trailing '$' adds an empty fifth part, so such text is refused as well.
    if (parts.size() != 4 || parts[0] != kScheme)
        return false;
    int iterations = 0;
    for (char c : parts[1]) {
        // The limit is tested before the next digit is added, so the largest value reached is
        // 10,000,000 * 10 + 9 = 100,000,009, which fits an int.
        if (c < '0' || c > '9' || iterations > 10'000'000)
            return false;
        iterations = iterations * 10 + (c - '0');
    }
    auto salt = fromHex(parts[2]);
    auto expected = fromHex(parts[3]);
    // An empty hash has to be refused here, because comparing zero bytes would report a match for
    // any password. An empty count leaves iterations at 0 and fails too.
    if (iterations <= 0 || !salt || !expected || expected->empty())
        return false;
    auto actual = pbkdf2(password, *salt, iterations, expected->size());
    return CRYPTO_memcmp(actual.data(), expected->data(), actual.size()) == 0;
}

std::optional<NewSession> signIn(Db& db, const std::string& email, const std::string& password,
                                 const std::string& deviceName) {
    struct Candidate {
        std::int64_t id;
        std::string hash;
    };
    auto candidate = db.read([&](Db& db) -> std::optional<Candidate> {
        auto row = db.query("SELECT id, password_hash FROM users WHERE email = ?", email);
        if (!row.step())
            return std::nullopt;
        return Candidate{row.integer(0), row.text(1)};
    });

    // The slow hash runs outside the database lock, and runs for unknown addresses too, so that the answer
    // time does not tell which addresses exist.
    static const std::string unknownUserHash = hashPassword("no such user");
    bool matches = verifyPassword(password, candidate ? candidate->hash : unknownUserHash);
    // Both tests are needed: the text "no such user" does match the placeholder hash, yet there is
    // no candidate to sign in.
    if (!candidate || !matches)
        return std::nullopt;

    NewSession session;
    session.token = randomHex(kTokenBytes);
    session.info.userId = candidate->id;
    session.info.csrf = randomHex(kCsrfBytes);
    // The tenant is looked up before the insert because the row stores it; without a membership
    // tenantId stays unset. The new id is read in the same callback, directly after the insert it
    // belongs to.
    db.write([&](Db& db) {
        auto tenant =
            db.query("SELECT tenant_id FROM user_tenants WHERE user_id = ? ORDER BY position LIMIT 1", candidate->id);
        if (tenant.step())
            session.info.tenantId = tenant.integer(0);
        auto now = nowSeconds();
        db.run("INSERT INTO sessions (token_hash, user_id, tenant_id, csrf, device_name, created_at, last_seen_at) "
               "VALUES (?, ?, ?, ?, ?, ?, ?)",
               sha256Hex(session.token), candidate->id, session.info.tenantId, session.info.csrf, deviceName, now, now);
        session.info.id = db.lastInsertId();
    });
    return session;
}

std::optional<SessionInfo> findSession(Db& db, std::string_view token) {
    if (token.empty())
        return std::nullopt;
    auto hash = sha256Hex(token);
    return db.read([&](Db& db) -> std::optional<SessionInfo> {
        auto row = db.query("SELECT id, user_id, tenant_id, csrf FROM sessions WHERE token_hash = ?", hash);
        if (!row.step())
            return std::nullopt;
        return readSession(row);
    });
}

void endSession(Db& db, std::string_view token) {
    if (token.empty())
        return;
    auto hash = sha256Hex(token);
    db.write([&](Db& db) { db.run("DELETE FROM sessions WHERE token_hash = ?", hash); });
}

void rotateAllCsrf(Db& db) {
    db.write([&](Db& db) {
        // The ids are collected before the first update, so the table is not changed while the
        // select still walks it. Each session then gets its own random value.
        std::vector<std::int64_t> ids;
        auto rows = db.query("SELECT id FROM sessions");
        while (rows.step())
            ids.push_back(rows.integer(0));
        for (auto id : ids)
            db.run("UPDATE sessions SET csrf = ? WHERE id = ?", randomHex(kCsrfBytes), id);
    });
}

void endAllSessions(Db& db) {
    db.write([&](Db& db) { db.run("DELETE FROM sessions"); });
}

void forgetAllSelections(Db& db) {
    db.write([&](Db& db) {
        db.run("UPDATE sessions SET selected_path = ''");
        db.run("UPDATE users SET selected_path = ''");
    });
}

} // namespace loftbay::portal
