// Camera parameters that concern more than the sensor driver: the frame-read timeout that
// follows the exposure, sample width and capture window (which reshape the frame buffers at the
// next start), trigger mode, and raw access to the FPGA's byte registers.
#include <cmath>
#include <cstdint>

#include "camera/KorvelD3A2Base.h"
#include "platform/Time.h"
#include "sensor/SensorBase.h"
#include "usb/COruCy3Cam.h"

namespace korvel {

namespace {

constexpr uint8_t kRegStatus = 0x02;
constexpr uint8_t kStatusBusy = 0x02;
constexpr uint8_t kRegSampleWidth = 0x3C;
constexpr uint32_t kI2cIdleWaitMs = 3000;
// Up to 5 s of exposure the default read timeout covers a frame; beyond, twice the exposure.
constexpr uint32_t kLongExposure = 50000;

} // namespace

int CKorvelD3A2Base::SetFrameTimeout(uint32_t milliseconds) {
    frameTimeoutMs_ = milliseconds;
    return 1;
}

int CKorvelD3A2Base::SetExposureTime(uint32_t exposure) {
    if (!sensor_)
        return 0;
    SetFrameTimeout(exposure <= kLongExposure ? kDefaultFrameTimeoutMs : exposure / 5);
    return sensor_->SetRealExposure(static_cast<int>(exposure));
}

int CKorvelD3A2Base::SetExposureTimeEx(double seconds) {
    if (!sensor_)
        return 0;
    if (seconds > 2.0) {
        // Clamped so that an absurd exposure cannot overflow the conversion.
        const double ms = std::floor((seconds + 1.0) * 1000.0);
        SetFrameTimeout(ms >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(ms));
    }
    return sensor_->SetExposureSeconds(seconds);
}

int CKorvelD3A2Base::SetCaptureWindow(int x, int y, int width, int height, int subsample) {
    if (!sensor_)
        return 0;
    const SensorParameters& p = sensor_->parameters();
    if (p.windowX == x && p.windowY == y && p.windowWidth == width && p.windowHeight == height &&
        p.readoutMode == subsample)
        return 1;
    if (!sensor_->SetWindow(x, width, y, height, subsample))
        return 0;
    int wx = 0, ww = 0, wy = 0, wh = 0, mode = 0;
    sensor_->GetWindow(&wx, &ww, &wy, &wh, &mode);
    // A running capture keeps its buffers; the new geometry takes effect at the next start.
    reconfigureNeeded_ = true;
    return 1;
}

int CKorvelD3A2Base::GetCaptureWindow(int* x, int* y, int* width, int* height, int* subsample) {
    if (!sensor_)
        return 0;
    int wx = 0, ww = 0, wy = 0, wh = 0, mode = 0;
    if (!sensor_->GetWindow(&wx, &ww, &wy, &wh, &mode))
        return 0;
    if (x)
        *x = wx;
    if (y)
        *y = wy;
    if (width)
        *width = ww;
    if (height)
        *height = wh;
    if (subsample)
        *subsample = mode;
    return 1;
}

int CKorvelD3A2Base::SetBitMode(int mode) {
    if (!transport_)
        return 0;
    if (sensor_)
        sensor_->SetBitDepth(mode);
    if (!WriteFpgaRegister(kRegSampleWidth, mode == 1 ? 2 : 1))
        return 0;
    if (mode == bitMode_)
        return 1;
    bitMode_ = mode;
    // The buffers a running loop writes into stay; they are rebuilt at the next start.
    reconfigureNeeded_ = true;
    return 1;
}

int CKorvelD3A2Base::SetMirrorH(int flag) {
    return sensor_ ? sensor_->SetMirrorH(flag) : 0;
}

int CKorvelD3A2Base::SetMirrorV(int flag) {
    return sensor_ ? sensor_->SetMirrorV(flag) : 0;
}

int CKorvelD3A2Base::GetMirrorH() {
    if (!sensor_)
        return 0;
    int flag = 0;
    return sensor_->GetMirrorH(&flag) ? flag : 0;
}

int CKorvelD3A2Base::GetMirrorV() {
    if (!sensor_)
        return 0;
    int flag = 0;
    return sensor_->GetMirrorV(&flag) ? flag : 0;
}

int CKorvelD3A2Base::SetTriggerMode(int mode, int force) {
    if (!sensor_)
        return 0;
    if (force == 0 && mode == triggerMode_.load())
        return 1;
    StopCapture(0);
    OpenFrameEvent();
    sensor_->SetTriggerMode(mode);
    if (mode >= 1 && mode <= 3)
        LatchFrameCounter();
    triggerMode_ = mode;
    return 1;
}

int CKorvelD3A2Base::WriteFpgaRegister(int reg, int value) {
    if (!transport_)
        return 0;
    return transport_->FpgaWrite(static_cast<uint8_t>(reg & 0xFF),
                                 static_cast<uint8_t>(value & 0xFF));
}

int CKorvelD3A2Base::ReadFpgaRegister(int reg, int* ok) {
    uint8_t value = 0;
    const int read =
        transport_ ? transport_->FpgaRead(static_cast<uint8_t>(reg & 0xFF), &value) : 0;
    if (ok)
        *ok = read ? 1 : 0;
    return read ? value : 0;
}

int CKorvelD3A2Base::WaitFpgaIdle(uint32_t milliseconds) {
    if (!transport_)
        return 0;
    const uint32_t start = platform::tick_ms();
    for (;;) {
        uint8_t status = 0;
        if (!transport_->FpgaRead(kRegStatus, &status))
            return 0;
        if ((status & kStatusBusy) == 0)
            return 1;
        if (platform::tick_ms() - start >= milliseconds)
            return 0;
        platform::sleep_ms(1);
    }
}

// 16-bit registers of I2C devices: register byte, then the value high byte first.
int CKorvelD3A2Base::WriteI2cWord(int device, int reg, int value) {
    if (!transport_)
        return 0;
    WaitFpgaIdle(kI2cIdleWaitMs);
    const uint8_t data[3] = {static_cast<uint8_t>(reg), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value)};
    return transport_->I2cWrite(static_cast<uint8_t>(device), data, 3);
}

int CKorvelD3A2Base::ReadI2cWord(int device, int reg, int* value) {
    if (!transport_)
        return 0;
    WaitFpgaIdle(kI2cIdleWaitMs);
    const uint8_t address = static_cast<uint8_t>(reg);
    uint8_t data[2] = {};
    if (!transport_->I2cWrite(static_cast<uint8_t>(device), &address, 1) ||
        !transport_->I2cRead(static_cast<uint8_t>(device), data, 2))
        return 0;
    if (value)
        *value = (data[0] << 8) | data[1];
    return 1;
}

} // namespace korvel
