// Two handles saving PNG files at the same time: each file is exactly what a lone save of the
// same image writes, so no state is shared between the writers.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "KorvelSdk.h"
#include "KorvelSim.h"
#include "support/TempDir.h"

namespace {

using korvel::test::TempDir;

// Reads the whole file as bytes; a missing file gives an empty vector, which never matches a
// reference.
std::vector<uint8_t> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two unpaced simulated cameras, one per handle. A reference PNG of each handle's image is saved
// alone before any thread starts.
TEST(SaveTwoHandles, PngFromTwoHandlesAtOnceMatchesSingleSaves) {
    ASSERT_EQ(KorvelSim_SetCameraCount(2), 1);
    ASSERT_EQ(KorvelSim_SetPaced(-1, 0), 1);
    ASSERT_EQ(KorvelSim_SetPattern(-1, KORVEL_SIM_PATTERN_SCENE), 1);
    TempDir dir("save2");
    int handles[2] = {Korvel_Initialize(nullptr), Korvel_Initialize(nullptr)};
    std::vector<uint8_t> reference[2];
    for (int i = 0; i < 2; ++i) {
        const int h = handles[i];
        ASSERT_NE(h, 0);
        // Each handle takes its own device, 0 or 1, so the two images differ: 24-bit on one,
        // 48-bit on the other.
        ASSERT_EQ(Korvel_SetDeviceNumber(h, i), 1);
        ASSERT_EQ(Korvel_SetColorMode(h, i == 0 ? 24 : 48), 1);
        ASSERT_EQ(Korvel_SetCaptureWindowEx(h, 2448, 0, 640, 2048, 0, 480), 1);
        // 6 bytes per pixel covers the deeper mode; 640 x 6 = 3840 is already a multiple of four,
        // so rows have no padding.
        std::vector<uint8_t> img(static_cast<size_t>(640) * 480 * 6);
        ASSERT_EQ(Korvel_SnapShot(h, img.data(), static_cast<int>(img.size()), 1), 1);
        const auto ref = dir / ("ref" + std::to_string(i) + ".png");
        ASSERT_EQ(Korvel_SaveImage(h, ref.c_str(), KORVEL_FILE_PNG), 1);
        reference[i] = read_file(ref);
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> savers;
    // Each thread saves three times under its own names and counts any failed save or any byte
    // that differs from its reference.
    for (int i = 0; i < 2; ++i)
        savers.emplace_back([&, i] {
            for (int n = 0; n < 3; ++n) {
                const auto path =
                    dir / ("t" + std::to_string(i) + "-" + std::to_string(n) + ".png");
                if (Korvel_SaveImage(handles[i], path.c_str(), KORVEL_FILE_PNG) != 1 ||
                    read_file(path) != reference[i])
                    ++mismatches;
            }
        });
    for (auto& t : savers)
        t.join();
    EXPECT_EQ(mismatches.load(), 0);
    for (int h : handles)
        EXPECT_EQ(Korvel_Release(h), 1);
    // Restores the simulator defaults that other tests expect.
    KorvelSim_SetCameraCount(1);
    KorvelSim_SetPaced(-1, 1);
}

} // namespace
