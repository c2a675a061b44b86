/*
 * Implements the SQLite layer: Stmt wraps one prepared statement and Db the single connection that
 * the server threads share. Opening a Db configures the connection and creates any missing tables
 * before anyone can use it. After that, a caller enters read() or write(), gets a Stmt from
 * query(), steps through it and copies values out of the current row. SQLite errors surface as
 * DbError, which makes write() roll back. Statements must be gone before their Db is closed.
 */
#include "db.h"

#include <sqlite3.h>

namespace loftbay::portal {

namespace {

// Call it right after the failing SQLite call, since another call on the connection may replace
// the message. A null connection means SQLite could not even allocate one.
[[noreturn]] void fail(sqlite3* db, const char* what) {
    throw DbError(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : "out of memory"));
}

// Run at every open; IF NOT EXISTS leaves present tables as they are, so a column edited here does
// not reach an existing database. Deleting a root cascades to its folders and files, but their
// user_id has no cascade: a user who still owns any cannot be deleted.
const char* const kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta (
    key   TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS tenants (
    id   INTEGER PRIMARY KEY,
    name TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS roots (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    tenant_id     INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    display_name  TEXT,
    company_id    TEXT,
    position      INTEGER NOT NULL,
    UNIQUE (tenant_id, relative_path)
);
CREATE TABLE IF NOT EXISTS users (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    email            TEXT NOT NULL UNIQUE COLLATE NOCASE,
    password_hash    TEXT NOT NULL,
    full_name        TEXT NOT NULL DEFAULT '',
    can_delete_files INTEGER NOT NULL DEFAULT 1,
    dark_mode        INTEGER NOT NULL DEFAULT 0,
    selected_path    TEXT NOT NULL DEFAULT '',
    phone            TEXT NOT NULL DEFAULT '',
    deleted          INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS user_tenants (
    user_id   INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    tenant_id INTEGER NOT NULL REFERENCES tenants(id) ON DELETE CASCADE,
    admin     INTEGER NOT NULL DEFAULT 0,
    position  INTEGER NOT NULL,
    PRIMARY KEY (user_id, tenant_id)
);
CREATE TABLE IF NOT EXISTS sessions (
    id           INTEGER PRIMARY KEY AUTOINCREMENT,
    token_hash   TEXT NOT NULL UNIQUE,
    user_id      INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    tenant_id    INTEGER REFERENCES tenants(id) ON DELETE SET NULL,
    csrf         TEXT NOT NULL,
    device_name  TEXT NOT NULL DEFAULT '',
    created_at   INTEGER NOT NULL,
    last_seen_at INTEGER NOT NULL,
    selected_path TEXT
);
CREATE INDEX IF NOT EXISTS sessions_user ON sessions(user_id);
-- Each user has a folder tree of their own under every root of their tenants; "" is the root itself.
CREATE TABLE IF NOT EXISTS folders (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    user_id    INTEGER NOT NULL REFERENCES users(id),
    root_id    INTEGER NOT NULL REFERENCES roots(id) ON DELETE CASCADE,
    path       TEXT NOT NULL,
    parent     TEXT NOT NULL,
    name       TEXT NOT NULL,
    created_at INTEGER NOT NULL,
    UNIQUE (user_id, root_id, path)
);
CREATE INDEX IF NOT EXISTS folders_parent ON folders(user_id, root_id, parent);
-- Files and uploads are one thing: an upload is a file whose status is not yet "complete". Its bytes live
-- in <data>/uploads/<stored_name>; deleted files keep their row (deleted_at) for the recently-deleted list.
CREATE TABLE IF NOT EXISTS files (
    id               INTEGER PRIMARY KEY AUTOINCREMENT,
    oid              TEXT NOT NULL UNIQUE,
    user_id          INTEGER NOT NULL REFERENCES users(id),
    root_id          INTEGER NOT NULL REFERENCES roots(id) ON DELETE CASCADE,
    folder           TEXT NOT NULL,
    original_name    TEXT NOT NULL,
    stored_name      TEXT NOT NULL UNIQUE,
    upload_id        TEXT NOT NULL,
    size             INTEGER NOT NULL,
    covered          INTEGER NOT NULL DEFAULT 0,
    status           TEXT NOT NULL,
    legacy           INTEGER NOT NULL DEFAULT 0,
    archived         INTEGER NOT NULL DEFAULT 0,
    deleted_at       INTEGER,
    ip               TEXT NOT NULL DEFAULT '',
    company_id       TEXT,
    chunk_size_bytes INTEGER NOT NULL DEFAULT 0,
    concurrency      INTEGER NOT NULL DEFAULT 0,
    duration_sec     REAL NOT NULL DEFAULT 0,
    rate_mbps        REAL NOT NULL DEFAULT 0,
    created_at       INTEGER NOT NULL,
    completed_at     INTEGER,
    last_heartbeat   INTEGER,
    speed_mbps       REAL NOT NULL DEFAULT 0,
    bytes_received   INTEGER NOT NULL DEFAULT 0,
    bytes_duplicate  INTEGER NOT NULL DEFAULT 0,
    chunk_requests   INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS files_place ON files(user_id, root_id, folder);
-- Byte ranges an upload holds, both ends included, kept merged: no two rows of a file touch or overlap.
CREATE TABLE IF NOT EXISTS upload_ranges (
    file_id    INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    first_byte INTEGER NOT NULL,
    last_byte  INTEGER NOT NULL,
    PRIMARY KEY (file_id, first_byte)
);
)sql";

} // namespace

// The length is passed along, so the text needs no terminating zero. Only the first statement in
// it is compiled; scripts go through Db::exec. On failure SQLite leaves m_stmt null, so the throw
// leaks nothing.
Stmt::Stmt(sqlite3* db, std::string_view sql) : m_db(db) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr) != SQLITE_OK)
        fail(db, "prepare");
}

// m_stmt is null after a move, so only the last owner finalizes the statement.
Stmt::~Stmt() {
    if (m_stmt)
        sqlite3_finalize(m_stmt);
}

// Parameters count from 1, whereas the column readers below count from 0.
Stmt& Stmt::bind(int index, std::int64_t value) {
    if (sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Stmt& Stmt::bind(int index, double value) {
    if (sqlite3_bind_double(m_stmt, index, value) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Stmt& Stmt::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text. query() returns the statement before it is
    // stepped, and by then a temporary argument may be gone. An empty std::string is stored as "",
    // but a string_view with a null pointer is bound as NULL.
    if (sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

Stmt& Stmt::bind(int index, Null) {
    if (sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        fail(m_db, "bind");
    return *this;
}

// Each call invalidates the previous row's data. Constraint violations and a lock still held after
// the busy timeout show up here, as a DbError.
bool Stmt::step() {
    switch (sqlite3_step(m_stmt)) {
    case SQLITE_ROW:
        return true;
    case SQLITE_DONE:
        return false;
    default:
        fail(m_db, "step");
    }
}

void Stmt::run() {
    while (step()) {
    }
}

// Ask before reading the value: a read may convert the column, after which its reported type is
// undefined.
bool Stmt::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

// NULL reads as 0; use optionalInteger where the two must be told apart.
std::int64_t Stmt::integer(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

double Stmt::real(int column) const {
    return sqlite3_column_double(m_stmt, column);
}

std::string Stmt::text(int column) const {
    // The order matters: this call may convert the value to UTF-8, and sqlite3_column_bytes then
    // gives the length of the converted text. The pointer is null for SQL NULL, which becomes an
    // empty string.
    auto* data = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, column));
    if (!data)
        return {};
    return std::string(data, static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::optional<std::string> Stmt::optionalText(int column) const {
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

std::optional<std::int64_t> Stmt::optionalInteger(int column) const {
    if (isNull(column))
        return std::nullopt;
    return integer(column);
}

Db::Db(const std::filesystem::path& file) {
    // Serialized mode: the connection may be touched from any server thread. The mutex above it keeps
    // transactions whole; SQLite's own mutex guards everything else.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    if (sqlite3_open_v2(file.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
        // SQLite usually hands out a connection even when opening fails. It holds the error
        // message, so that is copied before the connection is closed.
        std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
        sqlite3_close(m_db);
        m_db = nullptr;
        throw DbError("cannot open " + file.string() + ": " + message);
    }
    try {
        // Waits up to 5 seconds for a lock held by another connection before a statement fails.
        sqlite3_busy_timeout(m_db, 5000);
        exec("PRAGMA journal_mode=WAL");
        // In WAL mode this syncs less often: a power cut may lose the latest commits but does not
        // corrupt the database.
        exec("PRAGMA synchronous=NORMAL");
        // SQLite keeps this setting per connection and ignores it inside a transaction, so it is
        // set at every open and before createSchema begins one. Without it the ON DELETE clauses
        // would do nothing.
        exec("PRAGMA foreign_keys=ON");
        createSchema();
    } catch (...) {
        // The destructor does not run for a constructor that throws, so the connection is closed
        // here.
        sqlite3_close(m_db);
        m_db = nullptr;
        throw;
    }
}

Db::~Db() {
    if (m_db)
        sqlite3_close(m_db);
}

// Runs every statement in the text, which the schema relies on. SQLite allocates the error text,
// so it is copied and then released with sqlite3_free.
void Db::exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
        std::string message = error ? error : sqlite3_errmsg(m_db);
        sqlite3_free(error);
        throw DbError(message);
    }
}

// Belongs to the connection, not the thread: read it in the same write() body as the INSERT, or
// another thread's insert may come between.
std::int64_t Db::lastInsertId() const {
    return sqlite3_last_insert_rowid(m_db);
}

// Counts the rows of the latest INSERT, UPDATE or DELETE, without those removed by a cascade.
int Db::changes() const {
    return sqlite3_changes(m_db);
}

// Called while an exception is being handled; its own result is ignored so that the first error is
// the one that reaches the caller.
void Db::rollback() noexcept {
    // A failed statement may already have ended the transaction; that is fine.
    sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

void Db::createSchema() {
    std::lock_guard lock(m_mutex);
    // Takes the write lock at once, so two processes opening the same new file create the tables
    // one after the other.
    exec("BEGIN IMMEDIATE");
    try {
        exec(kSchema);
        exec("COMMIT");
    } catch (...) {
        rollback();
        throw;
    }
}

} // namespace loftbay::portal
