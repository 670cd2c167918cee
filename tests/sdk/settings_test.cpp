// The settings groups on the per-user registry: first use, the key layout and value types,
// defaults for missing or foreign values, the preset search, a second process reading what
// the first saved, two processes saving at once, and damaged stores.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "platform/Registry.h"
#include "sdk/Settings.h"
#include "support/ChildTest.h"
#include "support/FreshConfig.h"

namespace korvel {
namespace {

using platform::RegistrySession;
using platform::RegKey;
using platform::RegType;
using Access = RegistrySession::Access;
using namespace settings;

// The camera core as the groups see it. The core itself is not needed to decide which
// defaults and capabilities the groups take; its own values are tested with the core.
class StubCamera : public SettingsCamera {
public:
    // Capability flags the groups ask about; tests flip them to choose the first-run and the
    // fitted color mode.
    bool gray = true, gray16 = true, color = true;
    // Returned by the Get*Default overrides. stub_defaults copies the same fields, so changing one
    // here changes what the missing-key tests expect.
    int32_t globalGain = 11, colorGain = 22, exposure = 200, mirrorV = 1, mirrorH = 0,
            blackLevel = 16;
    // Drives both HasRealExposureTime and the return of GetRealExposureTime, so the two always
    // agree.
    bool hasRealExposure = true;
    double realExposure = 0.0125;

    bool SupportsGrayOutput() override { return gray; }
    bool SupportsGray16Output() override { return gray16; }
    bool SupportsColorOutput() override { return color; }
    int32_t GetGlobalGainDefault() override { return globalGain; }
    int32_t GetColorGainDefault() override { return colorGain; }
    int32_t GetExposureTimeDefault() override { return exposure; }
    int32_t GetMirrorVDefault() override { return mirrorV; }
    int32_t GetMirrorHDefault() override { return mirrorH; }
    int32_t GetBlackLevelDefault() override { return blackLevel; }
    bool HasRealExposureTime() override { return hasRealExposure; }
    // seconds is written whether or not the call returns true.
    bool GetRealExposureTime(double& seconds) override {
        seconds = realExposure;
        return hasRealExposure;
    }
};

// Builds the CameraSettings that a load with no stored Gain group should give. All four color
// gains take the single color gain default. realExposureTime is the camera's value when it has
// one; otherwise it is unchangedRealExposure, which the caller passes as the member's value before
// the load.
CameraSettings stub_defaults(const StubCamera& c, double unchangedRealExposure = 0.0) {
    CameraSettings d;
    d.globalGain = c.globalGain;
    d.colorGainGreen1 = d.colorGainRed = d.colorGainBlue = d.colorGainGreen2 = c.colorGain;
    d.exposure = c.exposure;
    d.mirrorV = c.mirrorV;
    d.mirrorH = c.mirrorH;
    d.blackLevel = c.blackLevel;
    d.realExposureTime = c.hasRealExposure ? c.realExposure : unchangedRealExposure;
    return d;
}

// Distinct, partly negative values, so a swapped or dropped member shows.
CameraSettings sample_camera(int32_t base) {
    // For base 0, the -(base + 7) entry is what the stored-layout test reads back as BlackLevel
    // -7, and base * 0.001 + 0.25 gives the 0.25 read from ExposureEx.
    return {base + 1, base + 2, base + 3, base + 4, base + 5,    base + 600,
            1,        1,        2,        1,        -(base + 7), base * 0.001 + 0.25};
}

// followingGray is left at its default, and bayerMode is fixed at 3 instead of being derived from
// base.
FilterSettings sample_filter(int32_t base) {
    FilterSettings f;
    f.brightness = -(base + 1);
    f.contrast = base + 2;
    f.hue = -(base + 3);
    f.saturation = base + 4;
    f.sharpness = base + 5;
    f.bayerGainRed = base + 6;
    f.bayerGainGreen = base + 7;
    f.bayerGainBlue = base + 8;
    f.gamma = base + 9;
    f.bayerMode = 3;
    return f;
}

// For base 0 this is {2, 1, 2, 3, 4, -5, 6, -7, 8}, which the stored-layout test reads as GainB1 4
// and OffsetG2 -7.
GraySettings sample_gray(int32_t base) {
    return {2,           base + 1, base + 2,    base + 3, base + 4,
            -(base + 5), base + 6, -(base + 7), base + 8};
}

// Every member gets v, so uniform() can tell one whole save from a mix of two.
FilterSettings uniform_filter(int32_t v) {
    FilterSettings f;
    f.brightness = f.contrast = f.hue = f.saturation = f.sharpness = v;
    f.bayerGainRed = f.bayerGainGreen = f.bayerGainBlue = f.gamma = f.bayerMode = v;
    return f;
}

// What a missing Filter key yields: zero for the adjustments, 100 for the three Bayer gains and
// gamma, and bayerMode 2.
FilterSettings default_filter() {
    FilterSettings f;
    f.bayerGainRed = f.bayerGainGreen = f.bayerGainBlue = f.gamma = 100;
    f.bayerMode = 2;
    return f;
}

// What a missing Gray key yields: mode 0 and 128 for every other member.
GraySettings default_gray() {
    return {0, 128, 128, 128, 128, 128, 128, 128, 128};
}

// Values no load produces, so a ReadoutGeometry that still equals this was left untouched.
ReadoutGeometry odd_geometry() {
    return {1111, 2222, 333, 444, 55, 66, 7};
}

// An empty below_root opens kRootKey itself; otherwise the path is joined with a backslash, as in
// "Camera_03\\Size_02".
std::optional<RegKey> open_path(RegistrySession& s, const std::string& below_root) {
    return s.open_key(s.root(),
                      std::string(kRootKey) + (below_root.empty() ? "" : "\\") + below_root);
}

// Returns 0xDEADBEEF when the key or the value is missing, so tests compare against it to show
// absence.
uint32_t dword_at(const std::string& below_root, const char* name) {
    RegistrySession s(Access::Read);
    auto key = open_path(s, below_root);
    if (!key)
        return 0xDEADBEEF;
    return s.query_dword(*key, name).value_or(0xDEADBEEF);
}

// Writes any type and bytes below the root, creating keys on the way and committing, so tests can
// plant values the save functions never write.
void write_raw(const std::string& below_root, const char* name, uint32_t type,
               std::vector<uint8_t> data) {
    RegistrySession s(Access::Write);
    auto key = s.create_key(s.root(), std::string(kRootKey) + "\\" + below_root);
    ASSERT_TRUE(key);
    ASSERT_TRUE(s.set_value(*key, name, type, data));
    ASSERT_TRUE(s.commit());
}

// An empty parent puts the preset directly below the root, where the preset search falls back to.
// The seven geometry fields go in as DWORDs under the names the loader reads, and the set_dword
// results are not checked.
void write_preset(const std::string& parent_below_root, int index, const ReadoutGeometry& g) {
    RegistrySession s(Access::Write);
    std::string path = std::string(kRootKey);
    if (!parent_below_root.empty())
        path += "\\" + parent_below_root;
    auto key = s.create_key(s.root(), path + "\\" + PresetKeyName(index));
    ASSERT_TRUE(key);
    const std::pair<const char*, int32_t> values[] = {
        {"TH", g.totalWidth},  {"TV", g.totalHeight},      {"EH", g.imageWidth},
        {"EV", g.imageHeight}, {"EHS", g.horizontalStart}, {"EVS", g.verticalStart},
        {"Buf", g.bufferCount}};
    for (const auto& [name, value] : values)
        s.set_dword(*key, name, static_cast<uint32_t>(value));
    ASSERT_TRUE(s.commit());
}

// Returns the low n bytes of v, lowest first. For example, le_bytes(0x0102, 2) is {0x02, 0x01},
// and le_bytes(55, 2) gives a two-byte value too short for a DWORD.
std::vector<uint8_t> le_bytes(uint64_t v, int n) {
    std::vector<uint8_t> out;
    for (int i = 0; i < n; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
}

// Each test gets its own FreshConfig, which the tests treat as an empty store with no root key,
// and a stub camera with every capability on.
class SettingsTest : public ::testing::Test {
protected:
    test::FreshConfig config_;
    StubCamera camera_;
};

// Device numbers are padded to two digits, and -1 is written as is.
TEST(SettingsNames, KeyNamesFollowTheDeviceAndPresetNumbers) {
    EXPECT_EQ(CameraKeyName(-1), "Camera_-1");
    EXPECT_EQ(CameraKeyName(0), "Camera_00");
    EXPECT_EQ(CameraKeyName(7), "Camera_07");
    EXPECT_EQ(CameraKeyName(31), "Camera_31");
    EXPECT_EQ(PresetKeyName(0), "Size_00");
    EXPECT_EQ(PresetKeyName(99), "Size_99");
}

TEST_F(SettingsTest, FirstUseCreatesTheRootTheUnselectedCameraAndItsFirstPreset) {
    ReadoutGeometry geometry = odd_geometry();
    // Device -1 with no root yet is a first use: the load returns false and writes the defaults.
    EXPECT_FALSE(LoadGeometry(-1, &camera_, geometry));
    EXPECT_EQ(geometry, odd_geometry()) << "the first run leaves the members alone";

    {
        RegistrySession s(Access::Read);
        auto root = open_path(s, "");
        ASSERT_TRUE(root);
        EXPECT_EQ(s.subkeys(*root), std::vector<std::string>{"Camera_-1"});
        auto cam = open_path(s, "Camera_-1");
        ASSERT_TRUE(cam);
        EXPECT_EQ(s.subkeys(*cam), std::vector<std::string>{"Size_00"});
        // These are the five values checked below: Size, Color, SubSample, WaitTime and Clock.
        EXPECT_EQ(s.values(*cam).size(), 5u);
    }
    const std::pair<const char*, uint32_t> cameraValues[] = {
        {"Size", 0}, {"Color", 2}, {"SubSample", 0}, {"WaitTime", 1}, {"Clock", 0}};
    for (const auto& [name, value] : cameraValues)
        EXPECT_EQ(dword_at("Camera_-1", name), value) << name;
    const std::pair<const char*, uint32_t> presetValues[] = {
        {"TH", 2448}, {"TV", 2048}, {"EH", 2448}, {"EV", 2048}, {"EHS", 0}, {"EVS", 0}, {"Buf", 4}};
    for (const auto& [name, value] : presetValues)
        EXPECT_EQ(dword_at("Camera_-1\\Size_00", name), value) << name;

    // From now on the stored preset and acquisition values are what a load finds.
    EXPECT_TRUE(LoadGeometry(-1, &camera_, geometry));
    // The stored first preset equals a value-initialized ReadoutGeometry, so ReadoutGeometry{}
    // must be the full 2448 by 2048 frame with four buffers.
    EXPECT_EQ(geometry, ReadoutGeometry{});
    AcquisitionSettings acquisition;
    EXPECT_TRUE(LoadAcquisition(-1, &camera_, acquisition));
    EXPECT_EQ(acquisition, (AcquisitionSettings{2, 0, 1, 0}));
    // A camera that was never selected has no key of its own yet.
    EXPECT_FALSE(LoadGeometry(0, &camera_, geometry));
    // Neither failed load leaves a Camera_00 behind, as the Size check below confirms.
    EXPECT_FALSE(LoadAcquisition(0, &camera_, acquisition));
    EXPECT_EQ(dword_at("Camera_00", "Size"), 0xDEADBEEF) << "only a missing root is a first use";
}

TEST_F(SettingsTest, FirstRunColorModeFollowsTheCameraCapabilities) {
    struct Case {
        bool color, gray, gray16;
        uint32_t expected;
    };
    // The rule these cases give: color output gives 2; otherwise 16-bit gray gives 1; otherwise
    // 8-bit gray gives 0; with none of them, 2. For example, color false, gray true and gray16
    // true gives 1.
    const Case cases[] = {
        {true, true, true, 2},  {true, false, false, 2}, {false, true, false, 0},
        {false, true, true, 1}, {false, false, true, 1}, {false, false, false, 2},
    };
    for (const auto& c : cases) {
        // A fresh store per case makes each LoadGeometry a first use that writes Color anew; its
        // return value is not needed here.
        test::FreshConfig fresh;
        camera_.color = c.color;
        camera_.gray = c.gray;
        camera_.gray16 = c.gray16;
        ReadoutGeometry geometry;
        LoadGeometry(-1, &camera_, geometry);
        EXPECT_EQ(dword_at("Camera_-1", "Color"), c.expected)
            << "color " << c.color << " gray " << c.gray << " gray16 " << c.gray16;
    }
    test::FreshConfig fresh;
    ReadoutGeometry geometry;
    // With no camera core there is nothing to ask, and Color is 2.
    LoadGeometry(-1, nullptr, geometry);
    EXPECT_EQ(dword_at("Camera_-1", "Color"), 2u) << "without a camera core";
}

TEST_F(SettingsTest, AcquisitionValuesAreFittedToTheCamera) {
    struct Case {
        uint32_t stored;
        bool color, gray, gray16;
        int32_t expected;
    };
    const Case cases[] = {
        {3, true, true, true, 3},   // everything supported: kept
        {0, true, false, true, 1},  // no 8-bit gray: 16-bit gray instead
        {3, true, false, false, 2}, // no gray at all: 24-bit color
        {2, false, true, true, 1},  // no color: 16-bit gray
        {2, false, true, false, 0}, // no color, no 16-bit gray: 8-bit gray
        {5, false, true, false, 0}, // 64-bit color needs color output as much as 24-bit does
        {4, false, true, true, 1},  //
        {1, true, true, false, 2},  // no 16-bit gray: color
        {1, false, true, false, 0}, // nor color: 8-bit gray
    };
    for (const auto& c : cases) {
        test::FreshConfig fresh;
        // Only Color is written, so Camera_02 exists without presets or other values, and
        // LoadAcquisition still returns true.
        write_raw("Camera_02", "Color", static_cast<uint32_t>(RegType::Dword),
                  le_bytes(c.stored, 4));
        camera_.color = c.color;
        camera_.gray = c.gray;
        camera_.gray16 = c.gray16;
        AcquisitionSettings acquisition;
        EXPECT_TRUE(LoadAcquisition(2, &camera_, acquisition));
        EXPECT_EQ(acquisition.colorMode, c.expected)
            << "stored " << c.stored << " color " << c.color << " gray " << c.gray << " gray16 "
            << c.gray16;
        // Reading the same store with nullptr returns the stored index unchanged, so the fitted
        // load above did not write its result back.
        AcquisitionSettings unadjusted;
        EXPECT_TRUE(LoadAcquisition(2, nullptr, unadjusted));
        EXPECT_EQ(unadjusted.colorMode, static_cast<int32_t>(c.stored))
            << "without a camera core the stored index stays";
    }
}

TEST_F(SettingsTest, GeometryComesFromThePresetNamedBySize) {
    const ReadoutGeometry a{2448, 2048, 1024, 768, 16, 32, 4};
    const ReadoutGeometry b{2448, 2048, 640, 480, 100, 200, 6};
    CameraDialogValues values;
    values.presets = {a, b};
    // Size 1 selects presets[1], so the load must return b rather than a.
    values.size = 1;
    values.acquisition = {3, 1, 25, 2};
    ASSERT_TRUE(SaveCameraDialogValues(0, values));

    ReadoutGeometry geometry = odd_geometry();
    EXPECT_TRUE(LoadGeometry(0, &camera_, geometry));
    EXPECT_EQ(geometry, b);
    AcquisitionSettings acquisition;
    EXPECT_TRUE(LoadAcquisition(0, &camera_, acquisition));
    EXPECT_EQ(acquisition, values.acquisition);

    struct Broken {
        const char* what;
        uint32_t size;
        const char* dropped; // a value of preset 1 to remove, or null
    };
    // Each case breaks the store one way: Size points past the two saved presets, or preset 1
    // lacks one of its values. Any of these makes LoadGeometry fail and leaves geometry as it was.
    const Broken broken[] = {{"Size names a missing preset", 5, nullptr},
                             {"preset without EVS", 1, "EVS"},
                             {"preset without Buf", 1, "Buf"}};
    for (const auto& c : broken) {
        // Saving again first restores a whole store, so only this case's damage is present.
        ASSERT_TRUE(SaveCameraDialogValues(0, values));
        {
            RegistrySession s(Access::Write);
            auto cam = open_path(s, "Camera_00");
            ASSERT_TRUE(cam);
            s.set_dword(*cam, "Size", c.size);
            if (c.dropped != nullptr) {
                auto preset = s.open_key(*cam, "Size_01");
                ASSERT_TRUE(preset);
                ASSERT_TRUE(s.delete_value(*preset, c.dropped));
            }
            ASSERT_TRUE(s.commit());
        }
        geometry = odd_geometry();
        EXPECT_FALSE(LoadGeometry(0, &camera_, geometry)) << c.what;
        EXPECT_EQ(geometry, odd_geometry()) << c.what;
    }
}

TEST_F(SettingsTest, CameraDialogValuesRoundTripAndStayWithoutGaps) {
    CameraDialogValues values;
    // Three presets, Size_00 to Size_02, with Size 2 pointing at the last one.
    values.presets = {
        ReadoutGeometry{}, {2448, 2048, 2432, 2048, 0, 0, 4}, {2448, 2048, 800, 600, 8, 8, 5}};
    values.size = 2;
    values.acquisition = {1, 1, 40, 2};
    ASSERT_TRUE(SaveCameraDialogValues(3, values));
    CameraDialogValues loaded;
    ASSERT_TRUE(LoadCameraDialogValues(3, loaded));
    EXPECT_EQ(loaded, values);

    // Saving only two presets must delete Size_02, not just overwrite Size_00 and Size_01.
    values.presets.pop_back();
    values.size = 0;
    ASSERT_TRUE(SaveCameraDialogValues(3, values));
    ASSERT_TRUE(LoadCameraDialogValues(3, loaded));
    EXPECT_EQ(loaded, values);
    RegistrySession s(Access::Read);
    EXPECT_FALSE(open_path(s, "Camera_03\\Size_02")) << "a removed preset must not linger";

    CameraDialogValues untouched;
    untouched.size = 9;
    // Device 4 was never saved, so the load fails and leaves size at 9.
    EXPECT_FALSE(LoadCameraDialogValues(4, untouched));
    EXPECT_EQ(untouched.size, 9);
}

TEST_F(SettingsTest, PresetSearchLooksBelowTheCameraFirstThenBelowTheRoot) {
    // Without a root key, no preset can be found for any device.
    EXPECT_FALSE(FindCapturePreset(0, 2448, 2048)) << "no root key yet";

    const ReadoutGeometry camFull{}, camHalf{2448, 2048, 1224, 1024, 100, 50, 4},
        camGapped{2448, 2048, 320, 240, 0, 0, 4};
    const ReadoutGeometry rootHalf{2448, 2048, 1224, 1024, 0, 0, 8},
        rootVga{2448, 2048, 640, 480, 12, 14, 3};
    write_preset("Camera_00", 0, camFull);
    write_preset("Camera_00", 1, camHalf);
    // Camera presets are read from Size_00 upward and the scan stops at the first missing number.
    // Size_03 is therefore never reached, and 320 by 240 has no match.
    write_preset("Camera_00", 3, camGapped); // behind the missing Size_02
    write_preset("", 0, rootHalf);
    write_preset("", 1, rootVga);

    struct Case {
        int device;
        int32_t width, height;
        std::optional<ReadoutGeometry> expected;
    };
    // Matching goes by image width and height, and the camera key is searched before the root.
    // Device 0 at 1224 by 1024 gets camHalf rather than rootHalf. Device 1 has no camera presets,
    // so it sees only the root ones, and none of them is 2448 by 2048.
    const Case cases[] = {
        {0, 1224, 1024, camHalf},    {0, 2448, 2048, camFull},  {0, 640, 480, rootVga},
        {0, 320, 240, std::nullopt}, {1, 1224, 1024, rootHalf}, {1, 2448, 2048, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindCapturePreset(c.device, c.width, c.height), c.expected)
            << "device " << c.device << " " << c.width << "x" << c.height;

    // An incomplete preset is passed over; the search goes on to the next one.
    {
        RegistrySession s(Access::Write);
        auto preset = open_path(s, "Camera_00\\Size_01");
        ASSERT_TRUE(preset);
        ASSERT_TRUE(s.delete_value(*preset, "TH"));
        ASSERT_TRUE(s.commit());
    }
    // camHalf without TH is skipped, so the same size now comes from the root.
    EXPECT_EQ(FindCapturePreset(0, 1224, 1024), rootHalf);
}

TEST_F(SettingsTest, MissingGainKeyGivesTheCameraDefaultsAndWritesNothing) {
    CameraSettings settings = sample_camera(40);
    // With no Gain group the load returns false, fills settings with the camera defaults and does
    // not even create the store file.
    EXPECT_FALSE(LoadCameraSettings(0, camera_, settings));
    EXPECT_EQ(settings, stub_defaults(camera_));
    EXPECT_FALSE(std::filesystem::exists(RegistrySession::store_path()));

    // Same with the camera key present; and without a real exposure time the member stays.
    ReadoutGeometry geometry;
    // A first-use load for device 0 creates the root and Camera_00 with its Size_00 preset, but no
    // Gain.
    LoadGeometry(0, &camera_, geometry);
    // Turning off the real exposure time and changing the gain default shows that the defaults are
    // fetched on each load and that realExposureTime keeps its prior value.
    camera_.hasRealExposure = false;
    camera_.globalGain = 99;
    settings = sample_camera(40);
    EXPECT_FALSE(LoadCameraSettings(0, camera_, settings));
    EXPECT_EQ(settings, stub_defaults(camera_, sample_camera(40).realExposureTime));
    RegistrySession s(Access::Read);
    auto cam = open_path(s, "Camera_00");
    ASSERT_TRUE(cam);
    EXPECT_EQ(s.subkeys(*cam), std::vector<std::string>{"Size_00"})
        << "no \"Gain\" until the next save";
}

TEST_F(SettingsTest, MissingFilterAndGrayKeysGiveTheirDefaults) {
    FilterSettings filter = sample_filter(10);
    // A nonzero followingGray shows whether the missing-key path clears it.
    filter.followingGray = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_FALSE(LoadFilterSettings(0, filter));
    EXPECT_EQ(filter, default_filter()) << "the members after the gray ones are cleared too";
    GraySettings gray = sample_gray(10);
    EXPECT_FALSE(LoadGraySettings(0, gray));
    EXPECT_EQ(gray, default_gray());

    // A stored "Filter" leaves the members after the gray ones alone.
    ASSERT_TRUE(SaveFilterSettings(0, sample_filter(20)));
    // followingGray is refilled first because the missing-key load above cleared it.
    filter.followingGray = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_TRUE(LoadFilterSettings(0, filter));
    FilterSettings expected = sample_filter(20);
    expected.followingGray = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(filter, expected);
}

TEST_F(SettingsTest, GroupsAreStoredWithTheirNamesAndTypes) {
    ASSERT_TRUE(SaveDeviceSettings(2, sample_camera(0), sample_filter(0), sample_gray(0)));
    RegistrySession s(Access::Read);
    auto gain = open_path(s, "Camera_02\\Gain");
    auto filter = open_path(s, "Camera_02\\Filter");
    auto gray = open_path(s, "Camera_02\\Gray");
    ASSERT_TRUE(gain && filter && gray);
    // ExposureEx is the only binary value, eight bytes holding a double. The rest are four-byte
    // DWORDs, with negative values in two's complement as BlackLevel -7 shows. Names are compared
    // in the order values() returns them.
    const std::vector<std::string> gainNames = {"AutoIris", "BlackLevel", "ColorB",   "ColorG1",
                                                "ColorG2",  "ColorR",     "Exposure", "ExposureEx",
                                                "GainMode", "Global",     "H_Mirror", "V_Mirror"};
    std::vector<std::string> names;
    for (const auto& v : s.values(*gain)) {
        names.push_back(v.name);
        const bool binary = v.name == "ExposureEx";
        EXPECT_EQ(v.type, static_cast<uint32_t>(binary ? RegType::Binary : RegType::Dword))
            << v.name;
        EXPECT_EQ(v.data.size(), binary ? 8u : 4u) << v.name;
    }
    EXPECT_EQ(names, gainNames);
    EXPECT_EQ(s.query_dword(*gain, "BlackLevel"), static_cast<uint32_t>(-7));
    uint8_t bytes[8];
    ASSERT_TRUE(s.query_binary(*gain, "ExposureEx", bytes));
    double seconds;
    std::memcpy(&seconds, bytes, 8);
    EXPECT_EQ(seconds, 0.25);
    // Filter holds ten values and Gray nine; followingGray is not among the stored Filter values.
    EXPECT_EQ(s.values(*filter).size(), 10u);
    EXPECT_EQ(s.query_dword(*filter, "Brightness"), static_cast<uint32_t>(-1));
    EXPECT_EQ(s.query_dword(*filter, "BayerMode"), 3u);
    EXPECT_EQ(s.values(*gray).size(), 9u);
    EXPECT_EQ(s.query_dword(*gray, "GainB1"), 4u);
    EXPECT_EQ(s.query_dword(*gray, "OffsetG2"), static_cast<uint32_t>(-7));
}

TEST_F(SettingsTest, AValueOfAnotherTypeOrSizeKeepsTheDefault) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    uint64_t nanBits;
    // The NaN bit pattern, stored as an eight-byte binary, checks that a value of the right type
    // and size can still be rejected.
    std::memcpy(&nanBits, &nan, 8);
    const auto dword = static_cast<uint32_t>(RegType::Dword);
    const auto binary = static_cast<uint32_t>(RegType::Binary);
    struct Case {
        const char* group;
        const char* name;
        uint32_t type;
        std::vector<uint8_t> data;
    };
    // Each case breaks one value: wrong type, too short, too long or a string type. For ExposureEx
    // the cases are a short binary, a DWORD type and a NaN. Only that member falls back to its
    // default.
    const std::vector<Case> cases = {
        {"Filter", "Gamma", binary, le_bytes(55, 4)},
        {"Filter", "Brightness", dword, le_bytes(55, 2)},
        {"Gray", "GainR1", dword, le_bytes(55, 8)},
        {"Gray", "Mode", 1, {'2', 0}},
        {"Gain", "Global", binary, le_bytes(55, 4)},
        {"Gain", "ExposureEx", binary, le_bytes(0x3FF0000000000000ull, 4)},
        {"Gain", "ExposureEx", dword, le_bytes(0x3FF0000000000000ull, 8)},
        {"Gain", "ExposureEx", binary, le_bytes(nanBits, 8)},
    };
    const CameraSettings savedCamera = sample_camera(30);
    const FilterSettings savedFilter = sample_filter(30);
    const GraySettings savedGray = sample_gray(30);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.group) + "/" + c.name);
        // Saving all three groups for device 1 again undoes the previous case's damage before this
        // case's value is planted.
        ASSERT_TRUE(SaveDeviceSettings(1, savedCamera, savedFilter, savedGray));
        write_raw(std::string("Camera_01\\") + c.group, c.name, c.type, c.data);

        CameraSettings cameraSettings, expectedCamera = savedCamera;
        // Each load still returns true: one bad value does not fail its group.
        EXPECT_TRUE(LoadCameraSettings(1, camera_, cameraSettings));
        FilterSettings filter, expectedFilter = savedFilter;
        EXPECT_TRUE(LoadFilterSettings(1, filter));
        GraySettings gray, expectedGray = savedGray;
        EXPECT_TRUE(LoadGraySettings(1, gray));
        const std::string name = c.name;
        if (name == "Gamma")
            expectedFilter.gamma = 100;
        if (name == "Brightness")
            expectedFilter.brightness = 0;
        if (name == "GainR1")
            expectedGray.grayGainR = 128;
        if (name == "Mode")
            expectedGray.grayMode = 0;
        // The camera group's defaults come from the camera core, so a bad Global or ExposureEx
        // takes the value camera_ reports.
        if (name == "Global")
            expectedCamera.globalGain = camera_.globalGain;
        if (name == "ExposureEx")
            expectedCamera.realExposureTime = camera_.realExposure;
        EXPECT_EQ(cameraSettings, expectedCamera);
        EXPECT_EQ(filter, expectedFilter);
        EXPECT_EQ(gray, expectedGray);
    }

    // A color index outside 0..5 is not a color mode: the member stays.
    write_raw("Camera_01", "Color", dword, le_bytes(9, 4));
    // WaitTime stored as binary has the wrong type too; the load still returns true and no member
    // changes.
    write_raw("Camera_01", "WaitTime", binary, le_bytes(70, 4));
    AcquisitionSettings acquisition{4, 0, 10, 0};
    EXPECT_TRUE(LoadAcquisition(1, &camera_, acquisition));
    EXPECT_EQ(acquisition, (AcquisitionSettings{4, 0, 10, 0}));
}

// Child: checks what the parent saved for device 3 and 4, then saves device 5 for the parent.
TEST(SettingsChild, ReadBackAndSave) {
    // Runs only when launched through ChildTest with the read-back role; run as an ordinary test
    // it skips.
    if (!test::is_child_role("read-back"))
        GTEST_SKIP() << "runs only as a child of SavedGroupsReadBackInAnotherProcess";
    StubCamera camera;
    for (int device : {3, 4}) {
        CameraSettings c;
        FilterSettings f;
        GraySettings g;
        EXPECT_TRUE(LoadCameraSettings(device, camera, c));
        EXPECT_TRUE(LoadFilterSettings(device, f));
        EXPECT_TRUE(LoadGraySettings(device, g));
        EXPECT_EQ(c, sample_camera(device * 100)) << device;
        EXPECT_EQ(f, sample_filter(device * 100)) << device;
        EXPECT_EQ(g, sample_gray(device * 100)) << device;
    }
    EXPECT_TRUE(SaveCameraSettings(5, sample_camera(500)));
    EXPECT_TRUE(SaveFilterSettings(5, sample_filter(500)));
    EXPECT_TRUE(SaveGraySettings(5, sample_gray(500)));
    // Marking done only when nothing failed lets the parent's succeeded() reflect these checks.
    if (!::testing::Test::HasFailure())
        test::mark_child_done();
}

TEST_F(SettingsTest, SavedGroupsReadBackInAnotherProcess) {
    // Device 3 is saved group by group and device 4 in one SaveDeviceSettings, so the child reads
    // back both kinds of save.
    ASSERT_TRUE(SaveCameraSettings(3, sample_camera(300)));
    ASSERT_TRUE(SaveFilterSettings(3, sample_filter(300)));
    ASSERT_TRUE(SaveGraySettings(3, sample_gray(300)));
    ASSERT_TRUE(SaveDeviceSettings(4, sample_camera(400), sample_filter(400), sample_gray(400)));

    // The child reads devices 3 and 4 and saves device 5 before succeeded() reports.
    test::ChildTest child("SettingsChild.ReadBackAndSave", "read-back");
    ASSERT_TRUE(child.succeeded());

    CameraSettings c;
    FilterSettings f;
    GraySettings g;
    EXPECT_TRUE(LoadCameraSettings(5, camera_, c));
    EXPECT_TRUE(LoadFilterSettings(5, f));
    EXPECT_TRUE(LoadGraySettings(5, g));
    EXPECT_EQ(c, sample_camera(500));
    EXPECT_EQ(f, sample_filter(500));
    EXPECT_EQ(g, sample_gray(500));
}

// Saves per child; kSharedDevice is the device whose Filter group both children overwrite.
constexpr int kSaves = 25;
constexpr int kSharedDevice = 99;

int saver_id() {
    const char* id = std::getenv("KORVEL_TEST_SAVER_ID");
    // Gives -1 when the variable is unset, which the child's ASSERT_GE rejects.
    return id != nullptr ? std::atoi(id) : -1;
}

// Child: saves groups of its own devices, a group both savers share, and bumps a counter.
TEST(SettingsChild, SaveManyTimes) {
    if (!test::is_child_role("saver"))
        GTEST_SKIP() << "runs only as a child of TwoProcessesSavingAtOnceLoseNothing";
    const int id = saver_id();
    ASSERT_GE(id, 0);
    for (int i = 0; i < kSaves; ++i) {
        const int32_t value = id * 1000 + i;
        // Device numbers 10 + id * 25 + i give saver 0 devices 10 to 34 and saver 1 devices 35 to
        // 59, so the private saves never overlap.
        ASSERT_TRUE(SaveDeviceSettings(10 + id * kSaves + i, sample_camera(value),
                                       sample_filter(value), sample_gray(value)));
        ASSERT_TRUE(SaveFilterSettings(kSharedDevice, uniform_filter(value)));
        // The counter is read, incremented and committed within one write session. If two sessions
        // interleaved, an increment would be lost and the total would fall below 50.
        RegistrySession s(Access::Write);
        auto key = s.create_key(s.root(), "Test\\Counter");
        ASSERT_TRUE(key);
        const uint32_t count = s.query_dword(*key, "Count").value_or(0);
        ASSERT_TRUE(s.set_dword(*key, "Count", count + 1));
        ASSERT_TRUE(s.commit());
    }
    test::mark_child_done();
}

// Compares the ten stored members with brightness; followingGray is not checked.
bool uniform(const FilterSettings& f) {
    const int32_t v = f.brightness;
    return f.contrast == v && f.hue == v && f.saturation == v && f.sharpness == v &&
           f.bayerGainRed == v && f.bayerGainGreen == v && f.bayerGainBlue == v && f.gamma == v &&
           f.bayerMode == v;
}

TEST_F(SettingsTest, TwoProcessesSavingAtOnceLoseNothing) {
    test::ChildTest a("SettingsChild.SaveManyTimes", "saver", {{"KORVEL_TEST_SAVER_ID", "0"}});
    test::ChildTest b("SettingsChild.SaveManyTimes", "saver", {{"KORVEL_TEST_SAVER_ID", "1"}});
    ASSERT_TRUE(a.started() && b.started());
    // While they write, whatever a reader finds of the shared group is one whole save.
    int seen = 0;
    while (!a.finished() || !b.finished()) {
        FilterSettings f;
        // A false return is not counted as a failure; only groups that do load are checked.
        if (LoadFilterSettings(kSharedDevice, f)) {
            ++seen;
            EXPECT_TRUE(uniform(f))
                << "half a group: brightness " << f.brightness << " gamma " << f.gamma;
        }
    }
    EXPECT_TRUE(a.succeeded());
    EXPECT_TRUE(b.succeeded());

    for (int id = 0; id < 2; ++id) {
        for (int i = 0; i < kSaves; ++i) {
            const int32_t value = id * 1000 + i;
            // Uses the same numbering as the children, so each device is checked against the value
            // its saver used.
            const int device = 10 + id * kSaves + i;
            CameraSettings c;
            FilterSettings f;
            GraySettings g;
            EXPECT_TRUE(LoadCameraSettings(device, camera_, c)) << device;
            EXPECT_TRUE(LoadFilterSettings(device, f)) << device;
            EXPECT_TRUE(LoadGraySettings(device, g)) << device;
            EXPECT_EQ(c, sample_camera(value)) << device;
            EXPECT_EQ(f, sample_filter(value)) << device;
            EXPECT_EQ(g, sample_gray(value)) << device;
        }
    }
    FilterSettings shared;
    ASSERT_TRUE(LoadFilterSettings(kSharedDevice, shared));
    EXPECT_TRUE(uniform(shared));
    // Saver 0's last value is 24 and saver 1's is 1024; which one ends up stored depends on
    // timing.
    EXPECT_TRUE(shared.brightness == kSaves - 1 || shared.brightness == 1000 + kSaves - 1)
        << "the last save of one of them: " << shared.brightness;
    RegistrySession s(Access::Read);
    auto counter = s.open_key(s.root(), "Test\\Counter");
    ASSERT_TRUE(counter);
    EXPECT_EQ(s.query_dword(*counter, "Count"), static_cast<uint32_t>(2 * kSaves))
        << "an increment was lost";
}

// Garbage replaces the file, TruncatedHeader cuts it to 60 bytes, TruncatedHalf to half its size
// and Empty to zero.
enum class Damage { Garbage, TruncatedHeader, TruncatedHalf, Empty };

void damage_store(Damage kind) {
    const auto path = RegistrySession::store_path();
    std::filesystem::create_directories(path.parent_path());
    // The size is taken before any change, so TruncatedHalf halves the saved store; a missing file
    // counts as size 0.
    const auto size = std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0;
    switch (kind) {
    case Damage::Garbage: {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        // A repeating byte pattern, 16384 bytes long, written in place of the store.
        for (int i = 0; i < 16384; ++i)
            out.put(static_cast<char>((i * 151 + 3) & 0xFF));
        break;
    }
    case Damage::TruncatedHeader:
        std::filesystem::resize_file(path, 60);
        break;
    case Damage::TruncatedHalf:
        std::filesystem::resize_file(path, size / 2);
        break;
    case Damage::Empty:
        std::filesystem::resize_file(path, 0);
        break;
    }
}

TEST_F(SettingsTest, ADamagedStoreDoesNotCrashAndLoadsDefaults) {
    const struct {
        Damage kind;
        const char* what;
    } cases[] = {{Damage::Garbage, "garbage"},
                 {Damage::TruncatedHeader, "truncated in the header"},
                 {Damage::TruncatedHalf, "truncated to half"},
                 {Damage::Empty, "truncated to nothing"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds the store from scratch before damaging it.
        test::FreshConfig fresh;
        // Enough devices for the store to span many pages.
        for (int device = 0; device < 40; ++device)
            ASSERT_TRUE(SaveDeviceSettings(device, sample_camera(device), sample_filter(device),
                                           sample_gray(device)));
        damage_store(c.kind);

        ReadoutGeometry geometry = odd_geometry();
        // Even for Empty, where this is a first use, the geometry must stay as it was.
        LoadGeometry(-1, &camera_, geometry);
        EXPECT_EQ(geometry, odd_geometry());
        AcquisitionSettings acquisition;
        LoadAcquisition(-1, &camera_, acquisition);
        // An empty file is an empty store, so the load above was a first use.
        const AcquisitionSettings expectedAcquisition =
            c.kind == Damage::Empty ? AcquisitionSettings{2, 0, 1, 0} : AcquisitionSettings{};
        // For the other kinds, acquisition must keep its value-initialized state.
        EXPECT_EQ(acquisition, expectedAcquisition);
        // Called only to show that the search returns on a damaged store; its result is not
        // checked.
        FindCapturePreset(-1, 2448, 2048);
        // These are the first and the last saved devices.
        for (int device : {0, 39}) {
            // Each group is either what was saved or the defaults, never a mix.
            CameraSettings cam = sample_camera(77);
            const bool camLoaded = LoadCameraSettings(device, camera_, cam);
            EXPECT_EQ(cam, camLoaded ? sample_camera(device) : stub_defaults(camera_));
            FilterSettings filter;
            const bool filterLoaded = LoadFilterSettings(device, filter);
            EXPECT_EQ(filter, filterLoaded ? sample_filter(device) : default_filter());
            GraySettings gray;
            const bool grayLoaded = LoadGraySettings(device, gray);
            EXPECT_EQ(gray, grayLoaded ? sample_gray(device) : default_gray());
            // Half a file can still hold whole groups, so only the other kinds must load nothing.
            if (c.kind != Damage::TruncatedHalf) {
                EXPECT_FALSE(camLoaded || filterLoaded || grayLoaded);
            }
        }
        const bool saved =
            SaveDeviceSettings(0, sample_camera(5), sample_filter(5), sample_gray(5));
        // For TruncatedHalf the result of the save is not checked.
        if (c.kind == Damage::Empty) {
            // An empty file is an empty store: it is simply filled again.
            EXPECT_TRUE(saved);
            FilterSettings filter;
            EXPECT_TRUE(LoadFilterSettings(0, filter));
            EXPECT_EQ(filter, sample_filter(5));
        } else if (c.kind != Damage::TruncatedHalf) {
            EXPECT_FALSE(saved) << "a damaged store is never written";
        }
    }
}

} // namespace
} // namespace korvel
