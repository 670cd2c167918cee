/*
 * Checks three pieces of the SDK object layer. The first is a ring container whose newest entry
 * becomes the head and whose search rotates the found entry to the head. The second is handle
 * allocation and release in the chain of SDK objects. The third is the error history of one SDK
 * object, including which errors are also posted as window messages. The ring tests read the whole
 * ring order through the order helper, so they depend on find_rotating and count() behaving as the
 * later tests confirm.
 */
#include <gtest/gtest.h>

#include <set>

#include "api/SdkChain.h"
#include "platform/Window.h"
#include "sdk/Korvel.h"

namespace korvel {
namespace {

struct Rec {
    int32_t handle;
};

// Returns the ring contents in order starting from the current head, for example {3, 2, 1} after
// inserting 1, 2 and 3. It leaves the ring with the same head it started with. count() is read on
// every pass, so the walk relies on the search never adding or dropping entries.
std::vector<int32_t> order(CTRing<Rec>& ring) {
    // Walk once round from the head by rotating a full turn.
    std::vector<int32_t> out;
    for (int i = 0; i < ring.count(); ++i) {
        out.push_back(ring.head()->handle);
        const int32_t h = ring.head()->handle;
        // The first entry whose handle differs from the head's is the one after it, so each pass
        // moves the head on by one place.
        ring.find_rotating([h](const Rec& r) { return r.handle != h; });
    }
    return out;
}

// Three inserts, each going in before the current head, leave the last inserted entry as the head
// and the earliest inserted entry as the last.
TEST(Ring, InsertGoesBeforeTheHeadAndBecomesTheHead) {
    CTRing<Rec> ring;
    ring.insert({1});
    ring.insert({2});
    ring.insert({3});
    EXPECT_EQ(ring.count(), 3);
    EXPECT_EQ(ring.head()->handle, 3);
    EXPECT_EQ(order(ring), (std::vector<int32_t>{3, 2, 1}));
}

// Finding 2 in the ring 3 2 1 rotates it to 2 1 3. The failed search then visits all three entries
// and stops with the last of them, 3, as the head.
TEST(Ring, FoundEntryBecomesHeadAndFailedSearchLeavesTheLastAsHead) {
    CTRing<Rec> ring;
    for (int32_t h : {1, 2, 3})
        ring.insert({h}); // ring: 3 2 1
    ASSERT_NE(ring.find_rotating([](const Rec& r) { return r.handle == 2; }), nullptr);
    EXPECT_EQ(ring.head()->handle, 2);

    // Not found on a ring of three: the ring stays intact, head at the former last entry.
    EXPECT_EQ(ring.find_rotating([](const Rec& r) { return r.handle == 99; }), nullptr);
    EXPECT_EQ(ring.count(), 3);
    EXPECT_EQ(ring.head()->handle, 3);
    // A run of successful searches in changing order must never lose or duplicate an entry, which
    // the count of 3 that follows confirms.
    for (int32_t h : {1, 2, 3, 1, 3, 2})
        EXPECT_NE(ring.find_rotating([h](const Rec& r) { return r.handle == h; }), nullptr);
    EXPECT_EQ(ring.count(), 3);
}

// Removing the head takes the next entry in ring order: 3 goes and 2 becomes the head. Once the
// ring is empty, head() is null and even an always-true search finds nothing.
TEST(Ring, RemoveHeadMakesTheNextEntryTheHead) {
    CTRing<Rec> ring;
    for (int32_t h : {1, 2, 3})
        ring.insert({h}); // 3 2 1
    ring.remove_head();
    EXPECT_EQ(ring.head()->handle, 2);
    ring.remove_head();
    ring.remove_head();
    EXPECT_TRUE(ring.empty());
    EXPECT_EQ(ring.head(), nullptr);
    EXPECT_EQ(ring.find_rotating([](const Rec&) { return true; }), nullptr);
}

// Every handle must be non-zero and distinct, which the set insert reports through .second. A
// second release of the same handle answers false and leaves the count unchanged.
TEST(SdkChain, HandlesAreUniqueNonZeroAndGoneAfterRelease) {
    CSdkChain chain;
    std::set<int32_t> handles;
    for (int i = 0; i < 50; ++i) {
        const int32_t h = chain.add(std::make_unique<CKorvel>(nullptr));
        EXPECT_NE(h, 0);
        EXPECT_TRUE(handles.insert(h).second);
    }
    for (int32_t h : handles)
        EXPECT_NE(chain.lookup(h), nullptr);
    EXPECT_EQ(chain.count(), 50);
    const int32_t first = *handles.begin();
    EXPECT_TRUE(chain.release(first));
    EXPECT_FALSE(chain.release(first));
    EXPECT_EQ(chain.lookup(first), nullptr);
    EXPECT_EQ(chain.count(), 49);
    for (int32_t h : handles) {
        if (h != first) {
            EXPECT_TRUE(chain.release(h));
        }
    }
    EXPECT_TRUE(chain.empty());
}

// Twenty-five codes are recorded and only the newest twenty survive, so they pop from 25 down to
// 6. Both an empty history and one that has been drained pop 0.
TEST(ErrorHistory, KeepsTheNewestTwentyNewestFirst) {
    CKorvel k(nullptr);
    EXPECT_EQ(k.PopLastError(), 0u);
    for (uint32_t code = 1; code <= 25; ++code)
        k.RecordError(code);
    for (uint32_t code = 25; code >= 6; --code)
        EXPECT_EQ(k.PopLastError(), code);
    EXPECT_EQ(k.PopLastError(), 0u);
}

// RecordError both keeps the code and posts kMsgError, with wparam 0 and the code in lparam.
// PostError only posts, so 7 is the only code that pops from the history.
TEST(ErrorHistory, RecordingPostsToTheWindowAndPostOnlyLeavesTheHistory) {
    auto w = platform::create_message_window();
    CKorvel k(w);
    k.RecordError(7);
    platform::Message m;
    ASSERT_EQ(platform::get_message(w, &m, 0), 1);
    EXPECT_EQ(m.message, kMsgError);
    EXPECT_EQ(m.wparam, 0u);
    EXPECT_EQ(m.lparam, 7);

    k.PostError(11);
    ASSERT_EQ(platform::get_message(w, &m, 0), 1);
    EXPECT_EQ(m.lparam, 11);
    EXPECT_EQ(k.PopLastError(), 7u);
    EXPECT_EQ(k.PopLastError(), 0u);
    platform::destroy_window(w);
}

// With a null window, the get_message call that finds nothing shows RecordError posts nowhere. The
// posted 9 is read with a null window, while the history still holds 3.
TEST(ErrorHistory, NullWindowStillRecordsAndPostOnlyGoesToTheThreadQueue) {
    CKorvel k(nullptr);
    k.RecordError(3);
    platform::Message m;
    EXPECT_EQ(platform::get_message(nullptr, &m, 0), 0); // recording does not post to null
    k.PostError(9);
    ASSERT_EQ(platform::get_message(nullptr, &m, 0), 1);
    EXPECT_EQ(m.lparam, 9);
    EXPECT_EQ(k.PopLastError(), 3u);
}

} // namespace
} // namespace korvel
