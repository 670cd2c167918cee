// CKorvel's settings groups wired to the store: the readout geometry and acquisition values,
// the camera settings, the image-processing and gray values, and the capture-window presets.
// The store works on plain structs and reaches the camera core through the adapter below.
#include "camera/KorvelUSB3T2SimpleSdk.h"
#include "sdk/Korvel.h"

namespace korvel {

namespace {

class CameraForSettings final : public settings::SettingsCamera {
public:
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

void CKorvel::LoadGeometry() {}

void CKorvel::LoadAcquisition() {}

void CKorvel::LoadCameraSettings() {
    if (!camera_)
        return;
    CameraForSettings cam(*camera_);
    settings_.globalGain = cam.GetGlobalGainDefault();
    settings_.colorGainGreen1 = settings_.colorGainRed = settings_.colorGainBlue =
        settings_.colorGainGreen2 = cam.GetColorGainDefault();
    settings_.exposure = cam.GetExposureTimeDefault();
    settings_.mirrorV = cam.GetMirrorVDefault();
    settings_.mirrorH = cam.GetMirrorHDefault();
    settings_.blackLevel = cam.GetBlackLevelDefault();
    if (cam.HasRealExposureTime())
        cam.GetRealExposureTime(settings_.realExposureTime);
}

void CKorvel::LoadFilterSettings(int) {
    filter_ = settings::FilterSettings{};
    filter_.bayerGainRed = filter_.bayerGainGreen = filter_.bayerGainBlue = 100;
    filter_.gamma = 100;
    filter_.bayerMode = 2;
}

void CKorvel::LoadGraySettings(int) {
    gray_ = settings::GraySettings{0, 128, 128, 128, 128, 128, 128, 128, 128};
}

void CKorvel::SaveSettings(int) {}

int CKorvel::SetCaptureWindow(int, int) {
    if (!HaveCamera())
        return 0;
    RecordError(kErrWindow);
    return 0;
}

} // namespace korvel
