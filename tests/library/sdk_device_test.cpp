// Devices and identity as an application sees them: how many simulated cameras are attached at
// initialization, their names, selection, the camera-information record, the serial number.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "KorvelSdk.h"
#include "KorvelSim.h"
#include "KorvelWnd.h"

namespace {

// Calls Korvel_GetLastError until it returns 0 and collects the codes in the order they come back.
// The loop ends only because each call takes one code off the handle's queue, so afterwards that
// queue is empty.
std::vector<uint32_t> drain_errors(int h) {
    std::vector<uint32_t> codes;
    for (uint32_t c; (c = Korvel_GetLastError(h)) != 0;)
        codes.push_back(c);
    return codes;
}

// Each test runs with GetParam() simulated cameras, set before Korvel_Initialize so that the
// library sees them. TearDown restores one camera, because the other suites call Initialize with
// whatever count is left behind.
class Cameras : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override { ASSERT_EQ(KorvelSim_SetCameraCount(GetParam()), 1); }
    void TearDown() override { KorvelSim_SetCameraCount(1); }
};

TEST_P(Cameras, EnumerationNamesEveryPresentCameraAndOpensOnlyASingleOne) {
    const int n = GetParam();
    const int h = Korvel_Initialize(nullptr);
    ASSERT_NE(h, 0);
    // Ten entries of 256 bytes each, pre-filled with 'x'. An entry past the camera count must come
    // back as "", which shows the library clears unused entries instead of leaving them alone.
    std::vector<char> names(10 * 256, 'x');
    EXPECT_EQ(Korvel_EnumDevice(h, names.data()), n);
    for (int i = 0; i < 10; ++i) {
        // Entry i starts at i*256; for example, the fourth name (i = 3) starts at byte 768.
        const std::string name(&names[static_cast<size_t>(i) * 256]);
        if (i < n)
            EXPECT_EQ(name, "Korvel318VTQ-USB3-T2_0" + std::to_string(i + 1));
        else
            EXPECT_EQ(name, "");
    }
    // 0x78 is the code of 'x', so the wide buffer starts out like the narrow one. Entry 9 must
    // still be zeroed even when every camera is present.
    std::vector<KORVEL_WCHAR> wide(10 * 256, 0x78);
    EXPECT_EQ(Korvel_EnumDeviceW(h, wide.data()), n);
    EXPECT_EQ(wide[0], n > 0 ? KORVEL_WCHAR{'K'} : KORVEL_WCHAR{0});
    EXPECT_EQ(wide[9 * 256], 0);

    // Only a single attached camera is opened by itself: an acquisition needs a device.
    std::vector<uint8_t> image(2448 * 2048);
    // Eight bits per pixel at the full 2448×2048 sensor size gives exactly one byte per pixel,
    // which is the size of the image buffer.
    ASSERT_EQ(Korvel_SetColorMode(h, 8), 1);
    const int shot = Korvel_SnapShot(h, image.data(), static_cast<int>(image.size()), 1);
    // A device opens by itself only when exactly one camera is attached. With 0 or 2 cameras the
    // snapshot fails and queues exactly one KORVEL_ERR_OPEN and nothing else.
    if (n == 1) {
        EXPECT_EQ(shot, 1);
    } else {
        EXPECT_EQ(shot, 0);
        EXPECT_EQ(drain_errors(h), (std::vector<uint32_t>{KORVEL_ERR_OPEN}));
    }
    // Choosing index 1 opens the second camera. Choosing the same index again still returns 1, and
    // a snapshot then succeeds.
    if (n == 2) {
        // 24 bytes is the smallest length NameRefusals accepts for a name.
        char name[24];
        ASSERT_EQ(Korvel_GetDeviceName(h, 1, name, sizeof name), 1);
        EXPECT_STREQ(name, "Korvel318VTQ-USB3-T2_02");
        ASSERT_EQ(Korvel_SetDeviceNumber(h, 1), 1);
        EXPECT_EQ(Korvel_SetDeviceNumber(h, 1), 1);
        EXPECT_EQ(Korvel_SnapShot(h, image.data(), static_cast<int>(image.size()), 1), 1);
    }
    EXPECT_EQ(Korvel_Release(h), 1);
}

INSTANTIATE_TEST_SUITE_P(AtInitialization, Cameras, ::testing::Values(0, 1, 2));

// Twelve cameras are attached, but enumeration fills and reports only ten. Korvel_GetDeviceName
// still reaches index 11, the twelfth camera.
TEST(Devices, EnumerationStopsAtTenCameras) {
    ASSERT_EQ(KorvelSim_SetCameraCount(12), 1);
    const int h = Korvel_Initialize(nullptr);
    ASSERT_NE(h, 0);
    // A guard after the ten entries shows that nothing is written beyond them.
    std::vector<char> names(11 * 256, 'g');
    EXPECT_EQ(Korvel_EnumDevice(h, names.data()), 10);
    EXPECT_STREQ(&names[9 * 256], "Korvel318VTQ-USB3-T2_10");
    EXPECT_EQ(names[10 * 256], 'g');
    char name[24];
    EXPECT_EQ(Korvel_GetDeviceName(h, 11, name, sizeof name), 1);
    EXPECT_STREQ(name, "Korvel318VTQ-USB3-T2_12");
    EXPECT_EQ(Korvel_Release(h), 1);
    KorvelSim_SetCameraCount(1);
}

TEST(Devices, NameRefusals) {
    ASSERT_EQ(KorvelSim_SetCameraCount(1), 1);
    const int h = Korvel_Initialize(nullptr);
    ASSERT_NE(h, 0);
    // Each case gives the index, the length passed in, the expected return value and the error
    // code expected afterwards (0 means the queue stays empty).
    struct Case {
        int index;
        int length;
        int result;
        uint32_t code;
    };
    // The name takes 24 bytes: every shorter buffer is refused, not overrun.
    for (const Case c : {Case{0, 24, 1, 0}, Case{0, 23, 0, KORVEL_ERR_ARGUMENT},
                         Case{0, 19, 0, KORVEL_ERR_ARGUMENT}, Case{0, 18, 0, KORVEL_ERR_ARGUMENT},
                         Case{32, 24, 0, KORVEL_ERR_OPEN}, Case{-1, 24, 0, KORVEL_ERR_OPEN},
                         Case{1, 24, 0, KORVEL_ERR_OPEN}}) {
        // The 40-byte buffer is longer than any length tested, so the byte at c.length is always
        // in bounds. It must keep its 'g', even after a successful 24-byte copy.
        std::array<char, 40> buf;
        buf.fill('g');
        EXPECT_EQ(Korvel_GetDeviceName(h, c.index, buf.data(), c.length), c.result)
            << c.index << " " << c.length;
        EXPECT_EQ(Korvel_GetLastError(h), c.code);
        EXPECT_EQ(buf[static_cast<size_t>(c.length)], 'g');
    }
    // The wide form also needs 24 units: 23 characters with the terminator at index 22... rather,
    // character 22 is the last digit and index 23 holds the terminator. A length of 23 fails as a
    // conversion error, not an argument error.
    std::array<KORVEL_WCHAR, 24> wide{};
    EXPECT_EQ(Korvel_GetDeviceNameW(h, 0, wide.data(), 23), 0);
    EXPECT_EQ(Korvel_GetLastError(h), KORVEL_ERR_CONVERSION);
    EXPECT_EQ(Korvel_GetDeviceNameW(h, 0, wide.data(), 24), 1);
    EXPECT_EQ(wide[22], KORVEL_WCHAR{'1'});
    EXPECT_EQ(wide[23], 0);
    // With one camera, selecting number 3 is refused as KORVEL_ERR_OPEN.
    EXPECT_EQ(Korvel_SetDeviceNumber(h, 3), 0);
    EXPECT_EQ(Korvel_GetLastError(h), KORVEL_ERR_OPEN);
    // A second Close on a device that is already closed still returns 1, and Release afterwards
    // succeeds.
    EXPECT_EQ(Korvel_Close(h), 1);
    EXPECT_EQ(Korvel_Close(h), 1);
    EXPECT_EQ(Korvel_Release(h), 1);
}

TEST(Devices, CameraInformationShortAndLongForms) {
    ASSERT_EQ(KorvelSim_SetCameraCount(1), 1);
    const int h = Korvel_Initialize(nullptr);
    ASSERT_NE(h, 0);
    // The 0x5A fill marks every byte the library leaves unwritten. The size field tells it how
    // many bytes the caller provides: 35 is refused with KORVEL_ERR_MEMORY, and a null pointer
    // with KORVEL_ERR_ARGUMENT.
    KORVEL_CAMERA_INFO info;
    std::memset(&info, 0x5A, sizeof info);
    info.size = 35;
    EXPECT_EQ(Korvel_GetCameraInfo(h, &info), 0);
    EXPECT_EQ(Korvel_GetLastError(h), KORVEL_ERR_MEMORY);
    EXPECT_EQ(Korvel_GetCameraInfo(h, nullptr), 0);
    EXPECT_EQ(Korvel_GetLastError(h), KORVEL_ERR_ARGUMENT);

    // 36 bytes is the smallest size accepted. The sensor size and the three min/max ranges must be
    // filled in.
    info.size = 36;
    ASSERT_EQ(Korvel_GetCameraInfo(h, &info), 1);
    EXPECT_EQ(info.sensor_width, 2448);
    EXPECT_EQ(info.sensor_height, 2048);
    EXPECT_LT(info.global_gain_min, info.global_gain_max);
    EXPECT_LE(info.color_gain_min, info.color_gain_max);
    EXPECT_LT(info.exposure_min, info.exposure_max);
    int64_t untouched;
    std::memcpy(&untouched, &info.exposure_info1, sizeof untouched);
    EXPECT_EQ(untouched, 0x5A5A5A5A5A5A5A5A); // the short form stops before the doubles

    // The full size also writes both exposure_info fields, but reserved must keep the fill
    // pattern.
    info.size = sizeof info;
    ASSERT_EQ(Korvel_GetCameraInfo(h, &info), 1);
    // Written, whatever the sensor reports for them.
    std::memcpy(&untouched, &info.exposure_info1, sizeof untouched);
    EXPECT_NE(untouched, 0x5A5A5A5A5A5A5A5A);
    std::memcpy(&untouched, &info.exposure_info2, sizeof untouched);
    EXPECT_NE(untouched, 0x5A5A5A5A5A5A5A5A);
    EXPECT_EQ(info.reserved, 0x5A5A5A5A);

    // The exposure range is the one the setter enforces.
    EXPECT_EQ(Korvel_SetExposureTime(h, info.exposure_max), 1);
    EXPECT_EQ(Korvel_SetExposureTime(h, info.exposure_max + 1), 0);
    EXPECT_EQ(Korvel_GetLastError(h), KORVEL_ERR_ARGUMENT);
    EXPECT_EQ(Korvel_Release(h), 1);
}

// The serial number comes from the selected camera, here the second of two. The narrow form is
// refused below a length of 32 even though it returns "SIM00002". The wide form needs 9 units, 8
// characters plus the terminator; at 8 it fails as a conversion error.
TEST(Devices, SerialNumberNarrowAndWide) {
    ASSERT_EQ(KorvelSim_SetCameraCount(2), 1);
    const int h = Korvel_Initialize(nullptr);
    ASSERT_NE(h, 0);
    ASSERT_EQ(Korvel_SetDeviceNumber(h, 1), 1);
    std::array<char, 40> buf;
    buf.fill('g');
    ASSERT_EQ(Korvel_ReadSerialNumberA(h, buf.data(), 32), 1);
    EXPECT_STREQ(buf.data(), "SIM00002"); // the second camera's
    std::array<KORVEL_WCHAR, 16> wide{};
    ASSERT_EQ(Korvel_ReadSerialNumberW(h, wide.data(), 9), 1);
    EXPECT_EQ(wide[0], KORVEL_WCHAR{'S'});
    EXPECT_EQ(wide[7], KORVEL_WCHAR{'2'});
    EXPECT_EQ(wide[8], 0);
    EXPECT_EQ(Korvel_ReadSerialNumberW(h, wide.data(), 8), 0);
    EXPECT_EQ(Korvel_GetLastError(h), KORVEL_ERR_CONVERSION);
    EXPECT_EQ(Korvel_ReadSerialNumberA(h, buf.data(), 31), 0);
    EXPECT_EQ(Korvel_GetLastError(h), KORVEL_ERR_ARGUMENT);
    EXPECT_EQ(Korvel_ReadSerialNumberA(h, nullptr, 32), 0);
    EXPECT_EQ(Korvel_GetLastError(h), KORVEL_ERR_ARGUMENT);
    EXPECT_EQ(Korvel_Release(h), 1);
    KorvelSim_SetCameraCount(1);
}

// Mirroring and exposure set on one handle reappear after Release and a fresh Initialize.
// exposure_min + 7 lies inside the range but differs from its lower end.
TEST(Devices, CameraSettingsComeBackWithTheNextHandle) {
    ASSERT_EQ(KorvelSim_SetCameraCount(1), 1);
    int h = Korvel_Initialize(nullptr);
    ASSERT_NE(h, 0);
    KORVEL_CAMERA_INFO info{};
    info.size = sizeof info;
    ASSERT_EQ(Korvel_GetCameraInfo(h, &info), 1);
    const int exposure = info.exposure_min + 7;
    ASSERT_EQ(Korvel_SetMirrorH(h, 1), 1);
    ASSERT_EQ(Korvel_SetExposureTime(h, exposure), 1);
    ASSERT_EQ(Korvel_Release(h), 1);

    h = Korvel_Initialize(nullptr);
    ASSERT_NE(h, 0);
    int ok = 0;
    EXPECT_EQ(Korvel_GetMirrorH(h), 1);
    EXPECT_EQ(Korvel_GetExposureTime(h, &ok), exposure); // applied to the camera on opening
    EXPECT_EQ(ok, 1);
    // No stored preset has this size.
    EXPECT_EQ(Korvel_SetCaptureWindow(h, 123, 45), 0);
    EXPECT_EQ(Korvel_GetLastError(h), KORVEL_ERR_WINDOW);
    // Mirroring is switched back off because it carries over to the handles of later tests.
    ASSERT_EQ(Korvel_SetMirrorH(h, 0), 1);
    EXPECT_EQ(Korvel_Release(h), 1);
}

TEST(Devices, CapturePresetOfTheFirstRunIsFoundBeforeADeviceIsChosen) {
    // Two cameras: nothing is opened, so the presets of the unselected key apply.
    ASSERT_EQ(KorvelSim_SetCameraCount(2), 1);
    const int h = Korvel_Initialize(nullptr);
    ASSERT_NE(h, 0);
    // Without an open camera no partial size is known to be accepted.
    EXPECT_EQ(Korvel_SetCaptureWindowEx(h, 2448, 16, 640, 2048, 8, 480), 0);
    EXPECT_EQ(Korvel_GetLastError(h), KORVEL_ERR_ARGUMENT);
    ASSERT_EQ(Korvel_SetCaptureWindow(h, 2448, 2048), 1);
    int v[6] = {};
    ASSERT_EQ(Korvel_GetCaptureWindowEx(h, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 1);
    // The six values come back in the order of the pointers passed.
    EXPECT_EQ(std::vector<int>(v, v + 6), (std::vector<int>{2448, 0, 2448, 2048, 0, 2048}));
    EXPECT_EQ(Korvel_Width(h), 2448);
    // A size with no stored preset, such as 640×480, is refused as KORVEL_ERR_WINDOW.
    EXPECT_EQ(Korvel_SetCaptureWindow(h, 640, 480), 0);
    EXPECT_EQ(Korvel_GetLastError(h), KORVEL_ERR_WINDOW);
    EXPECT_EQ(Korvel_Release(h), 1);
    KorvelSim_SetCameraCount(1);
}

TEST(Devices, NotificationWindowHearsOfUnplugAndReplug) {
    ASSERT_EQ(KorvelSim_SetCameraCount(1), 1);
    // The message window handed to Initialize receives one message on unplug and another on
    // replug, each awaited for up to 5000 ms. Enumeration reports 0 and then 1 camera to match.
    KORVEL_HWND w = KorvelWnd_CreateMessageWindow();
    const int h = Korvel_Initialize(w);
    ASSERT_NE(h, 0);
    ASSERT_EQ(KorvelSim_Unplug(0), 1);
    KORVEL_MSG msg;
    ASSERT_EQ(KorvelWnd_GetMessage(w, &msg, 5000), 1);
    EXPECT_EQ(msg.message, 0x0219u);
    std::vector<char> names(10 * 256);
    EXPECT_EQ(Korvel_EnumDevice(h, names.data()), 0);
    ASSERT_EQ(KorvelSim_Replug(0), 1);
    ASSERT_EQ(KorvelWnd_GetMessage(w, &msg, 5000), 1);
    EXPECT_EQ(msg.message, 0x0219u);
    EXPECT_EQ(Korvel_EnumDevice(h, names.data()), 1);
    EXPECT_EQ(Korvel_Release(h), 1);
    // The window is destroyed only after Release, so the library never posts to a window that is
    // gone.
    KorvelWnd_Destroy(w);
}

} // namespace
