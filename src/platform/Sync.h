// Locks and events with the meaning the layers above were designed for: recursive critical
// sections, and events that are set, reset and waited on with a timeout in milliseconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvel::platform {

// Recursive like the original: a thread that holds it may enter it again.
class CriticalSection {
public:
    void enter() { mutex_.lock(); }
    void leave() { mutex_.unlock(); }
    bool try_enter() { return mutex_.try_lock(); }

    // BasicLockable, so std::lock_guard and std::unique_lock work too.
    void lock() { enter(); }
    void unlock() { leave(); }
    bool try_lock() { return try_enter(); }

private:
    std::recursive_mutex mutex_;
};

using CsLock = std::lock_guard<CriticalSection>;

inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// An event: manual reset stays signalled until reset; auto reset releases one waiter and
// clears itself.
class Event {
public:
    explicit Event(bool manual_reset = false, bool initially_set = false)
        : manual_reset_(manual_reset), signalled_(initially_set) {}
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Notifies under the lock: a waiter that returns may destroy the event at once, and it
    // cannot return before this call has let go of the lock.
    void set() {
        std::lock_guard lock(mutex_);
        signalled_ = true;
        if (manual_reset_)
            cv_.notify_all();
        else
            cv_.notify_one();
    }

    void reset() {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }

    // true when signalled within timeout_ms (kInfinite waits for ever), false on time-out.
    bool wait(uint32_t timeout_ms = kInfinite) {
        std::unique_lock lock(mutex_);
        auto ready = [this] { return signalled_; };
        if (timeout_ms == kInfinite) {
            cv_.wait(lock, ready);
        } else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready)) {
            return false;
        }
        if (!manual_reset_)
            signalled_ = false;
        return true;
    }

    bool is_set() {
        std::lock_guard lock(mutex_);
        return signalled_;
    }

    bool manual_reset() const { return manual_reset_; }

private:
    const bool manual_reset_;
    bool signalled_;
    std::mutex mutex_;
    std::condition_variable cv_;
};

} // namespace korvel::platform
