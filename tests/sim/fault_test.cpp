// Injected faults on the bulk side, unplugging with requests in flight, the device-change
// messages of hot-plug, and the KorvelSim C API that arms all of it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "KorvelSim.h"
#include "SimTestSupport.h"
#include "platform/Window.h"

namespace korvel::sim::test {
namespace {

// Unpaced camera 0 with a ramp pattern and a 64×32 window at one byte per sample, so each payload
// is 2048 bytes.
class FaultTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        cam().set_paced(false);
        cam().set_pattern(Pattern::Ramp);
        program_window(0, 0, 0, 64, 32, false, 1);
    }
    // A pending read that does not complete within a while: the transport would time out.
    static void expect_stalls(AsyncRead& r, DeviceHandle h) {
        // No signal within the wait shows the read is still pending. Aborting the pipe completes
        // it with failure; without that, result's blocking wait would never return.
        EXPECT_FALSE(r.event.wait(60));
        const uint8_t ep = kEpFrameIn;
        uint32_t n = 0;
        ASSERT_TRUE(
            DeviceBus::instance().io_control(h, kIoctlAbortPipe, &ep, 1, nullptr, 0, &n, nullptr));
        EXPECT_EQ(r.result(h), -1);
    }
};

TEST_F(FaultTest, HeaderTimeoutSwallowsTheCountedFrameRequests) {
    // Opened overlapped so AsyncRead can leave reads pending.
    Handle h(0, true);
    cam().inject_fault(Fault::HeaderTimeout, 2);
    // Each swallowed request leaves its 64-byte header read pending; the next request yields frame
    // 1, so the swallowed ones used no frame numbers.
    for (int i = 0; i < 2; ++i) {
        ASSERT_TRUE(frame_request(h.get()));
        AsyncRead r(h.get(), kEpFrameIn, 64);
        expect_stalls(r, h.get());
    }
    Frame f;
    ASSERT_TRUE(read_frame(h.get(), &f));
    EXPECT_EQ(f.number(), 1u); // the swallowed requests made no frames
}

// The header arrives whole, but the 2048-byte body read stays pending until aborted.
TEST_F(FaultTest, PayloadTimeoutSendsTheHeaderOnly) {
    Handle h(0, true);
    cam().inject_fault(Fault::PayloadTimeout, 1);
    ASSERT_TRUE(frame_request(h.get()));
    AsyncRead header(h.get(), kEpFrameIn, 64);
    EXPECT_EQ(header.result(h.get()), 64);
    AsyncRead body(h.get(), kEpFrameIn, 64 * 32);
    expect_stalls(body, h.get());
    // The capture thread's recovery: restart pulse, then the next frame is whole.
    ASSERT_TRUE(fpga_write(0, kFpgaRestart, 1));
    ASSERT_TRUE(fpga_write(0, kFpgaRestart, 0));
    Frame f;
    ASSERT_TRUE(read_frame(h.get(), &f));
    // upright_sample reverses rows and samples: (3,2) reads index (32−1−2)×64 + (64−1−3) = 1916.
    EXPECT_EQ(upright_sample(f, 64, 32, 1, 3, 2), cam().expected_sample(3, 2, f.number()));
}

TEST_F(FaultTest, StatusFaultsMarkTheCountedTransfers) {
    struct Case {
        Fault fault;
        bool driver;
    };
    // A new handle on each pass. The count of 1 marks only the header record, with the driver or
    // USB status depending on the fault; the body that follows is clean.
    for (const Case c : {Case{Fault::DriverStatus, true}, Case{Fault::UsbStatus, false}}) {
        Handle h(0, true);
        cam().inject_fault(c.fault, 1);
        ASSERT_TRUE(frame_request(h.get()));
        AsyncRead header(h.get(), kEpFrameIn, 64);
        EXPECT_EQ(header.result(h.get()), 64);
        EXPECT_EQ(header.record.driver_status() != 0, c.driver);
        EXPECT_EQ(header.record.usb_status() != 0, !c.driver);
        AsyncRead body(h.get(), kEpFrameIn, 64 * 32);
        EXPECT_EQ(body.result(h.get()), 64 * 32);
        EXPECT_EQ(body.record.driver_status(), 0u);
        EXPECT_EQ(body.record.usb_status(), 0u);
    }
}

TEST_F(FaultTest, OversizedPayloadIsAnnouncedOnce) {
    Handle h(0, true);
    cam().inject_fault(Fault::OversizedPayload, 1);
    ASSERT_TRUE(frame_request(h.get()));
    AsyncRead header(h.get(), kEpFrameIn, 64);
    ASSERT_EQ(header.result(h.get()), 64);
    // The header announces a length above 64 MiB. After the pipe reset the next frame carries the
    // real 2048 bytes, so only one header is affected.
    EXPECT_GT(get32(&header.buffer[16]), 64u * 1024 * 1024);
    const uint8_t ep = kEpFrameIn;
    uint32_t n = 0;
    ASSERT_TRUE(DeviceBus::instance().io_control(h.get(), kIoctlResetPipe, &ep, 1, nullptr, 0, &n,
                                                 nullptr));
    Frame f;
    ASSERT_TRUE(read_frame(h.get(), &f));
    EXPECT_EQ(f.length(), 64u * 32u);
}

TEST_F(FaultTest, UnplugAfterFramesFailsWhatFollowsAndPostsTheRemoval) {
    // The window is registered before the unplug so the removal message is queued for it.
    auto hwnd = platform::create_message_window();
    const auto token = platform::register_device_notification(hwnd, interface_class());
    Handle h(0, true);
    cam().inject_fault(Fault::Unplug, 2);
    Frame f;
    ASSERT_TRUE(read_frame(h.get(), &f));
    ASSERT_TRUE(read_frame(h.get(), &f));
    // The second frame triggers the unplug. Later requests fail, and a new overlapped read fails
    // at issue with not-connected instead of going pending.
    EXPECT_FALSE(cam().plugged());
    EXPECT_FALSE(frame_request(h.get()));
    AsyncRead r(h.get(), kEpFrameIn, 64);
    EXPECT_FALSE(r.issued);
    EXPECT_EQ(r.issue_error, platform::kErrorDeviceNotConnected);
    platform::Message m;
    // get_message returns 1 when a message arrives within the wait.
    ASSERT_EQ(platform::get_message(hwnd, &m, 1000), 1);
    EXPECT_EQ(m.message, platform::kWmDeviceChange);
    EXPECT_EQ(m.wparam, platform::kDbtDeviceRemoveComplete);
    platform::unregister_device_notification(token);
    platform::destroy_window(hwnd);
}

// Two handles with reads pending on different endpoints; the unplug fails both and leaves no
// pending reads on the camera.
TEST_F(FaultTest, UnplugCompletesPendingReadsWithFailure) {
    Handle h(0, true);
    AsyncRead a(h.get(), kEpFrameIn, 64);
    ASSERT_EQ(a.issue_error, platform::kErrorIoPending);
    Handle h2(0, true);
    AsyncRead b(h2.get(), kEpAltIn, 64);
    ASSERT_EQ(b.issue_error, platform::kErrorIoPending);
    cam().unplug();
    EXPECT_EQ(a.result(h.get()), -1);
    EXPECT_EQ(platform::last_error(), platform::kErrorDeviceNotConnected);
    EXPECT_EQ(b.result(h2.get()), -1);
    EXPECT_EQ(cam().pending_reads(), 0u);
}

TEST_F(FaultTest, HotPlugPostsArrivalAndRemovalToRegisteredWindows) {
    auto hwnd = platform::create_message_window();
    auto other = platform::create_message_window();
    const auto token = platform::register_device_notification(hwnd, interface_class());
    // The second window listens for another interface class, to show that messages are filtered by
    // class.
    const auto token2 = platform::register_device_notification(other, platform::Guid{9, 9, 9, {}});
    auto next = [&] {
        platform::Message m;
        EXPECT_EQ(platform::get_message(hwnd, &m, 1000), 1);
        EXPECT_EQ(m.message, platform::kWmDeviceChange);
        return m.wparam;
    };
    // Each change posts exactly one message: unplug gives removal, replug gives arrival, growing
    // to two cameras gives arrival, shrinking back gives removal. The zero-wait reads at the end
    // prove nothing else was queued.
    ASSERT_EQ(KorvelSim_Unplug(0), 1);
    EXPECT_EQ(next(), platform::kDbtDeviceRemoveComplete);
    EXPECT_EQ(KorvelSim_IsPlugged(0), 0);
    ASSERT_EQ(KorvelSim_Replug(0), 1);
    EXPECT_EQ(next(), platform::kDbtDeviceArrival);
    ASSERT_EQ(KorvelSim_SetCameraCount(2), 1);
    EXPECT_EQ(next(), platform::kDbtDeviceArrival);
    ASSERT_EQ(KorvelSim_SetCameraCount(1), 1);
    EXPECT_EQ(next(), platform::kDbtDeviceRemoveComplete);
    platform::Message m;
    EXPECT_EQ(platform::get_message(hwnd, &m, 0), 0);
    EXPECT_EQ(platform::get_message(other, &m, 0), 0); // another interface class hears nothing
    platform::unregister_device_notification(token);
    platform::unregister_device_notification(token2);
    platform::destroy_window(hwnd);
    platform::destroy_window(other);
}

TEST_F(FaultTest, CApiChecksItsArgumentsAndReachesTheCameras) {
    EXPECT_EQ(KorvelSim_GetCameraCount(), 1);
    // Each call here is expected to fail: count 65, pattern 4, missing camera 1, index −2, paced
    // value 2, fault codes 0 and 15, a negative fault count and a version above 16 bits. Plugged
    // status reads 0 and the frame count reads −1 for missing cameras.
    EXPECT_EQ(KorvelSim_SetCameraCount(65), 0);
    EXPECT_EQ(KorvelSim_SetPattern(0, 4), 0);
    EXPECT_EQ(KorvelSim_SetPattern(1, 0), 0);
    EXPECT_EQ(KorvelSim_SetPattern(-2, 0), 0);
    EXPECT_EQ(KorvelSim_SetPaced(0, 2), 0);
    EXPECT_EQ(KorvelSim_InjectFault(0, 0, 1), 0);
    EXPECT_EQ(KorvelSim_InjectFault(0, 15, 1), 0);
    EXPECT_EQ(KorvelSim_InjectFault(0, KORVEL_SIM_FAULT_READY_LATE, -1), 0);
    EXPECT_EQ(KorvelSim_SetFirmwareVersion(0, 0x10000), 0);
    EXPECT_EQ(KorvelSim_IsPlugged(-1), 0);
    EXPECT_EQ(KorvelSim_GetFramesDelivered(3), -1);

    ASSERT_EQ(KorvelSim_SetCameraCount(2), 1);
    // Index −1 applies a setting to every camera, as both patterns show.
    ASSERT_EQ(KorvelSim_SetPattern(-1, KORVEL_SIM_PATTERN_NOISE), 1);
    EXPECT_EQ(camera(0)->pattern(), Pattern::Noise);
    EXPECT_EQ(camera(1)->pattern(), Pattern::Noise);
    ASSERT_EQ(KorvelSim_SetPaced(1, 0), 1);
    EXPECT_FALSE(camera(1)->paced());
    ASSERT_EQ(KorvelSim_InjectFault(1, KORVEL_SIM_FAULT_I2C_SENSOR, 3), 1);
    EXPECT_EQ(camera(1)->fault_count(Fault::I2cSensor), 3);
    ASSERT_EQ(KorvelSim_ClearFaults(-1), 1);
    EXPECT_EQ(camera(1)->fault_count(Fault::I2cSensor), 0);
    ASSERT_EQ(KorvelSim_SetFirmwareVersion(1, 0x1100), 1);
    ASSERT_EQ(KorvelSim_SetFpgaReadyFlag(1, 0), 1);
    auto info = control(1, 0xC0, kReqFirmwareInfo, 0, 0);
    EXPECT_EQ(get16(&info.data[24]), 0x1100);
    EXPECT_EQ(info.data[52], 0);
    ASSERT_EQ(KorvelSim_SetUsbSpeed(1, 3), 1);
    EXPECT_EQ(camera(1)->usb_speed(), 3u);
    ASSERT_EQ(KorvelSim_SetFpgaVersion(1, 0x0120), 1);
    uint8_t v = 0;
    ASSERT_TRUE(fpga_read(1, kFpgaVersionLow, &v));
    EXPECT_EQ(v, 0x20);
    // An unplug fault with count 0 unplugs camera 1 at once and leaves camera 0 plugged.
    ASSERT_EQ(KorvelSim_InjectFault(1, KORVEL_SIM_FAULT_UNPLUG, 0), 1);
    EXPECT_EQ(KorvelSim_IsPlugged(1), 0);
    EXPECT_EQ(KorvelSim_IsPlugged(0), 1);

    // The delivered-frame counter grows by one per frame read.
    const int before = KorvelSim_GetFramesDelivered(0);
    camera(0)->set_paced(false);
    Handle h(0, true);
    Frame f;
    ASSERT_TRUE(read_frame(h.get(), &f));
    EXPECT_EQ(KorvelSim_GetFramesDelivered(0), before + 1);
}

// The camera count comes from KORVEL_SIM_CAMERAS when the simulator starts: checked in a
// child run of this very program, which starts with the variable set.
TEST(SimEnvironment, CameraCountComesFromTheEnvironment) {
    // The child run takes this branch: it starts the simulator under the variable and checks the
    // count.
    if (const char* expected = std::getenv("KORVEL_SIM_TEST_EXPECT")) {
        ensure_installed();
        EXPECT_EQ(camera_count(), std::atoi(expected));
        return;
    }
    char self[4096];
    // readlink adds no terminator, so one byte is left free and the terminator is written by hand.
    const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(len, 0);
    self[len] = 0;
    // "3" gives three cameras and "0" gives none, while the unparsable "junk" leaves the count at
    // 1.
    for (auto [value, expected] : {std::pair{"3", 3}, std::pair{"0", 0}, std::pair{"junk", 1}}) {
        const std::string command = std::string("KORVEL_SIM_CAMERAS=") + value +
                                    " KORVEL_SIM_TEST_EXPECT=" + std::to_string(expected) + " '" +
                                    self + "' --gtest_filter=SimEnvironment.* >/dev/null 2>&1";
        // The filter runs only this test in the child, and a zero exit status means the child's
        // checks passed.
        EXPECT_EQ(std::system(command.c_str()), 0) << value;
    }
}

} // namespace
} // namespace korvel::sim::test
