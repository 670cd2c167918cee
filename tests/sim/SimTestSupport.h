// Speaking the camera's raw protocol through the platform device bus, as the transport does:
// control requests in the 102-byte request buffer, direct bulk transfers with a 38-byte
// transfer record, and the pipe requests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/DeviceBus.h"
#include "platform/Sync.h"
#include "sim/SimProtocol.h"
#include "sim/Simulator.h"

namespace korvel::sim::test {

using platform::DeviceBus;
using platform::DeviceHandle;

inline std::string camera_path(int i) {
    return camera(i)->path();
}

// An open handle that closes itself.
class Handle {
public:
    explicit Handle(int camera_index = 0, bool overlapped = false)
        : Handle(camera_path(camera_index), overlapped) {}
    Handle(const std::string& path, bool overlapped)
        : h_(DeviceBus::instance().open(path, overlapped)) {}
    ~Handle() {
        if (h_ != platform::kInvalidDevice)
            DeviceBus::instance().close(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    DeviceHandle get() const { return h_; }
    bool valid() const { return h_ != platform::kInvalidDevice; }

private:
    DeviceHandle h_;
};

struct ControlResult {
    bool ok = false;
    uint32_t returned = 0;          // as the driver reports it (38 + data bytes)
    std::array<uint8_t, 64> data{}; // the data area after the request
    uint32_t driver_status = 0, usb_status = 0;
    uint32_t data_bytes() const { return returned >= 38 ? returned - 38 : returned; }
};

// One vendor control request, laid out exactly as the transport lays it out.
inline ControlResult control(DeviceHandle h, uint8_t request_type, uint8_t request, uint16_t value,
                             uint16_t index, const uint8_t* out_data = nullptr,
                             size_t out_len = 0) {
    std::array<uint8_t, kControlBufferSize> buffer{};
    buffer[kThRequestType] = request_type;
    buffer[kThRequest] = request;
    put16(&buffer[kThValue], value);
    put16(&buffer[kThIndex], index);
    put16(&buffer[kThLength], kControlBufferSize);
    put32(&buffer[kThTimeout], 3);
    put32(&buffer[kThBufferOffset], kTransferHeaderSize);
    put32(&buffer[kThBufferLength], kControlDataSize);
    if (out_data)
        std::memcpy(&buffer[kTransferHeaderSize], out_data, out_len);
    ControlResult r;
    r.ok =
        DeviceBus::instance().io_control(h, kIoctlControl, buffer.data(), kControlBufferSize,
                                         buffer.data(), kControlBufferSize, &r.returned, nullptr);
    std::memcpy(r.data.data(), &buffer[kTransferHeaderSize], 64);
    r.driver_status = get32(&buffer[kThDriverStatus]);
    r.usb_status = get32(&buffer[kThUsbStatus]);
    return r;
}

inline ControlResult control(int camera_index, uint8_t request_type, uint8_t request,
                             uint16_t value, uint16_t index, const uint8_t* out_data = nullptr,
                             size_t out_len = 0) {
    Handle h(camera_index);
    EXPECT_TRUE(h.valid());
    return control(h.get(), request_type, request, value, index, out_data, out_len);
}

inline bool i2c_write(int cam, uint8_t address, std::vector<uint8_t> bytes) {
    return control(cam, 0x40, kReqI2cWrite, static_cast<uint16_t>(bytes.size()), address,
                   bytes.data(), bytes.size())
        .ok;
}

inline bool i2c_read(int cam, uint8_t address, uint8_t* out, uint16_t count) {
    auto r = control(cam, 0xC0, kReqI2cRead, count, static_cast<uint16_t>(address | 1));
    if (!r.ok || r.data_bytes() < count)
        return false;
    std::memcpy(out, r.data.data(), count);
    return true;
}

inline bool fpga_write(int cam, uint8_t reg, uint8_t value) {
    return i2c_write(cam, kI2cFpga, {reg, 0x00, value});
}

inline bool fpga_read(int cam, uint8_t reg, uint8_t* value) {
    uint8_t two[2];
    if (!i2c_write(cam, kI2cFpga, {reg}) || !i2c_read(cam, kI2cFpga, two, 2))
        return false;
    *value = two[1];
    return true;
}

inline bool sensor_write(int cam, uint16_t reg, uint8_t value) {
    return i2c_write(cam, kI2cSensor,
                     {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg), value});
}

inline bool sensor_read(int cam, uint16_t reg, uint8_t* value) {
    return i2c_write(cam, kI2cSensor,
                     {static_cast<uint8_t>(reg >> 8), static_cast<uint8_t>(reg)}) &&
           i2c_read(cam, kI2cSensor, value, 1);
}

inline bool storage_write(int cam, uint16_t address, uint8_t value) {
    return i2c_write(cam, kI2cStorage,
                     {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address), value});
}

inline bool storage_read(int cam, uint16_t address, uint8_t* value) {
    return i2c_write(cam, kI2cStorage,
                     {static_cast<uint8_t>(address >> 8), static_cast<uint8_t>(address)}) &&
           i2c_read(cam, kI2cStorage, value, 1);
}

// The transfer record of a direct bulk transfer; the driver fills the status words.
struct BulkRecord {
    std::array<uint8_t, kTransferHeaderSize> bytes{};
    explicit BulkRecord(uint8_t endpoint) { bytes[kThEndpoint] = endpoint; }
    uint32_t driver_status() const { return get32(&bytes[kThDriverStatus]); }
    uint32_t usb_status() const { return get32(&bytes[kThUsbStatus]); }
};

// A synchronous direct bulk transfer.
inline bool direct(DeviceHandle h, BulkRecord& record, void* buffer, uint32_t length,
                   uint32_t* count) {
    return DeviceBus::instance().io_control(h, kIoctlDirectBulk, record.bytes.data(),
                                            kTransferHeaderSize, buffer, length, count, nullptr);
}

inline bool frame_request(DeviceHandle h) {
    return control(h, 0x42, kReqFrame, 0, 0).ok;
}

// Programs a capture window the way the sensor driver and camera core do: sensor window
// registers counted from the far corner, readout mode, then the FPGA geometry and sample width.
inline void program_window(int cam, int x, int y, int w, int h, bool half, int bytes) {
    const int full_w = kSensorWidth, full_h = kSensorHeight;
    const int crop = half ? 0 : (w != full_w ? 1 : 0) + (h != full_h ? 2 : 0);
    const int hs = full_w - w - x, vs = full_h - h - y;
    ASSERT_TRUE(sensor_write(cam, 0x0500, static_cast<uint8_t>(crop)));
    ASSERT_TRUE(sensor_write(cam, 0x0510, static_cast<uint8_t>(hs)));
    ASSERT_TRUE(sensor_write(cam, 0x0511, static_cast<uint8_t>(hs >> 8)));
    ASSERT_TRUE(sensor_write(cam, 0x0512, static_cast<uint8_t>(vs)));
    ASSERT_TRUE(sensor_write(cam, 0x0513, static_cast<uint8_t>(vs >> 8)));
    ASSERT_TRUE(sensor_write(cam, 0x0514, static_cast<uint8_t>(w)));
    ASSERT_TRUE(sensor_write(cam, 0x0515, static_cast<uint8_t>(w >> 8)));
    ASSERT_TRUE(sensor_write(cam, 0x0516, static_cast<uint8_t>(h)));
    ASSERT_TRUE(sensor_write(cam, 0x0517, static_cast<uint8_t>(h >> 8)));
    ASSERT_TRUE(sensor_write(cam, 0x020D, half ? 0x11 : 0));
    ASSERT_TRUE(fpga_write(cam, kFpgaSampleWidth, static_cast<uint8_t>(bytes)));
    ASSERT_TRUE(fpga_write(cam, kFpgaWidthLow, static_cast<uint8_t>(w)));
    ASSERT_TRUE(fpga_write(cam, kFpgaWidthHigh, static_cast<uint8_t>(w >> 8)));
    ASSERT_TRUE(fpga_write(cam, kFpgaHeightLow, static_cast<uint8_t>(h)));
    ASSERT_TRUE(fpga_write(cam, kFpgaHeightHigh, static_cast<uint8_t>(h >> 8)));
}

// One frame as the capture thread reads it: frame request, 64-byte header, then the payload
// in pieces (512 KiB by default) on endpoint 0x81.
struct Frame {
    std::array<uint8_t, 64> header{};
    std::vector<uint8_t> payload;
    uint32_t number() const { return get32(&header[32]); }
    uint32_t length() const { return get32(&header[16]); }
};

inline bool read_frame(DeviceHandle h, Frame* f, uint32_t piece = 0x80000) {
    if (!frame_request(h))
        return false;
    BulkRecord rec(kEpFrameIn);
    uint32_t n = 0;
    if (!direct(h, rec, f->header.data(), 64, &n) || n != 64 || rec.driver_status() ||
        rec.usb_status())
        return false;
    f->payload.assign(f->length(), 0);
    for (uint32_t done = 0; done < f->length(); done += n) {
        BulkRecord body(kEpFrameIn);
        const uint32_t want = std::min(piece, f->length() - done);
        if (!direct(h, body, f->payload.data() + done, want, &n) || n != want)
            return false;
    }
    return true;
}

// The camera core's copy-out for orientation 4: both row and sample order reversed.
inline uint16_t upright_sample(const Frame& f, int w, int h, int bytes, int x, int y) {
    const size_t i = (static_cast<size_t>(h - 1 - y) * w + (w - 1 - x)) * bytes;
    return bytes == 2 ? get16(&f.payload[i]) : f.payload[i];
}

// An overlapped direct transfer in flight.
struct AsyncRead {
    platform::Event event{true};
    platform::Overlapped ov{&event};
    BulkRecord record;
    std::vector<uint8_t> buffer;
    bool issued = false;
    uint32_t issue_error = 0;
    AsyncRead(DeviceHandle h, uint8_t endpoint, uint32_t length)
        : record(endpoint), buffer(length) {
        uint32_t n = 0;
        issued =
            DeviceBus::instance().io_control(h, kIoctlDirectBulk, record.bytes.data(),
                                             kTransferHeaderSize, buffer.data(), length, &n, &ov);
        issue_error = issued ? 0 : platform::last_error();
    }
    // Waits for completion: the byte count, or -1 for a failed request.
    int64_t result(DeviceHandle h) {
        uint32_t n = 0;
        return DeviceBus::instance().get_overlapped_result(h, ov, &n, true) ? int64_t{n} : -1;
    }
};

// Base fixture: the simulator installed and every camera at its defaults, unpaced.
class SimTest : public ::testing::Test {
protected:
    void SetUp() override {
        ensure_installed();
        ASSERT_TRUE(set_camera_count(1));
        reset_all();
    }
    void TearDown() override {
        set_camera_count(1);
        reset_all();
    }
    SimCamera& cam(int i = 0) { return *camera(i); }
};

} // namespace korvel::sim::test
