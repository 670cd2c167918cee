// Camera core without acquisition: the answers before a device is open, device lookup and open
// against simulated cameras, the FPGA bring-up, and the parameter operations that reach the
// FPGA or the frame-read timeout.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "camera/CameraFixture.h"
#include "camera/KorvelUSB3T2SimpleSdk.h"
#include "platform/Time.h"
#include "sensor/SensorBase.h"

namespace korvel::test {
namespace {

using Camera = CKorvelD3A2Base;

// One row of the defaults table: the slot labels a failing check, call runs the operation on a
// camera, and expected is the answer that operation must give.
struct SlotCase {
    int slot;
    std::function<int(Camera&)> call;
    int expected;
};

// Without a sensor driver every operation gives its stated default.
const std::vector<SlotCase>& DefaultCases() {
    // Built once as a function-local static. The calls go through the CKorvelD3A2Base interface,
    // so the same rows can be checked on a camera with no transport, on one with a transport but
    // no device, and on one after CloseDevice. Most answers are 0, but several slots have other
    // fixed defaults, for example 32 for the maximum device count, 2 for a frame read or wait, -2
    // for CopyFirstFrame and 1 for the output-support queries.
    static const std::vector<SlotCase> cases = {
        {4, [](Camera& c) { return c.ReadFirmwareInfo(nullptr); }, 0},
        {5, [](Camera& c) { return c.CopyParameters(1, nullptr, 0); }, 0},
        {9, [](Camera& c) { return c.Reserved9(); }, 0},
        {18, [](Camera& c) { return c.UsesCombinedFrameRead(); }, 0},
        {19, [](Camera& c) { return c.UsesAlternateCaptureLoop(); }, 0},
        {30, [](Camera& c) { return c.GetMaxDeviceCount(); }, 32},
        {32, [](Camera& c) { return c.ReadSingleFrame(); }, 2},
        {33, [](Camera& c) { return c.Reserved33(); }, -1},
        {34, [](Camera& c) { return c.CopyFirstFrame(nullptr, 1); }, -2},
        {36, [](Camera& c) { return c.WaitFrame(10); }, 2},
        {42, [](Camera& c) { return c.SetBusSpeedMode(2); }, 0},
        {44, [](Camera& c) { return c.SetCaptureWindow(0, 0, 640, 480, 0); }, 0},
        {46, [](Camera& c) { return c.SetMirrorH(1); }, 0},
        {52, [](Camera& c) { return c.SensorCanMirrorV(); }, 0},
        {54, [](Camera& c) { return c.SetTriggerMode(0, 1); }, 0},
        {58, [](Camera& c) { return c.SupportsPartialWidth(); }, 0},
        {60, [](Camera& c) { return c.GetSensorWidth(); }, 0},
        {61, [](Camera& c) { return c.GetSensorHeight(); }, 0},
        {67, [](Camera& c) { return c.GetGlobalGain(); }, 0},
        {69, [](Camera& c) { return c.GetGlobalGainMax(); }, 0},
        {71, [](Camera& c) { return c.SetExposureTime(100); }, 0},
        {74, [](Camera& c) { return c.GetExposureTimeMax(); }, 0},
        {82, [](Camera& c) { return c.SetExposureTimeEx(3.0); }, 0},
        {117, [](Camera& c) { return c.WriteSensorRegister(0, 0x3000, 1); }, 0},
        {118, [](Camera& c) { return c.ReadSensorRegister(0, 0x3000, nullptr); }, 0},
        {128, [](Camera& c) { return c.SetSamplingRate(0, 0, 0); }, 0},
        {131, [](Camera& c) { return c.SensorOp131(0, 0, 0); }, -1},
        {134, [](Camera& c) { return c.HasInternalCorrection(0, 0); }, 0},
        {144, [](Camera& c) { return c.HasPeltier(0, 0); }, 0},
        {160, [](Camera& c) { return c.UsesAlternateCaptureLoop2(); }, 0},
        {179, [](Camera& c) { return c.GetReadoutWidthFactor(); }, -1},
        {180, [](Camera& c) { return c.SupportsGrayOutput(0, 0); }, 1},
        {181, [](Camera& c) { return c.SupportsOutput137(0, 0); }, 1},
        {182, [](Camera& c) { return c.SupportsColorOutput(0, 0); }, 1},
        {183, [](Camera& c) { return c.SupportsOutput139(0, 0, 0); }, 1},
        {184, [](Camera& c) { return c.SupportsOutput140(0, 0, 0); }, 1},
    };
    return cases;
}

// The camera is built directly, without MakeCamera, so there is neither a model code, which reads
// -1, nor a transport.
TEST(CameraDefaults, BeforeAnyTransport) {
    CKorvelUSB3T2SimpleSdk camera;
    EXPECT_EQ(camera.GetModelCode(), -1);
    for (const SlotCase& c : DefaultCases())
        EXPECT_EQ(c.call(camera), c.expected) << "slot " << c.slot;
    // Operations that need the transport.
    EXPECT_EQ(camera.StartCapture(0), 0);
    // Each operation below fails or gives its fallback because no transport exists. StopCapture
    // and CloseDevice still answer 1 when nothing is running or open.
    EXPECT_EQ(camera.SetCaptureMode(0), 0);
    EXPECT_EQ(camera.SetBitMode(1), 0);
    EXPECT_EQ(camera.ResetTransfer(), 0);
    EXPECT_EQ(camera.CountDevices(0), 0);
    EXPECT_EQ(camera.GetTableInstance(0), -1);
    EXPECT_EQ(camera.GetTableProductId(0), 0);
    EXPECT_EQ(camera.WaitFpgaIdle(5), 0);
    // ok starts at 7 so the check proves that ReadFpgaRegister writes 0 through the pointer,
    // rather than leaving it untouched.
    int ok = 7;
    EXPECT_EQ(camera.ReadFpgaRegister(7, &ok), 0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(camera.StopCapture(1), 1);
    EXPECT_EQ(camera.CloseDevice(), 1);
}

// Uses the shared fixture, so one unpaced simulated camera is attached before each test.
class CameraOpenTest : public CameraTest {};

// A transport alone changes none of the defaults. GetTableInstance answers -1 both for 32, the
// count GetMaxDeviceCount reports, and for -1.
TEST_F(CameraOpenTest, DefaultsWithTransportButNoDevice) {
    auto camera = MakeCamera();
    for (const SlotCase& c : DefaultCases())
        EXPECT_EQ(c.call(*camera), c.expected) << "slot " << c.slot;
    EXPECT_EQ(camera->GetTableInstance(32), -1);
    EXPECT_EQ(camera->GetTableInstance(-1), -1);
}

// After Open the sensor driver exists and reports the simulated sensor's geometry, mirror support
// and gain and exposure limits. The firmware version read during bring-up matches the simulator's
// default of 0x1101, which FpgaReadyWaitFollowsFirmwareAndFlag restores.
TEST_F(CameraOpenTest, OpenBuildsTheSensorDriverAndBringsItUp) {
    auto& camera = Open();
    ASSERT_NE(camera.sensor(), nullptr);
    EXPECT_EQ(camera.GetDeviceIndex(), 0);
    EXPECT_EQ(camera.GetSensorWidth(), 2448);
    EXPECT_EQ(camera.GetSensorHeight(), 2048);
    EXPECT_EQ(camera.SensorCanMirrorH(), 1);
    EXPECT_EQ(camera.SensorCanMirrorV(), 1);
    EXPECT_EQ(camera.GetGlobalGainMax(), 480);
    EXPECT_EQ(camera.GetExposureTimeMax(), 20000);
    EXPECT_EQ(camera.firmware_version(), 0x1101);
    uint8_t info[64] = {};
    EXPECT_EQ(camera.ReadFirmwareInfo(info), 1);
    // ReadFirmwareInfo carries the firmware version little-endian in bytes 24 and 25.
    EXPECT_EQ(info[24] | (info[25] << 8), 0x1101);
    // The model has no family name: the SDK object names the device itself.
    char name[64] = {};
    EXPECT_EQ(camera.GetDeviceName(0, name), 0);
}

TEST_F(CameraOpenTest, OpenFailsWithoutAMatchingEntry) {
    struct Case {
        const char* what;
        int modelCode; // -1: left unset
        bool transport;
        int device;
    };
    // Each case leaves out exactly one requirement for opening, so a failure message names the
    // single missing piece.
    const Case cases[] = {
        {"no camera with that instance", kModelCodeUSB3T2, true, 1},
        {"negative device number", kModelCodeUSB3T2, true, -1},
        {"model code without a table entry", 0x1234, true, 0},
        {"model code never set", -1, true, 0},
        {"no transport", kModelCodeUSB3T2, false, 0},
    };
    // A fresh camera per case keeps state from the previous case out of this one.
    for (const Case& c : cases) {
        CKorvelUSB3T2SimpleSdk camera;
        // The -1 marker skips SetModelCode altogether, which is different from setting a model
        // code that has no table entry.
        if (c.modelCode != -1)
            camera.SetModelCode(c.modelCode);
        if (c.transport)
            camera.CreateTransport(nullptr, nullptr);
        EXPECT_EQ(camera.OpenDevice(c.device), 0) << c.what;
        EXPECT_EQ(camera.sensor(), nullptr) << c.what;
        // A failed open also leaves the device reported as unavailable under the same number.
        EXPECT_EQ(camera.IsDeviceAvailable(c.device), 0) << c.what;
    }
}

// Starting a capture first makes CloseDevice also tear down a running capture. Afterwards the
// camera gives the same defaults as a freshly built one, except that the model code and device
// index stay as they were.
TEST_F(CameraOpenTest, CloseDeviceReturnsToConstructedButKeepsModelAndIndex) {
    auto& camera = Open();
    ASSERT_EQ(camera.StartCapture(0), 1);
    EXPECT_EQ(camera.CloseDevice(), 1);
    EXPECT_EQ(camera.sensor(), nullptr);
    EXPECT_EQ(camera.transport(), nullptr);
    EXPECT_EQ(camera.frame_bytes(), 0u);
    EXPECT_EQ(camera.GetModelCode(), kModelCodeUSB3T2);
    EXPECT_EQ(camera.GetDeviceIndex(), 0);
    for (const SlotCase& c : DefaultCases())
        EXPECT_EQ(c.call(camera), c.expected) << "slot " << c.slot;
}

// The constructor runs before SetUp, so setting cameras_ here makes SetUp attach two simulated
// cameras.
class TwoCameraTest : public CameraTest {
protected:
    TwoCameraTest() { cameras_ = 2; }
    // Camera 1 is plugged back in because the tests of this fixture unplug it.
    void TearDown() override {
        camera_.reset();
        SimCam(1).replug();
    }
};

// CountDevices(0) counts every table entry, whereas a model code counts only the openable entries
// of that model. An unknown model code counts 0.
TEST_F(TwoCameraTest, CountDevicesByProductId) {
    auto camera = MakeCamera();
    EXPECT_EQ(camera->CountDevices(0), 2);
    EXPECT_EQ(camera->CountDevices(kModelCodeUSB3T2), 2);
    SimCam(1).unplug();
    // The table keeps the unplugged camera's entry; only openable entries of the model count.
    EXPECT_EQ(camera->CountDevices(0), 2);
    EXPECT_EQ(camera->CountDevices(kModelCodeUSB3T2), 1);
    EXPECT_EQ(camera->CountDevices(0x1234), 0);
    EXPECT_EQ(camera->IsDeviceAvailable(0), 1);
    EXPECT_EQ(camera->IsDeviceAvailable(1), 0);
    // The table entry of the unplugged camera still answers its product and vendor ids.
    EXPECT_EQ(camera->GetTableProductId(1), kModelCodeUSB3T2);
    EXPECT_EQ(camera->GetTableVendorId(1), 0x04B4);
}

// SelectDevice answers 0 on success and moves the device index. It answers -1 for a number past
// the table or for an unplugged camera, and the index stays where it was.
TEST_F(TwoCameraTest, SelectDeviceAnswersZeroOrMinusOne) {
    auto camera = MakeCamera();
    ASSERT_EQ(camera->CountDevices(kModelCodeUSB3T2), 2);
    EXPECT_EQ(camera->SelectDevice(1), 0);
    EXPECT_EQ(camera->GetDeviceIndex(), 1);
    EXPECT_EQ(camera->SelectDevice(0), 0);
    EXPECT_EQ(camera->GetDeviceIndex(), 0);
    EXPECT_EQ(camera->SelectDevice(2), -1);
    EXPECT_EQ(camera->GetDeviceIndex(), 0);
    SimCam(1).unplug();
    EXPECT_EQ(camera->SelectDevice(1), -1);
}

// The four cases show that OpenDevice waits for the FPGA only when the firmware is at least 0x1101
// and the ready flag is set. Two late ready answers are injected each time, and a wait must use
// both of them up, while no wait leaves both behind.
TEST_F(CameraOpenTest, FpgaReadyWaitFollowsFirmwareAndFlag) {
    struct Case {
        uint16_t firmware;
        uint8_t readySignal;
        bool waits;
    };
    const Case cases[] = {
        {0x1100, 1, false},
        {0x1101, 0, false},
        {0x1101, 1, true},
        {0x1200, 1, true},
    };
    for (const Case& c : cases) {
        // The firmware and flag must be set before MakeCamera and OpenDevice, because the open
        // reads them during bring-up.
        SimCam().set_firmware_version(c.firmware);
        SimCam().set_fpga_ready_flag(c.readySignal);
        SimCam().inject_fault(sim::Fault::ReadyLate, 2);
        auto camera = MakeCamera();
        camera->CountDevices(kModelCodeUSB3T2);
        EXPECT_NE(camera->OpenDevice(0), 0) << std::hex << c.firmware;
        // A wait polls until the ready flag answers 1, taking up the late answers.
        EXPECT_EQ(SimCam().fault_count(sim::Fault::ReadyLate), c.waits ? 0 : 2)
            << std::hex << c.firmware << " flag " << int(c.readySignal);
        SimCam().clear_faults();
    }
    // Restores the simulator values that other tests expect after Open.
    SimCam().set_firmware_version(0x1101);
    SimCam().set_fpga_ready_flag(1);
}

// Setting the timeout to 1234 before each case shows that the exposure call replaces the value. In
// the cases, exposures up to 50000 give 5000 ms, and above that the timeout is a fifth of the
// exposure, for example 50005 gives 10001 and 60000 gives 12000.
TEST_F(CameraOpenTest, FrameTimeoutFollowsTheExposure) {
    auto& camera = Open();
    struct Case {
        uint32_t exposure;
        uint32_t timeout;
    };
    const Case cases[] = {{100, 5000}, {50000, 5000}, {50005, 10001}, {60000, 12000}};
    for (const Case& c : cases) {
        camera.SetFrameTimeout(1234);
        camera.SetExposureTime(c.exposure);
        EXPECT_EQ(camera.frame_timeout_ms(), c.timeout) << c.exposure;
    }
    struct CaseEx {
        double seconds;
        uint32_t timeout;
    };
    // Up to 2 s the timeout is left at 1234. Above that it is the exposure in milliseconds plus
    // 1000, so 2.5 s gives 3500 and 10 s gives 11000, and 1e30 saturates at 0xFFFFFFFF.
    const CaseEx casesEx[] = {
        {0.5, 1234}, {2.0, 1234}, {2.5, 3500}, {10.0, 11000}, {1e30, 0xFFFFFFFFu}};
    for (const CaseEx& c : casesEx) {
        camera.SetFrameTimeout(1234);
        // The IMX250 driver has no exposure in seconds: the call fails, the timeout still moves.
        EXPECT_EQ(camera.SetExposureTimeEx(c.seconds), 0);
        EXPECT_EQ(camera.frame_timeout_ms(), c.timeout) << c.seconds;
    }
}

// 8-bit samples take one byte each, so the first configuration holds 2448 × 2048 bytes.
TEST_F(CameraOpenTest, BitModeWritesTheSampleWidthAndDefersTheRebuild) {
    auto& camera = Open();
    ASSERT_EQ(camera.ConfigureFrameBuffers(), 1);
    const uint32_t bytes8 = camera.frame_bytes();
    EXPECT_EQ(bytes8, 2448u * 2048u);

    // Clearing register 0x3C first proves that SetBitMode writes it, with mode + 1, even when the
    // mode does not change.
    SimCam().set_fpga_register(0x3C, 0);
    EXPECT_EQ(camera.SetBitMode(0), 1);
    EXPECT_EQ(SimCam().fpga_register(0x3C), 1) << "the current mode still writes 0x3C";
    EXPECT_FALSE(camera.reconfigure_needed());

    // A real change writes 2, so 16-bit samples take two bytes. Only a real change raises
    // reconfigure_needed, and the buffer size moves only when ConfigureFrameBuffers runs again.
    EXPECT_EQ(camera.SetBitMode(1), 1);
    EXPECT_EQ(SimCam().fpga_register(0x3C), 2);
    EXPECT_TRUE(camera.reconfigure_needed());
    EXPECT_EQ(camera.frame_bytes(), bytes8) << "buffers are rebuilt at the next start";
    ASSERT_EQ(camera.ConfigureFrameBuffers(), 1);
    EXPECT_EQ(camera.frame_bytes(), 2 * bytes8);

    // With the camera unplugged the write fails, SetBitMode answers 0 and bit_mode keeps its
    // previous value.
    SimCam().unplug();
    EXPECT_EQ(camera.SetBitMode(0), 0);
    EXPECT_EQ(camera.bit_mode(), 1) << "a failed write keeps the mode";
    SimCam().replug();
}

// The window is read back rather than assumed, because the driver may adjust it. Frame bytes are
// width × height for one-byte samples. The staging buffer adds 128 to each dimension and rounds up
// to 8192 bytes: 640 × 480 gives 768 × 608 = 466944, exactly 57 blocks. The FPGA receives the
// width in 0x44/0x45 and the height in 0x40/0x41, low byte first.
TEST_F(CameraOpenTest, ConfigureWritesGeometryAndStagingMargin) {
    auto& camera = Open();
    ASSERT_EQ(camera.SetCaptureWindow(0, 0, 640, 480, 0), 1);
    int x = -1, y = -1, w = -1, h = -1, sub = -1;
    ASSERT_EQ(camera.GetCaptureWindow(&x, &y, &w, &h, &sub), 1);
    ASSERT_EQ(camera.ConfigureFrameBuffers(), 1);
    EXPECT_EQ(camera.frame_bytes(), static_cast<uint32_t>(w * h));
    const uint32_t margin = static_cast<uint32_t>((w + 128) * (h + 128));
    EXPECT_EQ(camera.staging_size(), (margin + 8191) / 8192 * 8192);
    EXPECT_EQ(SimCam().fpga_register(0x44) | (SimCam().fpga_register(0x45) << 8), w);
    EXPECT_EQ(SimCam().fpga_register(0x40) | (SimCam().fpga_register(0x41) << 8), h);
    EXPECT_EQ(SimCam().fpga_register(0x48), 11);
    EXPECT_EQ(SimCam().fpga_register(0x49), 0);
    EXPECT_EQ(SimCam().fpga_register(0x4C), 0);
    EXPECT_EQ(SimCam().fpga_register(0x4D), 0);

    // The same window again changes nothing.
    EXPECT_EQ(camera.SetCaptureWindow(x, y, w, h, sub), 1);
    EXPECT_FALSE(camera.reconfigure_needed());
    // A window the driver refuses keeps the old one.
    EXPECT_EQ(camera.SetCaptureWindow(0, 0, 100000, 480, 0), 0);
    EXPECT_FALSE(camera.reconfigure_needed());
    int w2 = 0;
    camera.GetCaptureWindow(nullptr, nullptr, &w2, nullptr, nullptr);
    EXPECT_EQ(w2, w);
}

// Only the low byte of the register number and of the value are used, so 0x107 and 0x15A write
// 0x5A into register 0x07. The ok pointer is optional.
TEST_F(CameraOpenTest, FpgaRegisterAccess) {
    auto& camera = Open();
    EXPECT_EQ(camera.WriteFpgaRegister(0x107, 0x15A), 1) << "low bytes of register and value";
    EXPECT_EQ(SimCam().fpga_register(0x07), 0x5A);
    int ok = 0;
    EXPECT_EQ(camera.ReadFpgaRegister(7, &ok), 0x5A);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(camera.ReadFpgaRegister(7, nullptr), 0x5A);

    // Unplugged, a read answers 0 with ok set to 0, and the write and the idle wait both fail.
    SimCam().unplug();
    ok = 1;
    EXPECT_EQ(camera.ReadFpgaRegister(7, &ok), 0);
    EXPECT_EQ(ok, 0) << "an unreachable device is told from a register reading 0";
    EXPECT_EQ(camera.WriteFpgaRegister(7, 1), 0);
    EXPECT_EQ(camera.WaitFpgaIdle(100), 0);
    SimCam().replug();
}

// An idle FPGA passes at once. A busy spell shorter than the limit still passes within 5000. A
// long one fails against a 50 ms limit and returns well under 4000 ms, which shows the limit
// bounds the wait.
TEST_F(CameraOpenTest, WaitFpgaIdle) {
    auto& camera = Open();
    EXPECT_EQ(camera.WaitFpgaIdle(100), 1);
    SimCam().inject_fault(sim::Fault::FpgaBusy, 100);
    EXPECT_EQ(camera.WaitFpgaIdle(5000), 1);
    SimCam().inject_fault(sim::Fault::FpgaBusy, 5000);
    const uint32_t start = platform::tick_ms();
    EXPECT_EQ(camera.WaitFpgaIdle(50), 0);
    EXPECT_LT(platform::tick_ms() - start, 4000u);
    SimCam().clear_faults();
}

// Two single-frame reads make the simulator's frame counter non-zero. Entering trigger mode 2
// latches its low byte into last_frame_number. Repeating the same mode and switching back to 0
// both still answer 1.
TEST_F(CameraOpenTest, TriggerModeLatchesTheFrameCounter) {
    auto& camera = Open();
    EXPECT_EQ(camera.trigger_mode(), -1);
    ASSERT_EQ(camera.SetCaptureWindow(0, 0, 320, 240, 0), 1);
    ASSERT_EQ(camera.ReadSingleFrame(), 0);
    ASSERT_EQ(camera.ReadSingleFrame(), 0);
    const int counter = static_cast<int>(SimCam().frame_number() & 0xFF);
    ASSERT_NE(counter, 0);
    EXPECT_EQ(camera.SetTriggerMode(2, 0), 1);
    EXPECT_EQ(camera.trigger_mode(), 2);
    EXPECT_EQ(camera.last_frame_number(), counter);
    EXPECT_EQ(camera.SetTriggerMode(2, 0), 1);
    EXPECT_EQ(camera.SetTriggerMode(0, 1), 1);
    EXPECT_EQ(camera.trigger_mode(), 0);
    EXPECT_EQ(camera.LatchFrameCounter(), 1);
}

// Exposure is allowed 2 of slack because the sensor may round it. CopyParameters copies only for
// selector 1. WriteSromOption keeps the low byte of its value, 0xA5, which lands in storage byte
// 0x1080 and reads back unchanged.
TEST_F(CameraOpenTest, SensorPassThroughs) {
    auto& camera = Open();
    EXPECT_EQ(camera.SetGlobalGain(120), 1);
    EXPECT_EQ(camera.GetGlobalGain(), 120);
    EXPECT_EQ(camera.SetExposureTime(250), 1);
    EXPECT_NEAR(camera.GetExposureTime(), 250, 2);
    EXPECT_EQ(camera.SetMirrorH(1), 1);
    EXPECT_EQ(camera.GetMirrorH(), 1);
    EXPECT_EQ(camera.SetColorGainRed(5), 0) << "no sensor-side color gain";
    EXPECT_EQ(camera.GetReadoutWidthFactor(), -1);
    EXPECT_EQ(camera.SensorOp131(0, 0, 0), -1);
    SensorParameters params{};
    EXPECT_EQ(camera.CopyParameters(0, &params, 0), 0);
    EXPECT_EQ(camera.CopyParameters(1, &params, 0), 1);
    EXPECT_EQ(params.sensorWidth, 2448);
    EXPECT_EQ(params.orientationCode, 4);
    uint8_t byte = 0;
    EXPECT_EQ(camera.WriteSromOption(0x1A5), 1);
    EXPECT_EQ(SimCam().storage_byte(0x1080), 0xA5);
    EXPECT_EQ(camera.ReadSromOption(&byte), 1);
    EXPECT_EQ(byte, 0xA5);
}

} // namespace
} // namespace korvel::test
