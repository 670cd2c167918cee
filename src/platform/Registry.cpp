// The per-user registry on SQLite: keys and values in two tables, one connection and one
// transaction per session.
//
// The default rollback journal is used rather than WAL: it needs no shared-memory file beside
// the database, so it also works where a home folder sits on a network file system, and the
// settings traffic is far too small for WAL's reader concurrency to matter.
#include "platform/Registry.h"

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <pwd.h>
#include <set>
#include <system_error>
#include <unistd.h>
#include <utility>

#include "platform/Log.h"

namespace korvel::platform {
namespace {

// Long enough for another process to finish a group save; short enough that a hung peer
// delays a release by seconds, not forever.
constexpr int kBusyTimeoutMs = 5000;
// The limit applies to each component of a path, not to the whole path; resolve enforces it.
constexpr size_t kMaxKeyName = 255;
// A backslash separates components both in stored paths and in the prefix test of delete_key.
constexpr char kSeparator = '\\';

// Keys are rows named by their full path, with parent and leaf kept for enumeration; the root is
// the empty path and never gets a row. NOCASE makes every lookup case-insensitive for ASCII
// letters, and a value is identified by its key and name together.
const char* const kSchema = "CREATE TABLE IF NOT EXISTS reg_keys("
                            " path TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,"
                            " parent TEXT NOT NULL COLLATE NOCASE,"
                            " name TEXT NOT NULL COLLATE NOCASE);"
                            "CREATE INDEX IF NOT EXISTS reg_keys_parent ON reg_keys(parent);"
                            "CREATE TABLE IF NOT EXISTS reg_values("
                            " key TEXT NOT NULL COLLATE NOCASE,"
                            " name TEXT NOT NULL COLLATE NOCASE,"
                            " type INTEGER NOT NULL,"
                            " data BLOB NOT NULL,"
                            " PRIMARY KEY(key, name));";

// Each kind of failure of each store is worth one line in the log, not one per value.
void report_once(const std::string& file, int code, const char* what, const char* message) {
    // Shared by every session in the process, so a kind of failure is logged once per store file
    // for the life of the process.
    static std::mutex mutex;
    static std::set<std::pair<std::string, int>> reported;
    {
        std::lock_guard lock(mutex);
        // Only the low byte, the primary result code, counts, so two extended codes with the same
        // primary code are reported as one kind.
        if (!reported.emplace(file, code & 0xFF).second)
            return;
    }
    const bool damaged = (code & 0xFF) == SQLITE_CORRUPT || (code & 0xFF) == SQLITE_NOTADB;
    log(Category::Registry, "%s %s: %s (%d)%s", file.c_str(), what, message, code,
        damaged ? "; the store is damaged, settings keep their defaults" : "");
}

std::string column_string(sqlite3_stmt* stmt, int column) {
    // A NULL column gives an empty string.
    const auto* text = sqlite3_column_text(stmt, column);
    return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
}

// "A\B\C" gives "A\B", and a single component such as "A" gives the root, "".
std::string parent_of(const std::string& path) {
    const auto cut = path.rfind(kSeparator);
    return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

// "A\B\C" gives "C"; without a separator the whole path is the leaf.
std::string leaf_of(const std::string& path) {
    const auto cut = path.rfind(kSeparator);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

} // namespace

// Owns one prepared statement and finalizes it on destruction; sqlite3_finalize on null does
// nothing, so a failed prepare needs no special case.
struct RegistrySession::Statement {
    sqlite3_stmt* stmt = nullptr;
    ~Statement() { sqlite3_finalize(stmt); }

    void text(int index, std::string_view value) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so the viewed storage need not outlive the
        // statement.
        sqlite3_bind_text(stmt, index, value.data(), static_cast<int>(value.size()),
                          SQLITE_TRANSIENT);
    }
    void blob(int index, std::span<const uint8_t> value) {
        // A zero-length blob still has to be a blob, not NULL.
        static const uint8_t empty = 0;
        sqlite3_bind_blob(stmt, index, value.empty() ? &empty : value.data(),
                          static_cast<int>(value.size()), SQLITE_TRANSIENT);
    }
    void integer(int index, int64_t value) { sqlite3_bind_int64(stmt, index, value); }
};

// An absolute XDG_CONFIG_HOME wins; otherwise HOME, then the password database, then /tmp, with
// ".config" appended. With HOME=/home/u the result is /home/u/.config/korvel/registry.sqlite3.
std::filesystem::path RegistrySession::store_path() {
    std::filesystem::path base;
    // Relative XDG paths are to be ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0') {
            if (const passwd* pw = getpwuid(getuid()); pw != nullptr)
                home = pw->pw_dir;
        }
        base = std::filesystem::path(home != nullptr ? home : "/tmp") / ".config";
    }
    return base / "korvel" / "registry.sqlite3";
}

// Any failure here goes through fail() and leaves the session failed, so every later call returns
// early and commit returns false.
RegistrySession::RegistrySession(Access access) : access_(access) {
    const auto path = store_path();
    file_ = path.string();
    std::error_code ec;
    if (access_ == Access::Read) {
        if (!std::filesystem::exists(path, ec)) {
            // Nothing stored yet is not an error: every key is simply missing.
            empty_ = true;
            return;
        }
        // Read-write even for reading, so that this connection can roll back the journal of a
        // writer that was killed; read-only only where the file does not allow more.
        int rc = sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr);
        if (rc != SQLITE_OK) {
            // A failed open can still yield a connection object, which has to be closed before the
            // second attempt reuses db_.
            sqlite3_close_v2(db_);
            db_ = nullptr;
            rc = sqlite3_open_v2(file_.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr);
        }
        if (rc != SQLITE_OK) {
            fail(rc, "open");
            return;
        }
    } else {
        // An error here is ignored; the open below reports the failure.
        std::filesystem::create_directories(path.parent_path(), ec);
        const int rc = sqlite3_open_v2(file_.c_str(), &db_,
                                       SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            fail(rc, "open");
            return;
        }
    }
    // Extended codes give the log more detail; report_once still groups them by their primary
    // code.
    sqlite3_extended_result_codes(db_, 1);
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);

    if (access_ == Access::Write) {
        // Taking the write lock up front: a deferred transaction that later needs it can fail
        // with no retry when another writer got there first.
        if (!exec("BEGIN IMMEDIATE"))
            return;
        in_transaction_ = true;
        // A failure to create the tables marks the session failed, and commit then rolls back
        // instead of committing.
        exec(kSchema);
        return;
    }
    // A deferred transaction: it takes a read snapshot that stays fixed until commit or
    // destruction.
    if (!exec("BEGIN"))
        return;
    in_transaction_ = true;
    // The first read fixes the snapshot (and finds a damaged file at once).
    auto st = prepare("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND "
                      "name IN ('reg_keys', 'reg_values')");
    if (!st)
        return;
    const int rc = sqlite3_step(st->stmt);
    if (rc != SQLITE_ROW) {
        fail(rc, "read");
        return;
    }
    // If either table is missing, every key and value is treated as missing instead of failing on
    // queries.
    empty_ = sqlite3_column_int(st->stmt, 0) != 2;
}

RegistrySession::~RegistrySession() {
    if (db_ != nullptr) {
        // A session that never committed discards its changes here.
        if (in_transaction_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        sqlite3_close_v2(db_);
    }
}

// failed_ is never cleared; the message comes from the connection when one exists, else from the
// generic text for the code.
void RegistrySession::fail(int code, const char* what) {
    failed_ = true;
    const char* message = db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
    report_once(file_, code, what, message);
}

bool RegistrySession::exec(const char* sql) {
    if (db_ == nullptr || failed_)
        return false;
    const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc, "statement");
        return false;
    }
    return true;
}

std::unique_ptr<RegistrySession::Statement> RegistrySession::prepare(const char* sql) {
    if (db_ == nullptr || failed_)
        return nullptr;
    auto st = std::make_unique<Statement>();
    const int rc = sqlite3_prepare_v2(db_, sql, -1, &st->stmt, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc, "prepare");
        return nullptr;
    }
    return st;
}

// Appends each component to the parent's path. An empty component (leading or doubled separator),
// one over 255 characters, or a trailing separator gives nullopt. For example, "Soft" with "A\B"
// gives "Soft\A\B", and an empty subpath gives the parent's own path.
std::optional<std::string> RegistrySession::resolve(const RegKey& parent,
                                                    std::string_view subpath) const {
    std::string path = parent.path();
    while (!subpath.empty()) {
        const auto cut = subpath.find(kSeparator);
        const auto name = subpath.substr(0, cut);
        if (name.empty() || name.size() > kMaxKeyName)
            return std::nullopt;
        if (!path.empty())
            path += kSeparator;
        path += name;
        if (cut == std::string_view::npos)
            break;
        subpath.remove_prefix(cut + 1);
        if (subpath.empty())
            return std::nullopt; // a trailing separator names no key
    }
    return path;
}

// The root always exists; a read error counts as missing and marks the session failed.
bool RegistrySession::key_exists(const std::string& path) {
    if (path.empty())
        return true;
    auto st = prepare("SELECT 1 FROM reg_keys WHERE path = ?1");
    if (!st)
        return false;
    st->text(1, path);
    const int rc = sqlite3_step(st->stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc != SQLITE_DONE)
        fail(rc, "read");
    return false;
}

std::optional<RegKey> RegistrySession::open_key(const RegKey& parent, std::string_view subpath) {
    auto path = resolve(parent, subpath);
    if (!path || failed_ || finished_)
        return std::nullopt;
    // The root is returned even when the store is empty or was never opened.
    if (path->empty())
        return RegKey(std::string());
    if (empty_ || db_ == nullptr || !key_exists(*path))
        return std::nullopt;
    return RegKey(std::move(*path));
}

std::optional<RegKey> RegistrySession::create_key(const RegKey& parent, std::string_view subpath) {
    auto path = resolve(parent, subpath);
    if (!path || access_ != Access::Write || !usable())
        return std::nullopt;
    // INSERT OR IGNORE leaves existing keys untouched, so creating a key that is already there
    // still succeeds.
    auto st = prepare("INSERT OR IGNORE INTO reg_keys(path, parent, name) VALUES(?1, ?2, ?3)");
    if (!st)
        return std::nullopt;
    // Every ancestor first, so that enumeration from the root reaches the new key.
    size_t pos = 0;
    // For "A\B\C" the prefixes are "A" (separator at 1), "A\B" (separator at 3), then the whole
    // path once find returns npos, which also ends the loop.
    while (pos != std::string::npos && !path->empty()) {
        pos = path->find(kSeparator, pos == 0 ? 0 : pos + 1);
        const std::string prefix = path->substr(0, pos);
        // One statement is reused for every prefix, so it is reset before the next values are
        // bound.
        sqlite3_reset(st->stmt);
        st->text(1, prefix);
        st->text(2, parent_of(prefix));
        st->text(3, leaf_of(prefix));
        const int rc = sqlite3_step(st->stmt);
        if (rc != SQLITE_DONE) {
            fail(rc, "write");
            return std::nullopt;
        }
    }
    return RegKey(std::move(*path));
}

std::optional<RegValue> RegistrySession::query_value(const RegKey& key, std::string_view name) {
    // A missing value and a read error both give nullopt, but only the error marks the session
    // failed.
    if (!usable() || empty_)
        return std::nullopt;
    auto st = prepare("SELECT name, type, data FROM reg_values WHERE key = ?1 AND name = ?2");
    if (!st)
        return std::nullopt;
    st->text(1, key.path());
    st->text(2, name);
    const int rc = sqlite3_step(st->stmt);
    if (rc == SQLITE_DONE)
        return std::nullopt;
    if (rc != SQLITE_ROW) {
        fail(rc, "read");
        return std::nullopt;
    }
    RegValue value;
    value.name = column_string(st->stmt, 0);
    value.type = static_cast<uint32_t>(sqlite3_column_int64(st->stmt, 1));
    const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(st->stmt, 2));
    const int size = sqlite3_column_bytes(st->stmt, 2);
    // A zero-length blob leaves data empty.
    if (data != nullptr && size > 0)
        value.data.assign(data, data + size);
    return value;
}

std::optional<uint32_t> RegistrySession::query_dword(const RegKey& key, std::string_view name) {
    // Only a Dword of exactly four bytes counts; for example, bytes 01 02 00 00 give 513.
    uint8_t bytes[4];
    auto value = query_value(key, name);
    if (!value || value->type != static_cast<uint32_t>(RegType::Dword) ||
        value->data.size() != sizeof bytes)
        return std::nullopt;
    std::memcpy(bytes, value->data.data(), sizeof bytes);
    // Stored little-endian, as the values of the original platform are.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The stored size must equal out's size exactly; on false, out is untouched.
bool RegistrySession::query_binary(const RegKey& key, std::string_view name,
                                   std::span<uint8_t> out) {
    auto value = query_value(key, name);
    if (!value || value->type != static_cast<uint32_t>(RegType::Binary) ||
        value->data.size() != out.size())
        return false;
    if (!out.empty())
        std::memcpy(out.data(), value->data.data(), out.size());
    return true;
}

bool RegistrySession::set_value(const RegKey& key, std::string_view name, uint32_t type,
                                std::span<const uint8_t> data) {
    if (access_ != Access::Write || !usable())
        return false;
    // The key's row is not checked, and an existing value with the same key and name, in any
    // letter case, has its type and data replaced.
    auto st = prepare("INSERT OR REPLACE INTO reg_values(key, name, type, data) "
                      "VALUES(?1, ?2, ?3, ?4)");
    if (!st)
        return false;
    st->text(1, key.path());
    st->text(2, name);
    st->integer(3, type);
    st->blob(4, data);
    const int rc = sqlite3_step(st->stmt);
    if (rc != SQLITE_DONE) {
        fail(rc, "write");
        return false;
    }
    return true;
}

bool RegistrySession::set_dword(const RegKey& key, std::string_view name, uint32_t value) {
    // Least significant byte first, the order query_dword reads back: 513 is stored as 01 02 00
    // 00.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return set_value(key, name, static_cast<uint32_t>(RegType::Dword), bytes);
}

bool RegistrySession::set_binary(const RegKey& key, std::string_view name,
                                 std::span<const uint8_t> data) {
    return set_value(key, name, static_cast<uint32_t>(RegType::Binary), data);
}

bool RegistrySession::delete_value(const RegKey& key, std::string_view name) {
    if (access_ != Access::Write || !usable())
        return false;
    auto st = prepare("DELETE FROM reg_values WHERE key = ?1 AND name = ?2");
    if (!st)
        return false;
    st->text(1, key.path());
    st->text(2, name);
    const int rc = sqlite3_step(st->stmt);
    if (rc != SQLITE_DONE) {
        fail(rc, "write");
        return false;
    }
    // Deleting a value that does not exist returns false but does not mark the session failed.
    return sqlite3_changes(db_) > 0;
}

// The root cannot be deleted. A key and every key under it lose their values and rows, matched by
// the path plus a separator, so "Size" takes "Size\X" but not "Size2".
bool RegistrySession::delete_key(const RegKey& key) {
    if (access_ != Access::Write || !usable() || key.path().empty())
        return false;
    // Descendants by prefix: LIKE would take the '_' of "Size_00" as a wildcard.
    static const char* const kDeletes[] = {
        "DELETE FROM reg_values WHERE key = ?1 OR "
        "substr(key, 1, length(?1) + 1) = (?1 || '\\') COLLATE NOCASE",
        "DELETE FROM reg_keys WHERE path = ?1 OR "
        "substr(path, 1, length(?1) + 1) = (?1 || '\\') COLLATE NOCASE",
    };
    // Both deletes run in the session's transaction, so if the second fails, commit rolls back the
    // first as well.
    for (const char* sql : kDeletes) {
        auto st = prepare(sql);
        if (!st)
            return false;
        st->text(1, key.path());
        const int rc = sqlite3_step(st->stmt);
        if (rc != SQLITE_DONE) {
            fail(rc, "write");
            return false;
        }
    }
    return true;
}

// Returns leaf names of direct children, ordered case-insensitively; a read error clears the list
// and marks the session failed.
std::vector<std::string> RegistrySession::subkeys(const RegKey& key) {
    std::vector<std::string> names;
    if (!usable() || empty_)
        return names;
    auto st = prepare("SELECT name FROM reg_keys WHERE parent = ?1 AND path <> '' "
                      "ORDER BY name COLLATE NOCASE");
    if (!st)
        return names;
    st->text(1, key.path());
    int rc;
    while ((rc = sqlite3_step(st->stmt)) == SQLITE_ROW)
        names.push_back(column_string(st->stmt, 0));
    if (rc != SQLITE_DONE) {
        fail(rc, "read");
        names.clear();
    }
    return names;
}

// Values come ordered by name, case-insensitively; a read error returns none of them and marks the
// session failed.
std::vector<RegValue> RegistrySession::values(const RegKey& key) {
    std::vector<RegValue> out;
    if (!usable() || empty_)
        return out;
    auto st = prepare("SELECT name, type, data FROM reg_values WHERE key = ?1 "
                      "ORDER BY name COLLATE NOCASE");
    if (!st)
        return out;
    st->text(1, key.path());
    int rc;
    while ((rc = sqlite3_step(st->stmt)) == SQLITE_ROW) {
        RegValue value;
        value.name = column_string(st->stmt, 0);
        value.type = static_cast<uint32_t>(sqlite3_column_int64(st->stmt, 1));
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(st->stmt, 2));
        const int size = sqlite3_column_bytes(st->stmt, 2);
        if (data != nullptr && size > 0)
            value.data.assign(data, data + size);
        out.push_back(std::move(value));
    }
    if (rc != SQLITE_DONE) {
        fail(rc, "read");
        out.clear();
    }
    return out;
}

// Only the first call does anything. A read session on a missing store returns true. A failed
// session, or a COMMIT that fails, for example when another writer still holds the lock after the
// busy timeout, is rolled back and returns false.
bool RegistrySession::commit() {
    if (finished_)
        return false;
    finished_ = true;
    if (db_ == nullptr)
        return !failed_; // an empty store read cleanly, or a store that never opened
    if (!in_transaction_)
        return false;
    if (failed_) {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        in_transaction_ = false;
        return false;
    }
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
        fail(rc, "commit");
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        in_transaction_ = false;
        return false;
    }
    in_transaction_ = false;
    return true;
}

} // namespace korvel::platform
