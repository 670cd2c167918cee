// The IMX250 driver: start-up of FPGA and sensor, window and readout geometry, exposure in
// lines and in time, gain, readout direction and raw register access. Sensor registers are
// 16-bit addresses holding one byte; multi-byte values are spread low byte first.
#include "sensor/SensorIMX250.h"

#include <algorithm>
#include <cstdint>

#include "platform/Log.h"
#include "platform/Time.h"

namespace korvel {

namespace {

using platform::Category;

constexpr int kSensorWidth = 2448;
constexpr int kSensorHeight = 2048;
// Line lengths for 8-bit and for 16-bit samples. SetWindow picks one from the bit depth and
// readout mode and writes it to the HMAX registers.
constexpr int kLineLength8Bit = 582;
constexpr int kLineLength16Bit = 1164;
// This frame length is used for every half-size readout, whatever height is asked for. Full
// readouts use the window height plus kFrameBlanking instead.
constexpr int kHalfSizeFrameLength = 1066;
constexpr int kFrameBlanking = 46;  // lines beyond the window in a frame
constexpr int kExposureMargin = 10; // the shutter never starts before this line
// With the default line length 582, linePeriod() gives 582 × this / 100 ≈ 0.0773.
constexpr double kInversePixelClock = 0.013289036544850499; // 1 / 75.25 MHz, per us

// Sensor registers.
constexpr int kRegReadoutMode = 0x020D;
// Bit 1 mirrors horizontally and bit 0 vertically. SetMirrorH and SetMirrorV each rewrite both
// bits.
constexpr int kRegMirror = 0x020E;
// The frame length (VMAX) spans three registers. Only the low 4 bits of the high one are written,
// which gives 20 bits in all.
constexpr int kRegVmaxLow = 0x0210;
constexpr int kRegVmaxMid = 0x0211;
constexpr int kRegVmaxHigh = 0x0212;
// Line length, in two bytes.
constexpr int kRegHmaxLow = 0x0214;
constexpr int kRegHmaxHigh = 0x0215;
// SetExposureLines writes the frame length minus the exposure lines here. Only 12 bits are
// written.
constexpr int kRegShsLow = 0x028D;
constexpr int kRegShsMid = 0x028E;
constexpr int kRegShsHigh = 0x028F;
// Chip id bits, combined in Initialize.
constexpr int kRegChipId0 = 0x0348;
constexpr int kRegChipId1 = 0x0349;
// Gain is 9 bits: the low byte here plus bit 0 of the high register.
constexpr int kRegGainLow = 0x0404;
constexpr int kRegGainHigh = 0x0405;
// Bit 0 is set for a partial width and bit 1 for a partial height.
constexpr int kRegCropMode = 0x0500;
// Each start and size takes two registers: the low byte at the named address and the high byte at
// the next one.
constexpr int kRegHStartLow = 0x0510;
constexpr int kRegVStartLow = 0x0512;
constexpr int kRegWidthLow = 0x0514;
constexpr int kRegHeightLow = 0x0516;

// FPGA registers and I2C devices of the board.
constexpr uint8_t kFpgaStatus = 0x02;
// waitForFpgaStartup waits until none of these bits is set.
constexpr uint8_t kFpgaStatusStartupBusy = 0x90;
// Written with 1 in Initialize once the FPGA reports idle.
constexpr uint8_t kFpgaSensorEnable = 0x60;
constexpr uint8_t kFpgaHandshake = 0x81;
constexpr uint8_t kFpgaHandshakeDone = 0x02;
constexpr uint8_t kStartupDevice = 0x5E;
// FPGA versions below this one get runFpgaHandshake at the end of Initialize.
constexpr uint16_t kFirstVersionWithoutHandshake = 0x135;

// Start-up polls sleep 10 ms per attempt, so they give up after about 3 s.
constexpr int kStartupAttempts = 300;
// Idle polls give up after about 1 s for writes (10 ms steps) and about 300 ms for reads (3 ms
// steps).
constexpr int kIdleAttempts = 100;

// Truncation to a multiple of a power of two, as the sensor wants its geometry.
constexpr int alignDown(int value, int multiple) {
    // The mask works only if multiple is a power of two. For example, alignDown(1000, 16) = 992.
    return value & ~(multiple - 1);
}

} // namespace

// Fills params_ with the full-sensor window, 8-bit readout and default limits. Nothing reaches the
// hardware until Initialize.
CSensorIMX250::CSensorIMX250(CControllerBase* controller, int i2cAddress)
    : CSensorBase(controller, i2cAddress) {
    SensorParameters& p = params_;
    p.sensorWidth = kSensorWidth;
    p.sensorHeight = kSensorHeight;
    p.defaultX = 0;
    p.defaultY = 0;
    p.defaultWidth = kSensorWidth;
    p.defaultHeight = kSensorHeight;
    p.partialWidthAllowed = 1;
    p.partialHeightAllowed = 1;
    p.windowX = 0;
    p.windowY = 0;
    p.windowWidth = kSensorWidth;
    p.windowHeight = kSensorHeight;
    p.lineLength = kLineLength8Bit;
    // 2048 + 46 = 2094 lines, the same value SetWindow computes for the full window.
    p.frameLength = kSensorHeight + kFrameBlanking;
    p.readoutMode = 0;
    p.reserved17 = 1;
    p.gainMin = 0;
    p.gainMax = 480;
    p.gain = 0;
    p.gainDefault = 0;
    p.reserved22 = 1;
    p.exposureLinesMin = 1;
    // Twenty bits, the widest count the three VMAX writes carry.
    p.exposureLinesMax = 0xFFFFF;
    p.exposureLines = 1582;
    p.exposureLinesDefault = 1582;
    p.reserved27 = 1;
    p.realExposureMin = 1;
    p.realExposureMax = 20000;
    p.realExposure = 100;
    p.realExposureDefault = 200;
    p.canMirrorV = 1;
    p.canMirrorH = 1;
    p.bitDepth = 8;
    p.clockValue = 54000;
    p.orientationCode = 4;
    // Default variant. Initialize replaces it only when the chip id matches one of two known
    // values.
    variantCode_ = kVariantCode;
}

CSensorIMX250::~CSensorIMX250() = default;

// Always returns 1. Waiting for the hardware happens in Initialize and in the idle-gated
// accessors.
int CSensorIMX250::IsReady() {
    return 1;
}

double CSensorIMX250::linePeriod() const {
    // Dividing by 100 gives the units the header names. SetRealExposure divides times by this
    // value to get lines.
    return params_.lineLength * kInversePixelClock / 100.0;
}

// ---- Raw and gated register access ------------------------------------------------------

int CSensorIMX250::WriteRegister(int reg, int value) {
    // The lock covers both the 1 ms gap and the transfer, so the spacing also holds between
    // threads.
    platform::CsLock hold(lock_);
    // The sensor needs a short gap between consecutive transactions.
    platform::sleep_ms(1);
    if (controller_ == nullptr)
        return 0;
    // The register address is sent high byte first, then one data byte; only the low byte of value
    // is sent. Returns 1 only if the controller reports success.
    const uint8_t bytes[3] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg),
                              static_cast<uint8_t>(value)};
    return controller_->I2cWrite(static_cast<uint8_t>(i2cAddress_), bytes, 3) != 0 ? 1 : 0;
}

int CSensorIMX250::ReadRegister(int reg, int* value) {
    // The lock is held across the address write and the read, so no other access can change the
    // sensor's address in between.
    platform::CsLock hold(lock_);
    if (controller_ == nullptr)
        return 0;
    const uint8_t address[2] = {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)};
    if (controller_->I2cWrite(static_cast<uint8_t>(i2cAddress_), address, 2) == 0)
        return 0;
    uint8_t byte = 0;
    if (controller_->I2cRead(static_cast<uint8_t>(i2cAddress_), &byte, 1) == 0)
        return 0;
    if (value != nullptr)
        *value = byte;
    return 1;
}

// The FPGA reads the sensor during readout; a register access is only safe while its status
// register reports the sensor bus idle.
int CSensorIMX250::WriteRegisterWhenIdle(int reg, int value) {
    if (controller_ == nullptr)
        return 0;
    // A failed FpgaRead leaves status at 0xFF, so it counts as busy. A busy bus and a failed write
    // both lead to another attempt.
    for (int attempt = 0; attempt < kIdleAttempts; ++attempt) {
        uint8_t status = 0xFF;
        if (controller_->FpgaRead(kFpgaStatus, &status) != 0 && status == 0 &&
            WriteRegister(reg, value) != 0)
            return 1;
        platform::begin_timer_period(1);
        platform::sleep_ms(10);
        platform::end_timer_period(1);
    }
    platform::log(Category::Sensor, "sensor write 0x%04X gave up: FPGA busy", reg);
    return 0;
}

int CSensorIMX250::ReadRegisterWhenIdle(int reg, int* value) {
    if (controller_ == nullptr)
        return 0;
    for (int attempt = 0; attempt < kIdleAttempts; ++attempt) {
        uint8_t status = 0xFF;
        int read = 0;
        if (controller_->FpgaRead(kFpgaStatus, &status) != 0 && status == 0 &&
            ReadRegister(reg, &read) != 0) {
            if (value != nullptr)
                *value = read;
            return 1;
        }
        // Reads use shorter spacing than writes, so they give up after about 300 ms in all.
        platform::sleep_ms(3);
    }
    platform::log(Category::Sensor, "sensor read 0x%04X gave up: FPGA busy", reg);
    return 0;
}

// ---- Start-up -----------------------------------------------------------------------------

bool CSensorIMX250::waitForStartupDevice() {
    // A failed read counts as not ready, the same as a nonzero first reply byte.
    for (int attempt = 0; attempt < kStartupAttempts; ++attempt) {
        uint8_t reply[2] = {0xFF, 0xFF};
        if (controller_->I2cRead(kStartupDevice, reply, 2) != 0 && reply[0] == 0)
            return true;
        platform::sleep_ms(10);
    }
    return false;
}

bool CSensorIMX250::waitForFpgaStartup() {
    // Ready once the read succeeds and none of the kFpgaStatusStartupBusy bits is set.
    for (int attempt = 0; attempt < kStartupAttempts; ++attempt) {
        uint8_t status = 0xFF;
        if (controller_->FpgaRead(kFpgaStatus, &status) != 0 &&
            (status & kFpgaStatusStartupBusy) == 0)
            return true;
        platform::sleep_ms(10);
    }
    return false;
}

void CSensorIMX250::readFpgaVersion() {
    // Ten tries, 100 ms apart. If all fail, fpgaVersion_ keeps its old value, and Initialize skips
    // the handshake while that value is 0.
    for (int attempt = 0; attempt < 10; ++attempt) {
        uint16_t version = 0;
        if (controller_->ReadFpgaVersion(&version) != 0) {
            fpgaVersion_ = version;
            return;
        }
        platform::sleep_ms(100);
    }
}

// Older FPGA images have to be told once that the sensor is configured; they raise bit 1 of
// the handshake register when they have taken it up.
void CSensorIMX250::runFpgaHandshake() {
    uint8_t value = 0;
    if (controller_->FpgaRead(kFpgaHandshake, &value) != 0 && (value & kFpgaHandshakeDone) != 0)
        return;
    platform::begin_timer_period(1);
    // Pulses the register to 1 and then back to 0, holding each level for 100 ms.
    controller_->FpgaWrite(kFpgaHandshake, 1);
    platform::sleep_ms(100);
    controller_->FpgaWrite(kFpgaHandshake, 0);
    platform::sleep_ms(100);
    const uint32_t start = platform::tick_ms();
    // The unsigned subtraction keeps the 5 s limit correct across a wrap of the tick counter. A
    // timeout ends the loop without any report, and Initialize still returns 1.
    while (platform::tick_ms() - start < 5000) {
        // A failed read waits 100 ms before retrying, a busy reply only 1 ms.
        if (controller_->FpgaRead(kFpgaHandshake, &value) == 0) {
            platform::sleep_ms(100);
            continue;
        }
        if ((value & kFpgaHandshakeDone) != 0)
            break;
        // Keeps the poll from flooding the control endpoint; the bus is slow anyway.
        platform::sleep_ms(1);
    }
    platform::end_timer_period(1);
}

int CSensorIMX250::Initialize() {
    // Without a controller the polls are skipped, every register write below fails, and Initialize
    // still returns 1.
    if (controller_ != nullptr) {
        if (!waitForStartupDevice()) {
            platform::log(Category::Sensor, "start-up device 0x5E never became ready");
            return 0;
        }
        if (!waitForFpgaStartup()) {
            platform::log(Category::Sensor, "FPGA stayed busy at start-up");
            return 0;
        }
        controller_->FpgaWrite(kFpgaSensorEnable, 1);
    }

    // Start-up settings the sensor needs before anything else; a failure shows later anyway.
    WriteRegisterWhenIdle(0x0412, 8);
    WriteRegisterWhenIdle(0x0454, 0xF0);
    WriteRegisterWhenIdle(0x0455, 0x00);

    int r0 = 0;
    int r1 = 0;
    // Both bytes must be read. If either read fails, variantCode_ stays as it is.
    if (ReadRegisterWhenIdle(kRegChipId0, &r0) != 0 &&
        ReadRegisterWhenIdle(kRegChipId1, &r1) != 0) {
        // Bits 6–7 of the first byte become bits 0–1, and the low 7 bits of the second byte become
        // bits 2–8. For example, r1 = 0x42 and r0 = 0x40 give 0x109.
        const int id = ((r1 & 0x7F) << 2) | ((r0 >> 6) & 3);
        if (id == 0x108)
            variantCode_ = 57;
        else if (id == 0x109)
            variantCode_ = 58;
        platform::log(Category::Sensor, "chip id 0x%03X, variant %d", id, variantCode_.load());
    }

    // SetExposureLines runs here with the constructor's frame length of 2094. SetWindow then
    // stores the same value again for the default full window.
    SetGain(params_.gainDefault);
    SetExposureLines(params_.exposureLinesDefault);
    SetMirrorH(params_.mirrorHDefault);
    SetMirrorV(params_.mirrorVDefault);
    SetWindow(params_.defaultX, params_.defaultWidth, params_.defaultY, params_.defaultHeight, 0);

    if (controller_ == nullptr)
        return 1;
    // The version is read only once. A nonzero version is kept across later calls.
    if (fpgaVersion_ == 0) {
        readFpgaVersion();
        if (fpgaVersion_ == 0)
            return 1;
    }
    if (fpgaVersion_ < kFirstVersionWithoutHandshake)
        runFpgaHandshake();
    return 1;
}

// ---- Geometry -----------------------------------------------------------------------------

int CSensorIMX250::SetWindow(int x, int width, int y, int height, int mode) {
    if (controller_ == nullptr)
        return 0;
    // Mode 1 is the half-size readout, with halved sizes, a fixed frame length and readout mode
    // value 0x11. Any other mode is a full readout.
    const bool halfSize = mode == 1;
    // A half-size readout always uses the short line. A full readout uses the long line only at 16
    // bits.
    const int lineLength = halfSize || params_.bitDepth != 16 ? kLineLength8Bit : kLineLength16Bit;
    const int divisor = halfSize ? 2 : 1;
    const int modeValue = halfSize ? 0x11 : 0;
    // Computed wide so that absurd arguments are refused instead of overflowing.
    const int64_t alignedX = (static_cast<int64_t>(x) + 3) & ~int64_t{3};
    const int64_t alignedY = (static_cast<int64_t>(y) + 3) & ~int64_t{3};
    const int alignedWidth = alignDown(width / divisor, 16);
    // In half mode the sizes are halved first: width 2448 → 1224 → 1216, height 2048 → 1024.
    const int alignedHeight = alignDown(height / divisor, 4);
    // Negative starts and empty windows would put nonsense into the start registers and give
    // frames without pixels; they are refused like a window that does not fit.
    if (alignedX < 0 || alignedY < 0 || alignedWidth <= 0 || alignedHeight <= 0)
        return 0;
    // The bounds check uses the aligned start and size.
    if (alignedX + alignedWidth > params_.sensorWidth ||
        alignedY + alignedHeight > params_.sensorHeight)
        return 0;
    // Frame length and crop mode follow the caller's sizes, not the aligned ones.
    int frameLength = kHalfSizeFrameLength;
    int cropMode = 0;
    if (!halfSize) {
        // For example, width and height 1000 give frame length 1046 and crop mode 3, while the
        // full 2448 × 2048 gives crop mode 0.
        frameLength = height + kFrameBlanking;
        cropMode =
            (width != params_.sensorWidth ? 1 : 0) + (height != params_.sensorHeight ? 2 : 0);
    }

    const int wx = static_cast<int>(alignedX);
    const int wy = static_cast<int>(alignedY);

    // The sensor counts its starts from the opposite corner to the one the window is given in.
    const int hStart = params_.sensorWidth - alignedWidth - wx;
    const int vStart = params_.sensorHeight - alignedHeight - wy;
    // The results of these writes are not checked, and params_ is updated afterwards either way.
    WriteRegisterWhenIdle(kRegCropMode, cropMode);
    WriteRegisterWhenIdle(kRegHStartLow, hStart & 0xFF);
    // High bytes keep 5 bits for horizontal values and 4 bits for vertical ones.
    WriteRegisterWhenIdle(kRegHStartLow + 1, (hStart >> 8) & 0x1F);
    WriteRegisterWhenIdle(kRegVStartLow, vStart & 0xFF);
    WriteRegisterWhenIdle(kRegVStartLow + 1, (vStart >> 8) & 0x0F);
    WriteRegisterWhenIdle(kRegWidthLow, alignedWidth & 0xFF);
    WriteRegisterWhenIdle(kRegWidthLow + 1, (alignedWidth >> 8) & 0x1F);
    WriteRegisterWhenIdle(kRegHeightLow, alignedHeight & 0xFF);
    WriteRegisterWhenIdle(kRegHeightLow + 1, (alignedHeight >> 8) & 0x0F);
    WriteRegisterWhenIdle(kRegReadoutMode, modeValue);
    WriteRegisterWhenIdle(kRegHmaxLow, lineLength & 0xFF);
    WriteRegisterWhenIdle(kRegHmaxHigh, (lineLength >> 8) & 0xFF);

    // The frame length reaches the sensor with the next exposure write, which needs it anyway.
    params_.lineLength = lineLength;
    params_.frameLength = frameLength;
    // The minimum real exposure follows the new line period but is at least 1: 0.0773 × 1
    // truncates to 0, so it becomes 1.
    params_.realExposureMin =
        std::max(1, static_cast<int>(linePeriod() * params_.exposureLinesMin));
    params_.windowX = wx;
    params_.windowY = wy;
    // Stored sizes are the aligned ones, which are halved in half mode. SetBitDepth relies on this
    // when it reapplies the window.
    params_.windowWidth = alignedWidth;
    params_.windowHeight = alignedHeight;
    params_.readoutMode = mode;
    return 1;
}

// Reports the stored geometry, not the sensor registers. Null pointers are skipped.
int CSensorIMX250::GetWindow(int* x, int* width, int* y, int* height, int* mode) {
    if (x != nullptr)
        *x = params_.windowX;
    if (width != nullptr)
        *width = params_.windowWidth;
    if (y != nullptr)
        *y = params_.windowY;
    if (height != nullptr)
        *height = params_.windowHeight;
    if (mode != nullptr)
        *mode = params_.readoutMode;
    return 1;
}

// Accepts any mode without touching the hardware.
int CSensorIMX250::SetTriggerMode(int) {
    return 1; // the FPGA handles triggering; the sensor free-runs
}

int CSensorIMX250::TriggerControl(int, int, int) {
    return 1;
}

int CSensorIMX250::SetBitDepth(int sixteenBit) {
    params_.bitDepth = sixteenBit != 0 ? 16 : 8;
    // Reapplied for the line length. The stored window of a half-size readout is already
    // halved; SetWindow takes full-resolution sizes, so it gets them doubled back.
    const int factor = params_.readoutMode == 1 ? 2 : 1;
    // For example, a stored half-size width of 1216 is passed as 2432 and halved back to 1216.
    // SetWindow's result is ignored, and 1 is always returned.
    SetWindow(params_.windowX, params_.windowWidth * factor, params_.windowY,
              params_.windowHeight * factor, params_.readoutMode);
    return 1;
}

// ---- Exposure and gain --------------------------------------------------------------------

int CSensorIMX250::SetExposureLines(int lines) {
    // A negative count wraps to a large unsigned value, so it is clamped to exposureLinesMax.
    const uint32_t n =
        std::min(static_cast<uint32_t>(lines), static_cast<uint32_t>(params_.exposureLinesMax));
    // This is the window's frame length from params_, not the value last written to VMAX.
    const uint32_t frame = static_cast<uint32_t>(params_.frameLength);
    const uint32_t previous = static_cast<uint32_t>(params_.exposureLines);
    // The sensor takes up frame-length changes at a frame boundary; dependent writes are
    // spaced so it never sees a half-written value.
    const uint32_t pause =
        std::max<uint32_t>(1, static_cast<uint32_t>(params_.realExposure) / 1000000u);

    // Short case: the frame length stays and the shutter starts at frame − n, which is at least
    // 10. With the defaults, 2094 − 1582 = 512 is written as low byte 0x00 and middle byte 0x02.
    if (frame >= n + kExposureMargin) {
        // Frame length bytes go high byte first. Their results are not checked; only the first
        // shutter byte can fail the call.
        WriteRegisterWhenIdle(kRegVmaxHigh, (frame >> 16) & 0x0F);
        WriteRegisterWhenIdle(kRegVmaxMid, (frame >> 8) & 0xFF);
        WriteRegisterWhenIdle(kRegVmaxLow, frame & 0xFF);
        const uint32_t shs = frame - n;
        if (WriteRegisterWhenIdle(kRegShsLow, shs & 0xFF) == 0)
            return 0;
        WriteRegisterWhenIdle(kRegShsMid, (shs >> 8) & 0x0F);
        WriteRegisterWhenIdle(kRegShsHigh, 0);
        params_.exposureLines = static_cast<int>(n);
        return 1;
    }

    // Longer than a frame: the frame is stretched to the exposure and the shutter opens at
    // the earliest line.
    const int high = (n >> 16) & 0x0F;
    const int mid = (n >> 8) & 0xFF;
    const int low = n & 0xFF;
    // The write order depends on the bytes. A nonzero high byte goes first; otherwise a mid byte
    // below the frame's mid byte goes first; otherwise all three go with no pause.
    if (high != 0) {
        if (WriteRegisterWhenIdle(kRegVmaxHigh, high) == 0)
            return 0;
        platform::sleep_ms(pause);
        if (WriteRegisterWhenIdle(kRegVmaxMid, mid) == 0 ||
            WriteRegisterWhenIdle(kRegVmaxLow, low) == 0)
            return 0;
    } else if (mid < static_cast<int>((frame >> 8) & 0xFF)) {
        if (WriteRegisterWhenIdle(kRegVmaxMid, mid) == 0)
            return 0;
        platform::sleep_ms(pause);
        if (WriteRegisterWhenIdle(kRegVmaxHigh, 0) == 0 ||
            WriteRegisterWhenIdle(kRegVmaxLow, low) == 0)
            return 0;
    } else {
        if (WriteRegisterWhenIdle(kRegVmaxHigh, 0) == 0 ||
            WriteRegisterWhenIdle(kRegVmaxMid, mid) == 0 ||
            WriteRegisterWhenIdle(kRegVmaxLow, low) == 0)
            return 0;
    }
    // The shutter start moves to the margin only when the exposure grows by at least 10 lines over
    // the stored one. Otherwise the earlier value stays.
    if (n >= previous + kExposureMargin) {
        if (WriteRegisterWhenIdle(kRegShsLow, kExposureMargin) == 0)
            return 0;
        platform::sleep_ms(pause);
        if (WriteRegisterWhenIdle(kRegShsMid, 0) == 0 || WriteRegisterWhenIdle(kRegShsHigh, 0) == 0)
            return 0;
    }
    // Stored only on success. Any failed checked write returns 0 and leaves exposureLines
    // unchanged.
    params_.exposureLines = static_cast<int>(n);
    return 1;
}

int CSensorIMX250::SetRealExposure(int exposure) {
    // The timer period is held for the whole call, including the sleeps in SetExposureLines.
    platform::begin_timer_period(1);
    uint32_t e = static_cast<uint32_t>(exposure);
    // The time is clamped to [realExposureMin, realExposureMax]. A negative argument wraps and
    // ends at the maximum.
    e = std::max(e, static_cast<uint32_t>(params_.realExposureMin));
    e = std::min(e, static_cast<uint32_t>(params_.realExposureMax));
    const double period = linePeriod();
    int result = 0;
    if (period != 0.0) {
        // Lines are truncated: 200 with a period of 0.0773 gives 2585 lines.
        int n = std::max(1, static_cast<int>(e / period));
        if (n > params_.exposureLinesMax) {
            n = params_.exposureLinesMax;
            // When the line count is capped, the time is recomputed from the capped count.
            e = static_cast<uint32_t>(static_cast<int>(n * period));
        }
        if (SetExposureLines(n) != 0) {
            // Otherwise the clamped time asked for is stored, not the time of the truncated line
            // count.
            params_.realExposure = static_cast<int>(e);
            result = 1;
        }
    }
    platform::end_timer_period(1);
    return result;
}

int CSensorIMX250::SetGain(int gain) {
    // A negative gain wraps and is clamped to gainMax (480).
    const uint32_t g =
        std::min(static_cast<uint32_t>(gain), static_cast<uint32_t>(params_.gainMax));
    if (WriteRegisterWhenIdle(kRegGainLow, g & 0xFF) == 0)
        return 0;
    // Only bit 8 is written, and the result of this second write is not checked.
    WriteRegisterWhenIdle(kRegGainHigh, (g >> 8) & 1);
    params_.gain = static_cast<int>(g);
    return 1;
}

// ---- Readout direction ----------------------------------------------------------------------

int CSensorIMX250::SetMirrorH(int flag) {
    // Keeps the stored vertical bit, so this call does not undo SetMirrorV. The flag is stored
    // only after a successful write.
    const int value = (flag != 0 ? 2 : 0) | (params_.mirrorV != 0 ? 1 : 0);
    if (WriteRegisterWhenIdle(kRegMirror, value) == 0)
        return 0;
    params_.mirrorH = flag;
    return 1;
}

int CSensorIMX250::SetMirrorV(int flag) {
    const int value = (flag != 0 ? 1 : 0) | (params_.mirrorH != 0 ? 2 : 0);
    if (WriteRegisterWhenIdle(kRegMirror, value) == 0)
        return 0;
    params_.mirrorV = flag;
    return 1;
}

int CSensorIMX250::SetSamplingRate(int flag, int* value, int extra) {
    // Only flag 0 with a non-null value is forwarded. Reserved82 receives *value, extra and 0.
    if (flag != 0 || value == nullptr)
        return 0;
    return Reserved82(*value, extra, 0);
}

// ---- Getters ------------------------------------------------------------------------------

namespace {

// Shared by the getters: returns 0 for a null pointer and 1 after writing.
int store(int* out, int value) {
    if (out == nullptr)
        return 0;
    *out = value;
    return 1;
}

} // namespace

// Every getter returns the cached params_ value without touching the sensor.
int CSensorIMX250::GetExposureLines(int* lines) {
    return store(lines, params_.exposureLines);
}
int CSensorIMX250::GetGain(int* gain) {
    return store(gain, params_.gain);
}
int CSensorIMX250::GetExposureLinesMin(int* lines) {
    return store(lines, params_.exposureLinesMin);
}
int CSensorIMX250::GetExposureLinesMax(int* lines) {
    return store(lines, params_.exposureLinesMax);
}
int CSensorIMX250::GetExposureLinesDefault(int* lines) {
    return store(lines, params_.exposureLinesDefault);
}
int CSensorIMX250::GetGainMin(int* gain) {
    return store(gain, params_.gainMin);
}
int CSensorIMX250::GetGainMax(int* gain) {
    return store(gain, params_.gainMax);
}
int CSensorIMX250::GetGainDefault(int* gain) {
    return store(gain, params_.gainDefault);
}
int CSensorIMX250::GetColorGainMin(int* gain) {
    return store(gain, params_.colorGainMin);
}
int CSensorIMX250::GetColorGainMax(int* gain) {
    return store(gain, params_.colorGainMax);
}
int CSensorIMX250::GetColorGainDefault(int* gain) {
    return store(gain, params_.colorGainDefault);
}
int CSensorIMX250::GetRealExposure(int* exposure) {
    return store(exposure, params_.realExposure);
}
int CSensorIMX250::GetRealExposureMin(int* exposure) {
    return store(exposure, params_.realExposureMin);
}
int CSensorIMX250::GetRealExposureMax(int* exposure) {
    return store(exposure, params_.realExposureMax);
}
int CSensorIMX250::GetRealExposureDefault(int* exposure) {
    return store(exposure, params_.realExposureDefault);
}
// The mirror flags change only after a successful register write.
int CSensorIMX250::GetMirrorV(int* flag) {
    return store(flag, params_.mirrorV);
}
int CSensorIMX250::GetMirrorH(int* flag) {
    return store(flag, params_.mirrorH);
}

} // namespace korvel
