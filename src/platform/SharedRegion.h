// Named shared memory between processes of the same user: a file under
// $XDG_RUNTIME_DIR/korvel/ (or /tmp/korvel-<uid>/) mapped shared. A whole-file flock gives
// mutual exclusion; a one-byte lock per live user in a companion file tells the users that are
// alive from those that died holding the region, because the kernel drops a dead process's
// locks while the counters it left in the region stay behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace korvel::platform {

class SharedRegion {
    struct Private {};

public:
    // Made only by open().
    explicit SharedRegion(Private) {}
    // Opens the region called name (letters, digits, '-', '_' and '.'), creating it zero-filled
    // when it does not exist yet. *existed tells which happened. nullptr when the folder or the
    // file cannot be made or mapped.
    static std::unique_ptr<SharedRegion> open(std::string_view name, std::size_t size,
                                              bool* existed = nullptr);
    ~SharedRegion();
    SharedRegion(const SharedRegion&) = delete;
    SharedRegion& operator=(const SharedRegion&) = delete;

    std::span<uint8_t> bytes() { return {data_, size_}; }

    // Excludes every other holder of the region, in this process and in others. BasicLockable.
    void lock();
    void unlock();

    // Marks this holder as a live user until leave() or destruction; false when no mark is free.
    bool join();
    void leave();
    bool joined() const { return user_slot_ >= 0; }
    // Live users of the region over all processes, counted from their marks.
    int live_users() const;

    // The folder the regions live in (made on demand).
    static std::string folder();

private:
    std::string path_;
    int fd_ = -1;
    int users_fd_ = -1;
    int user_slot_ = -1;
    uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    // flock excludes other open files, not other threads sharing this one.
    std::mutex thread_lock_;
};

} // namespace korvel::platform
