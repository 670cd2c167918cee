// Still images through the C interface: what a saved file holds against the image the
// application reads, the refusals with their codes, wide paths, and failures that leave no file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "KorvelSdk.h"
#include "KorvelSim.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;
using korvel::test::TempDir;

std::vector<uint8_t> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

uint32_t drain(int h) {
    uint32_t newest = Korvel_GetLastError(h);
    while (Korvel_GetLastError(h) != 0) {
    }
    return newest;
}

class Save : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KorvelSim_SetCameraCount(1), 1);
        ASSERT_EQ(KorvelSim_SetPaced(-1, 0), 1);
        ASSERT_EQ(KorvelSim_SetPattern(-1, KORVEL_SIM_PATTERN_SCENE), 1);
        h_ = Korvel_Initialize(nullptr);
        ASSERT_NE(h_, 0);
        drain(h_);
    }
    void TearDown() override {
        EXPECT_EQ(Korvel_Release(h_), 1);
        KorvelSim_SetPaced(-1, 1);
    }

    // A small frame in the given mode, read back in frame order (as the raw file stores it).
    std::vector<uint8_t> shoot(int h, int bits) {
        EXPECT_EQ(Korvel_SetColorMode(h, bits), 1);
        EXPECT_EQ(Korvel_SetCaptureWindowEx(h, 2448, 0, 320, 2048, 0, 240), 1);
        std::vector<uint8_t> img(static_cast<size_t>((320 * bits / 8 + 3) & ~3) * 240);
        EXPECT_EQ(Korvel_SnapShot(h, img.data(), static_cast<int>(img.size()), 1), 1);
        EXPECT_EQ(drain(h), 0u);
        return img;
    }

    TempDir dir_{"save"};
    int h_ = 0;
};

TEST_F(Save, BeforeAnyFrameRecordsOneAndWritesNothing) {
    const auto path = dir_ / "early.png";
    EXPECT_EQ(Korvel_SaveImage(h_, path.c_str(), KORVEL_FILE_PNG), 0);
    EXPECT_EQ(drain(h_), 1u);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(Save, RawFileHoldsExactlyTheImageTheApplicationReads) {
    for (int bits : {8, 16, 24, 32, 48, 64}) {
        const auto image = shoot(h_, bits);
        const auto path = dir_ / ("frame" + std::to_string(bits) + ".raw");
        ASSERT_EQ(Korvel_SaveImage(h_, path.c_str(), KORVEL_FILE_RAW), 1) << bits;
        EXPECT_EQ(read_file(path), image) << bits << "-bit raw file";
    }
}

TEST_F(Save, EveryFormatWritesAFileOfItsKind) {
    // Noise keeps detail everywhere, so each JPEG quality step shows in the file size.
    ASSERT_EQ(KorvelSim_SetPattern(-1, KORVEL_SIM_PATTERN_NOISE), 1);
    shoot(h_, 24);
    struct Kind {
        int format;
        std::vector<uint8_t> magic;
    };
    const Kind kinds[] = {{KORVEL_FILE_BMP, {'B', 'M'}},
                          {KORVEL_FILE_JPEG100, {0xFF, 0xD8}},
                          {KORVEL_FILE_JPEG70, {0xFF, 0xD8}},
                          {KORVEL_FILE_JPEG20, {0xFF, 0xD8}},
                          {KORVEL_FILE_PNG, {0x89, 'P', 'N', 'G'}},
                          {KORVEL_FILE_TIFF, {'I', 'I', 42, 0}}};
    size_t previous_jpeg = SIZE_MAX;
    for (const auto& k : kinds) {
        const auto path = dir_ / ("f" + std::to_string(k.format));
        ASSERT_EQ(Korvel_SaveImage(h_, path.c_str(), k.format), 1) << k.format;
        const auto bytes = read_file(path);
        ASSERT_GE(bytes.size(), k.magic.size());
        EXPECT_TRUE(std::equal(k.magic.begin(), k.magic.end(), bytes.begin())) << k.format;
        if (k.magic[0] == 0xFF) {
            EXPECT_LT(bytes.size(), previous_jpeg) << "lower quality, smaller file";
            previous_jpeg = bytes.size();
        }
    }
    EXPECT_EQ(drain(h_), 0u);
}

TEST_F(Save, RefusalsAndFailuresLeaveNoFile) {
    shoot(h_, 8);
    // Not a format: nothing written, nothing recorded.
    const auto seven = dir_ / "seven.img";
    EXPECT_EQ(Korvel_SaveImage(h_, seven.c_str(), 7), 0);
    EXPECT_EQ(Korvel_SaveImage(h_, seven.c_str(), -1), 0);
    EXPECT_FALSE(fs::exists(seven));
    EXPECT_EQ(drain(h_), 0u);
    // A folder that does not exist fails cleanly.
    const auto lost = dir_ / "no-such-folder" / "x.png";
    EXPECT_EQ(Korvel_SaveImage(h_, lost.c_str(), KORVEL_FILE_PNG), 0);
    EXPECT_FALSE(fs::exists(lost.parent_path()));
    // No path at all is an argument error.
    EXPECT_EQ(Korvel_SaveImage(h_, nullptr, KORVEL_FILE_PNG), 0);
    EXPECT_EQ(drain(h_), 9u);
    EXPECT_EQ(Korvel_SaveImage(h_, "", KORVEL_FILE_PNG), 0);
    EXPECT_EQ(drain(h_), 9u);
    // Only the files that were asked for, and no temporary left behind.
    EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(Save, WidePathsConvertOrRecordTwelve) {
    const auto image = shoot(h_, 8);
    // "kamera-\u30AB.raw": a name outside ASCII arrives as its UTF-8 form.
    const std::u16string name = u"kamera-\u30AB.raw";
    const std::u16string wide = (dir_.path().u16string() + u"/" + name);
    std::vector<KORVEL_WCHAR> path(wide.begin(), wide.end());
    path.push_back(0);
    ASSERT_EQ(Korvel_SaveImageW(h_, path.data(), KORVEL_FILE_RAW), 1);
    EXPECT_EQ(read_file(dir_ / "kamera-\xE3\x82\xAB.raw"), image);

    const KORVEL_WCHAR unpaired[] = {'a', 0xD800, '.', 'p', 0};
    EXPECT_EQ(Korvel_SaveImageW(h_, unpaired, KORVEL_FILE_PNG), 0);
    EXPECT_EQ(drain(h_), 12u);
}

} // namespace
