// What the transport says to the FX3 driver and the camera's firmware: I/O control codes, the
// 38-byte transfer header, vendor requests, I2C addresses, endpoints and memory commands.
#pragma once

#include <cstdint>

namespace korvel::fx3 {

// I/O control codes of the driver.
inline constexpr uint32_t kIoctlControl = 0x220020;      // header + 64-byte data, endpoint 0
inline constexpr uint32_t kIoctlBufferedBulk = 0x220024; // header + data in one buffer
inline constexpr uint32_t kIoctlResetPipe = 0x22002C;    // 1 byte: endpoint
inline constexpr uint32_t kIoctlResetPort = 0x220030;    // no buffers
inline constexpr uint32_t kIoctlAbortPipe = 0x220044;    // 1 byte: endpoint
inline constexpr uint32_t kIoctlDirectBulk = 0x22004B;   // header in, caller's buffer out
inline constexpr uint32_t kIoctlUsbSpeed = 0x22004C;     // 4 bytes in, 4 bytes out
inline constexpr uint32_t kSpeedSuper = 4;

// The transfer header, packed little-endian: byte offsets of its fields.
inline constexpr uint32_t kHeaderSize = 38;
inline constexpr uint32_t kHdrRequestType = 0;
inline constexpr uint32_t kHdrRequest = 1;
inline constexpr uint32_t kHdrValue = 2;
inline constexpr uint32_t kHdrIndex = 4;
inline constexpr uint32_t kHdrLength = 6;
inline constexpr uint32_t kHdrTimeout = 8; // seconds
inline constexpr uint32_t kHdrEndpoint = 13;
inline constexpr uint32_t kHdrDriverStatus = 14;
inline constexpr uint32_t kHdrUsbStatus = 18;
inline constexpr uint32_t kHdrBufferOffset = 30;
inline constexpr uint32_t kHdrBufferLength = 34;

inline constexpr uint32_t kControlDataSize = 64;
inline constexpr uint32_t kControlBufferSize = kHeaderSize + kControlDataSize; // 102
inline constexpr uint32_t kControlTimeoutSeconds = 3;

inline constexpr uint8_t kTypeVendorOut = 0x40;
inline constexpr uint8_t kTypeVendorIn = 0xC0;
inline constexpr uint8_t kTypeVendorOutEndpoint = 0x42;

// Vendor requests.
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

// I2C devices behind the FX3 (8-bit write form).
inline constexpr uint8_t kI2cFpga = 0x40;
inline constexpr uint8_t kI2cSensor = 0x48;
inline constexpr uint8_t kI2cAux = 0x5A;
inline constexpr uint8_t kI2cStartup = 0x5E;
inline constexpr uint8_t kI2cEeprom = 0xA2;
inline constexpr int kI2cMaxBytes = 64;

// Bulk endpoints.
inline constexpr uint8_t kEndpointOut = 0x01;
inline constexpr uint8_t kEndpointIn = 0x81;
inline constexpr uint8_t kEndpointAltIn = 0x83;

inline constexpr uint32_t kMaxDirectBytes = 64u << 20;
inline constexpr uint32_t kWorkBufferSize = kMaxDirectBytes + kHeaderSize;

// Memory command ahead of a memory read or write on endpoint 0x01.
inline constexpr uint32_t kMemoryCommandSize = 32;
inline constexpr uint32_t kMemoryReadMagic = 0x52335551;  // "QU3R"
inline constexpr uint32_t kMemoryWriteMagic = 0x57335551; // "QU3W"

} // namespace korvel::fx3
