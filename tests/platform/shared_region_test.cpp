// Named shared memory: holders of one name share bytes, and live users are told from dead ones.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/SharedRegion.h"
#include "support/ChildProcess.h"

namespace korvel::platform {
namespace {

TEST(SharedRegion, HoldersOfOneNameShareTheBytesOfOneFile) {
    // existed starts as true, so the first open must actively set it to false.
    bool existed = true;
    auto a = SharedRegion::open("share-test", 100, &existed);
    ASSERT_NE(a, nullptr);
    EXPECT_FALSE(existed);
    // A newly created region starts zeroed.
    for (uint8_t b : a->bytes())
        ASSERT_EQ(b, 0);
    auto b = SharedRegion::open("share-test", 100, &existed);
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(existed);
    // A write through a shows through b because both holders map the same file; byte 99 is the
    // last of the 100.
    a->bytes()[99] = 0x5A;
    EXPECT_EQ(b->bytes()[99], 0x5A);
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SharedRegion::folder(), runtime + "/korvel");
    EXPECT_TRUE(std::filesystem::exists(runtime + "/korvel/share-test"));
}

TEST(SharedRegion, WithoutAUsableRuntimeFolderTheUsersTmpFolderServes) {
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    // Fallback folder: /tmp/korvel- followed by the numeric user id.
    const std::string fallback = "/tmp/korvel-" + std::to_string(::getuid());
    // A relative path and a path whose parent does not exist are both unusable, so the fallback is
    // used.
    for (const char* bad : {"relative/dir", "/nonexistent-korvel-parent/run"}) {
        setenv("XDG_RUNTIME_DIR", bad, 1);
        EXPECT_EQ(SharedRegion::folder(), fallback) << bad;
    }
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(SharedRegion::folder(), fallback);
    // Restored so that later tests see the original runtime folder.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    EXPECT_EQ(SharedRegion::folder(), runtime + "/korvel");
}

TEST(SharedRegion, NamesThatCouldLeaveTheFolderAreRefused) {
    // Each name is refused: empty, a dot entry, a name containing a separator, and one containing
    // a space. A zero size is refused as well.
    for (const char* name : {"", ".", "..", "../escape", "a/b", "sp ace"})
        EXPECT_EQ(SharedRegion::open(name, 16), nullptr) << name;
    EXPECT_EQ(SharedRegion::open("zero-size", 0), nullptr);
}

TEST(SharedRegion, LiveUsersCountEveryHolderThatJoined) {
    auto a = SharedRegion::open("users-test", 8);
    auto b = SharedRegion::open("users-test", 8);
    ASSERT_TRUE(a && b);
    // Opening alone does not count as use; only join() marks a live user.
    EXPECT_EQ(a->live_users(), 0);
    ASSERT_TRUE(a->join());
    ASSERT_TRUE(b->join());
    EXPECT_TRUE(a->join()); // joining twice keeps one mark
    EXPECT_EQ(a->live_users(), 2);
    a->leave();
    EXPECT_EQ(b->live_users(), 1);
    b.reset(); // destruction leaves
    // b's destructor leaves as well, and a had already left, so no live user remains.
    EXPECT_EQ(a->live_users(), 0);
}

// Child role: join the region and stay until killed.
TEST(SharedRegion, DISABLED_ChildHoldsRegion) {
    if (test::child_role() != "hold-region")
        GTEST_SKIP() << "runs only as the child of KilledHolderNoLongerCounts";
    auto region = SharedRegion::open("killed-test", 8);
    ASSERT_TRUE(region && region->join());
    std::this_thread::sleep_for(std::chrono::seconds(120));
}

TEST(SharedRegion, KilledHolderNoLongerCounts) {
    // When this binary runs as a child of some test, the parent test itself is skipped.
    if (!test::child_role().empty())
        GTEST_SKIP();
    auto mine = SharedRegion::open("killed-test", 8);
    ASSERT_TRUE(mine && mine->join());
    test::ChildProcess child("SharedRegion.DISABLED_ChildHoldsRegion", "hold-region");
    ASSERT_TRUE(child.started());
    // The child joins at its own pace, so the count is polled until its mark shows up.
    ASSERT_TRUE(test::eventually([&] { return mine->live_users() == 2; }));
    child.kill_hard();
    // The expected status is 128 plus the number of SIGKILL.
    EXPECT_EQ(child.wait(), 128 + SIGKILL);
    // The child never called leave() and its destructor never ran, yet a dead holder must not be
    // counted.
    EXPECT_EQ(mine->live_users(), 1);
}

} // namespace
} // namespace korvel::platform
