// The wire-level constants of the camera as its device side sees them: the FX3 driver's I/O
// control codes and transfer record, the firmware's vendor requests, the I2C addresses and the
// frame header. The simulated camera is written against these, independently of the transport's
// own copy, so that a mismatch between the two shows up as a failing exchange.
#pragma once

#include <cstdint>

namespace korvel::sim {

// I/O control codes of the FX3 driver.
inline constexpr uint32_t kIoctlControl = 0x220020;
inline constexpr uint32_t kIoctlBufferedBulk = 0x220024;
inline constexpr uint32_t kIoctlResetPipe = 0x22002C;
inline constexpr uint32_t kIoctlResetPort = 0x220030;
inline constexpr uint32_t kIoctlAbortPipe = 0x220044;
inline constexpr uint32_t kIoctlDirectBulk = 0x22004B;
inline constexpr uint32_t kIoctlSpeed = 0x22004C;

// The driver's transfer record that heads every control and bulk request (packed, LE).
inline constexpr uint32_t kTransferHeaderSize = 38;
inline constexpr uint32_t kThRequestType = 0;
inline constexpr uint32_t kThRequest = 1;
inline constexpr uint32_t kThValue = 2;
inline constexpr uint32_t kThIndex = 4;
inline constexpr uint32_t kThLength = 6;
inline constexpr uint32_t kThTimeout = 8;
inline constexpr uint32_t kThEndpoint = 13;
inline constexpr uint32_t kThDriverStatus = 14;
inline constexpr uint32_t kThUsbStatus = 18;
inline constexpr uint32_t kThBufferOffset = 30;
inline constexpr uint32_t kThBufferLength = 34;

inline constexpr uint32_t kControlDataSize = 64;
inline constexpr uint32_t kControlBufferSize = kTransferHeaderSize + kControlDataSize;

// Status words the driver reports: a stalled endpoint and a request the device did not take.
inline constexpr uint32_t kUsbdStatusStall = 0xC0000004u;
inline constexpr uint32_t kUsbdStatusCanceled = 0xC0010000u;
inline constexpr uint32_t kUsbdStatusDeviceGone = 0xC0007000u;
inline constexpr uint32_t kUsbdStatusTimeout = 0xC0006000u;

// Endpoints.
inline constexpr uint8_t kEpControl = 0x00;
inline constexpr uint8_t kEpBulkOut = 0x01;
inline constexpr uint8_t kEpFrameIn = 0x81;
inline constexpr uint8_t kEpAltIn = 0x83;

// Vendor requests of the firmware.
inline constexpr uint8_t kReqI2cWrite = 0x30;
inline constexpr uint8_t kReqI2cRead = 0x31;
inline constexpr uint8_t kReqSetTransferMode = 0x3C;
inline constexpr uint8_t kReqGetTransferMode = 0x3D;
inline constexpr uint8_t kReqWriteWordPair = 0x3E;
inline constexpr uint8_t kReqReadWord = 0x3F;
inline constexpr uint8_t kReqFirmwareInfo = 0xB0;
inline constexpr uint8_t kReqDeviceInfo = 0xB1;
inline constexpr uint8_t kReqEnd = 0xC0;
inline constexpr uint8_t kReqFrame = 0xC2;
inline constexpr uint8_t kReqReadyFlag = 0xC3;
inline constexpr uint8_t kReqCommandCC = 0xCC;
inline constexpr uint8_t kReqWriteRegister32 = 0xD0;
inline constexpr uint8_t kReqReadRegister16 = 0xD1;

inline constexpr uint32_t kI2cMaxCount = 64;
inline constexpr uint32_t kInfoBlockSize = 64;
inline constexpr uint32_t kInfoFirmwareVersion = 24;
inline constexpr uint32_t kInfoFpgaReadyFlag = 52;

// I2C devices, 8-bit write form.
inline constexpr uint8_t kI2cFpga = 0x40;
inline constexpr uint8_t kI2cSensor = 0x48;
inline constexpr uint8_t kI2cAux = 0x5A;
inline constexpr uint8_t kI2cStartup = 0x5E;
inline constexpr uint8_t kI2cStorage = 0xA2;

// FPGA registers.
inline constexpr uint8_t kFpgaStatus = 0x02;
inline constexpr uint8_t kFpgaIoPort = 0x07;
inline constexpr uint8_t kFpgaFrameCounter = 0x08;
inline constexpr uint8_t kFpgaVersionLow = 0x10;
inline constexpr uint8_t kFpgaVersionHigh = 0x11;
inline constexpr uint8_t kFpgaSampleWidth = 0x3C;
inline constexpr uint8_t kFpgaHeightLow = 0x40;
inline constexpr uint8_t kFpgaHeightHigh = 0x41;
inline constexpr uint8_t kFpgaWidthLow = 0x44;
inline constexpr uint8_t kFpgaWidthHigh = 0x45;
inline constexpr uint8_t kFpgaSensorEnable = 0x60;
inline constexpr uint8_t kFpgaRestart = 0x6C;
inline constexpr uint8_t kFpgaHandshake = 0x81;
inline constexpr uint8_t kFpgaReadyPulse = 0x82;
inline constexpr uint8_t kFpgaStatusBusy = 0x02;
inline constexpr uint8_t kFpgaStatusStartup = 0x90;
inline constexpr uint8_t kFpgaHandshakeDone = 0x02;

// Memory commands on the bulk-out endpoint.
inline constexpr uint32_t kMemoryCommandSize = 32;
inline constexpr uint32_t kMemoryReadMagic = 0x52335551;  // "QU3R"
inline constexpr uint32_t kMemoryWriteMagic = 0x57335551; // "QU3W"

// The frame header ahead of every frame on endpoint 0x81.
inline constexpr uint32_t kFrameHeaderBytes = 64;
inline constexpr uint32_t kFhWidth = 0;
inline constexpr uint32_t kFhHeight = 4;
inline constexpr uint32_t kFhBytesPerSample = 8;
inline constexpr uint32_t kFhPattern = 12;
inline constexpr uint32_t kFhPayloadLength = 16;
inline constexpr uint32_t kFhExposureLines = 20;
inline constexpr uint32_t kFhGain = 24;
inline constexpr uint32_t kFhStatus0 = 28;
inline constexpr uint32_t kFhFrameNumber = 32;
inline constexpr uint32_t kFhTimestampUs = 36;
inline constexpr uint32_t kFhStatus2 = 40;
inline constexpr uint32_t kFhStatus3 = 44;

// USB identity of the camera.
inline constexpr uint16_t kVendorId = 0x04B4;
inline constexpr uint16_t kProductId = 0x31B0;

// The sensor.
inline constexpr int kSensorWidth = 2448;
inline constexpr int kSensorHeight = 2048;
inline constexpr double kSensorClockMHz = 75.25;

inline uint16_t get16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t get32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

} // namespace korvel::sim
