// The camera's device side: transport creation, device lookup by model code and instance,
// open with the sensor driver chosen by model code, FPGA and sensor bring-up, and close.
#include "camera/KorvelD3A2Base.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Log.h"
#include "platform/Time.h"
#include "sensor/SensorBase.h"
#include "sensor/SensorIMX250.h"
#include "usb/COruCy3Cam.h"

namespace korvel {

namespace {

// Firmware at or above this version, with the flag byte at kReadySignalFlagOffset equal to 1,
// makes InitializeDevice wait for the FPGA ready line.
constexpr uint16_t kFirmwareWithReadySignal = 0x1101;
// Offsets into the 64-byte firmware info block: the version is the little-endian word at bytes 24
// and 25, and the flag is the byte at 52.
constexpr int kFirmwareVersionOffset = 24;
constexpr int kReadySignalFlagOffset = 52;
// At most 400 polls 500 ms apart gives about 200 s of sleep before giving up, with a pulse roughly
// every 50 polls.
constexpr int kFpgaReadyPolls = 400;
constexpr uint32_t kFpgaReadyPollMs = 500;
constexpr uint32_t kFpgaPulseEveryMs = 25000;
constexpr uint8_t kRegFpgaPulse = 0x82;

// The sensor driver's I2C address and variant code for this product's model code.
constexpr int kImx250I2cAddress = 72;
constexpr int kImx250VariantCode = 59;

} // namespace

CKorvelD3A2Base::CKorvelD3A2Base() {
    frameNumbers_.fill(-1);
    for (auto& words : frameWords_)
        words.fill(0xFFFF);
}

CKorvelD3A2Base::~CKorvelD3A2Base() {
    // Virtual calls made during destruction resolve to this class, so even a derived object gets
    // this class's CloseDevice here.
    CloseDevice();
}

int CKorvelD3A2Base::FirmwareVersionOf(const uint8_t* block) {
    return block[kFirmwareVersionOffset] | (block[kFirmwareVersionOffset + 1] << 8);
}

uint16_t CKorvelD3A2Base::firmware_version() const {
    return static_cast<uint16_t>(FirmwareVersionOf(firmwareInfo_.data()));
}

int CKorvelD3A2Base::CreateTransport(platform::WindowHandle /*notifyWindow*/,
                                     const platform::Guid* interfaceGuid) {
    // Tears down any open device before the old transport is replaced; the window handle is unused
    // and the result is always 1.
    CloseDevice();
    transport_ = std::make_unique<COruCy3Cam>(interfaceGuid);
    return 1;
}

int CKorvelD3A2Base::InitializeDevice() {
    if (!transport_ || !transport_->PrepareDevice())
        return 0;
    transport_->ReadFirmwareInfo(firmwareInfo_.data());
    // OpenDevice must have created the sensor driver first; without one the prepared device is
    // left uninitialized.
    if (!sensor_)
        return 0;

    // Zero-filled, so a read that writes nothing gives version 0 and flag 0, which takes the
    // logging branch.
    uint8_t info[64] = {};
    transport_->ReadFirmwareInfo(info);
    const int version = FirmwareVersionOf(info);
    const int readySignal = info[kReadySignalFlagOffset];
    // A ready-line timeout fails initialization; older firmware or a flag other than 1 skips the
    // wait and only logs.
    if (version >= kFirmwareWithReadySignal && readySignal == 1) {
        if (!WaitForFpgaReady())
            return 0;
    } else {
        char line[128];
        std::snprintf(line, sizeof line, "Cypress=0x%X(%s), GPIO25 flag=%d(%s)", version,
                      version >= kFirmwareWithReadySignal ? "OK" : "NG", readySignal,
                      readySignal == 1 ? "OK" : "NG");
        // The transport's trace hook keeps nothing; the line goes to the camera log.
        platform::log(platform::Category::Camera, "%s", line);
    }
    if (!sensor_->IsReady())
        return 0;
    return sensor_->Initialize();
}

// The FPGA raises its ready line some time after power-up; a pulse on bit 0 of register 0x82
// every 25 s nudges an FPGA that missed its configuration start.
int CKorvelD3A2Base::WaitForFpgaReady() {
    // Sets 1 ms timer resolution for the sleeps; the loop exits only by break or by running out,
    // so end_timer_period always runs.
    platform::begin_timer_period(1);
    uint32_t pulseCountStart = platform::tick_ms();
    int ready = 0;
    for (int poll = 0; poll < kFpgaReadyPolls; ++poll) {
        uint8_t flag = 0;
        if (transport_->ReadReadyFlag(&flag) && flag == 1) {
            ready = 1;
            break;
        }
        // Unsigned subtraction stays right across a wrap of the 32-bit millisecond tick.
        if (platform::tick_ms() - pulseCountStart >= kFpgaPulseEveryMs) {
            uint8_t value = 0;
            transport_->FpgaRead(kRegFpgaPulse, &value);
            // Pulses bit 0 low, high, low 50 ms apart and keeps the other bits: a read of 0x37
            // gives writes of 0x36, 0x37, 0x36.
            transport_->FpgaWrite(kRegFpgaPulse, value & 0xFE);
            platform::sleep_ms(50);
            transport_->FpgaWrite(kRegFpgaPulse, value | 0x01);
            platform::sleep_ms(50);
            transport_->FpgaWrite(kRegFpgaPulse, value & 0xFE);
            pulseCountStart = platform::tick_ms();
        }
        platform::sleep_ms(kFpgaReadyPollMs);
    }
    platform::end_timer_period(1);
    platform::log(platform::Category::Camera, "FPGA ready wait: %s", ready ? "ready" : "gave up");
    return ready;
}

int CKorvelD3A2Base::CloseDevice() {
    // Capture stops before the transport and the sensor driver that the capture thread calls into
    // are released.
    StopCapture(1);
    if (transport_) {
        transport_->CloseStreamHandle();
        transport_.reset();
    }
    firmwareInfo_.fill(0);
    captureMode_ = 0;
    FreeBuffers();
    sensor_.reset();
    CloseFrameEvent();
    threadEndEvent_.reset();
    frameFailed_ = false;
    return 1;
}

int CKorvelD3A2Base::ReadFirmwareInfo(uint8_t* block) {
    if (!transport_ || block == nullptr)
        return 0;
    return transport_->ReadFirmwareInfo(block);
}

int CKorvelD3A2Base::ReadDeviceInfo(uint8_t* block) {
    if (!transport_ || block == nullptr)
        return 0;
    return transport_->ReadDeviceInfo(block);
}

int CKorvelD3A2Base::SelectDevice(int deviceNumber) {
    StopCapture(1);
    // Unlike OpenDevice, this reports 0 on success and -1 on failure.
    return OpenDevice(deviceNumber) ? 0 : -1;
}

int CKorvelD3A2Base::OpenDevice(int deviceNumber) {
    if (!transport_ || modelCode_ == -1)
        return 0;
    if (transport_->EnumerateDevices() < 1 || !IsDeviceAvailable(deviceNumber))
        return 0;
    int tableIndex = -1;
    // deviceNumber is an instance among cameras of this model, not a table index: with instances 0
    // and 1 at entries 5 and 9, OpenDevice(1) selects entry 9.
    const DeviceTable table = COruCy3Cam::DeviceTableCopy();
    for (int i = 0; i < kDeviceTableSize; ++i) {
        if (table.entries[i].productId == modelCode_ && table.entries[i].instance == deviceNumber) {
            tableIndex = i;
            break;
        }
    }
    if (tableIndex < 0)
        return 0;
    // The capture thread calls into the sensor driver that is about to be replaced.
    if (loopActive_.load())
        StopCapture(1);
    if (!transport_->SelectDeviceIndex(tableIndex))
        return 0;
    // Released before the switch, so an open that fails on an unsupported model code leaves no
    // sensor driver.
    sensor_.reset();
    switch (modelCode_) {
    case kModelCodeUSB3T2:
        sensor_ = std::make_unique<CSensorIMX250>(static_cast<CControllerBase*>(transport_.get()),
                                                  kImx250I2cAddress);
        sensor_->SetVariantCode(kImx250VariantCode);
        break;
    default:
        return 0;
    }
    // Stored before InitializeDevice, so it stays set even when initialization then fails.
    deviceIndex_ = deviceNumber;
    reconfigureNeeded_ = true;
    return InitializeDevice();
}

int CKorvelD3A2Base::IsDeviceAvailable(int deviceNumber) {
    if (modelCode_ == -1 || !transport_)
        return 0;
    const DeviceTable table = COruCy3Cam::DeviceTableCopy();
    for (int i = 0; i < kDeviceTableSize; ++i) {
        const DeviceEntry& entry = table.entries[i];
        if (entry.productId == modelCode_ && entry.instance == deviceNumber &&
            transport_->ProbeDevice(i))
            return 1;
    }
    return 0;
}

int CKorvelD3A2Base::CountDevices(int productId) {
    if (!transport_)
        return 0;
    const int n = transport_->EnumerateDevices();
    // Product id 0 counts every enumerated device, unprobed.
    if (productId == 0)
        return n;
    int count = 0;
    const DeviceTable table = COruCy3Cam::DeviceTableCopy();
    for (int i = 0; i < n && i < kDeviceTableSize; ++i) {
        const int pid = table.entries[i].productId;
        if (pid != 0 && pid == productId && transport_->ProbeDevice(i))
            ++count;
    }
    return count;
}

int CKorvelD3A2Base::GetDeviceName(int tableIndex, char* name) {
    if (!transport_ || !transport_->ProbeDevice(tableIndex))
        return 0;
    std::string text;
    if (!transport_->GetModelDeviceName(tableIndex, &text))
        return 0;
    // A null name only checks that a name exists; a given buffer must hold the text and its
    // terminator.
    if (name != nullptr)
        std::memcpy(name, text.c_str(), text.size() + 1);
    return 1;
}

int CKorvelD3A2Base::SetModelCode(int modelCode) {
    modelCode_ = modelCode;
    // A model code change resets the ring to 4 buffers with the read index on the last.
    bufferCount_ = 4;
    readIndex_ = bufferCount_ - 1;
    return 1;
}

int CKorvelD3A2Base::GetModelCode() {
    return modelCode_;
}

int CKorvelD3A2Base::GetTableVendorId(int tableIndex) {
    if (!transport_ || tableIndex < 0 || tableIndex >= kDeviceTableSize)
        return 0;
    return COruCy3Cam::DeviceTableCopy().entries[tableIndex].vendorId;
}

int CKorvelD3A2Base::GetTableProductId(int tableIndex) {
    if (!transport_ || tableIndex < 0 || tableIndex >= kDeviceTableSize)
        return 0;
    return COruCy3Cam::DeviceTableCopy().entries[tableIndex].productId;
}

int CKorvelD3A2Base::GetTableInstance(int tableIndex) {
    if (!transport_ || tableIndex < 0 || tableIndex >= kDeviceTableSize)
        return -1;
    return COruCy3Cam::DeviceTableCopy().entries[tableIndex].instance;
}

int CKorvelD3A2Base::UsesCombinedFrameRead() {
    return 0;
}

int CKorvelD3A2Base::UsesAlternateCaptureLoop() {
    return 0;
}

int CKorvelD3A2Base::UsesAlternateCaptureLoop2() {
    // Follows slot 19, so overriding UsesAlternateCaptureLoop changes both answers.
    return UsesAlternateCaptureLoop();
}

int CKorvelD3A2Base::GetDeviceIndex() {
    return deviceIndex_;
}

int CKorvelD3A2Base::GetMaxDeviceCount() {
    return kDeviceTableSize;
}

} // namespace korvel
