// One simulated camera: the FX3 firmware, the FPGA, the IMX250 sensor, the identification
// storage and the bulk stream behind one device path. The driver (SimDriver) turns I/O control
// requests into calls of this class; tests of other layers read its registers back and steer
// its behaviour through the public accessors. Every member is safe to call from any thread.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/DeviceBus.h"
#include "sim/Patterns.h"

namespace korvel::sim {

enum class Fault : int {
    HeaderTimeout = 1,    // count: frame requests whose frame never comes
    PayloadTimeout = 2,   // count: frames whose header comes but whose payload never does
    DriverStatus = 3,     // count: bulk reads that report a non-zero driver status
    UsbStatus = 4,        // count: bulk reads that report a non-zero USB status
    OversizedPayload = 5, // count: frame headers announcing a payload of 1 GiB
    Unplug = 6,           // count 0: unplug now; N: unplug once N more frames were delivered
    FpgaBusy = 7,         // count: milliseconds during which FPGA status bit 1 (busy) is set
    ReadyLate = 8,        // count: ready-flag reads (0xC3) that answer 0 before the 1
    I2cFpga = 9,          // count: I2C transactions with the device that are not acknowledged
    I2cSensor = 10,       //
    I2cStartup = 11,      //
    I2cAux = 12,          //
    I2cStorage = 13,      //
    StorageWrite = 14,    // count: storage writes that fail and do not change the byte
};
inline constexpr int kFaultCount = 15;

// The readout the registers select, in the order the sensor transmits it.
struct Readout {
    int frame_width = 0;  // FPGA geometry: samples per row of the payload
    int frame_height = 0; // rows of the payload
    int bytes_per_sample = 1;
    int start_x = 0, start_y = 0; // first native column / row of the sensor window
    int sensor_width = 0;         // samples per row the sensor sends
    int sensor_height = 0;        // rows the sensor sends
    bool half = false;            // half-size readout (0x020D = 0x11)
    bool mirror_h = false, mirror_v = false;
    uint32_t vmax = 0, hmax = 0, shs = 0;
    uint32_t exposure_lines = 0;
    unsigned gain = 0;
    double exposure_us = 0;
    double frame_period_us = 0;

    // Where the payload sample (sx, sy), in transmission order, was taken in upright sensor
    // coordinates; false when it lies outside the sensor (then the sample is 0).
    bool source_position(int sx, int sy, int* x, int* y) const;
    friend bool operator==(const Readout&, const Readout&) = default;
};

class SimCamera {
public:
    using Clock = std::chrono::steady_clock;

    SimCamera(int index, platform::Guid interface_class);
    ~SimCamera();
    SimCamera(const SimCamera&) = delete;
    SimCamera& operator=(const SimCamera&) = delete;

    int index() const { return index_; }
    // \\?\usb#vid_04b4&pid_31b0#sim<n>#{328184c5-93e6-49b7-94b8-2ada13aabb39}
    const std::string& path() const { return path_; }

    // ---- plugging ----
    bool plugged() const;
    // Completes every pending request with failure, makes open handles dead and posts the
    // removal (0x0219, 0x8004) to windows registered for the interface class.
    void unplug();
    // Powers the camera up again (registers at their power-up values, storage kept) and posts
    // the arrival (0x0219, 0x8000). No-op when plugged.
    void replug();
    // For tests: a power cycle without hot-plug messages. Pending requests fail, open handles
    // die, registers return to their power-up values; storage, faults and settings stay.
    void power_cycle();
    // Changes on every unplug; a handle opened in another generation is dead.
    uint64_t generation() const;

    // ---- behaviour ----
    void set_pattern(Pattern pattern);
    Pattern pattern() const;
    void set_paced(bool paced);
    bool paced() const;
    void set_noise_seed(uint32_t seed);
    void inject_fault(Fault fault, int count);
    int fault_count(Fault fault) const;
    void clear_faults();
    // The next `count` device-to-host control replies carry only half their bytes.
    void cut_replies_short(int count);
    void set_firmware_version(uint16_t version); // 0xB0 bytes 24-25, default 0x1101
    void set_fpga_ready_flag(uint8_t flag);      // 0xB0 byte 52, default 1
    void set_usb_speed(uint32_t code);           // 4 SuperSpeed (default), 3 high speed
    uint32_t usb_speed() const;
    void set_fpga_version(uint16_t version); // registers 0x10/0x11, default 0x0140
    // Reads of FPGA status (0x02) that still show the start-up bits 4 and 7, and reads of the
    // start-up device (0x5E) that still answer "not ready", after each power-up (default 2).
    void set_startup_reads(int reads);

    // ---- registers, read back by tests ----
    uint8_t fpga_register(uint8_t reg) const; // the stored value (status as a read would see it)
    void set_fpga_register(uint8_t reg, uint8_t value);
    uint8_t sensor_register(uint16_t reg) const;
    void set_sensor_register(uint16_t reg, uint8_t value);
    uint8_t aux_register(uint8_t reg) const;
    uint8_t storage_byte(uint16_t address) const; // 0x0000..0x1FFF, wraps
    void set_storage_byte(uint16_t address, uint8_t value);
    uint8_t memory_byte(uint64_t address) const;
    uint8_t transfer_mode() const;

    // ---- counters ----
    uint32_t frame_number() const;     // number of the last frame produced (0: none yet)
    uint32_t frames_delivered() const; // frames whose payload was read completely
    uint32_t frame_requests() const;   // 0xC2 requests seen
    uint32_t end_requests() const;     // 0xC0 requests seen
    uint32_t restart_pulses() const;   // falling edges of FPGA register 0x6C
    uint32_t pipe_resets() const;      // reset-pipe requests
    uint32_t port_resets() const;
    uint32_t aborts() const;      // abort-pipe requests
    uint32_t command_cc() const;  // 0xCC requests
    size_t pending_reads() const; // bulk reads waiting for data

    // The readout the registers select now.
    Readout readout() const;
    // The payload sample (x, y) after the camera core's copy-out (upright: both row and sample
    // order of the transmitted frame reversed) for frame number `frame` under the current
    // registers and pattern.
    uint16_t expected_sample(int x, int y, uint32_t frame) const;

    // ---- driver side (SimDriver) ----
    // One control request on endpoint 0: setup = the first 8 bytes of the transfer record,
    // data = the data area (capacity bytes). Returns kErrorSuccess with *returned data bytes,
    // or an error with *usb_status set.
    uint32_t control(const uint8_t* setup, uint8_t* data, uint32_t capacity, uint32_t* returned,
                     uint32_t* usb_status);

    struct BulkRequest {
        uint64_t file_id = 0;
        uint8_t endpoint = 0;
        uint8_t* data = nullptr; // where the bytes go (reads) or come from (writes)
        uint32_t length = 0;
        uint8_t* status_record = nullptr; // transfer record that receives the status words
        uint32_t count_bias = 0;          // added to the byte count reported (buffered: 38)
        platform::Overlapped* ov = nullptr;
    };
    // A bulk transfer: reads wait for data (pending when `may_pend`, else the call blocks up to
    // timeout_ms, 0 = no limit); writes complete at once. Returns a status and *returned like
    // DeviceFile::io_control.
    uint32_t bulk(const BulkRequest& request, bool may_pend, uint32_t timeout_ms,
                  uint32_t* returned);
    void abort_pipe(uint8_t endpoint);
    void reset_pipe(uint8_t endpoint);
    void reset_port();
    // A handle is closed: its pending requests end with failure.
    void cancel_file(uint64_t file_id);

private:
    struct FrameImage;
    struct Segment;
    struct Pending;

    void power_up_locked();
    void unplug_locked();
    bool fault_take_locked(Fault fault);
    uint8_t fpga_value_locked(uint8_t reg) const;
    uint8_t fpga_read_locked(uint8_t reg);
    void fpga_write_locked(uint8_t reg, uint8_t value);
    uint32_t i2c_write_locked(uint8_t address, const uint8_t* data, uint32_t count);
    uint32_t i2c_read_locked(uint8_t address, uint8_t* data, uint32_t count);
    Readout readout_locked() const;
    void frame_request_locked();
    void drop_stream_locked();
    void pump_locked();
    void complete_locked(Pending& pending, uint32_t status, uint32_t bytes, uint32_t driver_status,
                         uint32_t usb_status);
    void fail_pending_locked(uint32_t status, uint32_t usb_status, int endpoint, uint64_t file_id);
    std::shared_ptr<const FrameImage> image_locked(const Readout& readout);
    uint32_t memory_command_locked(const uint8_t* data, uint32_t length);
    void memory_write_locked(uint64_t address, const uint8_t* data, uint32_t length);
    void memory_read_locked(uint64_t address, uint8_t* data, uint32_t length) const;
    void ensure_worker_locked();
    void worker_main();

    const int index_;
    const platform::Guid interface_class_;
    const std::string path_;

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool plugged_ = true;
    uint64_t generation_ = 1;

    // firmware
    uint16_t firmware_version_ = 0x1101;
    uint8_t fpga_ready_flag_ = 1;
    uint32_t usb_speed_ = 4;
    uint8_t transfer_mode_ = 0;
    uint16_t word_pair_[2] = {0, 0};
    std::map<uint32_t, uint32_t> registers32_;
    uint16_t fpga_version_ = 0x0140;
    int startup_reads_ = 2;

    // FPGA and sensor
    std::array<uint8_t, 256> fpga_{};
    std::array<uint8_t, 256> aux_{};
    std::vector<uint8_t> sensor_;
    std::vector<uint8_t> storage_;
    uint8_t fpga_pointer_ = 0;
    uint16_t sensor_pointer_ = 0;
    uint8_t aux_pointer_ = 0;
    uint16_t storage_pointer_ = 0;
    int status_startup_left_ = 0;
    int startup_device_left_ = 0;
    bool handshake_armed_ = false;
    bool handshake_done_ = false;
    Clock::time_point busy_until_{};

    // behaviour and faults
    Pattern pattern_ = Pattern::Scene;
    bool paced_ = true;
    uint32_t noise_seed_;
    std::array<int, kFaultCount> faults_{};
    int short_replies_ = 0;

    // counters
    uint32_t frame_number_ = 0;
    uint32_t frames_delivered_ = 0;
    uint32_t frame_requests_ = 0;
    uint32_t end_requests_ = 0;
    uint32_t restart_pulses_ = 0;
    uint32_t pipe_resets_ = 0;
    uint32_t port_resets_ = 0;
    uint32_t aborts_ = 0;
    uint32_t command_cc_ = 0;

    // stream
    std::deque<Segment> stream_;
    std::deque<Pending> pending_;
    Clock::time_point power_up_time_{};    // the sensor's frames run from here
    Clock::time_point last_frame_ready_{}; // due time of the last frame whose header went out
    std::shared_ptr<const FrameImage> image_;
    uint64_t memory_write_address_ = 0;
    uint64_t memory_write_left_ = 0;
    std::map<uint64_t, std::vector<uint8_t>> memory_;

    std::thread worker_;
    bool stopping_ = false;
};

} // namespace korvel::sim
