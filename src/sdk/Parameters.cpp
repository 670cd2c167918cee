// The camera parameters CKorvel serves itself: exposure in seconds and microseconds, mirror,
// auto iris, sampling rate, temperature, internal correction, the camera's own values of the
// filter-value family (gains, exposure, Peltier), and raw register and storage access.
#include "camera/KorvelUSB3T2SimpleSdk.h"
#include "platform/Time.h"
#include "sdk/Korvel.h"

namespace korvel {

namespace {
// Selectors taken by SetCameraValue and GetCameraValue. Any other number is answered with
// kErrArgument.
enum CameraValue : int {
    kGlobalGain = 13,
    kColorGainRed = 14,
    kColorGainGreen1 = 15,
    kColorGainGreen2 = 16,
    kColorGainBlue = 17,
    kExposureTime = 18,
    kPeltier = 100,
    kTemperature = 101,
};
} // namespace

// Works only on cameras that report a real exposure time. The cache is updated only after the
// camera accepts the value, so a rejected call leaves settings_ unchanged.
int CKorvel::SetExposureTimeEx(double seconds) {
    if (!HaveCamera())
        return 0;
    if (!camera_->HasRealExposureTime()) {
        RecordError(kErrUnsupported);
        return 0;
    }
    if (!camera_->SetExposureTimeEx(seconds))
        return 0;
    settings_.realExposureTime = seconds;
    // In 100-microsecond units: the seconds are scaled before the fraction is dropped, or
    // every exposure under a second would be stored as 0.
    settings_.exposure = static_cast<int32_t>(seconds * 10000.0);
    return 1;
}

// Returns -1.0 with *ok = 0 when there is no camera, the feature is missing, or the read fails. A
// successful read also refreshes settings_.realExposureTime.
double CKorvel::GetExposureTimeEx(int* ok) {
    double value = -1.0;
    int success = 0;
    if (!HaveCamera()) {
    } else if (!camera_->HasRealExposureTime()) {
        RecordError(kErrUnsupported);
    } else {
        double read = 0.0;
        if (camera_->GetRealExposureTime(&read)) {
            settings_.realExposureTime = read;
            value = read;
            success = 1;
        }
    }
    if (ok != nullptr)
        *ok = success;
    return value;
}

// Microseconds become 100-microsecond units by integer division: 2500 gives 25, and 2599 also
// gives 25. requested_exposure is stored before the range check, so it holds even a rejected
// request.
int CKorvel::SetRealExposureTime(int microseconds) {
    if (!HaveCamera())
        return 0;
    const int requested = microseconds / 100;
    state_.requested_exposure = requested;
    // Both camera bounds are inclusive. A value outside them changes neither settings_.exposure
    // nor the camera.
    if (requested < camera_->GetExposureTimeMin() || requested > camera_->GetExposureTimeMax()) {
        RecordError(kErrArgument);
        return 0;
    }
    settings_.exposure = requested;
    camera_->SetExposureTime(requested);
    if (camera_->HasRealExposureTime()) {
        double seconds = 0.0;
        if (camera_->GetRealExposureTime(&seconds))
            settings_.realExposureTime = seconds;
    }
    return 1;
}

// The camera is not asked. The result is the cached unit count times 100, so a request of 2599 µs
// reads back as 2500.
int CKorvel::GetRealExposureTime(int* ok) {
    if (!camera_) {
        if (ok != nullptr)
            *ok = 0;
        RecordError(kErrNotReady);
        return 0;
    }
    state_.real_exposure_us = settings_.exposure * 100;
    if (ok != nullptr)
        *ok = 1;
    return state_.real_exposure_us;
}

// The camera is set first. The cached flag is then written under the image lock, so a frame
// conversion never sees a half-updated setting.
int CKorvel::SetMirrorH(int flag) {
    if (!HaveCamera())
        return 0;
    camera_->SetMirrorH(flag != 0);
    platform::CsLock lock(image_lock_); // the conversion reads the flags
    settings_.mirrorH = flag != 0;
    return 1;
}

int CKorvel::GetMirrorH() {
    if (!HaveCamera())
        return 0;
    platform::CsLock lock(image_lock_);
    return settings_.mirrorH;
}

// With no camera, the vertical mirror calls post kErrNotReady without adding it to the history,
// unlike the horizontal ones, which go through HaveCamera.
int CKorvel::SetMirrorV(int flag) {
    if (!camera_) {
        PostError(kErrNotReady);
        return 0;
    }
    camera_->SetMirrorV(flag != 0);
    platform::CsLock lock(image_lock_);
    settings_.mirrorV = flag != 0;
    return 1;
}

int CKorvel::GetMirrorV() {
    if (!camera_) {
        PostError(kErrNotReady);
        return 0;
    }
    platform::CsLock lock(image_lock_);
    return settings_.mirrorV;
}

// Accepts modes 0, 1 and 2 only. No camera is needed, because the mode lives only in settings_.
int CKorvel::SetAutoIris(int mode) {
    if (mode < 0 || mode >= 3) {
        PostError(kErrArgument);
        return 0;
    }
    platform::CsLock lock(image_lock_);
    settings_.autoIris = mode;
    return 1;
}

// *ok is always 1, since the value comes from settings_ and does not depend on a camera.
int CKorvel::GetAutoIris(int* ok) {
    if (ok != nullptr)
        *ok = 1;
    platform::CsLock lock(image_lock_);
    return settings_.autoIris;
}

// The camera's result is returned as is. No camera gives 0 and records no error.
int CKorvel::SetSamplingRate(int rate) {
    if (!camera_)
        return 0;
    return camera_->SetSamplingRate(0, 0, rate);
}

// *ok reports whether ReadTemperature succeeded. A failed read records kErrConversion, and a
// successful one pushes kErrNone into the history.
double CKorvel::GetTemperatureEx(int* ok) {
    double value = 0.0;
    int success = 0;
    if (!HaveCamera()) {
    } else if (!camera_->HasPeltier(0, 0)) {
        RecordError(kErrUnsupported);
    } else {
        success = camera_->ReadTemperature(0, 0) ? 1 : 0;
        RecordError(success ? kErrNone : kErrConversion);
    }
    if (ok != nullptr)
        *ok = success;
    return value;
}

// A missing camera posts kErrNotReady and a camera without the feature posts kErrUnsupported.
// Neither is added to the history.
int CKorvel::SetInternalCorrection(int value) {
    if (!camera_ || !camera_->HasInternalCorrection(0, 0)) {
        PostError(camera_ ? kErrUnsupported : kErrNotReady);
        return 0;
    }
    return camera_->SetInternalCorrection(value);
}

int CKorvel::GetInternalCorrection(int* ok) {
    if (!camera_ || !camera_->HasInternalCorrection(0, 0)) {
        PostError(camera_ ? kErrUnsupported : kErrNotReady);
        if (ok != nullptr)
            *ok = 0;
        return 0;
    }
    if (ok != nullptr)
        *ok = 1;
    return camera_->GetInternalCorrection();
}

// Ranges come from the camera and are inclusive. An out-of-range value breaks out of the switch to
// the shared kErrArgument path at the end.
int CKorvel::SetCameraValue(int type, int value) {
    if (!HaveCamera())
        return 0;
    auto in = [](int v, int lo, int hi) { return v >= lo && v <= hi; };
    switch (type) {
    case kGlobalGain:
        if (!in(value, camera_->GetGlobalGainMin(), camera_->GetGlobalGainMax()))
            break;
        // A global gain also overwrites the four cached colour gains, so setting 20 leaves all
        // five fields at 20. Only SetGlobalGain reaches the camera.
        settings_.globalGain = settings_.colorGainRed = settings_.colorGainGreen1 =
            settings_.colorGainGreen2 = settings_.colorGainBlue = value;
        camera_->SetGlobalGain(value);
        return 1;
    case kColorGainRed:
    case kColorGainGreen1:
    case kColorGainGreen2:
    case kColorGainBlue: {
        // All four colour channels share one range, and each channel updates only its own cached
        // field and camera setter.
        if (!in(value, camera_->GetColorGainMin(), camera_->GetColorGainMax()))
            break;
        if (type == kColorGainRed) {
            settings_.colorGainRed = value;
            camera_->SetColorGainRed(value);
        } else if (type == kColorGainGreen1) {
            settings_.colorGainGreen1 = value;
            camera_->SetColorGainGreen1(value);
        } else if (type == kColorGainGreen2) {
            settings_.colorGainGreen2 = value;
            camera_->SetColorGainGreen2(value);
        } else {
            settings_.colorGainBlue = value;
            camera_->SetColorGainBlue(value);
        }
        return 1;
    }
    case kExposureTime:
        // The value is in 100-microsecond units, as in SetRealExposureTime. The real exposure time
        // is re-read afterwards when the camera supports it.
        if (!in(value, camera_->GetExposureTimeMin(), camera_->GetExposureTimeMax()))
            break;
        settings_.exposure = value;
        camera_->SetExposureTime(value);
        if (camera_->HasRealExposureTime()) {
            double seconds = 0.0;
            if (camera_->GetRealExposureTime(&seconds))
                settings_.realExposureTime = seconds;
        }
        return 1;
    case kPeltier:
        // The Peltier value has no range check. It is cached in state_ before the call, and the
        // camera's own result is returned.
        if (!camera_->HasPeltier(0, 0)) {
            RecordError(kErrUnsupported);
            return 0;
        }
        state_.peltier = value;
        return camera_->SetPeltier(value, 0);
    default:
        break;
    }
    RecordError(kErrArgument);
    return 0;
}

// *ok is set to 1 before the switch and cleared only for the temperature selector and unknown
// selectors. The temperature selector always answers -1 with kErrUnsupported.
int CKorvel::GetCameraValue(int type, int* ok) {
    if (!camera_) {
        if (ok != nullptr)
            *ok = 0;
        RecordError(kErrNotReady);
        return 0;
    }
    if (ok != nullptr)
        *ok = 1;
    switch (type) {
    case kGlobalGain:
        return camera_->GetGlobalGain();
    case kColorGainRed:
        return camera_->GetColorGainRed();
    case kColorGainGreen1:
        return camera_->GetColorGainGreen1();
    case kColorGainGreen2:
        return camera_->GetColorGainGreen2();
    case kColorGainBlue:
        return camera_->GetColorGainBlue();
    case kExposureTime:
        return camera_->GetExposureTime();
    case kPeltier:
        if (camera_->HasPeltier(0, 0))
            return camera_->GetPeltier(0, 0);
        RecordError(kErrUnsupported);
        return -1;
    case kTemperature:
        if (ok != nullptr)
            *ok = 0;
        RecordError(kErrUnsupported);
        return -1;
    default:
        if (ok != nullptr)
            *ok = 0;
        RecordError(kErrArgument);
        return 0;
    }
}

// Only the low 8 bits of the address are used, so 0x1A3 reads register 0xA3. On failure 0 is
// written to *value_on_failure and 0 is returned. On success that pointer is left untouched.
int CKorvel::FpgaReadRegister(int address, int* value_on_failure) {
    if (!HaveCamera())
        return 0;
    int ok = 0;
    const int value = camera_->ReadFpgaRegister(address & 0xFF, &ok);
    if (ok)
        return value;
    if (value_on_failure != nullptr)
        *value_on_failure = 0;
    RecordError(kErrRegister);
    return 0;
}

int CKorvel::FpgaWriteRegister(int address, int value) {
    if (!HaveCamera())
        return 0;
    if (camera_->WriteFpgaRegister(address & 0xFF, value))
        return 1;
    RecordError(kErrRegister);
    return 0;
}

// *ok mirrors the core's success flag. The address and value cross to the core as int.
int CKorvel::ReadSensorRegister(uint32_t address, int* ok) {
    if (!HaveCamera())
        return 0;
    int success = 0;
    const int value = camera_->ReadSensorRegister(0, static_cast<int>(address), &success);
    if (ok != nullptr)
        *ok = success ? 1 : 0;
    if (success)
        return value;
    RecordError(kErrRegister);
    return 0;
}

int CKorvel::WriteSensorRegister(uint32_t address, uint32_t value) {
    if (!HaveCamera())
        return 0;
    if (camera_->WriteSensorRegister(0, static_cast<int>(address), static_cast<int>(value)))
        return 1;
    RecordError(kErrRegister);
    return 0;
}

// The address is masked to 12 bits, so 0x1234 reads 0x234. Any failure, including no camera, posts
// kErrNotReady without a history entry.
int CKorvel::ReadSromID(int address, int* ok) {
    uint8_t byte = 0;
    if (!camera_ || !camera_->ReadSrom(address & 0xFFF, &byte)) {
        if (ok != nullptr)
            *ok = 0;
        PostError(kErrNotReady);
        return 0;
    }
    if (ok != nullptr)
        *ok = 1;
    return byte;
}

int CKorvel::WriteSromID(int address, int value) {
    // Masks keep the address in 0..0xFFF and the value to one byte, so 0x1FF is written as 0xFF.
    const int a = address & 0xFFF;
    const int v = value & 0xFF;
    if (!camera_ || !camera_->WriteSrom(a, v)) {
        PostError(kErrNotReady);
        return 0;
    }
    // The storage sometimes drops a write; read back and repeat until it holds.
    for (int attempt = 0; attempt < 10; ++attempt) {
        uint8_t back = 0;
        if (!camera_->ReadSrom(a, &back)) {
            PostError(kErrNotReady);
            back = 0;
        }
        if (back == v)
            break;
        camera_->WriteSrom(a, v);
    }
    return 1;
}

// The I/O port is FPGA register 7. A null pointer skips the read, leaving ok at 0, so it ends in
// kErrArgument before any dereference.
int CKorvel::GetIOPort(uint8_t* value) {
    if (!camera_) {
        PostError(kErrNotReady);
        return 0;
    }
    int ok = 0;
    const int read = value != nullptr ? camera_->ReadFpgaRegister(7, &ok) : 0;
    if (!ok) {
        PostError(kErrArgument);
        return 0;
    }
    *value = static_cast<uint8_t>(read);
    return 1;
}

int CKorvel::SetIOPort(int value) {
    if (!camera_) {
        PostError(kErrNotReady);
        return 0;
    }
    // Only the low 8 bits of the value reach the port.
    return camera_->WriteFpgaRegister(7, value & 0xFF);
}

} // namespace korvel
