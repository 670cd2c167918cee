// CKorvel's settings groups wired to the store: the readout geometry and acquisition values,
// the camera settings, the image-processing and gray values, and the capture-window presets.
// The store works on plain structs and reaches the camera core through the adapter below.
#include "camera/KorvelUSB3T2SimpleSdk.h"
#include "sdk/Korvel.h"

namespace korvel {

namespace {

// Adapter that lets the settings store query the camera core without knowing its type. Each
// Supports* query passes 0, 0 to the core and turns a nonzero result into true. The black-level
// default comes from GetOptionAValue.
class CameraForSettings final : public settings::SettingsCamera {
public:
    // Only a reference is kept, so an adapter must not outlive camera_. The loaders below create
    // one for a single store call and drop it before returning.
    explicit CameraForSettings(CKorvelD3A2Base& camera) : camera_(camera) {}
    bool SupportsGrayOutput() override { return camera_.SupportsGrayOutput(0, 0) != 0; }
    bool SupportsGray16Output() override { return camera_.SupportsOutput137(0, 0) != 0; }
    bool SupportsColorOutput() override { return camera_.SupportsColorOutput(0, 0) != 0; }
    int32_t GetGlobalGainDefault() override { return camera_.GetGlobalGainDefault(); }
    int32_t GetColorGainDefault() override { return camera_.GetColorGainDefault(); }
    int32_t GetExposureTimeDefault() override { return camera_.GetExposureTimeDefault(); }
    int32_t GetMirrorVDefault() override { return camera_.GetMirrorVDefault(); }
    int32_t GetMirrorHDefault() override { return camera_.GetMirrorHDefault(); }
    int32_t GetBlackLevelDefault() override { return camera_.GetOptionAValue(); }
    bool HasRealExposureTime() override { return camera_.HasRealExposureTime() != 0; }
    bool GetRealExposureTime(double& seconds) override {
        return camera_.GetRealExposureTime(&seconds) != 0;
    }

private:
    CKorvelD3A2Base& camera_;
};

} // namespace

// Without a camera, geometry_ keeps its current values. Otherwise the store fills it for
// device_number_, with the adapter available for camera defaults.
void CKorvel::LoadGeometry() {
    if (!camera_)
        return;
    CameraForSettings cam(*camera_);
    settings::LoadGeometry(device_number_, &cam, geometry_);
}

// The struct is seeded with the current values, and they are copied back only when the store
// reports success. Without a camera the store gets a null adapter rather than being skipped.
void CKorvel::LoadAcquisition() {
    settings::AcquisitionSettings acq;
    acq.colorMode = color_index_;
    acq.subsample = subsample_;
    acq.waitTime = wait_time_;
    acq.clock = clock_;
    std::unique_ptr<CameraForSettings> cam;
    if (camera_)
        cam = std::make_unique<CameraForSettings>(*camera_);
    if (!settings::LoadAcquisition(device_number_, cam.get(), acq))
        return;
    color_index_ = acq.colorMode;
    subsample_ = acq.subsample;
    // A stored negative wait time is clamped, so -5 becomes a wait of 0 ms.
    wait_time_ = acq.waitTime < 0 ? 0 : acq.waitTime;
    clock_ = acq.clock;
}

void CKorvel::LoadCameraSettings() {
    if (!camera_)
        return;
    CameraForSettings cam(*camera_);
    // The device index comes from the camera core itself, not from device_number_.
    settings::LoadCameraSettings(camera_->GetDeviceIndex(), cam, settings_);
}

void CKorvel::LoadFilterSettings(int device) {
    settings::LoadFilterSettings(device, filter_);
}

void CKorvel::LoadGraySettings(int device) {
    settings::LoadGraySettings(device, gray_);
}

void CKorvel::SaveSettings(int device) {
    settings::SaveDeviceSettings(device, settings_, filter_, gray_);
}

// A preset is looked up for this exact width and height; having no match records kErrWindow and
// changes nothing. A preset whose region fails RegionValid records kErrRegion, but the method
// still sends the default geometry to the camera and returns 1.
int CKorvel::SetCaptureWindow(int width, int height) {
    if (!HaveCamera())
        return 0;
    const auto preset = settings::FindCapturePreset(device_number_, width, height);
    if (!preset) {
        RecordError(kErrWindow);
        return 0;
    }
    geometry_ = *preset;
    if (!RegionValid()) {
        RecordError(kErrRegion);
        // bufferCount is carried across the reset to the default geometry, so only the region is
        // discarded.
        const int32_t buffers = geometry_.bufferCount;
        geometry_ = settings::ReadoutGeometry{};
        geometry_.bufferCount = buffers;
    }
    camera_->SetCaptureWindow(geometry_.horizontalStart, geometry_.verticalStart,
                              geometry_.imageWidth, geometry_.imageHeight, subsample_);
    return 1;
}

} // namespace korvel
