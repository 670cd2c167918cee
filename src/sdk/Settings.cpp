// The settings groups of the SDK object on the per-user registry. Each load reads its group in
// one snapshot and each save writes it in one transaction, so two processes sharing a camera's
// settings never see or leave half a group.
#include "sdk/Settings.h"

#include <bit>
#include <cmath>
#include <cstdio>

#include "platform/Registry.h"

namespace korvel::settings {
namespace {

using platform::RegistrySession;
using platform::RegKey;
using Access = RegistrySession::Access;

// Loads and saves each camera's settings groups in the per-user registry, using one
// RegistrySession per public call. Reads run under Access::Read and hand out nothing unless commit
// succeeds; writes run under Access::Write and commit once at the end, so a group is stored whole
// or not at all. A Field pairs a registry value name with a pointer to an int32_t member of T, so
// each group's table drives read_fields and write_fields in a single loop. Loads start from
// defaults or the caller's values, because read_fields leaves a member alone when its value is
// missing. Presets are read only when all seven values are present, and LoadGeometry writes the
// first-run layout once, when the root key is absent.
template <class T> struct Field {
    const char* name;
    int32_t T::*member;
};

// Presets hold all seven geometry values; read_preset rejects a preset that lacks any one of them.
constexpr Field<ReadoutGeometry> kPresetFields[] = {
    {"TH", &ReadoutGeometry::totalWidth},       {"TV", &ReadoutGeometry::totalHeight},
    {"EH", &ReadoutGeometry::imageWidth},       {"EV", &ReadoutGeometry::imageHeight},
    {"EHS", &ReadoutGeometry::horizontalStart}, {"EVS", &ReadoutGeometry::verticalStart},
    {"Buf", &ReadoutGeometry::bufferCount},
};

// The acquisition values stored directly in "Camera_%02d"; colorMode is not listed because
// read_color_mode range-checks it separately.
constexpr Field<AcquisitionSettings> kAcquisitionFields[] = {
    {"SubSample", &AcquisitionSettings::subsample},
    {"WaitTime", &AcquisitionSettings::waitTime},
    {"Clock", &AcquisitionSettings::clock},
};

// realExposureTime is absent because it is a double; it travels as the 8-byte binary value
// kExposureEx.
constexpr Field<CameraSettings> kGainFields[] = {
    {"Global", &CameraSettings::globalGain},       {"ColorG1", &CameraSettings::colorGainGreen1},
    {"ColorR", &CameraSettings::colorGainRed},     {"ColorB", &CameraSettings::colorGainBlue},
    {"ColorG2", &CameraSettings::colorGainGreen2}, {"Exposure", &CameraSettings::exposure},
    {"V_Mirror", &CameraSettings::mirrorV},        {"H_Mirror", &CameraSettings::mirrorH},
    {"AutoIris", &CameraSettings::autoIris},       {"GainMode", &CameraSettings::gainMode},
    {"BlackLevel", &CameraSettings::blackLevel},
};
constexpr const char* kExposureEx = "ExposureEx";

// followingGray is not persisted; only LoadFilterSettings touches it, by clearing it on failure.
constexpr Field<FilterSettings> kFilterFields[] = {
    {"Brightness", &FilterSettings::brightness},
    {"Contrast", &FilterSettings::contrast},
    {"Hue", &FilterSettings::hue},
    {"Saturation", &FilterSettings::saturation},
    {"Sharpness", &FilterSettings::sharpness},
    {"R_Gain", &FilterSettings::bayerGainRed},
    {"G_Gain", &FilterSettings::bayerGainGreen},
    {"B_Gain", &FilterSettings::bayerGainBlue},
    {"Gamma", &FilterSettings::gamma},
    {"BayerMode", &FilterSettings::bayerMode},
};

constexpr Field<GraySettings> kGrayFields[] = {
    {"Mode", &GraySettings::grayMode},         {"GainR1", &GraySettings::grayGainR},
    {"GainG1", &GraySettings::grayGainG1},     {"GainG2", &GraySettings::grayGainG2},
    {"GainB1", &GraySettings::grayGainB},      {"OffsetR1", &GraySettings::grayOffsetR},
    {"OffsetG1", &GraySettings::grayOffsetG1}, {"OffsetG2", &GraySettings::grayOffsetG2},
    {"OffsetB1", &GraySettings::grayOffsetB},
};

constexpr const char* kGainKey = "Gain";
constexpr const char* kFilterKey = "Filter";
constexpr const char* kGrayKey = "Gray";

// First-run values of "Camera_%02d" and of its "Size_00".
constexpr uint32_t kFirstRunWaitTime = 1;
// Value-initialised, so it takes ReadoutGeometry's construction defaults: the full 2448 x 2048
// frame from 0,0 with 4 buffers.
constexpr ReadoutGeometry kFirstRunPreset{};

// Each found DWORD is reinterpreted as int32_t, so 0xFFFFFFFF loads as -1; a missing or unreadable
// value keeps the member's current value.
template <class T, size_t N>
void read_fields(RegistrySession& s, const RegKey& key, const Field<T> (&fields)[N], T& out) {
    for (const auto& f : fields)
        if (auto value = s.query_dword(key, f.name))
            out.*f.member = static_cast<int32_t>(*value);
}

// Writes every field, with negatives stored as two's complement, so -1 becomes 0xFFFFFFFF and
// read_fields gets -1 back.
template <class T, size_t N>
void write_fields(RegistrySession& s, const RegKey& key, const Field<T> (&fields)[N], const T& in) {
    for (const auto& f : fields)
        s.set_dword(key, f.name, static_cast<uint32_t>(in.*f.member));
}

// Opens without creating anything; nullopt when either the root key or the camera key is missing.
std::optional<RegKey> open_camera_key(RegistrySession& s, int deviceNumber) {
    auto root = s.open_key(s.root(), kRootKey);
    if (!root)
        return std::nullopt;
    return s.open_key(*root, CameraKeyName(deviceNumber));
}

std::optional<RegKey> open_group(RegistrySession& s, int deviceNumber, const char* group) {
    auto camera = open_camera_key(s, deviceNumber);
    if (!camera)
        return std::nullopt;
    return s.open_key(*camera, group);
}

// Creates the whole root/camera/group chain, so saves work on an empty store.
std::optional<RegKey> create_group(RegistrySession& s, int deviceNumber, const char* group) {
    auto root = s.create_key(s.root(), kRootKey);
    if (!root)
        return std::nullopt;
    auto camera = s.create_key(*root, CameraKeyName(deviceNumber));
    if (!camera)
        return std::nullopt;
    return s.create_key(*camera, group);
}

// A preset is used only whole: a region put together from one stored preset and the
// remains of another would be a capture window nobody chose.
std::optional<ReadoutGeometry> read_preset(RegistrySession& s, const RegKey& parent, int index) {
    // "Size" comes from the registry and may hold any value; for example, 100 or a negative index
    // yields nullopt before any key is opened.
    if (index < 0 || index >= kMaxPresets)
        return std::nullopt;
    auto key = s.open_key(parent, PresetKeyName(index));
    if (!key)
        return std::nullopt;
    // A missing value returns nullopt rather than leaving a default, so construction defaults
    // never pass for stored values.
    ReadoutGeometry preset;
    for (const auto& f : kPresetFields) {
        auto value = s.query_dword(*key, f.name);
        if (!value)
            return std::nullopt;
        preset.*f.member = static_cast<int32_t>(*value);
    }
    return preset;
}

// Checks only that the key exists: a preset with missing values still counts, which keeps scanning
// loops going while read_preset rejects that entry.
bool preset_exists(RegistrySession& s, const RegKey& parent, int index) {
    return s.open_key(parent, PresetKeyName(index)).has_value();
}

void write_preset(RegistrySession& s, const RegKey& parent, int index,
                  const ReadoutGeometry& preset) {
    if (auto key = s.create_key(parent, PresetKeyName(index)))
        write_fields(s, *key, kPresetFields, preset);
}

// Bytes go out least significant first whatever the host's order, matching the reassembly in
// read_exposure_ex.
void write_exposure_ex(RegistrySession& s, const RegKey& key, double seconds) {
    const auto bits = std::bit_cast<uint64_t>(seconds);
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<uint8_t>(bits >> (8 * i));
    s.set_binary(key, kExposureEx, bytes);
}

std::optional<double> read_exposure_ex(RegistrySession& s, const RegKey& key) {
    uint8_t bytes[8];
    if (!s.query_binary(key, kExposureEx, bytes))
        return std::nullopt;
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= static_cast<uint64_t>(bytes[i]) << (8 * i);
    const double seconds = std::bit_cast<double>(bits);
    // Handed to the camera as an exposure time: only a real number is one.
    if (!std::isfinite(seconds))
        return std::nullopt;
    return seconds;
}

// Starts from `current`, so realExposureTime keeps its present value when the camera has no real
// exposure time or fails to report one.
CameraSettings camera_defaults(SettingsCamera& camera, const CameraSettings& current) {
    CameraSettings d = current;
    d.globalGain = camera.GetGlobalGainDefault();
    const int32_t color = camera.GetColorGainDefault();
    d.colorGainGreen1 = d.colorGainRed = d.colorGainBlue = d.colorGainGreen2 = color;
    d.exposure = camera.GetExposureTimeDefault();
    d.mirrorV = camera.GetMirrorVDefault();
    d.mirrorH = camera.GetMirrorHDefault();
    d.autoIris = 0;
    d.gainMode = 0;
    d.blackLevel = camera.GetBlackLevelDefault();
    double seconds = 0.0;
    if (camera.HasRealExposureTime() && camera.GetRealExposureTime(seconds))
        d.realExposureTime = seconds;
    return d;
}

// followingGray is carried over from `current`; the other ten values are fixed.
FilterSettings filter_defaults(const FilterSettings& current) {
    FilterSettings d = current;
    d.brightness = d.contrast = d.hue = d.saturation = d.sharpness = 0;
    d.bayerGainRed = d.bayerGainGreen = d.bayerGainBlue = 100;
    d.gamma = 100;
    d.bayerMode = 2;
    return d;
}

GraySettings gray_defaults() {
    GraySettings d;
    d.grayMode = 0;
    d.grayGainR = d.grayGainG1 = d.grayGainG2 = d.grayGainB = 128;
    d.grayOffsetR = d.grayOffsetG1 = d.grayOffsetG2 = d.grayOffsetB = 128;
    return d;
}

// A null camera or one with color output gets 2 (24-bit). Otherwise gray16 wins over gray: a
// camera with both gets 1, one with neither gets 2.
int first_run_color_mode(SettingsCamera* camera) {
    if (camera == nullptr || camera->SupportsColorOutput())
        return 2;
    int mode = 2;
    if (camera->SupportsGrayOutput())
        mode = 0;
    if (camera->SupportsGray16Output())
        mode = 1;
    return mode;
}

// The checks run in order, and each may change the mode the next one sees. Example: a gray-only
// camera with mode 4 passes the first check, becomes 0 at the color check because there is no
// gray16, and stays 0.
void fit_color_mode(SettingsCamera& camera, int32_t& mode) {
    const bool gray = camera.SupportsGrayOutput();
    const bool gray16 = camera.SupportsGray16Output();
    const bool color = camera.SupportsColorOutput();
    if (!gray && (mode == 0 || mode == 3))
        mode = gray16 ? 1 : 2;
    // Every color index (24 to 64 bits) needs color output, not only the 24-bit one.
    if (!color && mode >= 2)
        mode = gray16 ? 1 : 0;
    if (!gray16 && mode == 1)
        mode = color ? 2 : 0;
}

// Creates the layout a first use starts from. Another process may be doing the same at this
// moment; the check inside the write transaction lets only one of them write.
void first_run(int deviceNumber, SettingsCamera* camera) {
    // The camera is asked before the write session opens.
    const int color = first_run_color_mode(camera);
    RegistrySession s(Access::Write);
    // The root already exists, for instance because another process created it first, so the empty
    // transaction is committed and nothing is written.
    if (s.open_key(s.root(), kRootKey)) {
        s.commit();
        return;
    }
    auto root = s.create_key(s.root(), kRootKey);
    if (!root)
        return;
    auto cameraKey = s.create_key(*root, CameraKeyName(deviceNumber));
    if (!cameraKey)
        return;
    // Size 0 selects this Size_00, so the next LoadGeometry finds a whole preset.
    write_preset(s, *cameraKey, 0, kFirstRunPreset);
    s.set_dword(*cameraKey, "Size", 0);
    s.set_dword(*cameraKey, "Color", static_cast<uint32_t>(color));
    s.set_dword(*cameraKey, "SubSample", 0);
    s.set_dword(*cameraKey, "WaitTime", kFirstRunWaitTime);
    s.set_dword(*cameraKey, "Clock", 0);
    s.commit();
}

void write_camera_group(RegistrySession& s, int deviceNumber, const CameraSettings& settings) {
    auto key = create_group(s, deviceNumber, kGainKey);
    if (!key)
        return;
    write_fields(s, *key, kGainFields, settings);
    write_exposure_ex(s, *key, settings.realExposureTime);
}

void write_filter_group(RegistrySession& s, int deviceNumber, const FilterSettings& settings) {
    if (auto key = create_group(s, deviceNumber, kFilterKey))
        write_fields(s, *key, kFilterFields, settings);
}

void write_gray_group(RegistrySession& s, int deviceNumber, const GraySettings& settings) {
    if (auto key = create_group(s, deviceNumber, kGrayKey))
        write_fields(s, *key, kGrayFields, settings);
}

// DWORDs are unsigned, so any value from 6 up is rejected and none can be negative.
std::optional<int32_t> read_color_mode(RegistrySession& s, const RegKey& key) {
    auto value = s.query_dword(key, "Color");
    if (!value || *value > 5)
        return std::nullopt;
    return static_cast<int32_t>(*value);
}

} // namespace

// %02d pads to two digits only: 5 gives "Camera_05", 123 gives "Camera_123" and -1 gives
// "Camera_-1".
std::string CameraKeyName(int deviceNumber) {
    char name[32];
    std::snprintf(name, sizeof name, "Camera_%02d", deviceNumber);
    return name;
}

std::string PresetKeyName(int preset) {
    char name[32];
    std::snprintf(name, sizeof name, "Size_%02d", preset);
    return name;
}

bool LoadGeometry(int deviceNumber, SettingsCamera* camera, ReadoutGeometry& geometry) {
    {
        RegistrySession s(Access::Read);
        if (auto root = s.open_key(s.root(), kRootKey)) {
            std::optional<ReadoutGeometry> preset;
            if (auto cameraKey = s.open_key(*root, CameraKeyName(deviceNumber)))
                if (auto size = s.query_dword(*cameraKey, "Size"))
                    preset = read_preset(s, *cameraKey, static_cast<int32_t>(*size));
            // A failed commit, a missing "Size" or camera key, or an incomplete preset all return
            // false with the geometry untouched.
            if (!s.commit() || !preset)
                return false;
            geometry = *preset;
            return true;
        }
        // An unreadable store is not a first use: leave it alone.
        if (!s.ok())
            return false;
    }
    // Reached only when the root is missing and the store was readable.
    first_run(deviceNumber, camera);
    return false;
}

bool LoadAcquisition(int deviceNumber, SettingsCamera* camera, AcquisitionSettings& acquisition) {
    // Works on a copy, so the caller's values change only after a successful commit.
    AcquisitionSettings loaded = acquisition;
    {
        RegistrySession s(Access::Read);
        auto key = open_camera_key(s, deviceNumber);
        if (!key)
            return false;
        if (auto color = read_color_mode(s, *key))
            loaded.colorMode = *color;
        read_fields(s, *key, kAcquisitionFields, loaded);
        if (!s.commit())
            return false;
    }
    // The fit runs after the session has ended, so the camera is not asked inside the snapshot.
    if (camera != nullptr)
        fit_color_mode(*camera, loaded.colorMode);
    acquisition = loaded;
    return true;
}

bool LoadCameraSettings(int deviceNumber, SettingsCamera& camera, CameraSettings& settings) {
    // Asked before the snapshot: the camera may be slow to answer, readers should not wait.
    const CameraSettings defaults = camera_defaults(camera, settings);
    CameraSettings loaded = defaults;
    RegistrySession s(Access::Read);
    auto key = open_group(s, deviceNumber, kGainKey);
    if (key) {
        read_fields(s, *key, kGainFields, loaded);
        if (auto seconds = read_exposure_ex(s, *key))
            loaded.realExposureTime = *seconds;
    }
    // Partial reads are discarded when the commit fails: the result is then exactly the defaults.
    if (!key || !s.commit()) {
        settings = defaults;
        return false;
    }
    settings = loaded;
    return true;
}

bool LoadFilterSettings(int deviceNumber, FilterSettings& settings) {
    FilterSettings loaded = filter_defaults(settings);
    RegistrySession s(Access::Read);
    auto key = open_group(s, deviceNumber, kFilterKey);
    if (key)
        read_fields(s, *key, kFilterFields, loaded);
    if (!key || !s.commit()) {
        settings = filter_defaults(settings);
        // Cleared only on failure, so a successful load keeps the caller's followingGray.
        settings.followingGray.fill(0);
        return false;
    }
    settings = loaded;
    return true;
}

bool LoadGraySettings(int deviceNumber, GraySettings& settings) {
    GraySettings loaded = gray_defaults();
    RegistrySession s(Access::Read);
    auto key = open_group(s, deviceNumber, kGrayKey);
    if (key)
        read_fields(s, *key, kGrayFields, loaded);
    if (!key || !s.commit()) {
        settings = gray_defaults();
        return false;
    }
    settings = loaded;
    return true;
}

bool SaveCameraSettings(int deviceNumber, const CameraSettings& settings) {
    RegistrySession s(Access::Write);
    write_camera_group(s, deviceNumber, settings);
    return s.commit();
}

bool SaveFilterSettings(int deviceNumber, const FilterSettings& settings) {
    RegistrySession s(Access::Write);
    write_filter_group(s, deviceNumber, settings);
    return s.commit();
}

bool SaveGraySettings(int deviceNumber, const GraySettings& settings) {
    RegistrySession s(Access::Write);
    write_gray_group(s, deviceNumber, settings);
    return s.commit();
}

// One commit covers all three groups, so a reader never sees Gain saved without Filter and Gray.
bool SaveDeviceSettings(int deviceNumber, const CameraSettings& camera,
                        const FilterSettings& filter, const GraySettings& gray) {
    RegistrySession s(Access::Write);
    write_camera_group(s, deviceNumber, camera);
    write_filter_group(s, deviceNumber, filter);
    write_gray_group(s, deviceNumber, gray);
    return s.commit();
}

std::optional<ReadoutGeometry> FindCapturePreset(int deviceNumber, int32_t width, int32_t height) {
    RegistrySession s(Access::Read);
    auto root = s.open_key(s.root(), kRootKey);
    if (!root)
        return std::nullopt;
    // The first run and the camera dialog keep presets below the camera's own key, so that is
    // where a preset for this camera is found; presets placed directly below the root by other
    // means are still honoured after those.
    std::optional<RegKey> parents[] = {s.open_key(*root, CameraKeyName(deviceNumber)), root};
    std::optional<ReadoutGeometry> found;
    for (const auto& parent : parents) {
        if (!parent || found)
            continue;
        // The scan stops at the first missing key; an incomplete preset is skipped and the scan
        // goes on.
        for (int i = 0; i < kMaxPresets && preset_exists(s, *parent, i); ++i) {
            auto preset = read_preset(s, *parent, i);
            if (preset && preset->imageWidth == width && preset->imageHeight == height) {
                found = preset;
                break;
            }
        }
    }
    // Even a match is dropped when the snapshot fails to commit.
    if (!s.commit())
        return std::nullopt;
    return found;
}

bool LoadCameraDialogValues(int deviceNumber, CameraDialogValues& values) {
    CameraDialogValues loaded = values;
    RegistrySession s(Access::Read);
    auto key = open_camera_key(s, deviceNumber);
    if (!key)
        return false;
    // Rebuilt from the store, stopping at the first missing or incomplete preset.
    loaded.presets.clear();
    for (int i = 0; i < kMaxPresets; ++i) {
        auto preset = read_preset(s, *key, i);
        if (!preset)
            break;
        loaded.presets.push_back(*preset);
    }
    if (auto size = s.query_dword(*key, "Size"))
        loaded.size = static_cast<int32_t>(*size);
    if (auto color = read_color_mode(s, *key))
        loaded.acquisition.colorMode = *color;
    read_fields(s, *key, kAcquisitionFields, loaded.acquisition);
    if (!s.commit())
        return false;
    values = loaded;
    return true;
}

bool SaveCameraDialogValues(int deviceNumber, const CameraDialogValues& values) {
    // More than 100 presets are rejected before any session opens.
    if (values.presets.size() > static_cast<size_t>(kMaxPresets))
        return false;
    RegistrySession s(Access::Write);
    auto root = s.create_key(s.root(), kRootKey);
    auto key = root ? s.create_key(*root, CameraKeyName(deviceNumber)) : std::nullopt;
    if (!key)
        return false;
    const int count = static_cast<int>(values.presets.size());
    for (int i = 0; i < count; ++i)
        write_preset(s, *key, i, values.presets[static_cast<size_t>(i)]);
    // Removes old presets beyond the new list, stopping at the first missing one. Example: five
    // stored and three saved deletes Size_03 and Size_04, then stops at the missing Size_05.
    for (int i = count; i < kMaxPresets && preset_exists(s, *key, i); ++i)
        if (auto stale = s.open_key(*key, PresetKeyName(i)))
            s.delete_key(*stale);
    s.set_dword(*key, "Size", static_cast<uint32_t>(values.size));
    s.set_dword(*key, "Color", static_cast<uint32_t>(values.acquisition.colorMode));
    write_fields(s, *key, kAcquisitionFields, values.acquisition);
    return s.commit();
}

} // namespace korvel::settings
