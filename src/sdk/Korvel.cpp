// CKorvel's life and identity: construction, the initialization sequence, destruction and
// close, the error history, enumeration and naming of the attached cameras, device selection,
// and the camera identity queries (information record, serial number).
#include "sdk/Korvel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "camera/KorvelUSB3T2SimpleSdk.h"
#include "image/DibImage.h"
#include "platform/Strings.h"
#include "platform/Time.h"
#include "sdk/PreviewWindow.h"

namespace korvel {

namespace {

// The one interface class used both to register for device notifications and to create the
// transport.
constexpr platform::Guid kInterfaceClass{
    0x328184C5, 0x93E6, 0x49B7, {0x94, 0xB8, 0x2A, 0xDA, 0x13, 0xAA, 0xBB, 0x39}};
constexpr const char* kBaseName = "Korvel318VTQ-USB3-T2";
// The ten defect-mask work buffers and their sample widths.
constexpr std::array<int, 10> kMaskBits{8, 8, 16, 16, 8, 8, 16, 16, 8, 16};
// Twenty characters of base name, an underscore and two digits.
constexpr size_t kNameLength = 23; // "Korvel318VTQ-USB3-T2_nn"

void format_name(char* out, size_t cap, int number) {
    // snprintf never writes more than cap bytes and ends the string inside them.
    std::snprintf(out, cap, "%s_%02d", kBaseName, number);
}

// The wide form of a narrow name, or false when it is not valid text or does not fit
// (terminator included) into `length` wide characters.
bool widen_into(const char* narrow, uint16_t* out, int length) {
    const auto wide = platform::to_utf16(narrow);
    // A conversion that fails gives no value; a 23-character name needs length 24 or more.
    if (!wide || length < 0 || static_cast<size_t>(length) < wide->size() + 1)
        return false;
    std::copy(wide->begin(), wide->end(), out);
    out[wide->size()] = 0;
    return true;
}

} // namespace

CKorvel::CKorvel(platform::WindowHandle notify_window) : notify_window_(notify_window) {
    // The placement starts as the full default geometry at the origin.
    placement_ = {0, 0, geometry_.imageWidth, geometry_.imageHeight};
    rate_window_start_ = platform::tick_ms();
}

CKorvel::~CKorvel() {
    device_number_ = -1;
    if (camera_) {
        // Settings are saved under the current device index before the preview stops and the
        // device closes.
        SaveSettings(camera_->GetDeviceIndex());
        Close();
        camera_->CloseDevice();
        camera_.reset();
    }
    for (auto& b : buffers_)
        b.reset();
}

int CKorvel::Initialize() {
    // Initialize can run again: the old camera and buffers are dropped before new ones are made.
    camera_.reset();
    for (auto& b : buffers_)
        b.reset();
    camera_ = std::make_unique<CKorvelUSB3T2SimpleSdk>();
    for (auto& b : buffers_)
        b = std::make_unique<image::DibImage>();

    // A failed registration returns 0 without an error record, and the new camera and buffers stay
    // allocated.
    if (notify_window_ != nullptr &&
        platform::register_device_notification(notify_window_, kInterfaceClass) == 0)
        return 0;

    LoadGeometry();

    camera_->SetModelCode(kModelCode);
    camera_->CreateTransport(notify_window_, &kInterfaceClass);
    // A device is selected automatically only when exactly one is counted.
    if (camera_->CountDevices(kModelCode) == 1)
        SetDeviceNumber(0);

    LoadFilterSettings(0);
    LoadGraySettings(0);
    LoadCameraSettings();
    LoadAcquisition();
    return 1;
}

image::DibImage* CKorvel::MaskWorkBuffer(size_t i) {
    if (i >= kMaskBits.size())
        return nullptr;
    image::DibImage& m = *buffers_[kBufMask0 + i];
    // Each buffer is created full-sensor on first request; buffer 1, for example, is 8-bit and
    // starts all 0xFF.
    if (m.empty()) {
        // Seventy megabytes for the ten of them: made when the defect mask first needs them,
        // not for every handle that never uses a mask.
        if (!m.Create(kSensorWidth, kSensorHeight, kMaskBits[i]))
            return nullptr;
        // The second and fourth work buffers start all-set; the others all-clear.
        const int fill = (i == 1 || i == 3) ? 0xFF : 0x00;
        std::memset(m.bits(), fill, m.sizeBytes());
    }
    return &m;
}

void CKorvel::RecordError(uint32_t code) {
    {
        std::lock_guard lock(errors_mutex_);
        // The history shifts one place toward the end and drops the oldest code: with A at the
        // front, recording D gives D, A, and so on.
        std::copy_backward(errors_.begin(), errors_.end() - 1, errors_.end());
        errors_[0] = code;
    }
    // The error message is posted after the history lock is released.
    if (notify_window_ != nullptr)
        platform::post_message(notify_window_, kMsgError, 0, static_cast<intptr_t>(code));
}

void CKorvel::PostError(uint32_t code) {
    // The error is sent without being recorded; with no notify window, the null handle sends it to
    // the calling thread's own queue.
    platform::post_message(notify_window_, kMsgError, 0, static_cast<intptr_t>(code));
}

uint32_t CKorvel::PopLastError() {
    std::lock_guard lock(errors_mutex_);
    const uint32_t code = errors_[0];
    // Popping shifts the rest forward and fills the end with 0, so an empty history returns 0.
    std::copy(errors_.begin() + 1, errors_.end(), errors_.begin());
    errors_.back() = 0;
    return code;
}

bool CKorvel::HaveCamera() {
    if (camera_)
        return true;
    RecordError(kErrNotReady);
    return false;
}

int CKorvel::Close() {
    DestroyPreviewWindow();
    if (camera_) {
        StopPreview();
        camera_->StopCapture(0);
    }
    image_valid_ = 0;
    window_class_.clear();
    return 1;
}

int CKorvel::EnumDevice(char* names) {
    if (!HaveCamera())
        return 0;
    if (names == nullptr) {
        RecordError(kErrArgument);
        return 0;
    }
    const int count = camera_->CountDevices(kModelCode);
    int found = 0;
    // The caller's buffer has ten entries: present cameras beyond the tenth are not listed.
    for (int j = 0; j < count && found < kMaxEnumerated; ++j) {
        if (camera_->IsDeviceAvailable(j)) {
            ++found;
            format_name(names + (found - 1) * kEnumEntry, kEnumEntry, found);
        }
    }
    // Unused entries get an empty string, so the caller can stop at the first empty one.
    for (int k = found; k < kMaxEnumerated; ++k)
        names[k * kEnumEntry] = '\0';
    return found;
}

int CKorvel::EnumDeviceW(uint16_t* names) {
    if (!HaveCamera())
        return 0;
    if (names == nullptr) {
        RecordError(kErrArgument);
        return 0;
    }
    camera_->GetMaxDeviceCount();
    std::array<char, kMaxEnumerated * kEnumEntry> narrow{};
    const int found = EnumDevice(narrow.data());
    for (int k = 0; k < kMaxEnumerated; ++k) {
        uint16_t* entry = names + k * kEnumEntry;
        // Entries past the count, and entries that fail to convert, become empty wide strings.
        if (k >= found || !widen_into(narrow.data() + k * kEnumEntry, entry, kEnumEntry))
            entry[0] = 0;
    }
    return found;
}

int CKorvel::GetDeviceName(int index, char* name, int length) {
    if (!HaveCamera())
        return 0;
    // The name takes 23 characters and its terminator: a shorter buffer would be overrun.
    if (name == nullptr || length < static_cast<int>(kNameLength + 1)) {
        RecordError(kErrArgument);
        return 0;
    }
    // The index must be below GetMaxDeviceCount and the device must be present.
    if (index < 0 || index >= camera_->GetMaxDeviceCount() || !camera_->IsDeviceAvailable(index)) {
        RecordError(kErrOpen);
        return 0;
    }
    // The name uses index + 1, so index 0 gives the _01 suffix.
    format_name(name, static_cast<size_t>(length), index + 1);
    return 1;
}

int CKorvel::GetDeviceNameW(int index, uint16_t* name, int length) {
    std::array<char, 256> narrow{};
    if (!GetDeviceName(index, narrow.data(), static_cast<int>(narrow.size())))
        return 0;
    if (name == nullptr || !widen_into(narrow.data(), name, length)) {
        RecordError(kErrConversion);
        return 0;
    }
    return 1;
}

int CKorvel::SetDeviceNumber(int index) {
    if (!HaveCamera())
        return 0;
    // The current device's settings are saved before switching; the first call only marks settings
    // as loaded.
    if (settings_loaded_)
        SaveSettings(camera_->GetDeviceIndex());
    settings_loaded_ = true;
    // Availability is checked before the same-device test, so reselecting a current device that is
    // absent fails.
    if (!camera_->IsDeviceAvailable(index)) {
        RecordError(kErrOpen);
        return 0;
    }
    // Reselecting the open device neither reopens it nor reloads its settings.
    if (index == device_number_)
        return 1;
    if (!camera_->OpenDevice(index)) {
        RecordError(kErrOpen);
        return 0;
    }
    LoadCameraSettings();
    LoadFilterSettings(camera_->GetDeviceIndex());
    LoadGraySettings(camera_->GetDeviceIndex());
    ApplyCameraSettings();
    // The number changes only after the device opened and its settings were applied.
    device_number_ = index;
    return 1;
}

void CKorvel::ApplyCameraSettings() {
    camera_->SetGlobalGain(settings_.globalGain);
    camera_->SetColorGainGreen1(settings_.colorGainGreen1);
    camera_->SetColorGainRed(settings_.colorGainRed);
    camera_->SetColorGainBlue(settings_.colorGainBlue);
    camera_->SetColorGainGreen2(settings_.colorGainGreen2);
    SetExposureOnCamera();
    camera_->SetMirrorV(settings_.mirrorV);
    camera_->SetMirrorH(settings_.mirrorH);
    if (camera_->HasOptionA())
        camera_->SetOptionAValue(settings_.blackLevel);
    // A camera with a Peltier element always has it switched on here.
    if (camera_->HasPeltier(0, 0)) {
        camera_->SetPeltier(1, 0);
        state_.peltier = 1;
    }
    if (camera_->HasOption125(0, 0)) {
        camera_->SetOption127(0);
        state_.short_exposure = 0;
    }
    if (camera_->HasGainMode(0, 0))
        camera_->SetGainMode(settings_.gainMode, 0, 0);
}

void CKorvel::SetExposureOnCamera() {
    // A camera with real exposure times gets realExposureTime; any other gets exposure.
    if (camera_->HasRealExposureTime())
        camera_->SetExposureTimeEx(settings_.realExposureTime);
    else
        camera_->SetExposureTime(settings_.exposure);
}

int CKorvel::GetCameraInfo(CameraInfo* info) {
    if (!HaveCamera())
        return 0;
    if (info == nullptr) {
        RecordError(kErrArgument);
        return 0;
    }
    // A caller declaring at least 36 bytes gets the sizes, gain ranges and exposure range;
    // exposure_info1 and exposure_info2 are filled only when size covers the whole struct.
    constexpr int32_t kShort = 36;
    constexpr int32_t kLong = static_cast<int32_t>(sizeof(CameraInfo));
    if (info->size < kShort) {
        RecordError(kErrMemory);
        return 0;
    }
    info->sensor_width = kSensorWidth;
    info->sensor_height = kSensorHeight;
    info->global_gain_min = camera_->GetGlobalGainMin();
    info->global_gain_max = camera_->GetGlobalGainMax();
    info->color_gain_min = camera_->GetColorGainMin();
    info->color_gain_max = camera_->GetColorGainMax();
    info->exposure_min = camera_->GetExposureTimeMin();
    info->exposure_max = camera_->GetExposureTimeMax();
    if (info->size >= kLong) {
        double lower = 0.0, upper = 0.0;
        camera_->GetExposureInfo1(&lower);
        camera_->GetExposureInfo2(&upper);
        info->exposure_info1 = lower;
        info->exposure_info2 = upper;
    }
    return 1;
}

int CKorvel::ReadSerialNumberA(char* buffer, int length) {
    constexpr int kSerialBytes = 32;
    // The arguments are checked before the camera, so a bad buffer records kErrArgument even
    // without a camera.
    if (buffer == nullptr || length < kSerialBytes) {
        RecordError(kErrArgument);
        return 0;
    }
    if (!HaveCamera())
        return 0;
    std::array<char, kSerialBytes + 1> serial{};
    int n = 0;
    bool read_failed = false;
    for (; n < kSerialBytes; ++n) {
        uint8_t byte = 0;
        // Serial bytes are read one at a time from SROM address 0x1040 onward, with a 10 ms pause
        // after each read, the last one included.
        read_failed = camera_->ReadSrom(0x1040 + n, &byte) == 0;
        platform::sleep_ms(10);
        // A read failure after some bytes still returns them as a success: a failure at the sixth
        // byte returns the first five.
        if (read_failed || byte == 0xFF)
            break;
        serial[n] = static_cast<char>(byte);
    }
    // An empty serial number (first byte 0xFF) is a success that leaves the buffer alone.
    if (n == 0)
        return read_failed ? 0 : 1;
    // A full 32-byte serial number leaves no room for the terminator in a 32-byte buffer:
    // the last character gives way so the string always ends inside the caller's buffer.
    const int keep = std::min(n, length - 1);
    // A full 32-byte serial with length 32 keeps 31 characters plus the terminator.
    std::memcpy(buffer, serial.data(), static_cast<size_t>(keep));
    buffer[keep] = '\0';
    return 1;
}

int CKorvel::ReadSerialNumberW(uint16_t* buffer, int length) {
    // The 1024-byte buffer passes the 32-byte minimum, so every one of the 32 characters is kept.
    std::array<char, 1024> narrow{};
    if (!ReadSerialNumberA(narrow.data(), static_cast<int>(narrow.size())))
        return 0;
    if (buffer == nullptr || !widen_into(narrow.data(), buffer, length)) {
        RecordError(kErrConversion);
        return 0;
    }
    return 1;
}

} // namespace korvel
