// The per-user registry: a hierarchy of keys holding DWORD and binary values, kept in an SQLite
// database at $XDG_CONFIG_HOME/korvel/registry.sqlite3 (~/.config when unset), created on
// first write.
//
// All work happens inside a RegistrySession, which is one transaction: a read session sees a
// single consistent snapshot, a write session becomes visible whole at commit() or not at all
// (dropped sessions roll back; a killed process leaves the journal that the next opener rolls
// back). Several processes and threads may hold sessions at once; each session has its own
// connection and waits for the others' locks up to a few seconds.
//
// Failures are never fatal: an unreadable or damaged store makes every open and query fail and
// every write session fail at commit. The damage is reported once per store through the
// Registry log category. Key paths use '\' between names; names compare case-insensitively.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace korvel::platform {

// Value type codes as stored in the database (kept stable: the file outlives the library).
enum class RegType : uint32_t {
    Binary = 3,
    Dword = 4,
};

// An open key: a path below the user's root, valid within the session that opened it. Closing
// is dropping it.
class RegKey {
public:
    const std::string& path() const { return path_; }

private:
    friend class RegistrySession;
    explicit RegKey(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

struct RegValue {
    std::string name;
    uint32_t type = 0;
    std::vector<uint8_t> data;
};

class RegistrySession {
public:
    enum class Access { Read, Write };

    explicit RegistrySession(Access access);
    ~RegistrySession(); // rolls back what was not committed
    RegistrySession(const RegistrySession&) = delete;
    RegistrySession& operator=(const RegistrySession&) = delete;

    // False once the store could not be opened or a statement failed; everything after that
    // fails too, and a write session can no longer commit.
    bool ok() const { return !failed_; }

    // The user's root key itself (always exists, also in an empty store).
    RegKey root() const { return RegKey(std::string()); }
    // Opens an existing key; nullopt when it (or the store) is missing or unreadable.
    std::optional<RegKey> open_key(const RegKey& parent, std::string_view subpath);
    // Opens a key, creating it and every missing key on the way (write sessions only).
    std::optional<RegKey> create_key(const RegKey& parent, std::string_view subpath);

    // A value is found only with exactly the expected type and size; anything else is missing,
    // so a foreign or damaged value can never be read as garbage.
    std::optional<uint32_t> query_dword(const RegKey& key, std::string_view name);
    bool query_binary(const RegKey& key, std::string_view name, std::span<uint8_t> out);
    // Any type and size (for tools that show what is stored).
    std::optional<RegValue> query_value(const RegKey& key, std::string_view name);

    bool set_dword(const RegKey& key, std::string_view name, uint32_t value);
    bool set_binary(const RegKey& key, std::string_view name, std::span<const uint8_t> data);
    bool set_value(const RegKey& key, std::string_view name, uint32_t type,
                   std::span<const uint8_t> data);
    bool delete_value(const RegKey& key, std::string_view name);
    // Deletes the key with everything below it; the user's root cannot be deleted.
    bool delete_key(const RegKey& key);

    // Enumeration, sorted by name, for dumping and editing tools.
    std::vector<std::string> subkeys(const RegKey& key);
    std::vector<RegValue> values(const RegKey& key);

    // Ends the transaction: true when every statement of the session succeeded and (for a write
    // session) the changes are durable. A failed session rolls back everything it did.
    bool commit();

    // Where the current user's store lives (follows XDG_CONFIG_HOME at each session start).
    static std::filesystem::path store_path();

private:
    struct Statement;
    bool usable() const { return db_ != nullptr && !failed_ && !finished_; }
    void fail(int code, const char* what);
    bool exec(const char* sql);
    std::unique_ptr<Statement> prepare(const char* sql);
    std::optional<std::string> resolve(const RegKey& parent, std::string_view subpath) const;
    bool key_exists(const std::string& path);

    Access access_;
    std::string file_;
    sqlite3* db_ = nullptr;
    bool failed_ = false;
    bool finished_ = false;
    bool in_transaction_ = false;
    bool empty_ = false; // read session on a store that has no tables (or no file) yet
};

} // namespace korvel::platform
