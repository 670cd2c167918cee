// The simulated camera under concurrent use, as the library drives it: a capture thread reading
// frames while other threads send control requests, cameras streaming side by side, paced frames
// completed by the simulator's own timer, and unplug or abort from another thread ending blocked
// reads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "SimTestSupport.h"
#include "platform/Time.h"

namespace korvel::sim::test {
namespace {

class StreamThreadedTest : public SimTest {};

bool check_frame(const Frame& f, int cam_index, int w, int h) {
    for (int y = 0; y < h; y += 7)
        for (int x = 0; x < w; x += 13)
            if (upright_sample(f, w, h, 1, x, y) !=
                camera(cam_index)->expected_sample(x, y, f.number()))
                return false;
    return true;
}

TEST_F(StreamThreadedTest, FramesStayIntactWhileControlRequestsRunAlongside) {
    cam().set_paced(false);
    cam().set_pattern(Pattern::Ramp);
    program_window(0, 8, 4, 256, 64, false, 1);
    std::atomic<bool> done{false};
    std::atomic<int> control_failures{0};
    std::thread control_thread([&] {
        for (int i = 0; !done.load() || i < 50; ++i) {
            uint8_t v = 0;
            if (!fpga_write(0, kFpgaIoPort, static_cast<uint8_t>(i)) ||
                !fpga_read(0, kFpgaIoPort, &v) || !sensor_read(0, 0x0404, &v) ||
                !storage_read(0, 0x1040, &v) || v != 'S')
                control_failures.fetch_add(1);
        }
    });
    Handle h(0, true);
    int good = 0;
    for (int i = 0; i < 40; ++i) {
        Frame f;
        if (read_frame(h.get(), &f, 4096) && check_frame(f, 0, 256, 64))
            ++good;
    }
    done = true;
    control_thread.join();
    EXPECT_EQ(good, 40);
    EXPECT_EQ(control_failures.load(), 0);
}

TEST_F(StreamThreadedTest, CamerasStreamSideBySide) {
    ASSERT_TRUE(set_camera_count(3));
    for (int c = 0; c < 3; ++c) {
        camera(c)->set_paced(false);
        camera(c)->set_pattern(c == 1 ? Pattern::Noise : Pattern::Ramp);
        program_window(c, 0, 0, 128, 32, false, 1);
    }
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int c = 0; c < 3; ++c) {
        threads.emplace_back([c, &good] {
            Handle h(c, true);
            for (int i = 0; i < 15; ++i) {
                Frame f;
                if (read_frame(h.get(), &f) && check_frame(f, c, 128, 32))
                    good.fetch_add(1);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(good.load(), 45);
}

TEST_F(StreamThreadedTest, PacedFramesAreCompletedByTheSimulatorsTimer) {
    program_window(0, 0, 0, 64, 16, false, 1);
    Handle h(0, true);
    Frame f;
    ASSERT_TRUE(read_frame(h.get(), &f));
    // The next frame is due one frame period later: the read pends and the timer ends it.
    ASSERT_TRUE(frame_request(h.get()));
    AsyncRead header(h.get(), kEpFrameIn, 64);
    EXPECT_TRUE(header.event.wait(5000));
    EXPECT_EQ(header.result(h.get()), 64);
    AsyncRead body(h.get(), kEpFrameIn, 64 * 16);
    EXPECT_EQ(body.result(h.get()), 64 * 16);
}

TEST_F(StreamThreadedTest, UnplugAndAbortFromAnotherThreadEndBlockedReads) {
    Handle sync_handle(0, false), async_handle(0, true);
    std::atomic<int> finished{0};
    bool sync_ok = true, async_ok = true;
    std::thread sync_reader([&] {
        BulkRecord rec(kEpFrameIn); // no time-out: blocks until the device goes
        uint8_t buf[64];
        uint32_t n = 0;
        sync_ok = direct(sync_handle.get(), rec, buf, 64, &n);
        finished.fetch_add(1);
    });
    std::thread async_reader([&] {
        AsyncRead r(async_handle.get(), kEpFrameIn, 64);
        async_ok = r.result(async_handle.get()) >= 0;
        finished.fetch_add(1);
    });
    for (int i = 0; i < 500 && cam().pending_reads() < 2; ++i)
        platform::sleep_ms(2);
    EXPECT_EQ(cam().pending_reads(), 2u);
    EXPECT_EQ(finished.load(), 0);
    cam().unplug();
    sync_reader.join();
    async_reader.join();
    EXPECT_FALSE(sync_ok);
    EXPECT_FALSE(async_ok);
    cam().replug();

    // An abort from another thread ends a read that a third thread waits on.
    Handle h(0, true);
    for (int round = 0; round < 20; ++round) {
        std::atomic<bool> issued{false};
        int64_t result = 0;
        std::thread reader([&] {
            AsyncRead r(h.get(), kEpFrameIn, 64);
            issued = true;
            result = r.result(h.get());
        });
        while (!issued.load())
            std::this_thread::yield();
        const uint8_t ep = kEpFrameIn;
        uint32_t n = 0;
        // Keep aborting until the reader has finished: it must never hang.
        for (int i = 0; i < 1000 && cam().pending_reads() == 0; ++i)
            std::this_thread::yield();
        DeviceBus::instance().io_control(h.get(), kIoctlAbortPipe, &ep, 1, nullptr, 0, &n, nullptr);
        reader.join();
        EXPECT_EQ(result, -1);
    }
}

} // namespace
} // namespace korvel::sim::test
