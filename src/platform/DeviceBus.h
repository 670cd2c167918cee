// Device interfaces found by class, opened by path and driven with I/O control codes: the
// stand-in for the operating system's device-discovery and device-I/O services. Drivers (the
// simulated FX3 driver today, a libusb backend perhaps later) plug in behind DeviceDriver; the
// transport above sees only paths, handles, I/O control codes and overlapped completion.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Guid.h"
#include "platform/Sync.h"

namespace korvel::platform {

// The operating system's error numbers that the transport distinguishes.
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorGenFailure = 31;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorSemTimeout = 121;
inline constexpr uint32_t kErrorOperationAborted = 995;
inline constexpr uint32_t kErrorIoIncomplete = 996;
inline constexpr uint32_t kErrorIoPending = 997;
inline constexpr uint32_t kErrorDeviceNotConnected = 1167;

// The calling thread's last error, set by every failing DeviceBus call.
uint32_t last_error();
void set_last_error(uint32_t error);

// One overlapped request, owned by the caller and valid until the request completed: the
// caller may give an event (manual reset, as the original requires) that is set on completion.
class Overlapped {
public:
    explicit Overlapped(Event* event = nullptr) : event_(event) {}
    Overlapped(const Overlapped&) = delete;
    Overlapped& operator=(const Overlapped&) = delete;

    // Called by the driver (any thread) exactly once per request it left pending.
    void complete(uint32_t status, uint32_t bytes);

    // For reuse: the request is pending again (the bus calls this when a request starts).
    void begin();
    bool done() const { return done_.load(std::memory_order_acquire); }
    // Blocks until complete() ran.
    void wait_done();
    uint32_t status() const { return status_.load(std::memory_order_acquire); }
    uint32_t bytes() const { return bytes_.load(std::memory_order_acquire); }
    Event* event() const { return event_; }

private:
    Event* event_;
    std::atomic<bool> done_{true};
    std::atomic<uint32_t> status_{kErrorSuccess};
    std::atomic<uint32_t> bytes_{0};
    std::mutex mutex_;
    std::condition_variable cv_;
};

// The driver's side of one open handle.
class DeviceFile {
public:
    virtual ~DeviceFile() = default;
    // Runs one I/O control request and returns its status (kErrorSuccess with *returned set, an
    // error, or, only when ov is not null, kErrorIoPending). A pending request keeps in, out and
    // ov in use until the driver calls ov->complete(); a synchronous request (ov null) blocks.
    virtual uint32_t io_control(uint32_t code, const void* in, uint32_t in_len, void* out,
                                uint32_t out_len, uint32_t* returned, Overlapped* ov) = 0;
    // The handle is being closed: complete every request still pending on it with an error.
    virtual void close() = 0;
};

class DeviceDriver {
public:
    virtual ~DeviceDriver() = default;
    // Paths of the present interfaces of the class, in a stable order.
    virtual std::vector<std::string> interfaces(const Guid& interface_class) = 0;
    // nullptr with *error set when this driver does not serve the path or the device is gone.
    virtual std::shared_ptr<DeviceFile> open(std::string_view path, bool overlapped,
                                             uint32_t* error) = 0;
};

using DeviceHandle = intptr_t;
inline constexpr DeviceHandle kInvalidDevice = -1;

class DeviceBus {
public:
    static DeviceBus& instance();

    void add_driver(std::shared_ptr<DeviceDriver> driver);
    void remove_driver(const DeviceDriver* driver);

    // The present interfaces of the class over all drivers.
    std::vector<std::string> enumerate(const Guid& interface_class);
    // kInvalidDevice with last_error() set when no driver opens the path.
    DeviceHandle open(std::string_view path, bool overlapped);
    // Pending requests of the handle complete with an error before this returns.
    bool close(DeviceHandle handle);

    // As DeviceIoControl: true when the request completed; false with last_error() set, which
    // is kErrorIoPending for an overlapped request that will complete later (signalling the
    // Overlapped's event).
    bool io_control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_len, void* out,
                    uint32_t out_len, uint32_t* returned, Overlapped* ov);
    // As GetOverlappedResult: the byte count of a completed request and whether it succeeded;
    // with wait, blocks until it completes, else fails with kErrorIoIncomplete while pending.
    bool get_overlapped_result(DeviceHandle handle, Overlapped& ov, uint32_t* bytes, bool wait);

private:
    DeviceBus() = default;
    struct OpenFile {
        std::shared_ptr<DeviceFile> file;
        bool overlapped;
    };
    std::shared_ptr<DeviceFile> find(DeviceHandle handle);

    std::mutex mutex_;
    std::vector<std::shared_ptr<DeviceDriver>> drivers_;
    std::vector<std::pair<DeviceHandle, OpenFile>> files_;
    DeviceHandle next_handle_ = 0x100;
};

} // namespace korvel::platform
