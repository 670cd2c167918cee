// COruCy3Cam: the USB transport, the only component that touches the camera's device. It finds
// the cameras by device interface class and keeps them in the device table shared between
// processes, opens a handle per control request, carries the I2C traffic to the FPGA, the sensor
// and the identification storage, and reads frames over the bulk stream handle.
//
// Two interfaces in fixed order: CFx3Api (bulk and stream operations, slots 1-14 added here)
// and CControllerBase (register-level operations, the sensor driver's view). Results are 1 for
// success and 0 for failure unless stated; nothing is recorded or thrown here.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/DeviceBus.h"
#include "platform/Guid.h"
#include "platform/Sync.h"
#include "usb/ControllerBase.h"
#include "usb/DeviceTable.h"
#include "usb/FrameTransfer.h"
#include "usb/Fx3Api.h"

namespace korvel {

using platform::DeviceHandle;

// {328184C5-93E6-49B7-94B8-2ADA13AABB39}
inline constexpr platform::Guid kDefaultInterfaceGuid{
    0x328184C5, 0x93E6, 0x49B7, {0x94, 0xB8, 0x2A, 0xDA, 0x13, 0xAA, 0xBB, 0x39}};

class COruCy3Cam : public CFx3Api, public CControllerBase {
public:
    // Attaches to the shared device table; a null class means the default one.
    explicit COruCy3Cam(const platform::Guid* interfaceGuid = nullptr);
    ~COruCy3Cam() override;

    // CFx3Api slots 1-14.
    virtual int OpenStreamHandle();
    virtual int ReadFrameHeader(FrameTransfer* transfer);
    virtual int ReadFramePayload(FrameTransfer* transfer, uint32_t timeoutMs);
    virtual int ReadFramePayloadAlt(FrameTransfer* transfer);
    // *count: bytes wanted in, bytes delivered into the record's buffer out.
    virtual int ReadBlock(FrameTransfer* transfer, int32_t* count, uint32_t timeoutMs);
    virtual int CloseStreamHandle();
    virtual int WriteMemory(uint64_t address, const uint8_t* source, uint32_t length);
    virtual int ReadMemory(uint64_t address, uint8_t* destination, uint32_t length);
    virtual int SetTransferMode(uint8_t mode);
    virtual int GetTransferMode(uint8_t* mode);
    virtual int BufferedTransfer(DeviceHandle handle, uint8_t* destination, uint32_t length,
                                 uint8_t endpoint, uint32_t* count);
    virtual int PrefixedDirectRead(DeviceHandle handle, uint8_t* buffer, uint32_t length,
                                   uint8_t endpoint, uint32_t* count);
    virtual int DirectTransfer(DeviceHandle handle, uint8_t* buffer, uint32_t length,
                               uint8_t endpoint, uint32_t* count, uint32_t timeoutMs);
    virtual int DirectWrite(DeviceHandle handle, const uint8_t* buffer, uint32_t length,
                            uint8_t endpoint, uint32_t* count);

    // CControllerBase (slot 1 keeps the base's answer).
    void Release() override;
    int SelectDeviceIndex(int index) override;
    int ReadFpgaVersion(uint16_t* version) override;
    int ReadReadyFlag(uint8_t* flag) override;
    int SendCommandCC() override;
    int I2cWrite(uint8_t address, const uint8_t* data, int count) override;
    int I2cRead(uint8_t address, uint8_t* data, int count) override;
    int WriteRegister32(uint16_t address, uint32_t value) override;
    int ReadRegister16(uint16_t address, uint32_t* value) override;
    int WriteWordPair(uint16_t first, uint16_t second) override;
    int ReadWord(uint16_t selector, uint32_t* value) override;
    int FpgaWrite(uint8_t reg, uint8_t value) override;
    int FpgaRead(uint8_t reg, uint8_t* value) override;
    int AuxWrite(uint8_t reg, uint8_t value) override;
    int AuxRead(uint8_t reg, uint8_t* value) override;
    int EepromWrite(uint16_t address, uint8_t value) override;
    int EepromRead(uint16_t address, uint8_t* value) override;
    int AbortReadPipe() override;

    // Discovery and open.
    // Enters the present, openable interfaces of the class; returns entryCount afterwards.
    int EnumerateDevices();
    // kInvalidDevice on failure; the caller closes a good handle with CloseDevice.
    DeviceHandle OpenDevicePath(int index, bool overlapped);
    static void CloseDevice(DeviceHandle handle);
    int ProbeDevice(int index);
    int GetUsbSpeed(uint32_t* speed);
    int PrepareDevice();
    int ResetPort();
    // 1 with *name set when the family's name table knows the entry's product id.
    int GetModelDeviceName(int index, std::string* name);

    // Other requests.
    int ResetPipe(uint8_t endpoint);
    int SendFrameRequest(DeviceHandle handle);
    int SendEndRequest();
    int ReadFirmwareInfo(uint8_t* block64);
    int ReadDeviceInfo(uint8_t* block64);

    // The process copy of the device table (a snapshot) and the selected index.
    static DeviceTable DeviceTableCopy();
    int deviceIndex() const { return deviceIndex_.load(); }
    DeviceHandle streamHandle() const { return streamHandle_.load(); }
    uint32_t lastIoError() const { return lastIoError_.load(); }
    bool hasWorkBuffer() const { return workBuffer_ != nullptr; }

private:
    // One vendor request on endpoint 0 over a given handle. out/outCount: bytes for the data
    // area; in64 (may be null): the 64 data bytes as they came back; *received: data bytes.
    int ControlOn(DeviceHandle handle, uint8_t requestType, uint8_t request, uint16_t value,
                  uint16_t index, const uint8_t* out, uint32_t outCount, uint8_t* in64,
                  uint32_t* received);
    // The same on a handle of its own to the selected device.
    // Vendor requests 0xB0 and 0xB1: a 64-byte information block.
    int ReadInfoBlock(uint8_t request, uint8_t* block64);
    int Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                const uint8_t* out, uint32_t outCount, uint8_t* in64, uint32_t* received);
    // I2C read that tells how many bytes came back (0 when fewer than count).
    int I2cReadExact(uint8_t address, uint8_t* data, int count);
    int AbortPipe(DeviceHandle handle, uint8_t endpoint);
    // Opens the stream handle when closed; *opened tells whether this call did it.
    bool EnsureStream(bool* opened);
    void CloseStreamIfOpened(bool opened);
    uint16_t SelectedProductId() const;
    int SendMemoryCommand(DeviceHandle handle, uint32_t magic, uint64_t address, uint32_t length);
    // Reads length bytes from endpoint 0x81 of which only the first keep land in destination,
    // the rest in scratch: the device sends whole rounded blocks, the caller's buffer is exact.
    int ReadClipped(DeviceHandle handle, uint8_t* destination, uint32_t length, uint32_t keep,
                    uint32_t* count, uint32_t timeoutMs);

    std::atomic<DeviceHandle> streamHandle_{platform::kInvalidDevice};
    std::unique_ptr<uint8_t[]> workBuffer_;
    platform::CriticalSection registerLock_;
};

} // namespace korvel
