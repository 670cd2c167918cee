// Initialize and Release from several threads at once, while other threads keep calling
// exports on their own handles and on handles being released.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KorvelSdk.h"
#include "KorvelSim.h"

namespace {

TEST(FrameThreaded, ConcurrentInitializeReleaseAndCalls) {
    // The frame is under test, not the camera: without one attached each handle comes up
    // without opening a device, which keeps hundreds of them quick.
    ASSERT_EQ(KorvelSim_SetCameraCount(0), 1);
    std::atomic<int> shared_handle{0};
    std::atomic<bool> stop{false};
    std::atomic<int> failures{0};

    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t)
        churn.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                const int h = Korvel_Initialize(nullptr);
                if (h == 0) {
                    ++failures;
                    continue;
                }
                shared_handle.store(h);
                Korvel_GetLastError(h);
                if (Korvel_Release(h) != 1)
                    ++failures;
            }
        });
    std::thread caller([&] {
        while (!stop.load()) {
            // Handles may be released under us: the call must give 0, never crash.
            const int h = shared_handle.load();
            if (Korvel_GetLastError(h) != 0u)
                ++failures;
        }
    });
    for (auto& t : churn)
        t.join();
    stop = true;
    caller.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(Korvel_Release(shared_handle.load()), 0);
    KorvelSim_SetCameraCount(1);
}

} // namespace
