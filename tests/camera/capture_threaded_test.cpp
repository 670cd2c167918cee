// Frame acquisition against the simulated camera: what the capture thread delivers, how it
// fails and recovers, and that stopping, closing and destroying never hang or tear a frame.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "camera/CameraFixture.h"
#include "platform/Time.h"

namespace korvel::test {
namespace {

constexpr uint32_t kWaitMs = 30000; // generous: sanitizer builds on a busy machine are slow

// frameNumber is what the copy reports for the frame, and words receive the four status values. In
// continuous capture, words[1] equals the frame number.
struct Delivered {
    int frameNumber = -1;
    int words[4] = {};
};

// Waits for the next frame and copies it out as the SDK object does (bottomUp = 1).
::testing::AssertionResult NextFrame(CKorvelD3A2Base& camera, std::vector<uint8_t>& buffer,
                                     Delivered* delivered = nullptr) {
    // Anything other than a ready frame within the long wait counts as a failure. The buffer is
    // resized to frame_bytes on every call, so it follows a reconfigured window or bit mode.
    const int wait = camera.WaitFrame(kWaitMs);
    if (wait != kWaitFrameReady)
        return ::testing::AssertionFailure() << "WaitFrame answered " << wait;
    buffer.resize(camera.frame_bytes());
    Delivered d;
    camera.CopyLatestFrameWithStatus(buffer.data(), &d.frameNumber, &d.words[0], &d.words[1],
                                     &d.words[2], &d.words[3], 1);
    if (delivered)
        *delivered = d;
    return ::testing::AssertionSuccess();
}

// Waits until WaitFrame reports the end of a failed capture.
bool WaitForFailure(CKorvelD3A2Base& camera, uint32_t deadlineMs) {
    // Tick differences are taken in uint32_t, so the deadline check still holds if the millisecond
    // counter wraps. Each poll lasts 200 ms, and a ready frame is taken with a null destination
    // before polling again.
    const uint32_t start = platform::tick_ms();
    while (platform::tick_ms() - start < deadlineMs) {
        const int wait = camera.WaitFrame(200);
        if (wait == kWaitFailed)
            return true;
        if (wait == kWaitFrameReady)
            camera.CopyLatestFrame(nullptr, 1);
    }
    return false;
}

// The parameter is the bit mode: 0 for one-byte samples, 1 for two-byte samples.
class CaptureTest : public CameraTest, public ::testing::WithParamInterface<int> {};

// The noise pattern changes with every frame, so matching it with the reported frame number also
// proves the right frame was copied. Frame numbers must rise strictly across four frames. Stopping
// with 1 resets capture_mode to 0 and makes a later wait answer kWaitNoFrame.
TEST_P(CaptureTest, ContinuousFramesIncreaseAndMatchThePattern) {
    const int bitMode = GetParam();
    UsePattern(sim::Pattern::Noise);
    auto& camera = Open();
    ASSERT_EQ(camera.SetBitMode(bitMode), 1);
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    EXPECT_EQ(camera.frame_bytes(), 2448u * 2048u * (bitMode + 1));
    std::vector<uint8_t> buffer;
    int previous = -1;
    for (int i = 0; i < 4; ++i) {
        Delivered d;
        ASSERT_TRUE(NextFrame(camera, buffer, &d));
        EXPECT_GT(d.frameNumber, previous);
        EXPECT_EQ(static_cast<uint32_t>(d.words[1]), static_cast<uint32_t>(d.frameNumber));
        previous = d.frameNumber;
        EXPECT_TRUE(FrameMatches(buffer, camera.frame_width(), camera.frame_height(), bitMode + 1,
                                 static_cast<uint32_t>(d.frameNumber), 97, 1));
    }
    EXPECT_EQ(camera.StopCapture(1), 1);
    EXPECT_EQ(camera.capture_mode(), 0);
    EXPECT_EQ(camera.WaitFrame(10), kWaitNoFrame) << "the frame event is closed";
}

INSTANTIATE_TEST_SUITE_P(BitModes, CaptureTest, ::testing::Values(0, 1));

class CaptureFaultTest : public CameraTest {};

// An offset window is checked on every row, with a row stride of 1. Single mode delivers one frame
// and nothing follows within 300 ms. A CopyFrame destination one byte short of frame_bytes is
// refused with 0.
TEST_F(CaptureFaultTest, SnapshotFlowAndTooSmallDestination) {
    auto& camera = Open();
    ASSERT_EQ(camera.SetCaptureWindow(8, 8, 320, 240, 0), 1);
    ASSERT_EQ(camera.StartCapture(kCaptureSingle), 1);
    std::vector<uint8_t> buffer;
    Delivered d;
    ASSERT_TRUE(NextFrame(camera, buffer, &d));
    EXPECT_TRUE(FrameMatches(buffer, camera.frame_width(), camera.frame_height(), 1,
                             static_cast<uint32_t>(d.frameNumber), 1, 1));
    // Mode 1 ends after one frame: no further frame comes.
    EXPECT_EQ(camera.WaitFrame(300), kWaitNoFrame);
    std::vector<uint8_t> small(camera.frame_bytes() - 1);
    EXPECT_EQ(camera.CopyFrame(small.data(), static_cast<uint32_t>(small.size()), nullptr, nullptr,
                               nullptr, nullptr, nullptr, 0, 1),
              0);
    EXPECT_EQ(camera.StopCapture(0), 1);
}

// Each oversized payload counts as a failed transfer. Four failures in a row are recovered, each
// with at least one pipe reset and one restart pulse, so a frame still arrives and frame_failed
// stays false.
TEST_F(CaptureFaultTest, OversizedPayloadsFailAndFiveEndTheCapture) {
    auto& camera = Open();
    ASSERT_EQ(camera.SetCaptureWindow(0, 0, 640, 480, 0), 1);
    std::vector<uint8_t> buffer;

    // Four failures are retried with a pipe reset and a frame restart each.
    SimCam().inject_fault(sim::Fault::OversizedPayload, 4);
    const uint32_t resets = SimCam().pipe_resets();
    const uint32_t restarts = SimCam().restart_pulses();
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    ASSERT_TRUE(NextFrame(camera, buffer));
    EXPECT_GE(SimCam().pipe_resets() - resets, 4u);
    EXPECT_GE(SimCam().restart_pulses() - restarts, 4u);
    EXPECT_FALSE(camera.frame_failed());
    camera.StopCapture(1);

    // The fifth consecutive failure ends the capture for good.
    SimCam().inject_fault(sim::Fault::OversizedPayload, 5);
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    ASSERT_TRUE(WaitForFailure(camera, 20000));
    EXPECT_EQ(SimCam().fault_count(sim::Fault::OversizedPayload), 0);
    EXPECT_TRUE(camera.frame_failed());
    EXPECT_EQ(camera.WaitFrame(10), kWaitFailed);
    EXPECT_EQ(camera.WaitFrame(10), kWaitFailed) << "until the next start";
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    EXPECT_TRUE(NextFrame(camera, buffer));
    camera.StopCapture(1);
}

// The FPGA is switched behind the camera core's back to frames of another size that still fit
// the staging buffer: such frames are failed transfers, never delivered with stale bytes.
TEST_F(CaptureFaultTest, FramesOfAnotherSizeAreNeverDelivered) {
    auto& camera = Open();
    ASSERT_EQ(camera.SetCaptureWindow(0, 0, 640, 480, 0), 1);
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    std::vector<uint8_t> buffer;
    ASSERT_TRUE(NextFrame(camera, buffer));
    // 480 rows is 0x1E0, so changing only the low-byte height register 0x40 by 16 gives 464 or 496
    // rows while the high byte stays 1.
    for (uint8_t heightLow : {0xE0 - 16, 0xE0 + 16}) { // 464 and 496 rows instead of 480
        camera.StopCapture(1);
        SimCam().set_fpga_register(0x40, heightLow);
        ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
        int wait = kWaitNoFrame;
        // Polls for up to 100 × 300 ms. Any delivered frame would end the loop with a value other
        // than kWaitFailed and fail the check.
        for (int i = 0; i < 100 && wait == kWaitNoFrame; ++i)
            wait = camera.WaitFrame(300);
        EXPECT_EQ(wait, kWaitFailed) << int(heightLow);
    }
    camera.StopCapture(1);
}

// With a 200 ms frame timeout, the two injected payload timeouts fail quickly and are retried. The
// frame that follows must be whole, which is checked on every seventh row.
TEST_F(CaptureFaultTest, BadTransferStatusIsRetried) {
    auto& camera = Open();
    ASSERT_EQ(camera.SetCaptureWindow(0, 0, 640, 480, 0), 1);
    camera.SetFrameTimeout(200);
    SimCam().inject_fault(sim::Fault::PayloadTimeout, 2);
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    std::vector<uint8_t> buffer;
    Delivered d;
    ASSERT_TRUE(NextFrame(camera, buffer, &d));
    EXPECT_TRUE(FrameMatches(buffer, camera.frame_width(), camera.frame_height(), 1,
                             static_cast<uint32_t>(d.frameNumber), 7, 1));
    camera.StopCapture(1);
}

// The first continuous run leaves older frames in the ring. After LatchFrameCounter, each paced
// single start must deliver exactly one frame whose words[1] is newer than the last one seen, and
// the simulator must have sent a new frame for it.
TEST_F(CaptureFaultTest, PacedModeReportsOnlyFramesAfterItsStart) {
    auto& camera = Open();
    ASSERT_EQ(camera.SetCaptureWindow(0, 0, 640, 480, 0), 1);
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    std::vector<uint8_t> buffer;
    Delivered before;
    ASSERT_TRUE(NextFrame(camera, buffer, &before));
    // Leave newer frames uncopied in the ring.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    camera.StopCapture(0);

    ASSERT_EQ(camera.LatchFrameCounter(), 1);
    for (int i = 0; i < 3; ++i) {
        const uint32_t delivered = SimCam().frames_delivered();
        ASSERT_EQ(camera.StartCapture(kCaptureSinglePaced), 1);
        Delivered d;
        ASSERT_TRUE(NextFrame(camera, buffer, &d));
        EXPECT_GT(SimCam().frames_delivered(), delivered);
        EXPECT_GT(d.words[1], before.words[1]) << "a frame from after the start";
        EXPECT_EQ(camera.WaitFrame(200), kWaitNoFrame) << "one frame per start";
        before = d;
    }
    camera.StopCapture(0);
}

// A window change while capturing only raises the rebuild flag, and the running loop keeps its
// full-sensor buffers. The next StartCapture rebuilds them before any frame, so the first
// delivered frame already has the new size and content.
TEST_F(CaptureFaultTest, WindowChangeReallocatesBeforeTheFirstFrame) {
    auto& camera = Open();
    std::vector<uint8_t> buffer;
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    ASSERT_TRUE(NextFrame(camera, buffer));
    EXPECT_EQ(buffer.size(), 2448u * 2048u);

    ASSERT_EQ(camera.SetCaptureWindow(0, 0, 1024, 768, 0), 1);
    EXPECT_TRUE(camera.reconfigure_needed());
    EXPECT_EQ(camera.frame_bytes(), 2448u * 2048u) << "a running capture keeps its buffers";
    camera.StopCapture(0);

    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    EXPECT_FALSE(camera.reconfigure_needed());
    int w = 0, h = 0;
    camera.GetCaptureWindow(nullptr, nullptr, &w, &h, nullptr);
    EXPECT_EQ(camera.frame_bytes(), static_cast<uint32_t>(w * h));
    Delivered d;
    ASSERT_TRUE(NextFrame(camera, buffer, &d));
    EXPECT_EQ(buffer.size(), static_cast<size_t>(w * h));
    EXPECT_TRUE(FrameMatches(buffer, w, h, 1, static_cast<uint32_t>(d.frameNumber), 13, 1));
    camera.StopCapture(1);
}

// ReadSingleFrame answers 0 on success, unlike most calls here. CopyFrame with a null destination
// still reports the frame number, which must equal the simulator's current frame number.
TEST_F(CaptureFaultTest, ReadSingleFrameAndCopyFirstFrame) {
    UsePattern(sim::Pattern::Noise);
    auto& camera = Open();
    ASSERT_EQ(camera.SetCaptureWindow(0, 0, 640, 480, 0), 1);
    ASSERT_EQ(camera.ReadSingleFrame(), 0);
    std::vector<uint8_t> buffer(camera.frame_bytes());
    ASSERT_EQ(camera.CopyFirstFrame(buffer.data(), 1), 0);
    int frameNumber = -1;
    camera.CopyFrame(nullptr, camera.frame_bytes(), &frameNumber, nullptr, nullptr, nullptr,
                     nullptr, 1, 1);
    EXPECT_EQ(static_cast<uint32_t>(frameNumber), SimCam().frame_number());
    EXPECT_TRUE(FrameMatches(buffer, camera.frame_width(), camera.frame_height(), 1,
                             static_cast<uint32_t>(frameNumber), 5, 1));

    SimCam().unplug();
    // Here 1 is the failure answer.
    EXPECT_EQ(camera.ReadSingleFrame(), 1) << "nothing read is a failure";
    SimCam().replug();
}

// Once the device is unplugged, the loop must report failure within 60 s, and stopping and closing
// afterwards must finish within 30 s.
TEST_F(CaptureFaultTest, UnplugDuringContinuousCaptureEndsItWithFailure) {
    auto& camera = Open();
    std::vector<uint8_t> buffer;
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    ASSERT_TRUE(NextFrame(camera, buffer));
    SimCam().unplug();
    EXPECT_TRUE(WaitForFailure(camera, 60000));
    const uint32_t start = platform::tick_ms();
    EXPECT_EQ(camera.StopCapture(1), 1);
    EXPECT_EQ(camera.CloseDevice(), 1);
    EXPECT_LT(platform::tick_ms() - start, 30000u);
    SimCam().replug();
}

TEST_F(CaptureFaultTest, StopAndDestroyEndABlockedRead) {
    // Frames never come: the capture thread sits in a long read when it is stopped.
    auto& camera = Open();
    // With a 600000 ms timeout and 1000 injected payload timeouts, the thread is still inside one
    // read after 300 ms. StopCapture(0) must end that read and report the loop as no longer
    // running.
    camera.SetFrameTimeout(600000);
    SimCam().inject_fault(sim::Fault::PayloadTimeout, 1000);
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(camera.StopCapture(0), 1);
    EXPECT_FALSE(camera.capture_running());

    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The camera reference is not used after this line, because the object is destroyed here.
    camera_.reset(); // the destructor must not hang either
    SimCam().clear_faults();
}

TEST_F(CaptureFaultTest, StartStopCyclesNeverDeadlock) {
    auto& camera = Open();
    ASSERT_EQ(camera.SetCaptureWindow(0, 0, 320, 240, 0), 1);
    std::vector<uint8_t> buffer;
    // Every third start is a single capture, one cycle in four stops without waiting for a frame,
    // and the stop argument alternates between 0 and 1. This covers every mix of mode, wait and
    // stop.
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(camera.StartCapture(i % 3 == 2 ? kCaptureSingle : kCaptureContinuous), 1) << i;
        if (i % 4 != 3) {
            ASSERT_TRUE(NextFrame(camera, buffer)) << i;
        }
        ASSERT_EQ(camera.StopCapture(i % 2), 1) << i;
    }
    // Starting over a running loop restarts it.
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    EXPECT_TRUE(NextFrame(camera, buffer));
}

// A consumer copies as fast as it can while frames pour in; every copy must be one whole frame
// of the noise pattern, which changes every frame, so a torn copy mixes two frames and fails.
TEST_F(CaptureFaultTest, ConcurrentCopiesAreNeverTorn) {
    UsePattern(sim::Pattern::Noise);
    auto& camera = Open();
    ASSERT_EQ(camera.SetCaptureWindow(0, 0, 640, 480, 0), 1);
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    const int width = camera.frame_width(), height = camera.frame_height();

    // checked is shared by both consumers, so the total can pass 60 by the copies already under
    // way, hence EXPECT_GE. A consumer whose wait fails stops early.
    std::atomic<int> checked{0}, torn{0};
    auto consumer = [&] {
        std::vector<uint8_t> buffer(camera.frame_bytes());
        while (checked.load() < 60) {
            if (camera.WaitFrame(kWaitMs) != kWaitFrameReady)
                break;
            int frameNumber = -1;
            camera.CopyLatestFrameWithStatus(buffer.data(), &frameNumber, nullptr, nullptr, nullptr,
                                             nullptr, 1);
            // Every fourth row is compared, so a copy mixing two noise frames almost surely shows
            // a mismatch.
            if (!FrameMatches(buffer, width, height, 1, static_cast<uint32_t>(frameNumber), 4, 1))
                ++torn;
            ++checked;
        }
    };
    // Two consumers at once, so that the ring also sees more than one hold.
    std::thread a(consumer), b(consumer);
    a.join();
    b.join();
    EXPECT_GE(checked.load(), 60);
    EXPECT_EQ(torn.load(), 0);
    camera.StopCapture(1);
}

// The consumer's buffer is sized for two-byte samples, so it fits a copy in either bit mode. The
// running loop keeps its one-byte buffers after SetBitMode(1). The restart over the running loop
// then rebuilds them at two bytes per sample, and frames must match two-byte noise samples.
TEST_F(CaptureFaultTest, BitModeChangeUnderARunningLoopKeepsItsBuffers) {
    UsePattern(sim::Pattern::Noise);
    auto& camera = Open();
    ASSERT_EQ(camera.SetCaptureWindow(0, 0, 640, 480, 0), 1);
    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    std::atomic<bool> stop{false};
    std::thread consumer([&] {
        std::vector<uint8_t> buffer(640 * 480 * 2);
        while (!stop.load()) {
            if (camera.WaitFrame(100) == kWaitFrameReady)
                camera.CopyLatestFrame(buffer.data(), 1);
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(camera.SetBitMode(1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    consumer.join();

    ASSERT_EQ(camera.StartCapture(kCaptureContinuous), 1);
    EXPECT_EQ(camera.frame_bytes(), static_cast<uint32_t>(camera.frame_width()) *
                                        static_cast<uint32_t>(camera.frame_height()) * 2);
    std::vector<uint8_t> buffer;
    Delivered d;
    ASSERT_TRUE(NextFrame(camera, buffer, &d));
    EXPECT_TRUE(FrameMatches(buffer, camera.frame_width(), camera.frame_height(), 2,
                             static_cast<uint32_t>(d.frameNumber), 11, 1));
    camera.StopCapture(1);
}

} // namespace
} // namespace korvel::test
