// The per-user registry: keys, typed values, transactions, a writer killed mid-transaction and
// a damaged store, each against the real SQLite file of a private configuration folder.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/Log.h"
#include "platform/Registry.h"
#include "support/ChildTest.h"
#include "support/FreshConfig.h"
#include "support/TempDir.h"

namespace korvel {
namespace {

using platform::RegistrySession;
using platform::RegType;
using Access = RegistrySession::Access;

// Narrows each int to one byte, so cases can list bytes like {0x78, 0x56, 0x34, 0x12} without
// casts; a value above 255 would wrap.
std::vector<uint8_t> bytes_of(std::initializer_list<int> values) {
    std::vector<uint8_t> out;
    for (int v : values)
        out.push_back(static_cast<uint8_t>(v));
    return out;
}

// Reads the whole file in binary mode; a file that cannot be opened yields an empty vector.
std::vector<char> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// config_ is built before each test body and destroyed after it; the tests below expect to start
// without a store file.
class RegistryTest : public ::testing::Test {
protected:
    test::FreshConfig config_;
};

TEST_F(RegistryTest, StoreLivesUnderTheConfigFolderAndIsCreatedByTheFirstWrite) {
    const auto path = RegistrySession::store_path();
    // The expected path is built from the same XDG_CONFIG_HOME variable, so the test follows
    // whatever folder the fixture set.
    EXPECT_EQ(path, std::filesystem::path(std::getenv("XDG_CONFIG_HOME")) / "korvel" /
                        "registry.sqlite3");
    {
        RegistrySession s(Access::Read);
        EXPECT_TRUE(s.ok());
        // With no store present, a read session finds no key, refuses to create one, and its
        // commit still succeeds.
        EXPECT_FALSE(s.open_key(s.root(), "Software"));
        EXPECT_FALSE(s.create_key(s.root(), "Software")) << "a read session must not write";
        EXPECT_TRUE(s.commit());
    }
    EXPECT_FALSE(std::filesystem::exists(path)) << "reading must not create the store";
    {
        RegistrySession s(Access::Write);
        ASSERT_TRUE(s.create_key(s.root(), "Software"));
        ASSERT_TRUE(s.commit());
    }
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST_F(RegistryTest, KeysExistOnlyOnceCreatedAndNamesIgnoreCase) {
    {
        RegistrySession s(Access::Write);
        // One call creates a three-level path, and path() returns it spelled as given.
        auto key = s.create_key(s.root(), "Software\\Vendor\\Product");
        ASSERT_TRUE(key);
        EXPECT_EQ(key->path(), "Software\\Vendor\\Product");
        ASSERT_TRUE(s.commit());
    }
    RegistrySession s(Access::Read);
    // Lookup ignores case, so SOFTWARE\\vendor finds Software\\Vendor. A found key can also be the
    // parent of a relative lookup such as "product".
    auto vendor = s.open_key(s.root(), "SOFTWARE\\vendor");
    ASSERT_TRUE(vendor) << "ancestors are created with the key";
    EXPECT_TRUE(s.open_key(*vendor, "product"));
    EXPECT_FALSE(s.open_key(*vendor, "Other"));
    EXPECT_FALSE(s.open_key(s.root(), "Software\\Vendor\\Product\\Deeper"));
    // Each entry must be refused: a leading separator, a trailing separator, an empty level
    // between two separators, and one level of 256 characters.
    const std::string malformed[] = {"\\Software", "Software\\", "Software\\\\Vendor",
                                     std::string(256, 'k')};
    for (const auto& path : malformed)
        EXPECT_FALSE(s.open_key(s.root(), path)) << path;
    EXPECT_TRUE(s.ok()) << "a malformed path is a missing key, not a store failure";
}

TEST_F(RegistryTest, ValuesAreFoundOnlyWithTheExpectedTypeAndSize) {
    // Each case stores a raw type and bytes, then records whether query_dword and an eight-byte
    // query_binary accept it. A dword needs the Dword type and exactly 4 bytes, and binary needs
    // the Binary type and exactly 8, so the right size with the wrong type fails, and so does the
    // right type with the wrong size.
    struct Case {
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
        bool dword_found;
        bool binary8_found;
    };
    const std::vector<Case> cases = {
        {"dword", static_cast<uint32_t>(RegType::Dword), bytes_of({0x78, 0x56, 0x34, 0x12}), true,
         false},
        {"binary of dword size", static_cast<uint32_t>(RegType::Binary), bytes_of({1, 0, 0, 0}),
         false, false},
        {"short dword", static_cast<uint32_t>(RegType::Dword), bytes_of({1, 2}), false, false},
        {"long dword", static_cast<uint32_t>(RegType::Dword), bytes_of({1, 2, 3, 4, 5, 6, 7, 8}),
         false, false},
        {"binary 8", static_cast<uint32_t>(RegType::Binary), bytes_of({1, 2, 3, 4, 5, 6, 7, 8}),
         false, true},
        {"binary 7", static_cast<uint32_t>(RegType::Binary), bytes_of({1, 2, 3, 4, 5, 6, 7}), false,
         false},
        {"string", 1, bytes_of({'a', 'b', 'c', 0}), false, false},
        {"empty binary", static_cast<uint32_t>(RegType::Binary), {}, false, false},
    };
    {
        RegistrySession s(Access::Write);
        auto key = s.create_key(s.root(), "Values");
        ASSERT_TRUE(key);
        for (const auto& c : cases)
            ASSERT_TRUE(s.set_value(*key, c.name, c.type, c.data)) << c.name;
        ASSERT_TRUE(s.commit());
    }
    RegistrySession s(Access::Read);
    auto key = s.open_key(s.root(), "Values");
    ASSERT_TRUE(key);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto dword = s.query_dword(*key, c.name);
        EXPECT_EQ(dword.has_value(), c.dword_found);
        if (dword) {
            // The bytes 78 56 34 12 are read lowest first, giving 0x12345678.
            EXPECT_EQ(*dword, 0x12345678u) << "stored little-endian";
        }
        // The buffer is prefilled with 0xEE so that any write by a refused query shows in out[0].
        uint8_t out[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(s.query_binary(*key, c.name, out), c.binary8_found);
        if (!c.binary8_found) {
            EXPECT_EQ(out[0], 0xEE) << "a refused query must not touch the buffer";
        }
        // Whatever the typed queries decide, query_value returns the exact stored type and bytes,
        // including an empty byte list.
        auto raw = s.query_value(*key, c.name);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->type, c.type);
        EXPECT_EQ(raw->data, c.data);
    }
    EXPECT_FALSE(s.query_dword(*key, "absent"));
}

TEST_F(RegistryTest, DwordsRoundTripOverTheirWholeRange) {
    // Both ends of the range and both sides of the sign bit, so a signed conversion anywhere would
    // change 0x80000000 or 0xFFFFFFFF.
    const uint32_t samples[] = {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    {
        RegistrySession s(Access::Write);
        auto key = s.create_key(s.root(), "Numbers");
        ASSERT_TRUE(key);
        for (uint32_t v : samples)
            s.set_dword(*key, "v" + std::to_string(v), v);
        ASSERT_TRUE(s.commit());
    }
    RegistrySession s(Access::Read);
    auto key = s.open_key(s.root(), "Numbers");
    ASSERT_TRUE(key);
    for (uint32_t v : samples)
        EXPECT_EQ(s.query_dword(*key, "v" + std::to_string(v)), v);
}

TEST_F(RegistryTest, AnUncommittedSessionChangesNothing) {
    {
        RegistrySession s(Access::Write);
        auto key = s.create_key(s.root(), "Kept");
        ASSERT_TRUE(key);
        s.set_dword(*key, "Value", 1);
        ASSERT_TRUE(s.commit());
        EXPECT_FALSE(s.commit()) << "a session ends once";
        EXPECT_FALSE(s.set_dword(*key, "Value", 5)) << "nothing is written after the end";
    }
    {
        RegistrySession s(Access::Write);
        auto kept = s.open_key(s.root(), "Kept");
        ASSERT_TRUE(kept);
        s.set_dword(*kept, "Value", 2);
        s.create_key(s.root(), "Dropped\\Child");
        // dropped without commit
    }
    // The reader must see the first session's committed 1 and none of the second session's
    // changes, including the ancestor key Dropped that create_key made along the way.
    RegistrySession s(Access::Read);
    auto kept = s.open_key(s.root(), "Kept");
    ASSERT_TRUE(kept);
    EXPECT_EQ(s.query_dword(*kept, "Value"), 1u);
    EXPECT_FALSE(s.open_key(s.root(), "Dropped"));
}

// Size_0 is a prefix of Size_00, and it would also match SizeA0 if '_' matched any one character.
// Deleting Size_0 must therefore leave both of the others alone.
TEST_F(RegistryTest, EnumerationAndDeletionFollowTheKeyTree) {
    {
        RegistrySession s(Access::Write);
        auto root = s.create_key(s.root(), "R");
        ASSERT_TRUE(root);
        auto target = s.create_key(*root, "Size_0");
        auto child = s.create_key(*root, "Size_0\\Child");
        auto longer = s.create_key(*root, "Size_00");
        auto similar = s.create_key(*root, "SizeA0");
        ASSERT_TRUE(target && child && longer && similar);
        // b is set before A, yet the enumeration below must list A first, so values are not
        // returned in insertion order.
        s.set_dword(*target, "b", 2);
        s.set_dword(*target, "A", 1);
        s.set_dword(*child, "c", 3);
        s.set_dword(*longer, "d", 4);
        s.set_dword(*similar, "e", 5);
        ASSERT_TRUE(s.commit());
    }
    {
        RegistrySession s(Access::Read);
        auto root = s.open_key(s.root(), "R");
        ASSERT_TRUE(root);
        // Only direct children are listed, without Size_0\\Child. Size_0 must come before SizeA0,
        // which holds when letters are folded to lower case ('_' 0x5F before 'a' 0x61) but not for
        // raw bytes ('A' 0x41 before '_').
        EXPECT_EQ(s.subkeys(*root), (std::vector<std::string>{"Size_0", "Size_00", "SizeA0"}));
        EXPECT_EQ(s.subkeys(s.root()), (std::vector<std::string>{"R"}));
        auto target = s.open_key(*root, "Size_0");
        ASSERT_TRUE(target);
        const auto values = s.values(*target);
        ASSERT_EQ(values.size(), 2u);
        EXPECT_EQ(values[0].name, "A");
        EXPECT_EQ(values[1].name, "b");
        EXPECT_EQ(values[1].type, static_cast<uint32_t>(RegType::Dword));
    }
    {
        RegistrySession s(Access::Write);
        auto target = s.open_key(s.root(), "R\\Size_0");
        ASSERT_TRUE(target);
        EXPECT_TRUE(s.delete_key(*target));
        EXPECT_FALSE(s.delete_key(s.root())) << "the user's root stays";
        auto longer = s.open_key(s.root(), "R\\Size_00");
        ASSERT_TRUE(longer);
        // A value can be deleted once; the second call finds nothing and returns false.
        EXPECT_TRUE(s.delete_value(*longer, "d"));
        EXPECT_FALSE(s.delete_value(*longer, "d"));
        ASSERT_TRUE(s.commit());
    }
    RegistrySession s(Access::Read);
    EXPECT_FALSE(s.open_key(s.root(), "R\\Size_0"));
    // Deleting Size_0 also removed its child key.
    EXPECT_FALSE(s.open_key(s.root(), "R\\Size_0\\Child"));
    auto similar = s.open_key(s.root(), "R\\SizeA0");
    ASSERT_TRUE(similar) << "'_' is not a wildcard";
    EXPECT_EQ(s.query_dword(*similar, "e"), 5u);
    auto longer = s.open_key(s.root(), "R\\Size_00");
    ASSERT_TRUE(longer);
    // Size_00 itself survives, with no values left after d was deleted.
    EXPECT_TRUE(s.values(*longer).empty());
    // A value left behind by a deleted key would reappear with a new key of the same name.
    RegistrySession w(Access::Write);
    auto again = w.create_key(w.root(), "R\\Size_0\\Child");
    ASSERT_TRUE(again);
    EXPECT_TRUE(w.values(*again).empty());
}

// Child: begins a write big enough to reach the database file, then dies before committing.
TEST(RegistryChild, DieInTheMiddleOfAWrite) {
    // In a normal run this test skips; it does its work only when ChildTest launches it with this
    // role.
    if (!test::is_child_role("die-mid-write"))
        GTEST_SKIP() << "runs only as a child of KilledWriterLeavesThePreviousValues";
    RegistrySession s(Access::Write);
    auto key = s.open_key(s.root(), "Kept");
    ASSERT_TRUE(key);
    // Value 2 is written first, so if any part of this write survived it would show as 2 instead
    // of the committed 1.
    ASSERT_TRUE(s.set_dword(*key, "Value", 2));
    // More than SQLite's page cache holds, so pages are spilled into the database file.
    const std::vector<uint8_t> blob(256 * 1024, 0x5A);
    // 48 blobs of 256 KiB each, 12 MiB in all, inside one uncommitted transaction.
    for (int i = 0; i < 48; ++i)
        ASSERT_TRUE(s.set_binary(*key, "Blob" + std::to_string(i), blob));
    // SIGKILL cannot be caught, so no destructor runs and the session neither commits nor rolls
    // back; what it left on disk must be undone by the next opener.
    std::raise(SIGKILL);
}

TEST_F(RegistryTest, KilledWriterLeavesThePreviousValues) {
    {
        RegistrySession s(Access::Write);
        auto key = s.create_key(s.root(), "Kept");
        ASSERT_TRUE(key);
        s.set_dword(*key, "Value", 1);
        ASSERT_TRUE(s.commit());
    }
    test::ChildTest child("RegistryChild.DieInTheMiddleOfAWrite", "die-mid-write");
    // The test expects wait() to return -1 for a child ended by the signal rather than by a normal
    // exit.
    EXPECT_EQ(child.wait(), -1) << "the child should have been killed mid-write";
    auto journal = RegistrySession::store_path();
    // SQLite keeps its rollback journal beside the database under the same name plus "-journal";
    // finding it shows that the dead writer touched the file.
    journal += "-journal";
    EXPECT_TRUE(std::filesystem::exists(journal)) << "the write should have reached the file";
    {
        RegistrySession s(Access::Read);
        auto key = s.open_key(s.root(), "Kept");
        ASSERT_TRUE(key);
        // The next session must roll that journal back: Value is 1 again and none of the 48 Blob
        // values remain.
        EXPECT_EQ(s.query_dword(*key, "Value"), 1u);
        EXPECT_EQ(s.values(*key).size(), 1u) << "none of the dead writer's values may remain";
        EXPECT_TRUE(s.commit());
    }
    RegistrySession s(Access::Write);
    auto key = s.open_key(s.root(), "Kept");
    ASSERT_TRUE(key);
    EXPECT_TRUE(s.set_dword(*key, "Value", 3));
    EXPECT_TRUE(s.commit()) << "the store stays writable";
}

// Writes 8192 bytes from a fixed formula straight to the store path, creating the folder first, so
// that sessions find a file that is not a usable database. The stream closes at the end of the
// function, before callers read the file.
void write_garbage_store() {
    const auto path = RegistrySession::store_path();
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 8192; ++i)
        out.put(static_cast<char>((i * 131 + 7) & 0xFF));
}

// Three rounds each of a read session and a write session against the damaged store. The repeat
// lets the log check confirm that the damage is reported once, not once per session.
void use_damaged_store() {
    for (int round = 0; round < 3; ++round) {
        RegistrySession r(Access::Read);
        EXPECT_FALSE(r.open_key(r.root(), "Software"));
        EXPECT_FALSE(r.ok());
        EXPECT_FALSE(r.commit());
        RegistrySession w(Access::Write);
        auto key = w.create_key(w.root(), "Software");
        // On a damaged store create_key may or may not return a key, so set_dword is tried only if
        // it did; only the commit is required to fail.
        if (key)
            w.set_dword(*key, "Value", 1);
        EXPECT_FALSE(w.commit());
    }
}

TEST(RegistryChild, UseADamagedStore) {
    if (!test::is_child_role("damaged"))
        GTEST_SKIP() << "runs only as a child of ADamagedStoreFailsQuietlyAndIsReportedOnce";
    // Log settings are reloaded after the process starts so the environment passed by the parent
    // applies.
    platform::reload_log_settings();
    use_damaged_store();
    // Done is marked only if no expectation failed, so the parent's succeeded() covers every check
    // in use_damaged_store.
    if (!::testing::Test::HasFailure())
        test::mark_child_done();
}

TEST_F(RegistryTest, ADamagedStoreFailsQuietlyAndIsReportedOnce) {
    write_garbage_store();
    // The parent runs the same rounds in-process first and compares the file's bytes before and
    // after.
    const auto before = read_file(RegistrySession::store_path());
    use_damaged_store();
    EXPECT_EQ(read_file(RegistrySession::store_path()), before) << "a damaged store is left alone";

    test::TempDir out("log");
    const auto log = out / "child.log";
    // The child runs with KORVEL_DEBUG=registry and its output goes to child.log. Across its three
    // rounds of failures the damage message must appear exactly once.
    test::ChildTest child("RegistryChild.UseADamagedStore", "damaged",
                          {{"KORVEL_DEBUG", "registry"}}, log.string());
    ASSERT_TRUE(child.succeeded());
    std::ifstream in(log);
    int reports = 0;
    for (std::string line; std::getline(in, line);)
        if (line.find("the store is damaged") != std::string::npos)
            ++reports;
    EXPECT_EQ(reports, 1);
}

TEST_F(RegistryTest, AnUnreachableStoreFailsQuietly) {
    // The configuration folder lies below a plain file, so the store can never be created.
    test::TempDir dir("blocked");
    const auto file = dir / "file";
    std::ofstream(file) << "x";
    setenv("XDG_CONFIG_HOME", (file / "config").c_str(), 1);
    {
        RegistrySession r(Access::Read);
        EXPECT_FALSE(r.open_key(r.root(), "Software"));
        EXPECT_TRUE(r.commit()) << "nothing stored is not a failure";
    }
    RegistrySession w(Access::Write);
    // Unlike a read session on a missing store, a write session whose store cannot be created
    // reports failure at once.
    EXPECT_FALSE(w.ok());
    EXPECT_FALSE(w.create_key(w.root(), "Software"));
    EXPECT_FALSE(w.commit());
}

} // namespace
} // namespace korvel
