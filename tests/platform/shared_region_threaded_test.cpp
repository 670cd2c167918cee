// The shared region's lock excludes other holders and other threads of the same holder.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/SharedRegion.h"

namespace korvel::platform {
namespace {

TEST(SharedRegionThreaded, LockMakesReadModifyWriteWholeAcrossHolders) {
    auto a = SharedRegion::open("lock-test", 8);
    auto b = SharedRegion::open("lock-test", 8);
    ASSERT_TRUE(a && b);
    constexpr int kThreads = 4;
    constexpr int kRounds = 300;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        SharedRegion* region = (t % 2 == 0 ? a : b).get();
        threads.emplace_back([region] {
            for (int i = 0; i < kRounds; ++i) {
                std::lock_guard lock(*region);
                uint32_t v;
                std::memcpy(&v, region->bytes().data(), 4);
                std::this_thread::yield(); // invite the lost update the lock must prevent
                ++v;
                std::memcpy(region->bytes().data(), &v, 4);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    uint32_t total;
    std::memcpy(&total, a->bytes().data(), 4);
    EXPECT_EQ(total, uint32_t(kThreads * kRounds));
}

} // namespace
} // namespace korvel::platform
