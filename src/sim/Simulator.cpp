// The simulated FX3 driver behind the platform device bus: device paths, handles and the I/O
// control codes, turned into calls of the simulated cameras.
#include "sim/Simulator.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/DeviceBus.h"
#include "platform/Log.h"
#include "platform/Window.h"
#include "sim/SimProtocol.h"

namespace korvel::sim {
namespace {

using platform::kErrorDeviceNotConnected;
using platform::kErrorFileNotFound;
using platform::kErrorInvalidParameter;
using platform::kErrorSuccess;

// Compares byte by byte after std::tolower, so only ASCII letters fold and "SIM0" matches "sim0".
// Each char is cast to unsigned char first because passing a negative char to tolower is
// undefined. Different lengths fail before any character is compared.
bool same_path(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// One open handle on a simulated camera.
class SimFile final : public platform::DeviceFile {
public:
    // Records the camera's generation at open time. io_control refuses the handle once that number
    // moves on, so a handle from before an unplug and replug stays dead even after the camera is
    // back.
    SimFile(std::shared_ptr<SimCamera> camera, bool overlapped, uint64_t id)
        : camera_(std::move(camera)), overlapped_(overlapped), id_(id),
          generation_(camera_->generation()) {}

    // The returned count is zeroed first, so every early failure below reports zero bytes.
    uint32_t io_control(uint32_t code, const void* in, uint32_t in_len, void* out, uint32_t out_len,
                        uint32_t* returned, platform::Overlapped* ov) override {
        *returned = 0;
        // A handle does not survive its device's removal, not even a replug.
        if (camera_->generation() != generation_ || !camera_->plugged())
            return kErrorDeviceNotConnected;
        const auto* in8 = static_cast<const uint8_t*>(in);
        auto* out8 = static_cast<uint8_t*>(out);
        switch (code) {
        case kIoctlControl:
            return control(in8, in_len, out8, out_len, returned);
        case kIoctlBufferedBulk:
            return buffered(in8, in_len, out8, out_len, returned, ov);
        case kIoctlDirectBulk:
            return direct(in8, in_len, out8, out_len, returned, ov);
        case kIoctlResetPipe:
            // Both pipe codes take the endpoint from the first input byte; an empty or null input
            // is rejected.
            if (!in8 || in_len < 1)
                return kErrorInvalidParameter;
            camera_->reset_pipe(in8[0]);
            return kErrorSuccess;
        case kIoctlAbortPipe:
            if (!in8 || in_len < 1)
                return kErrorInvalidParameter;
            camera_->abort_pipe(in8[0]);
            return kErrorSuccess;
        case kIoctlResetPort:
            camera_->reset_port();
            return kErrorSuccess;
        case kIoctlSpeed:
            // The speed is written as a 4-byte little word through put32, so the output must hold
            // at least four bytes.
            if (!out8 || out_len < 4)
                return kErrorInvalidParameter;
            put32(out8, camera_->usb_speed());
            *returned = 4;
            return kErrorSuccess;
        default:
            return kErrorInvalidParameter;
        }
    }

    // Cancels only the requests that carry this handle's id; other handles on the same camera keep
    // theirs.
    void close() override { camera_->cancel_file(id_); }

private:
    // The request record is both input and output: the status words and the data come back
    // in the caller's output buffer.
    static uint8_t* adopt_record(const uint8_t* in, uint32_t in_len, uint8_t* out,
                                 uint32_t out_len) {
        // Both buffers must hold at least a full transfer header, because the status words are
        // written into it.
        if (!in || !out || in_len < kTransferHeaderSize || out_len < kTransferHeaderSize)
            return nullptr;
        // memmove rather than memcpy because the two buffers may overlap. Only the smaller of the
        // two lengths is copied.
        if (in != out)
            std::memmove(out, in, std::min(in_len, out_len));
        return out;
    }

    uint32_t control(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len,
                     uint32_t* returned) {
        uint8_t* record = adopt_record(in, in_len, out, out_len);
        if (!record)
            return kErrorInvalidParameter;
        // The data region must start past the header and inside the output buffer. The length is
        // then clamped to the room left: with out_len 100, offset 40 and length 64, the capacity
        // is 60.
        const uint32_t offset = get32(record + kThBufferOffset);
        const uint32_t length = get32(record + kThBufferLength);
        if (offset < kTransferHeaderSize || offset > out_len)
            return kErrorInvalidParameter;
        const uint32_t capacity = std::min(length, out_len - offset);
        uint32_t n = 0, usb_status = 0;
        const uint32_t status =
            camera_->control(record, record + offset, capacity, &n, &usb_status);
        // The status words are written before the error is returned, so the caller can read them
        // even when the request failed. The driver word is zero only on success.
        put32(record + kThDriverStatus, status == kErrorSuccess ? 0 : 0x1F);
        put32(record + kThUsbStatus, usb_status);
        if (status != kErrorSuccess)
            return status;
        *returned = offset + n;
        return kErrorSuccess;
    }

    uint32_t buffered(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len,
                      uint32_t* returned, platform::Overlapped* ov) {
        uint8_t* record = adopt_record(in, in_len, out, out_len);
        if (!record)
            return kErrorInvalidParameter;
        const uint32_t offset = get32(record + kThBufferOffset);
        const uint32_t length = get32(record + kThBufferLength);
        // Unlike control, an oversized length is refused rather than clamped, since the camera
        // writes all of it at record + offset.
        if (offset < kTransferHeaderSize || offset > out_len || length > out_len - offset)
            return kErrorInvalidParameter;
        SimCamera::BulkRequest request;
        request.file_id = id_;
        request.endpoint = record[kThEndpoint];
        request.data = record + offset;
        request.length = length;
        request.status_record = record;
        request.count_bias = offset;
        request.ov = ov;
        // The request runs asynchronously only when the handle was opened overlapped and the
        // caller passed an Overlapped. The record's timeout field is multiplied by 1000 on the way
        // to the camera.
        return camera_->bulk(request, overlapped_ && ov, get32(record + kThTimeout) * 1000,
                             returned);
    }

    uint32_t direct(const uint8_t* in, uint32_t in_len, uint8_t* out, uint32_t out_len,
                    uint32_t* returned, platform::Overlapped* ov) {
        // Here the header travels alone in the input, and the data goes straight to the caller's
        // output buffer. A zero-length output may be null.
        if (!in || in_len < kTransferHeaderSize || (!out && out_len > 0))
            return kErrorInvalidParameter;
        SimCamera::BulkRequest request;
        request.file_id = id_;
        request.endpoint = in[kThEndpoint];
        request.data = out;
        request.length = out_len;
        // The driver reports its status words in the caller's transfer record, which the
        // caller keeps writable until the request completes.
        request.status_record = const_cast<uint8_t*>(in);
        request.ov = ov;
        return camera_->bulk(request, overlapped_ && ov, get32(in + kThTimeout) * 1000, returned);
    }

    std::shared_ptr<SimCamera> camera_;
    const bool overlapped_;
    const uint64_t id_;
    const uint64_t generation_;
};

class SimDriver final : public platform::DeviceDriver {
public:
    // Cameras get indices 0 to count-1, which also set their paths.
    explicit SimDriver(int count) {
        for (int i = 0; i < count; ++i)
            cameras_.push_back(std::make_shared<SimCamera>(i, interface_class()));
        count_ = count;
    }

    std::vector<std::string> interfaces(const platform::Guid& cls) override {
        std::vector<std::string> paths;
        // A request for any other interface class gets an empty list.
        if (!(cls == interface_class()))
            return paths;
        std::lock_guard lock(mutex_);
        // Only plugged cameras below the current count are listed, in index order.
        for (int i = 0; i < count_; ++i)
            if (cameras_[i]->plugged())
                paths.push_back(cameras_[i]->path());
        return paths;
    }

    std::shared_ptr<platform::DeviceFile> open(std::string_view path, bool overlapped,
                                               uint32_t* error) override {
        std::lock_guard lock(mutex_);
        // Paths match without regard to case. A known but unplugged camera reports not-connected,
        // kept apart from an unknown path. File ids start at 1 and grow under the lock, so they
        // never repeat.
        for (int i = 0; i < count_; ++i) {
            if (!same_path(path, cameras_[i]->path()))
                continue;
            if (!cameras_[i]->plugged()) {
                *error = kErrorDeviceNotConnected;
                return nullptr;
            }
            return std::make_shared<SimFile>(cameras_[i], overlapped, ++next_file_id_);
        }
        *error = kErrorFileNotFound;
        return nullptr;
    }

    int count() {
        std::lock_guard lock(mutex_);
        return count_;
    }

    bool set_count(int n) {
        // Out-of-range counts are refused before the lock is taken, and leave the present cameras
        // as they are.
        if (n < 0 || n > kMaxCameras)
            return false;
        std::lock_guard lock(mutex_);
        // Shrinking unplugs the tail but keeps the objects, so a camera that returns keeps its
        // state. Growing replugs kept objects first and creates new ones only past the vector's
        // end. The arrival broadcast for a new one is sent while mutex_ is held.
        for (int i = n; i < count_; ++i)
            cameras_[i]->unplug();
        for (int i = count_; i < n; ++i) {
            if (i < static_cast<int>(cameras_.size())) {
                cameras_[i]->replug();
            } else {
                cameras_.push_back(std::make_shared<SimCamera>(i, interface_class()));
                platform::broadcast_device_change(interface_class(), platform::kDbtDeviceArrival);
            }
        }
        count_ = n;
        return true;
    }

    SimCamera* camera(int i) {
        std::lock_guard lock(mutex_);
        // An index past count_ gives nullptr even when a detached camera object still exists
        // there.
        return i >= 0 && i < count_ ? cameras_[i].get() : nullptr;
    }

private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<SimCamera>> cameras_; // grows only: pointers stay valid
    int count_ = 0;
    uint64_t next_file_id_ = 0;
};

std::shared_ptr<SimDriver>& driver_slot() {
    // Empty until ensure_installed fills it.
    static std::shared_ptr<SimDriver> driver;
    return driver;
}

int count_from_environment() {
    // Unset or empty gives one camera. Trailing characters such as "3x", negative values and
    // values above kMaxCameras also fall back to one, while "0" is accepted and gives none.
    const char* text = std::getenv("KORVEL_SIM_CAMERAS");
    if (!text || !*text)
        return 1;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end != 0 || n < 0 || n > kMaxCameras)
        return 1;
    return static_cast<int>(n);
}

SimDriver& driver() {
    // Each accessor installs the driver on first use, so callers need not call ensure_installed
    // themselves.
    ensure_installed();
    return *driver_slot();
}

} // namespace

platform::Guid interface_class() {
    return platform::Guid{
        0x328184C5, 0x93E6, 0x49B7, {0x94, 0xB8, 0x2A, 0xDA, 0x13, 0xAA, 0xBB, 0x39}};
}

void ensure_installed() {
    static std::once_flag once;
    // call_once makes concurrent first callers wait until the driver exists and is registered.
    std::call_once(once, [] {
        const int n = count_from_environment();
        driver_slot() = std::make_shared<SimDriver>(n);
        // The bus shares ownership of the driver with driver_slot.
        platform::DeviceBus::instance().add_driver(driver_slot());
        platform::log(platform::Category::Sim, "simulated FX3 driver installed, %d camera(s)", n);
    });
}

int camera_count() {
    return driver().count();
}

bool set_camera_count(int n) {
    return driver().set_count(n);
}

SimCamera* camera(int i) {
    return driver().camera(i);
}

void reset_all() {
    // camera_count is read again on each pass; a null camera is skipped.
    for (int i = 0; i < camera_count(); ++i) {
        SimCamera* cam = camera(i);
        if (!cam)
            continue;
        cam->clear_faults();
        cam->set_pattern(Pattern::Scene);
        cam->set_paced(true);
        cam->set_firmware_version(0x1101);
        cam->set_fpga_ready_flag(1);
        cam->set_usb_speed(4);
        cam->set_fpga_version(0x0140);
        cam->set_startup_reads(2);
        // The seed is the same base plus the camera index, so each camera's noise differs but
        // repeats from run to run.
        cam->set_noise_seed(0x5EED0000u + static_cast<uint32_t>(i));
        cam->power_cycle();
    }
}

} // namespace korvel::sim
