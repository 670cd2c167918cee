// The per-user registry used from several threads at once: each session is its own
// transaction, so increments are never lost and a pair written together is read together.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Registry.h"
#include "support/FreshConfig.h"

namespace korvel {
namespace {

using platform::RegistrySession;
using Access = RegistrySession::Access;

TEST(RegistryThreads, ConcurrentSessionsLoseNoUpdateAndTearNoPair) {
    test::FreshConfig config;
    constexpr int kWriters = 4;
    constexpr int kRounds = 20;
    // Lets the reader thread know when the last writer has finished.
    std::atomic<int> writersLeft{kWriters};
    std::atomic<int> failures{0};
    std::atomic<int> torn{0};

    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; ++w) {
        threads.emplace_back([&, w] {
            for (int i = 0; i < kRounds; ++i) {
                RegistrySession s(Access::Write);
                auto shared = s.create_key(s.root(), "Shared");
                auto own = s.create_key(s.root(), "Writer\\" + std::to_string(w));
                if (!shared || !own) {
                    ++failures;
                    continue;
                }
                // Count is read and rewritten within one session. If sessions were not isolated,
                // two writers could read the same count and one increment would be lost, leaving
                // Count below 80.
                const uint32_t count = s.query_dword(*shared, "Count").value_or(0);
                // The stamp is unique per writer and round (writer 2, round 7 gives 2007) and goes
                // into A and B in the same session.
                const auto stamp = static_cast<uint32_t>(w * 1000 + i);
                s.set_dword(*shared, "Count", count + 1);
                s.set_dword(*shared, "A", stamp);
                s.set_dword(*shared, "B", stamp);
                s.set_dword(*own, "Last", static_cast<uint32_t>(i));
                if (!s.commit())
                    ++failures;
            }
            --writersLeft;
        });
    }
    // The reader opens one read session after another until every writer is done; A and B
    // differing would mean it saw a half-applied session.
    threads.emplace_back([&] {
        while (writersLeft.load() > 0) {
            RegistrySession s(Access::Read);
            auto shared = s.open_key(s.root(), "Shared");
            // The first writer may not have committed yet, so a missing Shared key is simply
            // retried.
            if (!shared)
                continue;
            const auto a = s.query_dword(*shared, "A");
            const auto b = s.query_dword(*shared, "B");
            // Only reads whose session committed are judged, so a failed commit is not counted as
            // torn.
            if (s.commit() && a != b)
                ++torn;
        }
    });
    for (auto& t : threads)
        t.join();

    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(torn.load(), 0);
    RegistrySession s(Access::Read);
    auto shared = s.open_key(s.root(), "Shared");
    ASSERT_TRUE(shared);
    // 4 writers × 20 rounds = 80 increments, none of which may be lost.
    EXPECT_EQ(s.query_dword(*shared, "Count"), static_cast<uint32_t>(kWriters * kRounds));
    for (int w = 0; w < kWriters; ++w) {
        auto own = s.open_key(s.root(), "Writer\\" + std::to_string(w));
        ASSERT_TRUE(own);
        // The last round index each writer stored is 20 - 1 = 19.
        EXPECT_EQ(s.query_dword(*own, "Last"), static_cast<uint32_t>(kRounds - 1));
    }
}

} // namespace
} // namespace korvel
