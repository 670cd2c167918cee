/*
 * Keeps a per-thread last error, a completion record for each overlapped request, and a
 * process-wide bus that hands out numeric handles for files opened by registered drivers.
 * Discovery and opening copy the driver list under the bus lock and then call the drivers without
 * it; a successful open records the driver's file under a new handle. io_control looks that file
 * up, arms the caller's Overlapped, runs the driver and, for a request that finished at once,
 * completes the record itself. get_overlapped_result then reads the status and byte count from the
 * record, waiting on it when asked. drivers_, files_ and next_handle_ are shared by all threads
 * and guarded by mutex_.
 */
#include "platform/DeviceBus.h"

#include <algorithm>

namespace korvel::platform {
namespace {
// Each thread starts at success and sees only its own value, so a failure on one thread never
// changes what another thread reads.
thread_local uint32_t t_last_error = kErrorSuccess;
}

uint32_t last_error() {
    return t_last_error;
}

void set_last_error(uint32_t error) {
    t_last_error = error;
}

// Sets the record back to pending with zero bytes and clears the event, so neither a waiter nor
// the event sees the previous request's completion.
void Overlapped::begin() {
    std::lock_guard lock(mutex_);
    done_.store(false, std::memory_order_release);
    status_.store(kErrorIoPending, std::memory_order_release);
    bytes_.store(0, std::memory_order_release);
    if (event_)
        event_->reset();
}

void Overlapped::complete(uint32_t status, uint32_t bytes) {
    // Everything happens under the lock: a waiter may free the request the moment it sees it
    // done, and every way of seeing it done (wait_done, get_overlapped_result) takes this lock,
    // so nothing here can touch freed memory.
    std::lock_guard lock(mutex_);
    // Done is stored last, so a thread that loads done with acquire also sees this request's byte
    // count and status.
    bytes_.store(bytes, std::memory_order_release);
    status_.store(status, std::memory_order_release);
    done_.store(true, std::memory_order_release);
    cv_.notify_all();
    if (event_)
        event_->set();
}

void Overlapped::wait_done() {
    std::unique_lock lock(mutex_);
    // The predicate returns at once when done is already set; done_ starts true, so a record that
    // was never begun does not block.
    cv_.wait(lock, [this] { return done_.load(std::memory_order_acquire); });
}

DeviceBus& DeviceBus::instance() {
    // A function-local static is built once, on first use, and its initialisation is thread-safe
    // in C++.
    static DeviceBus bus;
    return bus;
}

void DeviceBus::add_driver(std::shared_ptr<DeviceDriver> driver) {
    std::lock_guard lock(mutex_);
    drivers_.push_back(std::move(driver));
}

void DeviceBus::remove_driver(const DeviceDriver* driver) {
    std::lock_guard lock(mutex_);
    // Handles already opened through this driver keep working, because files_ holds its DeviceFile
    // objects by shared pointer.
    std::erase_if(drivers_, [driver](const auto& d) { return d.get() == driver; });
}

std::vector<std::string> DeviceBus::enumerate(const Guid& interface_class) {
    std::vector<std::shared_ptr<DeviceDriver>> drivers;
    {
        std::lock_guard lock(mutex_);
        // Driver code runs on this copy without the bus lock, so adding or removing a driver
        // during the call cannot invalidate the loop.
        drivers = drivers_;
    }
    std::vector<std::string> paths;
    for (const auto& d : drivers) {
        auto more = d->interfaces(interface_class);
        paths.insert(paths.end(), more.begin(), more.end());
    }
    return paths;
}

DeviceHandle DeviceBus::open(std::string_view path, bool overlapped) {
    std::vector<std::shared_ptr<DeviceDriver>> drivers;
    {
        std::lock_guard lock(mutex_);
        drivers = drivers_;
    }
    // A driver's error other than file-not-found replaces the current one, so the last such error
    // wins: with 1167 from the first driver and 2 from the second, the caller sees 1167.
    uint32_t error = kErrorFileNotFound;
    for (const auto& d : drivers) {
        uint32_t driver_error = kErrorFileNotFound;
        auto file = d->open(path, overlapped, &driver_error);
        if (file) {
            std::lock_guard lock(mutex_);
            // The counter only goes up from 0x100, so the number of a closed handle is not given
            // out again.
            const DeviceHandle handle = next_handle_++;
            files_.emplace_back(handle, OpenFile{std::move(file), overlapped});
            return handle;
        }
        if (driver_error != kErrorFileNotFound)
            error = driver_error;
    }
    set_last_error(error);
    return kInvalidDevice;
}

bool DeviceBus::close(DeviceHandle handle) {
    std::shared_ptr<DeviceFile> file;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(files_.begin(), files_.end(),
                               [handle](const auto& f) { return f.first == handle; });
        if (it == files_.end()) {
            set_last_error(kErrorInvalidHandle);
            return false;
        }
        // The file is taken out under the lock but closed after it is released, so the driver
        // completes its pending requests without the bus lock held.
        file = std::move(it->second.file);
        files_.erase(it);
    }
    file->close();
    return true;
}

std::shared_ptr<DeviceFile> DeviceBus::find(DeviceHandle handle) {
    std::lock_guard lock(mutex_);
    for (const auto& [h, f] : files_)
        if (h == handle)
            return f.file;
    return nullptr;
}

bool DeviceBus::io_control(DeviceHandle handle, uint32_t code, const void* in, uint32_t in_len,
                           void* out, uint32_t out_len, uint32_t* returned, Overlapped* ov) {
    // The shared copy keeps the file alive even if close() runs on another thread meanwhile.
    auto file = find(handle);
    if (!file) {
        set_last_error(kErrorInvalidHandle);
        return false;
    }
    uint32_t count = 0;
    // Armed before the driver call, because the driver may complete the request from another
    // thread before its call returns.
    if (ov)
        ov->begin();
    const uint32_t status = file->io_control(code, in, in_len, out, out_len, &count, ov);
    if (returned)
        *returned = count;
    // Pending is passed through only for an overlapped call; the record stays armed until the
    // driver completes it.
    if (status == kErrorIoPending && ov) {
        set_last_error(kErrorIoPending);
        return false;
    }
    // A request that finished at once is completed here, so its event and waiters behave as they
    // would for a later completion.
    if (ov)
        ov->complete(status, count);
    if (status != kErrorSuccess) {
        set_last_error(status);
        return false;
    }
    return true;
}

bool DeviceBus::get_overlapped_result(DeviceHandle handle, Overlapped& ov, uint32_t* bytes,
                                      bool wait) {
    (void)handle; // the request record alone identifies the request here
    if (!ov.done() && !wait) {
        set_last_error(kErrorIoIncomplete);
        return false;
    }
    // Also when already done: waits until the completing thread has let go of the request.
    ov.wait_done();
    // These are read only after wait_done, so they are the values the completing thread stored.
    if (bytes)
        *bytes = ov.bytes();
    if (ov.status() != kErrorSuccess) {
        set_last_error(ov.status());
        return false;
    }
    return true;
}

} // namespace korvel::platform
