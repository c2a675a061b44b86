#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>

struct sqlite3;
struct sqlite3_stmt;

namespace loftbay::portal {

class DbError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// SQL NULL as a bind argument.
struct Null {};

// One prepared statement. Values always go in through bind(), never into the SQL text.
class Stmt {
public:
    Stmt(sqlite3* db, std::string_view sql);
    ~Stmt();
    Stmt(Stmt&& other) noexcept : m_db(other.m_db), m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    Stmt& operator=(Stmt&&) = delete;

    Stmt& bind(int index, std::int64_t value);
    Stmt& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Stmt& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Stmt& bind(int index, double value);
    Stmt& bind(int index, std::string_view value);
    Stmt& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Stmt& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Stmt& bind(int index, Null);
    template <typename T> Stmt& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, Null{});
    }

    template <typename... Args> Stmt& bindAll(const Args&... args) {
        int index = 0;
        (bind(++index, args), ...);
        return *this;
    }

    // Advances to the next row; false when there is none left.
    bool step();
    // Runs a statement that returns no rows.
    void run();

    bool isNull(int column) const;
    std::int64_t integer(int column) const;
    bool boolean(int column) const { return integer(column) != 0; }
    double real(int column) const;
    std::string text(int column) const;
    std::optional<std::string> optionalText(int column) const;
    std::optional<std::int64_t> optionalInteger(int column) const;

private:
    sqlite3* m_db;
    sqlite3_stmt* m_stmt = nullptr;
};

// One SQLite connection shared by every server thread. All use goes through read() or write(), which hold
// the connection's mutex, so a transaction of one thread never takes in statements of another.
class Db {
public:
    // Opens (creating if needed) the database file and applies the schema.
    explicit Db(const std::filesystem::path& file);
    ~Db();
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    template <typename F> auto read(F&& body) {
        std::lock_guard lock(m_mutex);
        return body(*this);
    }

    // Runs body inside one transaction: all of its changes land, or none do when it throws.
    template <typename F> auto write(F&& body) {
        std::lock_guard lock(m_mutex);
        exec("BEGIN IMMEDIATE");
        try {
            if constexpr (std::is_void_v<decltype(body(*this))>) {
                body(*this);
                exec("COMMIT");
            } else {
                auto result = body(*this);
                exec("COMMIT");
                return result;
            }
        } catch (...) {
            rollback();
            throw;
        }
    }

    // Only valid inside read() or write().
    template <typename... Args> Stmt query(std::string_view sql, const Args&... args) {
        Stmt stmt(m_db, sql);
        stmt.bindAll(args...);
        return stmt;
    }
    template <typename... Args> void run(std::string_view sql, const Args&... args) { query(sql, args...).run(); }
    void exec(const char* sql);
    std::int64_t lastInsertId() const;
    int changes() const;

private:
    void rollback() noexcept;
    void createSchema();

    sqlite3* m_db = nullptr;
    std::recursive_mutex m_mutex;
};

} // namespace loftbay::portal
