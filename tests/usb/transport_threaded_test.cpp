// The transport between threads: reads that another thread or an unplug must end, and FPGA
// register exchanges that must not interleave.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "UsbTestSupport.h"
#include "support/ChildProcess.h"
#include "usb/Fx3Protocol.h"

namespace korvel::test {
namespace {

using namespace std::chrono_literals;

class TransportThreaded : public TransportTest {};

TEST_F(TransportThreaded, PendingReadOfAnUnpluggedCameraFailsAtOnce) {
    ASSERT_EQ(usb_->OpenStreamHandle(), 1);
    auto read = std::async(std::launch::async, [this] {
        uint8_t data[64];
        uint32_t bytes = 0;
        // No frame was asked for: only the unplug can end this before the minute is up.
        return usb_->DirectTransfer(usb_->streamHandle(), data, 64, fx3::kEndpointIn, &bytes,
                                    60000);
    });
    ASSERT_TRUE(eventually([this] { return cam_->pending_reads() == 1; }));
    cam_->unplug();
    ASSERT_EQ(read.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(read.get(), 0);
    // The handle is dead for good, also after the camera is back.
    cam_->replug();
    FrameTransfer t;
    make_staging(t, kFullFrame);
    EXPECT_EQ(usb_->ReadFrameHeader(&t), 0);
    usb_->CloseStreamHandle();
    EXPECT_EQ(usb_->ReadFrameHeader(&t), 1);
}

TEST_F(TransportThreaded, UnplugMidStreamFailsTheFrameRead) {
    cam_->inject_fault(sim::Fault::Unplug, 1); // gone after one more frame
    FrameTransfer t;
    make_staging(t, kFullFrame);
    ASSERT_EQ(usb_->ReadFrameHeader(&t), 1);
    ASSERT_EQ(usb_->ReadFramePayload(&t, 5000), 1);
    auto next = std::async(std::launch::async, [&] { return usb_->ReadFrameHeader(&t); });
    ASSERT_EQ(next.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(next.get(), 0);
    EXPECT_EQ(usb_->ReadFramePayload(&t, 5000), 0);
}

TEST_F(TransportThreaded, AbortFromAnotherThreadEndsABlockedPayloadRead) {
    cam_->inject_fault(sim::Fault::PayloadTimeout, 1);
    FrameTransfer t;
    make_staging(t, kFullFrame);
    ASSERT_EQ(usb_->ReadFrameHeader(&t), 1);
    auto read = std::async(std::launch::async, [&] { return usb_->ReadFramePayload(&t, 60000); });
    ASSERT_TRUE(eventually([this] { return cam_->pending_reads() == 1; }));
    EXPECT_EQ(usb_->AbortReadPipe(), 1);
    ASSERT_EQ(read.wait_for(20s), std::future_status::ready);
    EXPECT_EQ(read.get(), 0);
    EXPECT_EQ(cam_->pending_reads(), 0u);
}

TEST_F(TransportThreaded, FpgaRegisterExchangesDoNotInterleave) {
    // A read is two transactions (register, then value); a write from another thread between
    // them would move the FPGA's register pointer and the read would see another register.
    ASSERT_EQ(usb_->FpgaWrite(0x07, 0x5A), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> writes{0};
    std::thread writer([&] {
        for (uint8_t v = 0; !stop.load(); ++v) {
            usb_->FpgaWrite(0x30, v);
            ++writes;
        }
    });
    // Keep reading while the writer is busy, however the two threads get scheduled.
    int wrong = 0;
    int reads = 0;
    const auto until = std::chrono::steady_clock::now() + 300ms;
    while (reads < 400 || writes.load() < 400 || std::chrono::steady_clock::now() < until) {
        uint8_t v = 0;
        if (usb_->FpgaRead(0x07, &v) != 1 || v != 0x5A)
            ++wrong;
        ++reads;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(wrong, 0);
}

TEST(DeviceTableThreaded, ConcurrentEnumerationsEnterEachCameraOnce) {
    use_cameras(6);
    COruCy3Cam keeper; // keeps the table alive across the threads' transports
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([] {
            COruCy3Cam usb;
            for (int i = 0; i < 30; ++i) {
                EXPECT_EQ(usb.EnumerateDevices(), 6);
                EXPECT_EQ(usb.ProbeDevice(i % 6), 1);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    const DeviceTable table = COruCy3Cam::DeviceTableCopy();
    ASSERT_EQ(table.entryCount, 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(table.entries[i].instance, i);
        for (int j = 0; j < i; ++j)
            EXPECT_STRNE(table.entries[i].devicePath, table.entries[j].devicePath);
    }
    EXPECT_EQ(table.entries[6].productId, 0);
}

} // namespace
} // namespace korvel::test
