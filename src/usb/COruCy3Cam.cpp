// The USB transport: device table upkeep, control requests, I2C register access and bulk reads
// through the FX3 driver on the platform device bus.
#include "usb/COruCy3Cam.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "platform/Log.h"
#include "platform/Time.h"
#include "usb/Fx3Protocol.h"

namespace korvel {

using platform::Category;
using platform::DeviceBus;
using platform::kInvalidDevice;

namespace {

constexpr uint32_t kHeaderTimeoutMs = 400;
constexpr int kHeaderAttempts = 15;
constexpr uint8_t kRegFrameRestart = 0x6C;
constexpr uint32_t kPayloadPiece = 0x80000;
constexpr uint32_t kMemoryPiece = 16u << 20;
constexpr uint32_t kBlockPiece = 4u << 20;
constexpr uint32_t kBlockUnit = 16384;
constexpr uint32_t kMemoryUnit = 4096;
constexpr uint32_t kWriteTimeoutMs = 3000;
constexpr uint32_t kPrefixedReadTimeoutMs = 5000;
constexpr uint32_t kBufferedTimeoutMs = 3000;
constexpr uint32_t kAbortGraceMs = 50;
constexpr uint32_t kEepromWriteSettleMs = 14;
constexpr uint32_t kEepromReadSettleMs = 10;
// Models of the family that take other paths in the frame and block reads.
constexpr uint16_t kProductHeaderNoRetry = 0x32D0;
constexpr uint16_t kProductBlockPerPiece = 0x3310;

// Little-endian: put16(at, 0x1234) stores 0x34 then 0x12; put32 and get32 use the same byte order
// over four bytes.
void put16(uint8_t* at, uint16_t v) {
    at[0] = static_cast<uint8_t>(v);
    at[1] = static_cast<uint8_t>(v >> 8);
}

void put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t get32(const uint8_t* at) {
    return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

// Both zero and kInvalidDevice count as no handle.
bool valid_handle(DeviceHandle h) {
    return h != 0 && h != kInvalidDevice;
}

// One overlapped request with its own auto-reset event. The request must have completed before
// the record goes, whatever the waits in between decided; waiting on the request's own lock
// also lets a completing driver thread finish touching the record first.
struct PendingRequest {
    // An auto-reset event that starts unsignalled, wired into the Overlapped so the driver signals
    // it on completion. Declaring a PendingRequest after the buffers its request uses makes it go
    // first, so its destructor waits before those buffers end.
    platform::Event event{false, false};
    platform::Overlapped ov{&event};
    PendingRequest() = default;
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;
    ~PendingRequest() { ov.wait_done(); }
};

bool parse_hex4(const char* text, uint16_t* value) {
    // Reads exactly four hex digits in either case, so "1a2F" gives 0x1A2F. Any other character
    // fails and leaves *value untouched.
    uint16_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return false;
        v = static_cast<uint16_t>(v << 4 | d);
    }
    *value = v;
    return true;
}

// The path has the form \\?\usb#vid_XXXX&pid_YYYY#...
bool parse_ids(const std::string& path, uint16_t* vendor, uint16_t* product) {
    // The vendor digits sit at offset 12 and the product digits at offset 21, so a path shorter
    // than 25 characters is refused.
    constexpr std::size_t kVendorAt = 12;
    constexpr std::size_t kProductAt = 21;
    if (path.size() < kProductAt + 4)
        return false;
    return parse_hex4(path.c_str() + kVendorAt, vendor) &&
           parse_hex4(path.c_str() + kProductAt, product);
}

} // namespace

// ---- construction and the device table ----

COruCy3Cam::COruCy3Cam(const platform::Guid* interfaceGuid) {
    // The table lives both in the named shared region and in a per-process copy. Each update takes
    // the region's lock, then the local mutex, in that order.
    auto& copy = ProcessDeviceTable::instance();
    region_ = platform::SharedRegion::open(kDeviceTableRegionName, kDeviceTableRegionSize);
    if (region_) {
        std::lock_guard shared(*region_);
        std::lock_guard local(copy.mutex);
        int32_t stored = 0;
        LoadDeviceTable(region_->bytes(), copy.table, stored);
        // The stored count may still hold users that died without detaching; only the marks
        // of live users say whether anyone else works on this table.
        const int live = region_->live_users();
        // When no live user is left, the stored entries are discarded even though they were
        // loaded, so a new session starts with an empty table.
        if (live == 0) {
            if (stored != 0)
                platform::log(Category::Usb, "device table left by %d dead user(s): cleared",
                              stored);
            copy.table.clear();
        }
        region_->join();
        // The count is taken after join, so it includes this object.
        copy.userCount = region_->live_users();
        StoreDeviceTable(region_->bytes(), copy.table, copy.userCount);
    } else {
        // Without the region the table is this process's own.
        std::lock_guard local(copy.mutex);
        // A count that has fallen to zero or below means nobody in this process still uses the
        // table, so it is reset before being counted.
        if (copy.userCount <= 0) {
            copy.table.clear();
            copy.userCount = 0;
        }
        ++copy.userCount;
    }
    // A null guid selects the default interface class. Device index 0 is selected until
    // SelectDeviceIndex changes it.
    interfaceGuid_ = interfaceGuid ? *interfaceGuid : kDefaultInterfaceGuid;
    deviceIndex_ = 0;
    lastIoError_ = 0;
}

COruCy3Cam::~COruCy3Cam() {
    // Closes the stream handle and frees the work buffer before the table is written back.
    COruCy3Cam::Release();
    auto& copy = ProcessDeviceTable::instance();
    if (region_) {
        std::lock_guard shared(*region_);
        std::lock_guard local(copy.mutex);
        // Reload first: other processes may have entered cameras since this copy was written.
        int32_t stored = 0;
        LoadDeviceTable(region_->bytes(), copy.table, stored);
        // The count is read again after leave, so the stored user count leaves this object out.
        region_->leave();
        copy.userCount = region_->live_users();
        StoreDeviceTable(region_->bytes(), copy.table, copy.userCount);
    } else {
        std::lock_guard local(copy.mutex);
        --copy.userCount;
    }
    region_.reset();
}

DeviceTable COruCy3Cam::DeviceTableCopy() {
    auto& copy = ProcessDeviceTable::instance();
    std::lock_guard local(copy.mutex);
    return copy.table;
}

int COruCy3Cam::EnumerateDevices() {
    const std::vector<std::string> paths = DeviceBus::instance().enumerate(interfaceGuid_);
    auto& copy = ProcessDeviceTable::instance();
    // One load-modify-store under the region's lock, so no process loses another's entries.
    std::unique_lock<platform::SharedRegion> shared;
    if (region_)
        shared = std::unique_lock(*region_);
    std::lock_guard local(copy.mutex);
    DeviceTable& table = copy.table;
    if (region_) {
        int32_t stored = 0;
        LoadDeviceTable(region_->bytes(), table, stored);
    }
    // Paths past the table's slot count are never examined.
    const std::size_t examined = std::min<std::size_t>(paths.size(), kDeviceTableSlots);
    for (std::size_t member = 0; member < examined; ++member) {
        const std::string& path = paths[member];
        if (path.empty() || path.size() >= kDevicePathSize)
            continue; // does not fit the entry
        // An overlapped probe open shows the device can actually be opened before it is entered.
        // The handle is closed at once.
        const DeviceHandle probe = DeviceBus::instance().open(path, true);
        if (!valid_handle(probe))
            continue;
        DeviceBus::instance().close(probe);
        uint16_t vendor = 0;
        uint16_t product = 0;
        if (!parse_ids(path, &vendor, &product))
            continue;
        // n counts the entries with the same vendor and product ids that come before this path. A
        // new path therefore becomes the next 0-based instance of its model: with two such cameras
        // already entered, the third gets instance 2.
        int n = 0;
        bool known = false;
        for (const DeviceEntry& e : table.entries) {
            if (e.vendorId != vendor || e.productId != product)
                continue;
            ++n;
            if (std::strcmp(e.devicePath, path.c_str()) == 0) {
                known = true;
                break;
            }
        }
        // Entries are only appended, never removed or reordered here. Once the table is full,
        // further new paths are dropped.
        if (known || table.entryCount >= kDeviceTableSlots)
            continue;
        DeviceEntry& slot = table.entries[table.entryCount];
        // A slot past entryCount is expected to be empty; a nonzero product id there only produces
        // a debug message and is then overwritten.
        if (slot.productId != 0)
            platform::debug_print("ここには入ってこないはず\r\n");
        slot = DeviceEntry{};
        slot.vendorId = vendor;
        slot.productId = product;
        slot.instance = n;
        // The slot was zeroed and the path is shorter than kDevicePathSize, so the copied path
        // stays NUL-terminated.
        std::memcpy(slot.devicePath, path.data(), path.size());
        ++table.entryCount;
        platform::log(Category::Usb, "entered %s as slot %d, instance %d", path.c_str(),
                      table.entryCount - 1, n);
    }
    // The user count is stored unchanged; only the entries can grow here.
    if (region_)
        StoreDeviceTable(region_->bytes(), table, copy.userCount);
    // Returns the table's total entry count, including entries other processes made.
    return table.entryCount;
}

DeviceHandle COruCy3Cam::OpenDevicePath(int index, bool overlapped) {
    if (index < 0 || index >= kDeviceTableSlots)
        return kInvalidDevice;
    std::string path;
    {
        auto& copy = ProcessDeviceTable::instance();
        std::lock_guard local(copy.mutex);
        // An index past the entries entered so far fails without touching the bus.
        if (index >= copy.table.entryCount)
            return kInvalidDevice;
        // The path is copied out under the lock, so the open below runs without holding it.
        path = copy.table.entries[index].devicePath;
    }
    const DeviceHandle h = DeviceBus::instance().open(path, overlapped);
    if (!valid_handle(h)) {
        if (h == 0)
            DeviceBus::instance().close(h);
        return kInvalidDevice;
    }
    return h;
}

void COruCy3Cam::CloseDevice(DeviceHandle handle) {
    if (valid_handle(handle))
        DeviceBus::instance().close(handle);
}

// Returns 1 only when the entry's device can be opened right now.
int COruCy3Cam::ProbeDevice(int index) {
    const DeviceHandle h = OpenDevicePath(index, false);
    if (!valid_handle(h))
        return 0;
    CloseDevice(h);
    return 1;
}

int COruCy3Cam::SelectDeviceIndex(int index) {
    // The stream handle belongs to the previously selected device, so it is closed even if the new
    // index turns out unusable. On failure deviceIndex_ keeps its old value.
    CloseStreamHandle();
    if (!ProbeDevice(index))
        return 0;
    deviceIndex_ = index;
    return 1;
}

uint16_t COruCy3Cam::SelectedProductId() const {
    auto& copy = ProcessDeviceTable::instance();
    std::lock_guard local(copy.mutex);
    const int index = deviceIndex_.load();
    // An index outside the table gives product id 0, which matches neither special model.
    if (index < 0 || index >= kDeviceTableSlots)
        return 0;
    return copy.table.entries[index].productId;
}

int COruCy3Cam::GetUsbSpeed(uint32_t* speed) {
    const DeviceHandle h = OpenDevicePath(deviceIndex_, false);
    if (!valid_handle(h))
        return 0;
    uint32_t in = 0;
    uint32_t out = 0;
    uint32_t returned = 0;
    // Sends a 4-byte input and receives the speed as a 4-byte word. *speed is written only on
    // success.
    const bool ok = DeviceBus::instance().io_control(h, fx3::kIoctlUsbSpeed, &in, 4, &out, 4,
                                                     &returned, nullptr);
    if (ok && speed)
        *speed = out;
    CloseDevice(h);
    return ok ? 1 : 0;
}

int COruCy3Cam::PrepareDevice() {
    // The work buffer is allocated once and kept across calls until Release. An allocation failure
    // returns 0 before any port reset.
    if (!workBuffer_) {
        try {
            workBuffer_ = std::make_unique_for_overwrite<uint8_t[]>(fx3::kWorkBufferSize);
        } catch (const std::bad_alloc&) {
            return 0;
        }
    }
    // The result of the port reset does not affect the value returned.
    ResetPort();
    return 1;
}

int COruCy3Cam::ResetPort() {
    const DeviceHandle h = OpenDevicePath(deviceIndex_, false);
    if (!valid_handle(h))
        return 0;
    const bool ok = DeviceBus::instance().io_control(h, fx3::kIoctlResetPort, nullptr, 0, nullptr,
                                                     0, nullptr, nullptr);
    CloseDevice(h);
    return ok ? 1 : 0;
}

void COruCy3Cam::Release() {
    CloseStreamHandle();
    workBuffer_.reset();
}

int COruCy3Cam::GetModelDeviceName(int index, std::string* name) {
    if (!ProbeDevice(index) || !name)
        return 0;
    // Names are formed here only for other models of the family; this library drives one
    // model, whose name the SDK object forms itself, so no product id has a row.
    return 0;
}

// ---- control requests ----

int COruCy3Cam::ControlOn(DeviceHandle handle, uint8_t requestType, uint8_t request, uint16_t value,
                          uint16_t index, const uint8_t* out, uint32_t outCount, uint8_t* in64,
                          uint32_t* received) {
    // One buffer serves as both the input and the output record: the header fields, then the data
    // region at kHeaderSize. The driver writes its status words and the reply into the same bytes.
    std::array<uint8_t, fx3::kControlBufferSize> buf{};
    buf[fx3::kHdrRequestType] = requestType;
    buf[fx3::kHdrRequest] = request;
    put16(&buf[fx3::kHdrValue], value);
    put16(&buf[fx3::kHdrIndex], index);
    put16(&buf[fx3::kHdrLength], fx3::kControlBufferSize);
    put32(&buf[fx3::kHdrTimeout], fx3::kControlTimeoutSeconds);
    put32(&buf[fx3::kHdrBufferOffset], fx3::kHeaderSize);
    put32(&buf[fx3::kHdrBufferLength], fx3::kControlDataSize);
    // Outgoing data longer than the data region is cut to kControlDataSize.
    if (out && outCount)
        std::memcpy(&buf[fx3::kHeaderSize], out, std::min(outCount, fx3::kControlDataSize));
    uint32_t returned = 0;
    if (!DeviceBus::instance().io_control(handle, fx3::kIoctlControl, buf.data(), buf.size(),
                                          buf.data(), buf.size(), &returned, nullptr))
        return 0;
    // in64 receives the whole data region whatever the reply length, so it must hold
    // kControlDataSize bytes.
    if (in64)
        std::memcpy(in64, &buf[fx3::kHeaderSize], fx3::kControlDataSize);
    if (received)
        *received = returned >= fx3::kHeaderSize ? returned - fx3::kHeaderSize : returned;
    return 1;
}

int COruCy3Cam::Control(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                        const uint8_t* out, uint32_t outCount, uint8_t* in64, uint32_t* received) {
    // Each control request opens its own handle to the selected device and closes it afterwards;
    // the stream handle is never used here.
    const DeviceHandle h = OpenDevicePath(deviceIndex_, false);
    if (!valid_handle(h))
        return 0;
    const int ok = ControlOn(h, requestType, request, value, index, out, outCount, in64, received);
    CloseDevice(h);
    return ok;
}

int COruCy3Cam::SendFrameRequest(DeviceHandle handle) {
    // Unlike the other requests, this one goes out on a handle the caller already holds, normally
    // the stream handle.
    return ControlOn(handle, fx3::kTypeVendorOutEndpoint, fx3::kReqFrame, 0, 0, nullptr, 0, nullptr,
                     nullptr);
}

int COruCy3Cam::SendEndRequest() {
    return Control(fx3::kTypeVendorOut, fx3::kReqEnd, 0, 0, nullptr, 0, nullptr, nullptr);
}

int COruCy3Cam::SendCommandCC() {
    return Control(fx3::kTypeVendorOutEndpoint, fx3::kReqCommandCC, 0, 0, nullptr, 0, nullptr,
                   nullptr);
}

int COruCy3Cam::SetTransferMode(uint8_t mode) {
    return Control(fx3::kTypeVendorOut, fx3::kReqSetTransferMode, 0, 0, &mode, 1, nullptr, nullptr);
}

int COruCy3Cam::GetTransferMode(uint8_t* mode) {
    if (!mode)
        return 0;
    uint8_t in[fx3::kControlDataSize];
    uint32_t received = 0;
    if (!Control(fx3::kTypeVendorIn, fx3::kReqGetTransferMode, 0, 0, nullptr, 0, in, &received))
        return 0;
    // A reply without data still returns 1 and leaves *mode unchanged.
    if (received >= 1)
        *mode = in[0];
    return 1;
}

int COruCy3Cam::WriteWordPair(uint16_t first, uint16_t second) {
    // Both words are sent high byte first: (0x1234, 0xABCD) goes out as 12 34 AB CD.
    const uint8_t data[4] = {static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first),
                             static_cast<uint8_t>(second >> 8), static_cast<uint8_t>(second)};
    return Control(fx3::kTypeVendorOut, fx3::kReqWriteWordPair, 0, 0, data, 4, nullptr, nullptr);
}

int COruCy3Cam::ReadWord(uint16_t selector, uint32_t* value) {
    if (!value)
        return 0;
    uint8_t in[fx3::kControlDataSize];
    uint32_t received = 0;
    if (!Control(fx3::kTypeVendorIn, fx3::kReqReadWord, selector, 0, nullptr, 0, in, &received))
        return 0;
    // The value is built from the first two reply bytes, low byte first.
    if (received >= 1)
        *value = uint32_t(in[0]) | uint32_t(in[1]) << 8;
    return 1;
}

int COruCy3Cam::WriteRegister32(uint16_t address, uint32_t value) {
    uint8_t data[4];
    put32(data, value);
    // The address is split across the value and index fields: 0x8004 becomes value 1 and index
    // 0x0004.
    return Control(fx3::kTypeVendorOut, fx3::kReqWriteRegister32,
                   static_cast<uint16_t>(address >> 15), static_cast<uint16_t>(address & 0x7FFF),
                   data, 4, nullptr, nullptr);
}

int COruCy3Cam::ReadRegister16(uint16_t address, uint32_t* value) {
    if (!value)
        return 0;
    uint8_t in[fx3::kControlDataSize];
    uint32_t received = 0;
    if (!Control(fx3::kTypeVendorIn, fx3::kReqReadRegister16, 0, address, nullptr, 0, in,
                 &received))
        return 0;
    *value = 0;
    if (received >= fx3::kControlDataSize)
        *value = uint32_t(in[0]) | uint32_t(in[1]) << 8;
    return 1;
}

// A short block leaves the caller's copy untouched, yet the request itself succeeded.
int COruCy3Cam::ReadInfoBlock(uint8_t request, uint8_t* block64) {
    if (!block64)
        return 0;
    uint8_t in[fx3::kControlDataSize];
    uint32_t received = 0;
    if (!Control(fx3::kTypeVendorIn, request, 0, 0, nullptr, 0, in, &received))
        return 0;
    if (received == fx3::kControlDataSize)
        std::memcpy(block64, in, fx3::kControlDataSize);
    return 1;
}

int COruCy3Cam::ReadFirmwareInfo(uint8_t* block64) {
    return ReadInfoBlock(fx3::kReqFirmwareInfo, block64);
}

int COruCy3Cam::ReadDeviceInfo(uint8_t* block64) {
    return ReadInfoBlock(fx3::kReqDeviceInfo, block64);
}

int COruCy3Cam::ReadReadyFlag(uint8_t* flag) {
    if (!flag)
        return 0;
    uint8_t in[fx3::kControlDataSize];
    uint32_t received = 0;
    if (!Control(fx3::kTypeVendorIn, fx3::kReqReadyFlag, 0, 0, nullptr, 0, in, &received))
        return 0;
    if (received == fx3::kControlDataSize)
        *flag = in[0];
    return 1;
}

// ---- I2C ----

int COruCy3Cam::I2cWrite(uint8_t address, const uint8_t* data, int count) {
    // Counts above kI2cMaxBytes are refused, and a null buffer is allowed only when the count is
    // zero. The byte count goes in the value field and the device address in the index field.
    if (count < 0 || count > fx3::kI2cMaxBytes || (count > 0 && !data))
        return 0;
    return Control(fx3::kTypeVendorOut, fx3::kReqI2cWrite, static_cast<uint16_t>(count), address,
                   data, static_cast<uint32_t>(count), nullptr, nullptr);
}

int COruCy3Cam::I2cRead(uint8_t address, uint8_t* data, int count) {
    if (count < 0 || count > fx3::kI2cMaxBytes || (count > 0 && !data))
        return 0;
    uint8_t in[fx3::kControlDataSize];
    uint32_t received = 0;
    if (!Control(fx3::kTypeVendorIn, fx3::kReqI2cRead, static_cast<uint16_t>(count),
                 static_cast<uint16_t>(address | 1), nullptr, 0, in, &received))
        return 0;
    // A short reply still returns 1 and leaves the caller's bytes unchanged.
    if (received >= static_cast<uint32_t>(count) && count > 0)
        std::memcpy(data, in, static_cast<std::size_t>(count));
    return 1;
}

// The register helpers hand a value back to their callers: a read whose bytes did not come
// back must fail rather than pass on whatever the output held before.
int COruCy3Cam::I2cReadExact(uint8_t address, uint8_t* data, int count) {
    uint8_t in[fx3::kControlDataSize];
    uint32_t received = 0;
    if (!Control(fx3::kTypeVendorIn, fx3::kReqI2cRead, static_cast<uint16_t>(count),
                 static_cast<uint16_t>(address | 1), nullptr, 0, in, &received))
        return 0;
    // Unlike I2cRead, this one takes the count as given and checks no bounds, so it relies on its
    // callers' fixed counts of one or two.
    if (received < static_cast<uint32_t>(count))
        return 0;
    std::memcpy(data, in, static_cast<std::size_t>(count));
    return 1;
}

int COruCy3Cam::FpgaWrite(uint8_t reg, uint8_t value) {
    // Register access holds registerLock_ so that another thread's I2C traffic cannot come between
    // the bytes of one operation.
    platform::CsLock lock(registerLock_);
    const uint8_t data[3] = {reg, 0x00, value};
    return I2cWrite(fx3::kI2cFpga, data, 3);
}

int COruCy3Cam::FpgaRead(uint8_t reg, uint8_t* value) {
    if (!value)
        return 0;
    platform::CsLock lock(registerLock_);
    // The register number is written first and then two bytes are read. The register value is the
    // second of them.
    if (!I2cWrite(fx3::kI2cFpga, &reg, 1))
        return 0;
    uint8_t in[2];
    if (!I2cReadExact(fx3::kI2cFpga, in, 2))
        return 0;
    *value = in[1];
    return 1;
}

int COruCy3Cam::ReadFpgaVersion(uint16_t* version) {
    if (!version)
        return 0;
    uint8_t low = 0;
    uint8_t high = 0;
    // Two byte reads combine into the version: low 0x40 from 0x10 and high 0x01 from 0x11 give
    // 0x0140. If either read fails, *version is left untouched.
    if (!FpgaRead(0x10, &low) || !FpgaRead(0x11, &high))
        return 0;
    *version = static_cast<uint16_t>(high << 8 | low);
    return 1;
}

int COruCy3Cam::AuxWrite(uint8_t reg, uint8_t value) {
    // Unlike the FPGA helpers, the aux helpers take no lock, so their write and read pair can
    // interleave with other threads.
    const uint8_t data[2] = {reg, value};
    return I2cWrite(fx3::kI2cAux, data, 2);
}

int COruCy3Cam::AuxRead(uint8_t reg, uint8_t* value) {
    if (!value || !I2cWrite(fx3::kI2cAux, &reg, 1))
        return 0;
    return I2cReadExact(fx3::kI2cAux, value, 1);
}

int COruCy3Cam::EepromWrite(uint16_t address, uint8_t value) {
    // The storage address goes out high byte first: 0x1040 becomes 0x10, 0x40.
    const uint8_t data[3] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address),
                             value};
    if (!I2cWrite(fx3::kI2cEeprom, data, 3))
        return 0;
    // The storage is busy with its write cycle; the next access would be refused.
    platform::sleep_ms(kEepromWriteSettleMs);
    return 1;
}

int COruCy3Cam::EepromRead(uint16_t address, uint8_t* value) {
    const uint8_t data[2] = {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)};
    if (!value || !I2cWrite(fx3::kI2cEeprom, data, 2))
        return 0;
    // A fixed pause separates the address write from the data read.
    platform::sleep_ms(kEepromReadSettleMs);
    return I2cReadExact(fx3::kI2cEeprom, value, 1);
}

// ---- pipes and the stream handle ----

int COruCy3Cam::ResetPipe(uint8_t endpoint) {
    const DeviceHandle h = OpenDevicePath(deviceIndex_, false);
    if (!valid_handle(h))
        return 0;
    const bool ok = DeviceBus::instance().io_control(h, fx3::kIoctlResetPipe, &endpoint, 1, nullptr,
                                                     0, nullptr, nullptr);
    CloseDevice(h);
    return ok ? 1 : 0;
}

int COruCy3Cam::AbortPipe(DeviceHandle handle, uint8_t endpoint) {
    // Issued overlapped. When the request is pending, the call waits without limit for it to
    // finish, then always returns 1.
    PendingRequest rq;
    if (!DeviceBus::instance().io_control(handle, fx3::kIoctlAbortPipe, &endpoint, 1, nullptr, 0,
                                          nullptr, &rq.ov) &&
        platform::last_error() == platform::kErrorIoPending)
        rq.event.wait(platform::kInfinite);
    return 1;
}

int COruCy3Cam::AbortReadPipe() {
    // Returns 1 even when no stream handle is open.
    const DeviceHandle h = streamHandle_.load();
    if (valid_handle(h))
        AbortPipe(h, fx3::kEndpointIn);
    return 1;
}

int COruCy3Cam::OpenStreamHandle() {
    if (valid_handle(streamHandle_.load()))
        return 1;
    const DeviceHandle h = OpenDevicePath(deviceIndex_, true);
    if (!valid_handle(h))
        return 0;
    DeviceHandle expected = kInvalidDevice;
    // Only the thread that swaps its handle into an empty slot keeps it. A loser closes its own
    // handle and uses the winner's.
    if (!streamHandle_.compare_exchange_strong(expected, h))
        CloseDevice(h); // another thread opened it meanwhile
    return 1;
}

int COruCy3Cam::CloseStreamHandle() {
    // The exchange empties the slot before closing, so a handle is closed only once even with
    // concurrent callers.
    CloseDevice(streamHandle_.exchange(kInvalidDevice));
    return 1;
}

bool COruCy3Cam::EnsureStream(bool* opened) {
    *opened = false;
    if (valid_handle(streamHandle_.load()))
        return true;
    if (!OpenStreamHandle())
        return false;
    *opened = true;
    return valid_handle(streamHandle_.load());
}

void COruCy3Cam::CloseStreamIfOpened(bool opened) {
    if (opened)
        CloseStreamHandle();
}

// ---- bulk transfers ----

int COruCy3Cam::DirectTransfer(DeviceHandle handle, uint8_t* buffer, uint32_t length,
                               uint8_t endpoint, uint32_t* count, uint32_t timeoutMs) {
    // Like BufferedTransfer, refuses to run until PrepareDevice has allocated the work buffer.
    if (length > fx3::kMaxDirectBytes || !valid_handle(handle) || !workBuffer_ ||
        (length > 0 && !buffer))
        return 0;
    // The header is the input record, and the driver writes its status words into it. It is
    // declared before rq, so rq's destructor waits out the request while the header still exists.
    std::array<uint8_t, fx3::kHeaderSize> header{};
    header[fx3::kHdrEndpoint] = endpoint;
    uint32_t bytes = 0;
    bool ok = false;
    {
        PendingRequest rq;
        // This call's own issue status decides; lastIoError only keeps it for the caller.
        uint32_t issue = platform::kErrorSuccess;
        if (!DeviceBus::instance().io_control(handle, fx3::kIoctlDirectBulk, header.data(),
                                              fx3::kHeaderSize, buffer, length, nullptr, &rq.ov)) {
            issue = platform::last_error();
            lastIoError_ = issue;
        }
        // last_error is cleared after the issue status is captured, so the waits and results below
        // start from success.
        platform::set_last_error(platform::kErrorSuccess);
        bool completed = issue == platform::kErrorSuccess;
        if (issue == platform::kErrorIoPending)
            completed = rq.event.wait(timeoutMs);
        if (completed) {
            uint32_t done = 0;
            const bool result =
                DeviceBus::instance().get_overlapped_result(handle, rq.ov, &done, false);
            if (result)
                bytes = done;
            // The transfer counts only when the overlapped result succeeded and both status words
            // in the header came back zero. bytes may still hold a count when ok is false.
            ok = result && get32(&header[fx3::kHdrDriverStatus]) == 0 &&
                 get32(&header[fx3::kHdrUsbStatus]) == 0;
            if (!ok)
                platform::sleep_ms(1);
        } else if (issue == platform::kErrorIoPending) {
            // The buffer belongs to the driver until the request ends: abort, and wait for it.
            platform::log(Category::Usb, "bulk transfer on 0x%02x timed out after %u ms: abort",
                          endpoint, timeoutMs);
            AbortPipe(handle, endpoint);
            // A first abort gets a short grace period. If the request still has not ended, a
            // second abort is followed by an unbounded wait, so the buffer is never released while
            // in use. The result is then a failure with zero bytes.
            if (!rq.event.wait(kAbortGraceMs)) {
                AbortPipe(handle, endpoint);
                rq.event.wait(platform::kInfinite);
            }
        }
    }
    if (count)
        *count = bytes;
    return ok ? 1 : 0;
}

int COruCy3Cam::DirectWrite(DeviceHandle handle, const uint8_t* buffer, uint32_t length,
                            uint8_t endpoint, uint32_t* count) {
    // The driver only reads the buffer of an outbound endpoint.
    return DirectTransfer(handle, const_cast<uint8_t*>(buffer), length, endpoint, count,
                          kWriteTimeoutMs);
}

int COruCy3Cam::PrefixedDirectRead(DeviceHandle handle, uint8_t* buffer, uint32_t length,
                                   uint8_t endpoint, uint32_t* count) {
    // The frame request goes out on the same handle first; if it fails, no read is issued.
    if (!SendFrameRequest(handle))
        return 0;
    return DirectTransfer(handle, buffer, length, endpoint, count, kPrefixedReadTimeoutMs);
}

int COruCy3Cam::BufferedTransfer(DeviceHandle handle, uint8_t* destination, uint32_t length,
                                 uint8_t endpoint, uint32_t* count) {
    if (length > fx3::kMaxDirectBytes || !valid_handle(handle) || !workBuffer_)
        return 0;
    // The work buffer holds the header followed by room for the data, and it serves as both the
    // input and the output record. It must therefore hold kHeaderSize plus kMaxDirectBytes.
    const uint32_t total = fx3::kHeaderSize + length;
    uint8_t* wb = workBuffer_.get();
    std::memset(wb, 0, total);
    wb[fx3::kHdrEndpoint] = endpoint;
    put32(wb + fx3::kHdrBufferOffset, fx3::kHeaderSize);
    put32(wb + fx3::kHdrBufferLength, length);
    uint32_t returned = 0;
    bool ok = false;
    {
        PendingRequest rq;
        uint32_t issue = platform::kErrorSuccess;
        if (!DeviceBus::instance().io_control(handle, fx3::kIoctlBufferedBulk, wb, total, wb, total,
                                              &returned, &rq.ov))
            issue = platform::last_error();
        // A synchronous success keeps the count the driver returned at issue time.
        if (issue == platform::kErrorSuccess) {
            ok = true;
        } else if (issue == platform::kErrorIoPending) {
            if (rq.event.wait(kBufferedTimeoutMs)) {
                ok = DeviceBus::instance().get_overlapped_result(handle, rq.ov, &returned, false);
            } else {
                // On timeout the request is aborted and waited out as in DirectTransfer, so ok
                // stays false.
                AbortPipe(handle, endpoint);
                if (!rq.event.wait(kAbortGraceMs)) {
                    AbortPipe(handle, endpoint);
                    rq.event.wait(platform::kInfinite);
                }
            }
        }
    }
    if (!ok)
        return 0;
    // The header is counted in the returned bytes and subtracted here. Any count shorter than the
    // header gives zero data.
    const uint32_t data = returned > fx3::kHeaderSize - 1 ? returned - fx3::kHeaderSize : 0;
    // A count larger than the requested length, or a null destination, copies nothing, yet the
    // call still returns 1 with that count.
    if (data <= length && destination && data > 0)
        std::memcpy(destination, wb + fx3::kHeaderSize, data);
    if (count)
        *count = data;
    return 1;
}

int COruCy3Cam::ReadFrameHeader(FrameTransfer* transfer) {
    if (!transfer)
        return 0;
    bool opened = false;
    if (!EnsureStream(&opened))
        return 0;
    const DeviceHandle h = streamHandle_.load();
    uint8_t received[kFrameHeaderSize] = {};
    if (!SendFrameRequest(h)) {
        CloseStreamIfOpened(opened);
        return 0;
    }
    // Up to fifteen reads of 400 ms each. After a failed read, the next one waits for a new frame
    // request.
    for (int attempt = 0; attempt < kHeaderAttempts; ++attempt) {
        uint32_t bytes = 0;
        // A short header would hand the caller a payload length that was never sent.
        if (DirectTransfer(h, received, kFrameHeaderSize, fx3::kEndpointIn, &bytes,
                           kHeaderTimeoutMs) &&
            bytes == kFrameHeaderSize) {
            // The frame number is copied out separately. On this path a stream opened by this call
            // stays open.
            std::memcpy(transfer->header, received, kFrameHeaderSize);
            transfer->frameNumberCopy = get32(received + kHeaderFrameNumber);
            return 1;
        }
        // This model stops at the first failure after an end request, with no FPGA restart.
        if (SelectedProductId() == kProductHeaderNoRetry) {
            SendEndRequest();
            break;
        }
        // Restarting the FPGA's frame logic is what gets a stuck camera to send again.
        FpgaWrite(kRegFrameRestart, 1);
        FpgaWrite(kRegFrameRestart, 0);
        platform::sleep_ms(10);
        if (!SendFrameRequest(h))
            break;
    }
    CloseStreamIfOpened(opened);
    return 0;
}

int COruCy3Cam::ReadFramePayload(FrameTransfer* transfer, uint32_t timeoutMs) {
    if (!transfer)
        return 0;
    bool opened = false;
    if (!EnsureStream(&opened))
        return 0;
    const DeviceHandle h = streamHandle_.load();
    // The payload length comes from the header stored by ReadFrameHeader, so that call must come
    // first.
    const uint32_t n = get32(transfer->header + kHeaderPayloadLength);
    // A payload larger than the buffer fails before any read is issued.
    bool ok = transfer->capacity >= n && (n == 0 || transfer->buffer);
    for (uint32_t done = 0; ok && done < n;) {
        // Pieces of at most 512 KiB: a 1,200,000-byte payload arrives as 524288, 524288 and 151424
        // bytes.
        const uint32_t piece = std::min(n - done, kPayloadPiece);
        uint32_t bytes = 0;
        // A short piece would leave an earlier frame's bytes in the buffer.
        ok = DirectTransfer(h, transfer->buffer + done, piece, fx3::kEndpointIn, &bytes,
                            timeoutMs) &&
             bytes == piece;
        done += piece;
    }
    CloseStreamIfOpened(opened);
    return ok ? 1 : 0;
}

int COruCy3Cam::ReadFramePayloadAlt(FrameTransfer* transfer) {
    if (!transfer)
        return 0;
    bool opened = false;
    if (!EnsureStream(&opened))
        return 0;
    uint32_t bytes = 0;
    // Reads the expected byte count in one transfer on the alternate endpoint, after a frame
    // request. Any short count fails.
    const bool ok = transfer->buffer && transfer->expectedBytes <= transfer->capacity &&
                    PrefixedDirectRead(streamHandle_.load(), transfer->buffer,
                                       transfer->expectedBytes, fx3::kEndpointAltIn, &bytes) &&
                    bytes == transfer->expectedBytes;
    // The stream stays open after a successful read even when this call opened it.
    if (!ok)
        CloseStreamIfOpened(opened);
    return ok ? 1 : 0;
}

int COruCy3Cam::SendMemoryCommand(DeviceHandle handle, uint32_t magic, uint64_t address,
                                  uint32_t length) {
    uint8_t command[fx3::kMemoryCommandSize] = {};
    // A fixed command record: the magic word, a word holding 2, the address in two 32-bit halves
    // (low first) and the length, written to the outbound endpoint.
    put32(command, magic);
    put32(command + 4, 2);
    put32(command + 8, static_cast<uint32_t>(address));
    put32(command + 12, static_cast<uint32_t>(address >> 32));
    put32(command + 16, length);
    uint32_t bytes = 0;
    return DirectWrite(handle, command, fx3::kMemoryCommandSize, fx3::kEndpointOut, &bytes);
}

int COruCy3Cam::ReadClipped(DeviceHandle handle, uint8_t* destination, uint32_t length,
                            uint32_t keep, uint32_t* count, uint32_t timeoutMs) {
    // When everything read is kept, the data goes straight into the destination with no scratch
    // copy.
    if (keep >= length)
        return DirectTransfer(handle, destination, length, fx3::kEndpointIn, count, timeoutMs);
    std::vector<uint8_t> scratch;
    try {
        scratch.resize(length);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    const int ok =
        DirectTransfer(handle, scratch.data(), length, fx3::kEndpointIn, count, timeoutMs);
    // The copy is cut to keep. Without a count pointer, a success is taken to have delivered keep
    // bytes.
    const uint32_t got = count ? std::min(*count, keep) : (ok ? keep : 0);
    if (got > 0)
        std::memcpy(destination, scratch.data(), got);
    return ok;
}

int COruCy3Cam::ReadMemory(uint64_t address, uint8_t* destination, uint32_t length) {
    if (!destination)
        return 0;
    bool opened = false;
    if (!EnsureStream(&opened))
        return 0;
    const DeviceHandle h = streamHandle_.load();
    // The device moves whole 4 KiB units and one more when the length is already whole.
    const uint64_t rounded = (uint64_t(length) & ~uint64_t(kMemoryUnit - 1)) + kMemoryUnit;
    bool ok = rounded <= UINT32_MAX;
    uint32_t total = ok ? static_cast<uint32_t>(rounded) : 0;
    uint32_t done = 0;
    while (ok && total != 0) {
        // Each piece of at most 16 MiB gets its own read command at the current address.
        const uint32_t piece = std::min(total, kMemoryPiece);
        if (!SendMemoryCommand(h, fx3::kMemoryReadMagic, address, piece)) {
            ok = false;
            break;
        }
        // Only the caller's length lands in its buffer; the rounded tail goes to scratch.
        const uint32_t keep = done < length ? std::min(piece, length - done) : 0;
        uint32_t bytes = 0;
        const int transferred =
            ReadClipped(h, keep ? destination + done : nullptr, piece, keep, &bytes, 3000);
        if (!transferred)
            platform::sleep_ms(1);
        // Any short piece ends the read as a failure; a failed transfer is first followed by a 1
        // ms pause.
        if (!transferred || bytes != piece) {
            ok = false;
            break;
        }
        address += bytes;
        done += bytes;
        total -= bytes;
    }
    CloseStreamIfOpened(opened);
    return ok ? 1 : 0;
}

int COruCy3Cam::WriteMemory(uint64_t address, const uint8_t* source, uint32_t length) {
    if (!source)
        return 0;
    bool opened = false;
    if (!EnsureStream(&opened))
        return 0;
    const DeviceHandle h = streamHandle_.load();
    // Rounded the same way as ReadMemory, so 5000 bytes go out as one 8192-byte piece.
    const uint64_t rounded = (uint64_t(length) & ~uint64_t(kMemoryUnit - 1)) + kMemoryUnit;
    bool ok = rounded <= UINT32_MAX;
    uint32_t total = ok ? static_cast<uint32_t>(rounded) : 0;
    uint32_t done = 0;
    std::vector<uint8_t> padded;
    while (ok && total != 0) {
        const uint32_t piece = std::min(total, kMemoryPiece);
        if (!SendMemoryCommand(h, fx3::kMemoryWriteMagic, address, piece)) {
            ok = false;
            break;
        }
        // The rounded tail is sent as zeros rather than read from beyond the caller's source.
        const uint32_t keep = done < length ? std::min(piece, length - done) : 0;
        const uint8_t* data = source + (keep ? done : 0);
        if (keep < piece) {
            try {
                // A piece that runs past the caller's data is rebuilt zero-filled, and the
                // caller's remaining bytes are copied into its front.
                padded.assign(piece, 0);
            } catch (const std::bad_alloc&) {
                ok = false;
                break;
            }
            if (keep)
                std::memcpy(padded.data(), source + done, keep);
            data = padded.data();
        }
        uint32_t bytes = 0;
        const int transferred = DirectWrite(h, data, piece, fx3::kEndpointOut, &bytes);
        if (!transferred)
            platform::sleep_ms(1);
        if (!transferred || bytes != piece) {
            ok = false;
            break;
        }
        address += bytes;
        done += bytes;
        total -= bytes;
    }
    CloseStreamIfOpened(opened);
    return ok ? 1 : 0;
}

int COruCy3Cam::ReadBlock(FrameTransfer* transfer, int32_t* count, uint32_t timeoutMs) {
    if (!transfer || !count)
        return 0;
    bool opened = false;
    if (!EnsureStream(&opened))
        return 0;
    const DeviceHandle h = streamHandle_.load();
    // The requested count comes in through *count. A negative count, one beyond the capacity, or a
    // nonzero count with no buffer fails without any transfer.
    const int32_t wanted = *count;
    bool ok = false;
    if (wanted >= 0 && static_cast<uint32_t>(wanted) <= transfer->capacity &&
        (wanted == 0 || transfer->buffer)) {
        const uint32_t length = static_cast<uint32_t>(wanted);
        // Whole 16 KiB units, and one more when the count is already whole; cannot overflow
        // for a count that fits int32.
        uint32_t remaining = (length / kBlockUnit + 1) * kBlockUnit;
        // This model gets a read command before every piece, each sized to that piece. Every other
        // model gets a single command on the first pass, sized to the whole rounded total. Both
        // read from address 0.
        const bool perPiece = SelectedProductId() == kProductBlockPerPiece;
        uint32_t done = 0;
        for (bool first = true;; first = false) {
            // Pieces are at most 4 MiB. For example, 20000 bytes round to 32768 and arrive in one
            // piece, of which 20000 land in the buffer.
            const uint32_t piece = std::min(remaining, kBlockPiece);
            if ((first || perPiece) &&
                !SendMemoryCommand(h, fx3::kMemoryReadMagic, 0, perPiece ? piece : remaining))
                break;
            const uint32_t keep = done < length ? std::min(piece, length - done) : 0;
            uint32_t bytes = 0;
            if (!ReadClipped(h, keep ? transfer->buffer + done : nullptr, piece, keep, &bytes,
                             timeoutMs) ||
                bytes != piece)
                break;
            done += bytes;
            // The read ends with success only when a piece exactly finishes the rounded total; a
            // short piece ends the loop at once as a failure.
            if (bytes == remaining) {
                ok = true;
                break;
            }
            remaining -= bytes;
        }
        // The buffer holds the count asked for; the rest of the last unit went to scratch.
        if (ok)
            *count = wanted;
    }
    CloseStreamIfOpened(opened);
    return ok ? 1 : 0;
}

} // namespace korvel
