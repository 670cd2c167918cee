// The simulated camera's firmware, FPGA, sensor, storage and bulk stream. One mutex guards the
// whole device, as one firmware loop would; bulk reads that find no data wait in a queue and are
// completed when a frame request, a timer (frame pacing) or an abort moves the stream on.
#include "sim/SimCamera.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <optional>

#include "platform/Log.h"
#include "platform/Window.h"
#include "sim/SimProtocol.h"

namespace korvel::sim {

// copy_add_words and the edge bytes in deliver_payload load each 16-bit sample with memcpy into a
// uint16_t and treat its even byte as the low byte, which holds only on a little-endian host.
static_assert(std::endian::native == std::endian::little,
              "payload stamping moves 16-bit samples as native words");

namespace {

using platform::kErrorDeviceNotConnected;
using platform::kErrorGenFailure;
using platform::kErrorInvalidParameter;
using platform::kErrorIoPending;
using platform::kErrorOperationAborted;
using platform::kErrorSemTimeout;
using platform::kErrorSuccess;

// Storage addresses and the storage pointer wrap modulo this size, so address 0x2001 reaches byte
// 1.
constexpr uint32_t kStorageSize = 0x2000;
// Bulk memory is kept sparse in pages of this size, allocated on the first write; a page never
// written reads as zeros.
constexpr uint64_t kMemoryPage = 0x10000;
// Announced in the header's payload-length field when the OversizedPayload fault fires; the
// payload segment still carries the real byte count.
constexpr uint32_t kOversizedLength = 0x40000000u;
// Counted as Header segments in stream_: while this many frames are queued, a further frame
// request queues nothing.
constexpr size_t kMaxQueuedFrames = 4;
// Written to a status record's driver-status field for failed reads and for reads hit by the
// DriverStatus fault.
constexpr uint32_t kDriverStatusError = 0x1F;

// Builds the per-instance device path from the vendor id, product id and index; the result fits
// the 128-byte buffer for any int index.
std::string make_path(int index) {
    char buffer[128];
    std::snprintf(buffer, sizeof buffer,
                  "\\\\?\\usb#vid_%04x&pid_%04x#sim%d#{328184c5-93e6-49b7-94b8-2ada13aabb39}",
                  kVendorId, kProductId, index);
    return buffer;
}

// Bayer-preserving 2:1 subsampling of half-size readout: of every four columns (rows) the
// first two are read.
int subsample(int c) {
    // Keeps two of every four positions: c = 0, 1, 2, 3, 4 gives 0, 1, 4, 5, 8, so even and odd
    // positions keep their parity and the Bayer phase survives.
    return 2 * (c & ~1) + (c & 1);
}

} // namespace

// Maps a transmitted readout position (sx, sy) to the upright sensor position: bounds check,
// mirror within the readout, subsample in half mode, add the crop start, bounds check again, then
// flip. With no mirror, half or crop start, sx = 0 gives nx = 0 and x = kSensorWidth - 1.
bool Readout::source_position(int sx, int sy, int* x, int* y) const {
    if (sx < 0 || sy < 0 || sx >= sensor_width || sy >= sensor_height)
        return false;
    // Mirroring is applied within the readout window before subsampling, so a mirrored half
    // readout reverses transmitted positions, not sensor columns.
    const int cx = mirror_h ? sensor_width - 1 - sx : sx;
    const int cy = mirror_v ? sensor_height - 1 - sy : sy;
    const int nx = start_x + (half ? subsample(cx) : cx);
    const int ny = start_y + (half ? subsample(cy) : cy);
    // A crop whose start plus size runs past the sensor leaves those positions unmapped; callers
    // treat them as zero samples.
    if (nx < 0 || ny < 0 || nx >= kSensorWidth || ny >= kSensorHeight)
        return false;
    // The sensor reads from the far corner: native (0, 0) is the bottom right of the picture.
    *x = kSensorWidth - 1 - nx;
    *y = kSensorHeight - 1 - ny;
    return true;
}

// A payload in transmission order without the per-frame part; built once per readout and
// pattern, shared by every queued frame that uses it.
struct SimCamera::FrameImage {
    // The shaping key: the readout with timing fields zeroed, and with gain and exposure also
    // zeroed for patterns other than Scene.
    Readout readout;
    Pattern pattern = Pattern::Scene;
    uint32_t seed = 0;
    int width = 0, height = 0, bytes = 1;
    // width * height * bytes in transmission order, row by row; 16-bit samples are written with
    // put16.
    std::vector<uint8_t> data;
    int c0 = 0, c1 = 0, r0 = 0, r1 = 0; // samples that carry signal (the rest stay 0)
    std::vector<int> row_y;             // upright sensor row of each transmitted row
};

struct SimCamera::Segment {
    // Header segments serve the header array, Payload segments read from image, Memory segments
    // read sparse memory from address.
    enum class Kind { Header, Payload, Memory } kind = Kind::Header;
    std::array<uint8_t, kFrameHeaderBytes> header{};
    std::shared_ptr<const FrameImage> image;
    // A payload marked by the PayloadTimeout fault: pump_locked never delivers it and never drops
    // it, so it blocks the stream until the stream is cleared.
    bool withheld = false;
    // Only Ramp and Noise payloads are stamped; others are copied from the image unchanged.
    bool stamped = false;
    uint16_t offset = 0;              // added to every signal sample (native word or byte)
    std::vector<uint16_t> row_offset; // or per transmitted row
    uint64_t address = 0;
    // size is the segment's byte count and pos the bytes already handed out; a segment is dropped
    // once pos reaches size unless withheld.
    uint64_t size = 0, pos = 0;
    // No byte of the segment is delivered before this time; a frame's header and payload share it.
    Clock::time_point ready_at{};
};

// A bulk read waiting for stream data; its request carries the buffer, length, endpoint, file id
// and the Overlapped completed later.
struct SimCamera::Pending {
    BulkRequest request;
};

// Storage starts as all 0xFF bytes and the sensor register space spans every 16-bit address; the
// noise seed differs per index so instances produce different noise.
SimCamera::SimCamera(int index, platform::Guid interface_class)
    : index_(index), interface_class_(interface_class), path_(make_path(index)),
      sensor_(0x10000, 0), storage_(kStorageSize, 0xFF),
      noise_seed_(0x5EED0000u + static_cast<uint32_t>(index)) {
    char serial[16];
    // index 0 gives "SIM00001"; the copy stops at the terminating zero, which is not written into
    // storage.
    std::snprintf(serial, sizeof serial, "SIM%05d", index + 1);
    for (size_t i = 0; serial[i] != 0; ++i)
        storage_[0x1040 + i] = static_cast<uint8_t>(serial[i]);
    // power_up_locked expects the mutex held, even here where no other thread can see the object
    // yet.
    std::lock_guard lock(mutex_);
    power_up_locked();
}

// stopping_ is set under the lock before the notify so the worker leaves its loop; every waiting
// read is failed as aborted; the join happens after the lock is released because the worker needs
// the mutex to exit.
SimCamera::~SimCamera() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        fail_pending_locked(kErrorOperationAborted, kUsbdStatusCanceled, -1, 0);
    }
    wake_.notify_all();
    if (worker_.joinable())
        worker_.join();
}

// ---------------------------------------------------------------- plugging

void SimCamera::power_up_locked() {
    // Restores register and stream state to power-on; called from the constructor, power_cycle and
    // replug. plugged_, generation_, faults, pattern, seed and the statistics counters are not
    // touched.
    fpga_.fill(0);
    aux_.fill(0);
    std::fill(sensor_.begin(), sensor_.end(), 0);
    // Value 1 selects 8-bit samples; readout_locked treats only 2 as 16-bit.
    fpga_[kFpgaSampleWidth] = 1;
    fpga_[kFpgaWidthLow] = kSensorWidth & 0xFF;
    fpga_[kFpgaWidthHigh] = kSensorWidth >> 8;
    fpga_[kFpgaHeightLow] = kSensorHeight & 0xFF;
    fpga_[kFpgaHeightHigh] = kSensorHeight >> 8;
    auto set16 = [this](uint16_t reg, uint32_t v) {
        sensor_[reg] = static_cast<uint8_t>(v);
        sensor_[reg + 1] = static_cast<uint8_t>(v >> 8);
    };
    // With these three values exposure_lines comes out as 2094 - (2094 - 1293) = 1293 lines of a
    // 2094-line frame.
    set16(0x0210, 2094);        // VMAX
    set16(0x0214, 582);         // HMAX
    set16(0x028D, 2094 - 1293); // SHS: about 10 ms
    // Crop sizes start at the full sensor but take effect only when the crop bits of register
    // 0x0500 are set.
    set16(0x0514, kSensorWidth);
    set16(0x0516, kSensorHeight);
    sensor_[0x0348] = 0x00; // chip identity 0x108
    sensor_[0x0349] = 0x42;
    fpga_pointer_ = 0;
    sensor_pointer_ = 0;
    aux_pointer_ = 0;
    storage_pointer_ = 0;
    // The status start-up bit and the start-up device's busy byte each last for this many reads.
    status_startup_left_ = startup_reads_;
    startup_device_left_ = startup_reads_;
    handshake_armed_ = false;
    handshake_done_ = false;
    // Clears any FpgaBusy window left from before the power-up.
    busy_until_ = {};
    // Frame numbers restart, so the first frame after power-up is number 1.
    frame_number_ = 0;
    transfer_mode_ = 0;
    word_pair_[0] = word_pair_[1] = 0;
    registers32_.clear();
    memory_.clear();
    memory_write_left_ = 0;
    // Queued frames and memory reads are lost; waiting reads stay in pending_.
    stream_.clear();
    // The anchor of the frame boundaries used for pacing.
    power_up_time_ = Clock::now();
    // With no previous frame the first paced frame is due at the next boundary after the request.
    last_frame_ready_ = {};
}

bool SimCamera::plugged() const {
    std::lock_guard lock(mutex_);
    return plugged_;
}

uint64_t SimCamera::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

// Does nothing when already unplugged; the generation bump lets holders see that the device they
// opened is gone; waiting reads fail with device-gone before the removal is broadcast.
void SimCamera::unplug_locked() {
    if (!plugged_)
        return;
    plugged_ = false;
    ++generation_;
    fail_pending_locked(kErrorDeviceNotConnected, kUsbdStatusDeviceGone, -1, 0);
    stream_.clear();
    platform::log(platform::Category::Sim, "sim%d unplugged", index_);
    platform::broadcast_device_change(interface_class_, platform::kDbtDeviceRemoveComplete);
}

void SimCamera::unplug() {
    std::lock_guard lock(mutex_);
    // Clears any unplug countdown so a later payload delivery cannot unplug the device again after
    // a replug.
    faults_[static_cast<int>(Fault::Unplug)] = 0;
    unplug_locked();
}

// Unlike replug, this forces plugged_ true without broadcasting removal or arrival, but still
// bumps the generation and fails waiting reads.
void SimCamera::power_cycle() {
    std::lock_guard lock(mutex_);
    ++generation_;
    fail_pending_locked(kErrorDeviceNotConnected, kUsbdStatusDeviceGone, -1, 0);
    plugged_ = true;
    power_up_locked();
}

// Does nothing when plugged; reads waiting at unplug time were already failed there.
void SimCamera::replug() {
    std::lock_guard lock(mutex_);
    if (plugged_)
        return;
    plugged_ = true;
    power_up_locked();
    platform::log(platform::Category::Sim, "sim%d plugged", index_);
    platform::broadcast_device_change(interface_class_, platform::kDbtDeviceArrival);
}

// ---------------------------------------------------------------- behaviour

void SimCamera::set_pattern(Pattern pattern) {
    std::lock_guard lock(mutex_);
    pattern_ = pattern;
}

Pattern SimCamera::pattern() const {
    std::lock_guard lock(mutex_);
    return pattern_;
}

void SimCamera::set_paced(bool paced) {
    std::lock_guard lock(mutex_);
    paced_ = paced;
}

bool SimCamera::paced() const {
    std::lock_guard lock(mutex_);
    return paced_;
}

void SimCamera::set_noise_seed(uint32_t seed) {
    std::lock_guard lock(mutex_);
    noise_seed_ = seed;
}

// Fault index 0 and out-of-range values are ignored, and negative counts become 0, which clears
// the fault. Unplug with 0 unplugs now, otherwise after that many delivered payloads; FpgaBusy
// takes its count as milliseconds of busy; every other fault fires on its next count
// opportunities.
void SimCamera::inject_fault(Fault fault, int count) {
    const int f = static_cast<int>(fault);
    if (f <= 0 || f >= kFaultCount)
        return;
    std::lock_guard lock(mutex_);
    count = std::max(count, 0);
    if (fault == Fault::Unplug) {
        if (count == 0)
            unplug_locked();
        else
            faults_[f] = count;
        return;
    }
    if (fault == Fault::FpgaBusy) {
        busy_until_ = Clock::now() + std::chrono::milliseconds(count);
        return;
    }
    faults_[f] = count;
}

// For FpgaBusy the remaining busy time in milliseconds, never negative; otherwise the firings
// left.
int SimCamera::fault_count(Fault fault) const {
    const int f = static_cast<int>(fault);
    if (f <= 0 || f >= kFaultCount)
        return 0;
    std::lock_guard lock(mutex_);
    if (fault == Fault::FpgaBusy) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(busy_until_ - Clock::now());
        return static_cast<int>(std::max<int64_t>(0, left.count()));
    }
    return faults_[f];
}

// Also ends any busy window and short replies; start-up countdowns are untouched.
void SimCamera::clear_faults() {
    std::lock_guard lock(mutex_);
    faults_.fill(0);
    busy_until_ = {};
    short_replies_ = 0;
}

// Each of the next count control replies longer than one byte is halved by give.
void SimCamera::cut_replies_short(int count) {
    std::lock_guard lock(mutex_);
    short_replies_ = count > 0 ? count : 0;
}

// Consumes one firing: with a count of 2, the first two calls return true and the third false.
bool SimCamera::fault_take_locked(Fault fault) {
    int& left = faults_[static_cast<int>(fault)];
    if (left <= 0)
        return false;
    --left;
    return true;
}

void SimCamera::set_firmware_version(uint16_t version) {
    std::lock_guard lock(mutex_);
    firmware_version_ = version;
}

void SimCamera::set_fpga_ready_flag(uint8_t flag) {
    std::lock_guard lock(mutex_);
    fpga_ready_flag_ = flag;
}

void SimCamera::set_usb_speed(uint32_t code) {
    std::lock_guard lock(mutex_);
    usb_speed_ = code;
}

uint32_t SimCamera::usb_speed() const {
    std::lock_guard lock(mutex_);
    return usb_speed_;
}

void SimCamera::set_fpga_version(uint16_t version) {
    std::lock_guard lock(mutex_);
    fpga_version_ = version;
}

// Restarts both start-up countdowns immediately as well as setting the value used at the next
// power-up.
void SimCamera::set_startup_reads(int reads) {
    std::lock_guard lock(mutex_);
    startup_reads_ = std::max(reads, 0);
    status_startup_left_ = startup_reads_;
    startup_device_left_ = startup_reads_;
}

// ---------------------------------------------------------------- registers for tests

uint8_t SimCamera::fpga_register(uint8_t reg) const {
    // Uses fpga_value_locked so a test's read consumes no start-up reads.
    std::lock_guard lock(mutex_);
    return fpga_value_locked(reg);
}

void SimCamera::set_fpga_register(uint8_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    // Writes the stored byte directly, without the restart or handshake side effects of
    // fpga_write_locked; status, counter, version and handshake reads still overlay their live
    // parts.
    fpga_[reg] = value;
}

uint8_t SimCamera::sensor_register(uint16_t reg) const {
    std::lock_guard lock(mutex_);
    return sensor_[reg];
}

void SimCamera::set_sensor_register(uint16_t reg, uint8_t value) {
    std::lock_guard lock(mutex_);
    sensor_[reg] = value;
}

uint8_t SimCamera::aux_register(uint8_t reg) const {
    std::lock_guard lock(mutex_);
    return aux_[reg];
}

uint8_t SimCamera::storage_byte(uint16_t address) const {
    std::lock_guard lock(mutex_);
    // The address wraps modulo the storage size, as the I2C pointer does.
    return storage_[address % kStorageSize];
}

void SimCamera::set_storage_byte(uint16_t address, uint8_t value) {
    std::lock_guard lock(mutex_);
    storage_[address % kStorageSize] = value;
}

uint8_t SimCamera::memory_byte(uint64_t address) const {
    std::lock_guard lock(mutex_);
    uint8_t b = 0;
    // Goes through memory_read_locked, so an address never written reads 0.
    memory_read_locked(address, &b, 1);
    return b;
}

uint8_t SimCamera::transfer_mode() const {
    std::lock_guard lock(mutex_);
    return transfer_mode_;
}

uint32_t SimCamera::frame_number() const {
    std::lock_guard lock(mutex_);
    return frame_number_;
}
uint32_t SimCamera::frames_delivered() const {
    std::lock_guard lock(mutex_);
    return frames_delivered_;
}
uint32_t SimCamera::frame_requests() const {
    std::lock_guard lock(mutex_);
    return frame_requests_;
}
uint32_t SimCamera::end_requests() const {
    std::lock_guard lock(mutex_);
    return end_requests_;
}
uint32_t SimCamera::restart_pulses() const {
    std::lock_guard lock(mutex_);
    return restart_pulses_;
}
uint32_t SimCamera::pipe_resets() const {
    std::lock_guard lock(mutex_);
    return pipe_resets_;
}
uint32_t SimCamera::port_resets() const {
    std::lock_guard lock(mutex_);
    return port_resets_;
}
uint32_t SimCamera::aborts() const {
    std::lock_guard lock(mutex_);
    return aborts_;
}
uint32_t SimCamera::command_cc() const {
    std::lock_guard lock(mutex_);
    return command_cc_;
}
size_t SimCamera::pending_reads() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

// ---------------------------------------------------------------- FPGA and I2C

// What a read of the register returns, without the side effects of a read.
uint8_t SimCamera::fpga_value_locked(uint8_t reg) const {
    // Status keeps its stored bits except busy and start-up, which always come from the busy
    // window and the start-up countdown.
    switch (reg) {
    case kFpgaStatus:
        return static_cast<uint8_t>((fpga_[reg] & ~(kFpgaStatusBusy | kFpgaStatusStartup)) |
                                    (Clock::now() < busy_until_ ? kFpgaStatusBusy : 0) |
                                    (status_startup_left_ > 0 ? kFpgaStatusStartup : 0));
    case kFpgaFrameCounter:
        // Only the low 8 bits: frame 257 reads as 1.
        return static_cast<uint8_t>(frame_number_);
    case kFpgaVersionLow:
        return static_cast<uint8_t>(fpga_version_);
    case kFpgaVersionHigh:
        return static_cast<uint8_t>(fpga_version_ >> 8);
    case kFpgaHandshake:
        return static_cast<uint8_t>((fpga_[reg] & ~kFpgaHandshakeDone) |
                                    (handshake_done_ ? kFpgaHandshakeDone : 0));
    default:
        return fpga_[reg];
    }
}

// The value is taken before the countdown drops, so with two start-up reads the first two status
// reads show the start-up bit and the third does not.
uint8_t SimCamera::fpga_read_locked(uint8_t reg) {
    const uint8_t value = fpga_value_locked(reg);
    // The start-up bits stay up for a counted number of status reads.
    if (reg == kFpgaStatus && status_startup_left_ > 0)
        --status_startup_left_;
    return value;
}

void SimCamera::fpga_write_locked(uint8_t reg, uint8_t value) {
    switch (reg) {
    case kFpgaStatus:
    case kFpgaFrameCounter:
    case kFpgaVersionLow:
    case kFpgaVersionHigh:
        return; // read only
    // The stored value is the previous write, so the edge is bit 0 going from 1 to 0; a second
    // write of 0 is not another edge.
    case kFpgaRestart:
        // The falling edge restarts the frame output: whatever was queued is dropped.
        if ((fpga_[reg] & 1) && !(value & 1)) {
            ++restart_pulses_;
            drop_stream_locked();
        }
        break;
    // A write with bit 0 set arms; a later write with bit 0 clear completes; clearing before
    // arming does nothing. Both flags last until power-up.
    case kFpgaHandshake:
        if (value & 1)
            handshake_armed_ = true;
        else if (handshake_armed_)
            handshake_done_ = true;
        break;
    default:
        break;
    }
    // Only the read-only registers return before this store.
    fpga_[reg] = value;
}

// The low address bit is ignored, so read and write forms of an address reach the same device;
// each device's fault is checked before anything changes.
uint32_t SimCamera::i2c_write_locked(uint8_t address, const uint8_t* data, uint32_t count) {
    switch (address & 0xFE) {
    case kI2cFpga:
        if (fault_take_locked(Fault::I2cFpga))
            return kErrorGenFailure;
        // Byte 0 is the register, then (high, low) pairs of which only the low byte is stored:
        // with count 5, register r gets data[2] and r + 1 gets data[4]. The pointer is not
        // advanced by writes.
        if (count >= 1)
            fpga_pointer_ = data[0];
        // register, then (high, low) pairs for it and the following registers
        for (uint32_t k = 0; 2 + 2 * k < count; ++k)
            fpga_write_locked(static_cast<uint8_t>(fpga_pointer_ + k), data[2 + 2 * k]);
        return kErrorSuccess;
    case kI2cSensor:
        if (fault_take_locked(Fault::I2cSensor))
            return kErrorGenFailure;
        // A two-byte big-endian register address, then data for consecutive registers; a write of
        // count 2 only sets the pointer for a following read. Register numbers wrap at 16 bits.
        if (count >= 2)
            sensor_pointer_ = static_cast<uint16_t>((data[0] << 8) | data[1]);
        for (uint32_t i = 2; i < count; ++i) {
            const uint16_t reg = static_cast<uint16_t>(sensor_pointer_ + (i - 2));
            if (reg != 0x0348 && reg != 0x0349) // chip identity is read only
                sensor_[reg] = data[i];
        }
        return kErrorSuccess;
    case kI2cAux:
        if (fault_take_locked(Fault::I2cAux))
            return kErrorGenFailure;
        // A one-byte pointer; data goes to consecutive registers wrapping at 256.
        if (count >= 1)
            aux_pointer_ = data[0];
        for (uint32_t i = 1; i < count; ++i)
            aux_[static_cast<uint8_t>(aux_pointer_ + i - 1)] = data[i];
        return kErrorSuccess;
    case kI2cStartup:
        if (fault_take_locked(Fault::I2cStartup))
            return kErrorGenFailure;
        // Only an address-only write (count 0) is acknowledged.
        return count == 0 ? kErrorSuccess : kErrorGenFailure; // read-only device
    case kI2cStorage:
        if (fault_take_locked(Fault::I2cStorage))
            return kErrorGenFailure;
        // The pointer moves before the StorageWrite fault is checked, so a faulted write still
        // repositions the pointer while storing nothing.
        if (count >= 2)
            storage_pointer_ = static_cast<uint16_t>(((data[0] << 8) | data[1]) % kStorageSize);
        if (count > 2 && fault_take_locked(Fault::StorageWrite))
            return kErrorGenFailure;
        for (uint32_t i = 2; i < count; ++i) {
            storage_[storage_pointer_] = data[i];
            storage_pointer_ = static_cast<uint16_t>((storage_pointer_ + 1) % kStorageSize);
        }
        return kErrorSuccess;
    default:
        return kErrorGenFailure; // nobody acknowledges the address
    }
}

// Reads use the pointer set by a previous write on the same device.
uint32_t SimCamera::i2c_read_locked(uint8_t address, uint8_t* data, uint32_t count) {
    switch (address & 0xFE) {
    case kI2cFpga:
        if (fault_take_locked(Fault::I2cFpga))
            return kErrorGenFailure;
        // 16-bit registers on the wire: a zero high byte, then the value.
        for (uint32_t i = 0; i < count; ++i)
            data[i] = (i & 1) ? fpga_read_locked(static_cast<uint8_t>(fpga_pointer_ + i / 2)) : 0;
        return kErrorSuccess;
    case kI2cSensor:
        if (fault_take_locked(Fault::I2cSensor))
            return kErrorGenFailure;
        // Reads do not advance the sensor pointer, unlike storage.
        for (uint32_t i = 0; i < count; ++i)
            data[i] = sensor_[static_cast<uint16_t>(sensor_pointer_ + i)];
        return kErrorSuccess;
    case kI2cAux:
        if (fault_take_locked(Fault::I2cAux))
            return kErrorGenFailure;
        for (uint32_t i = 0; i < count; ++i)
            data[i] = aux_[static_cast<uint8_t>(aux_pointer_ + i)];
        return kErrorSuccess;
    case kI2cStartup:
        if (fault_take_locked(Fault::I2cStartup))
            return kErrorGenFailure;
        for (uint32_t i = 0; i < count; ++i)
            data[i] = 0;
        // Each read of at least one byte uses up one start-up read and reports 1 in its first byte
        // while any remain.
        if (count > 0 && startup_device_left_ > 0) {
            data[0] = 1; // still starting
            --startup_device_left_;
        }
        return kErrorSuccess;
    case kI2cStorage:
        if (fault_take_locked(Fault::I2cStorage))
            return kErrorGenFailure;
        // Storage reads advance the pointer like writes, so consecutive reads continue through
        // storage.
        for (uint32_t i = 0; i < count; ++i) {
            data[i] = storage_[storage_pointer_];
            storage_pointer_ = static_cast<uint16_t>((storage_pointer_ + 1) % kStorageSize);
        }
        return kErrorSuccess;
    default:
        return kErrorGenFailure;
    }
}

// ---------------------------------------------------------------- control requests

uint32_t SimCamera::control(const uint8_t* setup, uint8_t* data, uint32_t capacity,
                            uint32_t* returned, uint32_t* usb_status) {
    // Decodes the setup packet: request type, request, then value and index via get16.
    const uint8_t request_type = setup[0];
    const uint8_t request = setup[1];
    const uint16_t value = get16(setup + 2);
    const uint16_t index = get16(setup + 4);
    const bool device_to_host = (request_type & 0x80) != 0;
    *returned = 0;
    *usb_status = 0;

    std::unique_lock lock(mutex_);
    if (!plugged_) {
        *usb_status = kUsbdStatusDeviceGone;
        return kErrorDeviceNotConnected;
    }
    auto stall = [usb_status] {
        *usb_status = kUsbdStatusStall;
        return kErrorGenFailure;
    };
    // Bits 5-6 of the request type give the type; only 2 is served and all others stall.
    if (((request_type >> 5) & 3) != 2)
        return stall(); // the firmware knows vendor requests only
    auto expect_in = [&](bool in) { return device_to_host == in; };
    // Replies are cut to the caller's capacity; while short replies remain, any reply over one
    // byte is halved, so a 64-byte block becomes 32.
    auto give = [&](const uint8_t* bytes, uint32_t n) {
        n = std::min(n, capacity);
        if (n > 1 && short_replies_ > 0) {
            --short_replies_;
            n /= 2;
        }
        std::memcpy(data, bytes, n);
        *returned = n;
    };

    switch (request) {
    case kReqI2cWrite: {
        // value is the byte count already in the buffer and the low byte of index the I2C address;
        // any failure or oversize stalls.
        if (!expect_in(false) || value > kI2cMaxCount || value > capacity)
            return stall();
        if (i2c_write_locked(static_cast<uint8_t>(index), data, value) != kErrorSuccess)
            return stall();
        *returned = value;
        return kErrorSuccess;
    }
    case kReqI2cRead: {
        if (!expect_in(true) || value > kI2cMaxCount || value > capacity)
            return stall();
        // The buffer is zeroed so a failed or partial read never returns stale stack bytes.
        uint8_t bytes[kI2cMaxCount] = {};
        if (i2c_read_locked(static_cast<uint8_t>(index), bytes, value) != kErrorSuccess)
            return stall();
        give(bytes, value);
        return kErrorSuccess;
    }
    case kReqSetTransferMode:
        if (!expect_in(false) || capacity < 1)
            return stall();
        // Only the first byte of the data stage is kept.
        transfer_mode_ = data[0];
        *returned = 1;
        return kErrorSuccess;
    case kReqGetTransferMode:
        if (!expect_in(true))
            return stall();
        give(&transfer_mode_, 1);
        return kErrorSuccess;
    case kReqWriteWordPair:
        if (!expect_in(false) || capacity < 4)
            return stall();
        // Each word arrives big-endian on the wire.
        word_pair_[0] = static_cast<uint16_t>((data[0] << 8) | data[1]);
        word_pair_[1] = static_cast<uint16_t>((data[2] << 8) | data[3]);
        *returned = 4;
        return kErrorSuccess;
    case kReqReadWord: {
        if (!expect_in(true))
            return stall();
        uint8_t bytes[2];
        // value 0 or 1 picks a stored word; any other value reads 0.
        put16(bytes, value < 2 ? word_pair_[value] : 0);
        give(bytes, 2);
        return kErrorSuccess;
    }
    case kReqFirmwareInfo:
    case kReqDeviceInfo: {
        if (!expect_in(true))
            return stall();
        // The block starts zeroed; firmware info puts 14 text bytes, the firmware version and the
        // ready flag at fixed offsets, device info puts the ids, FPGA version and an "sim%d" name
        // from offset 8, at most 24 bytes with its terminator.
        uint8_t block[kInfoBlockSize] = {};
        if (request == kReqFirmwareInfo) {
            std::memcpy(block, "KORVEL FX3 SIM", 14);
            put16(block + kInfoFirmwareVersion, firmware_version_);
            block[kInfoFpgaReadyFlag] = fpga_ready_flag_;
        } else {
            put16(block, kVendorId);
            put16(block + 2, kProductId);
            put16(block + 4, fpga_version_);
            std::snprintf(reinterpret_cast<char*>(block + 8), 24, "sim%d", index_);
        }
        give(block, kInfoBlockSize);
        return kErrorSuccess;
    }
    // Counted, then queued frames and any armed memory write are dropped; waiting reads stay
    // pending.
    case kReqEnd:
        if (!expect_in(false))
            return stall();
        ++end_requests_;
        drop_stream_locked();
        return kErrorSuccess;
    // May queue a frame and complete waiting reads before the request returns.
    case kReqFrame:
        if (!expect_in(false))
            return stall();
        frame_request_locked();
        return kErrorSuccess;
    case kReqReadyFlag: {
        if (!expect_in(true))
            return stall();
        uint8_t block[kInfoBlockSize] = {};
        // While ReadyLate firings remain the flag reads 0.
        block[0] = fault_take_locked(Fault::ReadyLate) ? 0 : 1;
        give(block, kInfoBlockSize);
        return kErrorSuccess;
    }
    case kReqCommandCC:
        if (!expect_in(false))
            return stall();
        ++command_cc_;
        return kErrorSuccess;
    case kReqWriteRegister32:
        if (!expect_in(false) || capacity < 4)
            return stall();
        // The key is the low 15 bits of index with bit 0 of value as bit 15: index 0x0012 with
        // value 1 stores at 0x8012. Reads look up index unchanged and return only the low 16 bits
        // of the stored 32.
        registers32_[(index & 0x7FFFu) | ((value & 1u) << 15)] = get32(data);
        *returned = 4;
        return kErrorSuccess;
    case kReqReadRegister16: {
        if (!expect_in(true))
            return stall();
        uint8_t block[kInfoBlockSize] = {};
        auto it = registers32_.find(index);
        put16(block, static_cast<uint16_t>(it == registers32_.end() ? 0 : it->second));
        give(block, kInfoBlockSize);
        return kErrorSuccess;
    }
    default:
        return stall();
    }
}

// ---------------------------------------------------------------- readout and frames

Readout SimCamera::readout_locked() const {
    // Frame size and sample width come from the FPGA, geometry and timing from the sensor
    // registers.
    Readout r;
    r.frame_width = fpga_[kFpgaWidthLow] | (fpga_[kFpgaWidthHigh] << 8);
    r.frame_height = fpga_[kFpgaHeightLow] | (fpga_[kFpgaHeightHigh] << 8);
    // Any value other than 2 means 8-bit samples.
    r.bytes_per_sample = fpga_[kFpgaSampleWidth] == 2 ? 2 : 1;
    const auto& s = sensor_;
    r.half = (s[0x020D] & 0x01) != 0;
    r.mirror_v = (s[0x020E] & 0x01) != 0;
    r.mirror_h = (s[0x020E] & 0x02) != 0;
    const uint8_t crop = s[0x0500];
    // Crop bit 0 enables the horizontal window (13-bit start and width), bit 1 the vertical one
    // (12 bits); without it the full dimension is read, halved in half mode.
    if (crop & 1) {
        r.start_x = s[0x0510] | ((s[0x0511] & 0x1F) << 8);
        r.sensor_width = s[0x0514] | ((s[0x0515] & 0x1F) << 8);
    } else {
        r.sensor_width = r.half ? kSensorWidth / 2 : kSensorWidth;
    }
    if (crop & 2) {
        r.start_y = s[0x0512] | ((s[0x0513] & 0x0F) << 8);
        r.sensor_height = s[0x0516] | ((s[0x0517] & 0x0F) << 8);
    } else {
        r.sensor_height = r.half ? kSensorHeight / 2 : kSensorHeight;
    }
    r.vmax = s[0x0210] | (s[0x0211] << 8) | ((s[0x0212] & 0x0Fu) << 16);
    r.hmax = s[0x0214] | (s[0x0215] << 8);
    r.shs = s[0x028D] | ((s[0x028E] & 0x0F) << 8) | ((s[0x028F] & 0x0Fu) << 16);
    // At least one line when SHS is not below VMAX.
    r.exposure_lines = r.vmax > r.shs ? r.vmax - r.shs : 1;
    r.gain = s[0x0404] | ((s[0x0405] & 1) << 8);
    // hmax clocks per line divided by the clock in MHz gives the line time in microseconds; at
    // power-up exposure is 1293 lines and the frame 2094 lines of it.
    const double line_us = r.hmax / kSensorClockMHz;
    r.exposure_us = r.exposure_lines * line_us;
    r.frame_period_us = r.vmax * line_us;
    return r;
}

Readout SimCamera::readout() const {
    std::lock_guard lock(mutex_);
    return readout_locked();
}

// (x, y) is a position in the frame after copy-out; it is reversed to transmission order and
// mapped through the readout, so positions outside the frame or unmapped give 0. For Scene the
// current exposure and gain set the scale.
uint16_t SimCamera::expected_sample(int x, int y, uint32_t frame) const {
    std::lock_guard lock(mutex_);
    const Readout r = readout_locked();
    int sx = r.frame_width - 1 - x, sy = r.frame_height - 1 - y;
    int px = 0, py = 0;
    if (x < 0 || y < 0 || sx < 0 || sy < 0 || !r.source_position(sx, sy, &px, &py))
        return 0;
    if (pattern_ == Pattern::Scene)
        return scene_sample(px, py, scene_scale(r.exposure_us, r.gain), r.bytes_per_sample);
    return pattern_sample(pattern_, px, py, frame, r.bytes_per_sample, noise_seed_);
}

// One image is cached per camera and rebuilt only when the shaping key, the pattern or, for Noise,
// the seed changes; changing exposure therefore rebuilds only Scene images.
std::shared_ptr<const SimCamera::FrameImage> SimCamera::image_locked(const Readout& readout) {
    // Only what shapes the picture decides whether the cached one still fits.
    Readout key = readout;
    key.vmax = key.hmax = key.shs = key.exposure_lines = 0;
    key.frame_period_us = 0;
    if (pattern_ != Pattern::Scene) {
        key.gain = 0;
        key.exposure_us = 0;
    }
    if (image_ && image_->readout == key && image_->pattern == pattern_ &&
        (pattern_ != Pattern::Noise || image_->seed == noise_seed_))
        return image_;

    auto image = std::make_shared<FrameImage>();
    image->readout = key;
    image->pattern = pattern_;
    image->seed = noise_seed_;
    // Negative frame sizes clamp to 0, giving an empty payload.
    const int w = std::max(readout.frame_width, 0), h = std::max(readout.frame_height, 0);
    const int bps = readout.bytes_per_sample;
    image->width = w;
    image->height = h;
    image->bytes = bps;
    image->data.assign(static_cast<size_t>(w) * h * bps, 0);
    image->row_y.assign(h, 0);

    // Columns and rows map independently, so the signal covers one rectangle.
    std::vector<int> col_x(w, -1);
    int px = 0, py = 0;
    // Starting c0 at w and c1 at 0 leaves c0 >= c1 when no column maps.
    image->c0 = w;
    image->c1 = 0;
    for (int sx = 0; sx < w; ++sx) {
        // The top and bottom readout rows are both tried because either may fall outside the
        // sensor; a column that maps for either counts as signal, and c1 ends one past the last
        // such column.
        if (readout.source_position(sx, 0, &px, &py) ||
            readout.source_position(sx, readout.sensor_height - 1, &px, &py)) {
            col_x[sx] = px;
            image->c0 = std::min(image->c0, sx);
            image->c1 = sx + 1;
        }
    }
    image->r0 = h;
    image->r1 = 0;
    for (int sy = 0; sy < h; ++sy) {
        // Rows are tested at the first signal column, or at column 0 when none maps.
        if (readout.source_position(image->c0 < w ? image->c0 : 0, sy, &px, &py)) {
            image->row_y[sy] = py;
            image->r0 = std::min(image->r0, sy);
            image->r1 = sy + 1;
        }
    }
    // An empty rectangle is stored as all zeros, which deliver_payload recognises and copies
    // plainly.
    if (image->c0 >= image->c1 || image->r0 >= image->r1)
        image->c0 = image->c1 = image->r0 = image->r1 = 0;

    std::vector<uint16_t> lut;
    // Scaling every 12-bit value once costs 4096 calls instead of one per sample.
    if (pattern_ == Pattern::Scene) {
        const double scale = scene_scale(readout.exposure_us, readout.gain);
        lut.resize(4096);
        for (int v = 0; v < 4096; ++v)
            lut[v] = scale_sample(static_cast<uint16_t>(v), scale, bps);
    }
    const uint32_t seed = noise_seed_;
    // Only the signal rectangle is written; everything else stays zero from the assign.
    for (int sy = image->r0; sy < image->r1; ++sy) {
        const int y = image->row_y[sy];
        uint8_t* row = image->data.data() + static_cast<size_t>(sy) * w * bps;
        for (int sx = image->c0; sx < image->c1; ++sx) {
            const int x = col_x[sx];
            uint16_t v = 0;
            switch (pattern_) {
            case Pattern::Scene:
                v = lut[scene_value(x, y)];
                break;
            case Pattern::Noise: // the per-row part is added as each frame goes out
                // Only the per-position half goes into the image: shifted into the top 12 bits for
                // 16-bit samples, cut to 8 bits for 8-bit ones.
                v = bps == 2 ? static_cast<uint16_t>(noise_base(seed, x, y) << 4)
                             : static_cast<uint16_t>(noise_base(seed, x, y) & 0xFF);
                break;
            default:
                // Constant, and Ramp with frame 0; the Ramp frame term is added as an offset at
                // delivery.
                v = pattern_sample(pattern_, x, y, 0, bps, seed);
                break;
            }
            if (bps == 2)
                put16(row + 2 * sx, v);
            else
                row[sx] = static_cast<uint8_t>(v);
        }
    }
    // Segments still queued keep the previous image alive through their shared_ptr.
    image_ = image;
    return image_;
}

void SimCamera::frame_request_locked() {
    // Counted even when the request is then ignored by a fault or a full queue.
    ++frame_requests_;
    // The frame number does not advance either, so the next frame that starts takes the next
    // number.
    if (fault_take_locked(Fault::HeaderTimeout))
        return; // the frame never starts
    size_t queued = 0;
    for (const auto& s : stream_)
        queued += s.kind == Segment::Kind::Header;
    if (queued >= kMaxQueuedFrames)
        return; // the FPGA ignores requests while its frame memory is full

    const Readout r = readout_locked();
    auto image = image_locked(r);
    // Numbered before use, so numbers start at 1.
    const uint32_t frame = ++frame_number_;
    const uint32_t payload = static_cast<uint32_t>(image->width) * image->height * image->bytes;

    // The sensor runs free from power-up: a frame is due at the next frame boundary after the
    // last one sent or queued. A frame dropped by a restart leaves its boundary to the next
    // request, so a long exposure still arrives while the host retries.
    const auto now = Clock::now();
    // Unpaced frames are due at once.
    auto ready = now;
    if (paced_ && r.frame_period_us >= 1) {
        const auto period = std::chrono::microseconds(static_cast<int64_t>(r.frame_period_us));
        // The floor covers the last delivered frame and every queued header, so no two frames
        // share a boundary.
        auto floor = last_frame_ready_;
        for (const auto& s : stream_)
            if (s.kind == Segment::Kind::Header)
                floor = std::max(floor, s.ready_at);
        const auto since = now - power_up_time_;
        // Rounds up to the next boundary: with a 10 ms period and 25 ms since power-up it gives 30
        // ms, and exactly 30 ms stays 30 ms; if the floor is 30 ms the loop moves it to 40 ms.
        // frame_period_us is truncated to whole microseconds.
        ready = power_up_time_ + ((since + period - Clock::duration(1)) / period) * period;
        while (ready <= floor)
            ready += period;
    }

    Segment header;
    header.kind = Segment::Kind::Header;
    header.size = kFrameHeaderBytes;
    header.ready_at = ready;
    uint8_t* h = header.header.data();
    put32(h + kFhWidth, static_cast<uint32_t>(image->width));
    put32(h + kFhHeight, static_cast<uint32_t>(image->height));
    put32(h + kFhBytesPerSample, static_cast<uint32_t>(image->bytes));
    put32(h + kFhPattern, static_cast<uint32_t>(pattern_));
    // Only the announced length changes; the payload segment still carries payload bytes.
    put32(h + kFhPayloadLength,
          fault_take_locked(Fault::OversizedPayload) ? kOversizedLength : payload);
    put32(h + kFhExposureLines, r.exposure_lines);
    put32(h + kFhGain, r.gain);
    put32(h + kFhStatus0, 0);
    put32(h + kFhFrameNumber, frame);
    // The due time in microseconds since the clock's epoch, truncated to 32 bits.
    put32(h + kFhTimestampUs,
          static_cast<uint32_t>(
              std::chrono::duration_cast<std::chrono::microseconds>(ready.time_since_epoch())
                  .count()));
    put32(h + kFhStatus2, 0);
    put32(h + kFhStatus3, 0);

    Segment body;
    body.kind = Segment::Kind::Payload;
    body.image = image;
    body.size = payload;
    body.ready_at = ready;
    // The header still goes out, but the payload then blocks the stream.
    body.withheld = fault_take_locked(Fault::PayloadTimeout);
    // 16-bit samples carry 12 bits in the top of the word. For Ramp frame 300 in 8-bit gives
    // offset 44, and the byte-wrapping add turns (X + Y) into (X + Y + 300) mod 256; in 16-bit the
    // word wrap does the same modulo 4096.
    const int mask = image->bytes == 2 ? 0xFFF : 0xFF;
    const int shift = image->bytes == 2 ? 4 : 0;
    if (pattern_ == Pattern::Ramp) {
        body.stamped = true;
        body.offset = static_cast<uint16_t>((frame & mask) << shift);
    } else if (pattern_ == Pattern::Noise) {
        body.stamped = true;
        // Sized to the full height but filled only for signal rows, each from the upright sensor
        // row of that transmitted row.
        body.row_offset.resize(image->height);
        for (int sy = image->r0; sy < image->r1; ++sy)
            body.row_offset[sy] = static_cast<uint16_t>(
                (noise_row_offset(image->seed, frame, image->row_y[sy]) & mask) << shift);
    }
    // Header and payload are queued together, so they stay adjacent, then waiting reads are
    // served.
    stream_.push_back(std::move(header));
    stream_.push_back(std::move(body));
    platform::log(platform::Category::Sim, "sim%d frame %u requested (%d x %d x %d)", index_, frame,
                  image->width, image->height, image->bytes);
    pump_locked();
}

// Queued frames and memory reads go, and an armed memory write is cancelled; waiting reads stay
// pending and last_frame_ready_ still bounds pacing.
void SimCamera::drop_stream_locked() {
    stream_.clear();
    memory_write_left_ = 0;
}

// ---------------------------------------------------------------- memory

void SimCamera::memory_write_locked(uint64_t address, const uint8_t* data, uint32_t length) {
    // Writes are split at page boundaries: address 0xFFFE with length 4 puts two bytes at the end
    // of page 0 and two at the start of page 1.
    while (length > 0) {
        const uint64_t page = address / kMemoryPage, offset = address % kMemoryPage;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, kMemoryPage - offset));
        auto& bytes = memory_[page];
        if (bytes.empty())
            bytes.assign(kMemoryPage, 0);
        std::memcpy(bytes.data() + offset, data, n);
        address += n;
        data += n;
        length -= n;
    }
}

// Same page walk as the write, but missing pages read as zeros without being allocated.
void SimCamera::memory_read_locked(uint64_t address, uint8_t* data, uint32_t length) const {
    while (length > 0) {
        const uint64_t page = address / kMemoryPage, offset = address % kMemoryPage;
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(length, kMemoryPage - offset));
        auto it = memory_.find(page);
        if (it == memory_.end())
            std::memset(data, 0, n);
        else
            std::memcpy(data, it->second.data() + offset, n);
        address += n;
        data += n;
        length -= n;
    }
}

uint32_t SimCamera::memory_command_locked(const uint8_t* data, uint32_t length) {
    // The command must have the fixed size and the value 2 in its second word.
    if (length != kMemoryCommandSize || get32(data + 4) != 2)
        return kErrorGenFailure;
    const uint32_t magic = get32(data);
    // The address is two 32-bit halves, low half first.
    const uint64_t address = get32(data + 8) | (static_cast<uint64_t>(get32(data + 12)) << 32);
    const uint32_t count = get32(data + 16);
    // A read command queues a segment due now behind any frames already queued; a count of 0 is
    // dropped unread by pump_locked.
    if (magic == kMemoryReadMagic) {
        Segment s;
        s.kind = Segment::Kind::Memory;
        s.address = address;
        s.size = count;
        s.ready_at = Clock::now();
        stream_.push_back(std::move(s));
        return kErrorSuccess;
    }
    // A write command arms the next count bytes of bulk-out data to be stored from this address.
    if (magic == kMemoryWriteMagic) {
        memory_write_address_ = address;
        memory_write_left_ = count;
        return kErrorSuccess;
    }
    return kErrorGenFailure;
}

// ---------------------------------------------------------------- bulk transfers

void SimCamera::complete_locked(Pending& pending, uint32_t status, uint32_t bytes,
                                uint32_t driver_status, uint32_t usb_status) {
    // With a status record both status words are written; the byte count plus count_bias is
    // reported only on success.
    if (pending.request.status_record) {
        put32(pending.request.status_record + kThDriverStatus, driver_status);
        put32(pending.request.status_record + kThUsbStatus, usb_status);
    }
    pending.request.ov->complete(status,
                                 status == kErrorSuccess ? bytes + pending.request.count_bias : 0);
}

// endpoint -1 matches every read and file_id 0 matches every file; each matched read fails with
// the driver error and the given USB status.
void SimCamera::fail_pending_locked(uint32_t status, uint32_t usb_status, int endpoint,
                                    uint64_t file_id) {
    for (auto it = pending_.begin(); it != pending_.end();) {
        if ((endpoint < 0 || it->request.endpoint == endpoint) &&
            (file_id == 0 || it->request.file_id == file_id)) {
            complete_locked(*it, status, 0, kDriverStatusError, usb_status);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
}

namespace {

// Sixteen bytes at a time: the stamp runs at copy speed whatever the optimisation level.
typedef uint8_t Bytes16 __attribute__((vector_size(16)));
typedef uint16_t Words8 __attribute__((vector_size(16)));

// Each byte addition wraps modulo 256, in the vector part and in the tail alike.
void copy_add_bytes(uint8_t* dst, const uint8_t* src, int64_t count, uint8_t offset) {
    int64_t i = 0;
    for (; i + 16 <= count; i += 16) {
        Bytes16 v;
        std::memcpy(&v, src + i, 16);
        v += offset;
        std::memcpy(dst + i, &v, 16);
    }
    for (; i < count; ++i)
        dst[i] = static_cast<uint8_t>(src[i] + offset);
}

// Word additions wrap modulo 65536; memcpy loads and stores allow unaligned buffers.
void copy_add_words(uint8_t* dst, const uint8_t* src, int64_t words, uint16_t offset) {
    int64_t i = 0;
    for (; i + 8 <= words; i += 8) {
        Words8 v;
        std::memcpy(&v, src + 2 * i, 16);
        v += offset;
        std::memcpy(dst + 2 * i, &v, 16);
    }
    for (; i < words; ++i) {
        uint16_t w;
        std::memcpy(&w, src + 2 * i, 2);
        w = static_cast<uint16_t>(w + offset);
        std::memcpy(dst + 2 * i, &w, 2);
    }
}

// Copies payload bytes [pos, pos + n) of a frame into dst in one pass, adding the frame's stamp
// to the signal samples; a 16-bit sample cut by the piece's edges is computed whole.
void deliver_payload(const std::vector<uint8_t>& data, int width, int bytes, int c0, int c1, int r0,
                     int r1, bool stamped, uint16_t offset, const std::vector<uint16_t>& row_offset,
                     uint64_t pos, uint8_t* dst, uint32_t n) {
    const uint8_t* src = data.data();
    const int64_t begin = static_cast<int64_t>(pos), end = begin + n;
    // Unstamped payloads, an empty signal rectangle or an empty piece are copied plainly.
    if (!stamped || c0 >= c1 || n == 0) {
        std::memcpy(dst, src + begin, n);
        return;
    }
    const int64_t row_bytes = static_cast<int64_t>(width) * bytes;
    auto plain = [&](int64_t from, int64_t to) {
        if (from < to)
            std::memcpy(dst + (from - begin), src + from, static_cast<size_t>(to - from));
    };
    int64_t at = begin; // everything before this has been delivered
    // Walks only the rows touched by the piece, starting at the row holding begin; rows outside
    // r0..r1 are skipped and copied plainly by the next plain call.
    for (int64_t r = begin / row_bytes; r * row_bytes < end; ++r) {
        if (r < r0 || r >= r1)
            continue;
        const uint16_t o = row_offset.empty() ? offset : row_offset[r];
        // The stamped span is the row's signal columns clipped to the piece.
        const int64_t from = std::max(begin, r * row_bytes + int64_t{c0} * bytes);
        const int64_t to = std::min(end, r * row_bytes + int64_t{c1} * bytes);
        if (from >= to)
            continue;
        plain(at, from);
        if (bytes == 1) {
            copy_add_bytes(dst + (from - begin), src + from, to - from, static_cast<uint8_t>(o));
        } else {
            // Whole words inside the span go through copy_add_words; a span edge inside a word
            // gets that byte of the whole stamped word. With from 7 and to 13, bytes 8-11 are two
            // words, byte 7 is the high byte of the word at 6 and byte 12 the low byte of the word
            // at 12.
            const int64_t whole_from = (from + 1) & ~int64_t{1}, whole_to = to & ~int64_t{1};
            copy_add_words(dst + (whole_from - begin), src + whole_from,
                           (whole_to - whole_from) / 2, o);
            auto edge = [&](int64_t byte) {
                uint16_t w;
                std::memcpy(&w, src + (byte & ~int64_t{1}), 2);
                w = static_cast<uint16_t>(w + o);
                dst[byte - begin] = static_cast<uint8_t>((byte & 1) ? (w >> 8) : (w & 0xFF));
            };
            if (from & 1)
                edge(from);
            if (to & 1)
                edge(to - 1);
        }
        at = to;
    }
    // Copies whatever follows the last stamped span, such as trailing rows or columns without
    // signal.
    plain(at, end);
}

} // namespace

// Serves waiting reads in order from the head of the stream, each read getting at most the rest of
// one segment, so a large read at a header gets only the header. It stops when the stream is
// empty, the head is withheld, or the head is not yet due.
void SimCamera::pump_locked() {
    const auto now = Clock::now();
    bool unplug_now = false;
    while (!pending_.empty() && !unplug_now) {
        Pending& p = pending_.front();
        const BulkRequest& rq = p.request;
        // Drop what has been read completely.
        while (!stream_.empty() && stream_.front().pos >= stream_.front().size &&
               !stream_.front().withheld)
            stream_.pop_front();
        if (stream_.empty())
            return;
        Segment& s = stream_.front();
        // A read on the alternate endpoint discards headers, so those headers are lost to the main
        // endpoint too.
        if (rq.endpoint == kEpAltIn && s.kind == Segment::Kind::Header) {
            stream_.pop_front(); // the alternate endpoint carries payloads only
            continue;
        }
        if (s.withheld)
            return;
        // The worker thread is started if needed and woken to sleep until the head is due.
        if (s.ready_at > now) {
            ensure_worker_locked();
            wake_.notify_all();
            return;
        }
        // Bytes delivered are the smaller of the read length and what is left of the segment.
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(rq.length, s.size - s.pos));
        switch (s.kind) {
        case Segment::Kind::Header:
            // Recorded when a header starts going out; frame_request_locked uses it as the pacing
            // floor.
            if (s.pos == 0)
                last_frame_ready_ = s.ready_at;
            std::memcpy(rq.data, s.header.data() + s.pos, n);
            break;
        case Segment::Kind::Payload: {
            const FrameImage& im = *s.image;
            deliver_payload(im.data, im.width, im.bytes, im.c0, im.c1, im.r0, im.r1, s.stamped,
                            s.offset, s.row_offset, s.pos, rq.data, n);
            break;
        }
        case Segment::Kind::Memory:
            memory_read_locked(s.address + s.pos, rq.data, n);
            break;
        }
        s.pos += n;
        if (s.kind == Segment::Kind::Payload && s.pos >= s.size) {
            ++frames_delivered_;
            // The unplug countdown counts completed payloads; on reaching zero the unplug waits
            // until this read has been completed.
            int& unplug_after = faults_[static_cast<int>(Fault::Unplug)];
            if (unplug_after > 0 && --unplug_after == 0)
                unplug_now = true;
        }
        uint32_t driver_status = 0, usb_status = 0;
        // These faults mark one completed read each; the read still succeeds with its data.
        if (fault_take_locked(Fault::DriverStatus))
            driver_status = kDriverStatusError;
        if (fault_take_locked(Fault::UsbStatus))
            usb_status = kUsbdStatusStall;
        complete_locked(p, kErrorSuccess, n, driver_status, usb_status);
        pending_.pop_front();
    }
    if (unplug_now)
        unplug_locked();
}

// The worker starts on the first frame that is not yet due and runs until the destructor sets
// stopping_.
void SimCamera::ensure_worker_locked() {
    if (!worker_.joinable() && !stopping_)
        worker_ = std::thread([this] { worker_main(); });
}

// Holds the mutex except while waiting; each wake-up pumps, then waits until the first unfinished
// segment is due, or without a deadline when no read waits, the head is withheld or already due.
void SimCamera::worker_main() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
        pump_locked();
        // Sleep until the first queued frame is due, or until something changes.
        std::optional<Clock::time_point> due;
        if (!pending_.empty()) {
            for (const auto& s : stream_) {
                if (s.pos >= s.size && !s.withheld)
                    continue;
                // Only the first unfinished segment decides; a withheld one leaves no due time.
                if (!s.withheld && s.ready_at > Clock::now())
                    due = s.ready_at;
                break;
            }
        }
        if (due)
            wake_.wait_until(lock, *due);
        else
            wake_.wait(lock);
    }
}

uint32_t SimCamera::bulk(const BulkRequest& request, bool may_pend, uint32_t timeout_ms,
                         uint32_t* returned) {
    *returned = 0;
    std::unique_lock lock(mutex_);
    // Synchronous completion fills the status record and returned count as complete_locked does,
    // with the driver error for any failure.
    auto finish = [&](uint32_t status, uint32_t bytes, uint32_t usb_status) {
        if (request.status_record) {
            put32(request.status_record + kThDriverStatus,
                  status == kErrorSuccess ? 0 : kDriverStatusError);
            put32(request.status_record + kThUsbStatus, usb_status);
        }
        *returned = status == kErrorSuccess ? bytes + request.count_bias : 0;
        return status;
    };
    if (!plugged_)
        return finish(kErrorDeviceNotConnected, 0, kUsbdStatusDeviceGone);

    // While a memory write is armed each bulk-out request stores up to the bytes left: with 10
    // armed, two 8-byte requests store 8 then 2, and the second reports 2. Otherwise the request
    // must be a memory command.
    if (request.endpoint == kEpBulkOut) {
        if (memory_write_left_ > 0) {
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(request.length, memory_write_left_));
            memory_write_locked(memory_write_address_, request.data, n);
            memory_write_address_ += n;
            memory_write_left_ -= n;
            return finish(kErrorSuccess, n, 0);
        }
        if (memory_command_locked(request.data, request.length) != kErrorSuccess)
            return finish(kErrorGenFailure, 0, kUsbdStatusStall);
        // A queued memory read may complete waiting reads at once.
        pump_locked();
        return finish(kErrorSuccess, request.length, 0);
    }
    if (request.endpoint != kEpFrameIn && request.endpoint != kEpAltIn)
        return finish(kErrorInvalidParameter, 0, kUsbdStatusStall);
    // Zero-length reads complete at once without queuing.
    if (request.length == 0)
        return finish(kErrorSuccess, 0, 0);

    // Pending is returned even when pump_locked completed the read immediately.
    if (may_pend) {
        pending_.push_back(Pending{request});
        pump_locked();
        // Completed at once or not, the caller learns it through the Overlapped.
        return kErrorIoPending;
    }

    // A synchronous read blocks here; the record's time-out (seconds) bounds it when given.
    platform::Event done(true);
    // The Overlapped lives on this stack frame, so the read must have left pending_ before the
    // function returns.
    platform::Overlapped local(&done);
    local.begin();
    Pending p{request};
    p.request.ov = &local;
    pending_.push_back(p);
    pump_locked();
    lock.unlock();
    // A time-out of 0 waits without limit.
    const bool completed = done.wait(timeout_ms == 0 ? platform::kInfinite : timeout_ms);
    // After a time-out the read is removed if still pending; if it was completed meanwhile, its
    // result is taken instead.
    if (!completed) {
        lock.lock();
        auto it = std::find_if(pending_.begin(), pending_.end(),
                               [&](const Pending& q) { return q.request.ov == &local; });
        if (it != pending_.end()) {
            pending_.erase(it);
            return finish(kErrorSemTimeout, 0, kUsbdStatusTimeout);
        }
        lock.unlock();
    }
    local.wait_done(); // until the completing thread has let go of it
    *returned = local.bytes();
    return local.status();
}

// Only reads on this endpoint fail; the stream is kept.
void SimCamera::abort_pipe(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    ++aborts_;
    fail_pending_locked(kErrorOperationAborted, kUsbdStatusCanceled, endpoint, 0);
}

// Fails this endpoint's reads, then clears the stream for either input endpoint or cancels an
// armed memory write for the output one.
void SimCamera::reset_pipe(uint8_t endpoint) {
    std::lock_guard lock(mutex_);
    ++pipe_resets_;
    fail_pending_locked(kErrorOperationAborted, kUsbdStatusCanceled, endpoint, 0);
    if (endpoint == kEpFrameIn || endpoint == kEpAltIn)
        stream_.clear();
    if (endpoint == kEpBulkOut)
        memory_write_left_ = 0;
}

// Every waiting read fails and the stream and any armed memory write are dropped.
void SimCamera::reset_port() {
    std::lock_guard lock(mutex_);
    ++port_resets_;
    fail_pending_locked(kErrorOperationAborted, kUsbdStatusCanceled, -1, 0);
    drop_stream_locked();
}

// Fails only reads issued through this file id; file id 0 matches every read.
void SimCamera::cancel_file(uint64_t file_id) {
    std::lock_guard lock(mutex_);
    fail_pending_locked(kErrorOperationAborted, kUsbdStatusCanceled, -1, file_id);
}

} // namespace korvel::sim
