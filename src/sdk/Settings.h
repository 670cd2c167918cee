// The SDK object's settings groups in the per-user registry: readout presets and acquisition
// values per camera, the camera settings ("Gain"), the image-processing settings ("Filter") and
// the gray correction ("Gray"). The groups work on plain structs holding the CKorvel members
// they fill, and reach the camera core only through SettingsCamera, so CKorvel copies its
// members in and out around each call.
//
// Layout, below the user's root:
//   Software\Quorix\Korvel318VTQ3T2Sdk
//     Camera_%02d               one per device number (-1 gives "Camera_-1")
//       Size, Color, SubSample, WaitTime, Clock        acquisition values (DWORD)
//       Size_00 .. Size_99      readout presets without gaps: TH TV EH EV EHS EVS Buf (DWORD)
//       Gain                    camera settings (DWORD; "ExposureEx" 8-byte binary double)
//       Filter                  image-processing settings (DWORD)
//       Gray                    gray correction (DWORD)
//
// When each group moves, and which device number names its "Camera_%02d" key:
//
//   moment                            reads                           writes
//   initialization                    geometry (first run when the    first run only
//                                     root is missing); after the
//                                     optional automatic device
//                                     selection: Filter, Gray, Gain,
//                                     acquisition values
//   device selection, settings        -                               Gain, Filter, Gray of the
//     already loaded once                                             device open before
//   device selection, after opening   Gain, Filter, Gray of the       -
//     the new device                  new device
//   camera dialog closed with OK      geometry, acquisition values    presets and acquisition
//                                                                     values (the dialog)
//   destruction                       -                               Gain, Filter, Gray
//
//   geometry, presets, acquisition values: CKorvel's current device number (-1 until a device
//     is selected); the camera dialog uses the camera core's GetDeviceIndex instead.
//   Gain: the camera core's GetDeviceIndex at the time of the call.
//   Filter and Gray: 0 during initialization; the camera core's GetDeviceIndex during device
//     selection and destruction.
//
// Nothing here records an error code: a registry failure leaves the members at their current
// values or at the defaults below.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace korvel::settings {

inline constexpr const char* kRootKey = "Software\\Quorix\\Korvel318VTQ3T2Sdk";
inline constexpr int kMaxPresets = 100;

std::string CameraKeyName(int deviceNumber); // "Camera_%02d"
std::string PresetKeyName(int preset);       // "Size_%02d"

// CKorvel's readout geometry (the capture window), with its construction defaults.
struct ReadoutGeometry {
    int32_t totalWidth = 2448;
    int32_t totalHeight = 2048;
    int32_t imageWidth = 2448;
    int32_t imageHeight = 2048;
    int32_t horizontalStart = 0;
    int32_t verticalStart = 0;
    int32_t bufferCount = 4;

    bool operator==(const ReadoutGeometry&) const = default;
};

// CKorvel's acquisition options stored directly in "Camera_%02d".
struct AcquisitionSettings {
    int32_t colorMode = 0; // index 0..5 for 8, 16, 24, 32, 48, 64 bits per pixel
    int32_t subsample = 0;
    int32_t waitTime = 10; // milliseconds
    int32_t clock = 0;

    bool operator==(const AcquisitionSettings&) const = default;
};

// The members of CKorvel's camera settings block that "Gain" persists.
struct CameraSettings {
    int32_t globalGain = 0;
    int32_t colorGainGreen1 = 0;
    int32_t colorGainRed = 0;
    int32_t colorGainBlue = 0;
    int32_t colorGainGreen2 = 0;
    int32_t exposure = 0; // 100-microsecond units
    int32_t mirrorV = 0;
    int32_t mirrorH = 0;
    int32_t autoIris = 0; // 0 off, 1 exposure, 2 gain
    int32_t gainMode = 0; // 0 high gain, 1 low gain
    int32_t blackLevel = 0;
    double realExposureTime = 0.0; // seconds

    bool operator==(const CameraSettings&) const = default;
};

// The first ten values of CKorvel's image-processing settings block, plus the nine members
// that follow the gray members there: those are cleared when "Filter" is missing, so a camera
// without stored filters starts with none of the automatic loops' state of another camera.
struct FilterSettings {
    int32_t brightness = 0;
    int32_t contrast = 0;
    int32_t hue = 0;
    int32_t saturation = 0;
    int32_t sharpness = 0;
    int32_t bayerGainRed = 0;
    int32_t bayerGainGreen = 0;
    int32_t bayerGainBlue = 0;
    int32_t gamma = 0;
    int32_t bayerMode = 0;
    std::array<int32_t, 9> followingGray{};

    bool operator==(const FilterSettings&) const = default;
};

// The gray members of the image-processing settings block.
struct GraySettings {
    int32_t grayMode = 0;
    int32_t grayGainR = 0;
    int32_t grayGainG1 = 0;
    int32_t grayGainG2 = 0;
    int32_t grayGainB = 0;
    int32_t grayOffsetR = 0;
    int32_t grayOffsetG1 = 0;
    int32_t grayOffsetG2 = 0;
    int32_t grayOffsetB = 0;

    bool operator==(const GraySettings&) const = default;
};

// What the groups ask of the camera core; CKorvel wires it to its camera core object.
class SettingsCamera {
public:
    virtual ~SettingsCamera() = default;

    // Output capabilities (camera core operations 180, 181 and 182).
    virtual bool SupportsGrayOutput() = 0;
    virtual bool SupportsGray16Output() = 0;
    virtual bool SupportsColorOutput() = 0;

    // The values "Gain" falls back to when it is not stored.
    virtual int32_t GetGlobalGainDefault() = 0;
    virtual int32_t GetColorGainDefault() = 0;
    virtual int32_t GetExposureTimeDefault() = 0; // 100-microsecond units
    virtual int32_t GetMirrorVDefault() = 0;
    virtual int32_t GetMirrorHDefault() = 0;
    virtual int32_t GetBlackLevelDefault() = 0;
    virtual bool HasRealExposureTime() = 0;
    virtual bool GetRealExposureTime(double& seconds) = 0;
};

// Geometry: the preset named by "Size" of "Camera_%02d". True when a whole preset was loaded;
// false leaves the geometry unchanged. When the root key is missing this is the first use for
// this user: the root, "Camera_%02d" with its first-run values and "Size_00" are created, and
// false is returned. `camera` may be null (then the first-run color mode is 24-bit color).
bool LoadGeometry(int deviceNumber, SettingsCamera* camera, ReadoutGeometry& geometry);

// Acquisition values: true when "Camera_%02d" exists. A value that is missing or out of range
// leaves its member as it was; the color mode is then fitted to the camera's capabilities
// when `camera` is not null.
bool LoadAcquisition(int deviceNumber, SettingsCamera* camera, AcquisitionSettings& acquisition);

// Loads of the three device groups: true when the group's key was read. Otherwise (missing key
// or unreadable store) the members take the defaults: the camera core's for "Gain" (nothing is
// written), the fixed defaults for "Filter" and "Gray". Values missing from an existing key,
// or stored with another type or size, take the same defaults one by one.
bool LoadCameraSettings(int deviceNumber, SettingsCamera& camera, CameraSettings& settings);
bool LoadFilterSettings(int deviceNumber, FilterSettings& settings);
bool LoadGraySettings(int deviceNumber, GraySettings& settings);

// Saves: each group is one transaction (a reader sees all of it or none); the keys are created
// when missing. False when the store could not be written; nothing is changed then.
bool SaveCameraSettings(int deviceNumber, const CameraSettings& settings);
bool SaveFilterSettings(int deviceNumber, const FilterSettings& settings);
bool SaveGraySettings(int deviceNumber, const GraySettings& settings);
// The three groups of one device in a single transaction, as device selection and destruction
// save them.
bool SaveDeviceSettings(int deviceNumber, const CameraSettings& camera,
                        const FilterSettings& filter, const GraySettings& gray);

// The preset whose image width and height equal width and height, for Korvel_SetCaptureWindow.
// nullopt when neither key exists or no preset matches (the caller records 4). The caller runs
// the region check on the result.
std::optional<ReadoutGeometry> FindCapturePreset(int deviceNumber, int32_t width, int32_t height);

// What the camera dialog reads and writes under one "Camera_%02d".
struct CameraDialogValues {
    std::vector<ReadoutGeometry> presets; // "Size_00" onwards, up to the first gap
    int32_t size = 0;                     // "Size": the selected preset
    AcquisitionSettings acquisition;

    bool operator==(const CameraDialogValues&) const = default;
};
// Fills what is stored and leaves the rest; true when "Camera_%02d" exists.
bool LoadCameraDialogValues(int deviceNumber, CameraDialogValues& values);
// Writes every preset and the five values in one transaction; presets beyond the list that
// were stored before are removed, so the list stays without gaps.
bool SaveCameraDialogValues(int deviceNumber, const CameraDialogValues& values);

} // namespace korvel::settings
