// The process-wide registry that maps handles to SDK objects: a ring whose head moves to each
// entry found, so the handle used last is found first on the next call.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/Sync.h"

namespace korvel {

class CKorvel;

// A ring of records. The front of the deque is the head; the back is the head's previous entry
// (the last of the ring); front-to-back order is the ring's next-order.
template <class T> class CTRing {
public:
    virtual ~CTRing() = default;

    // The new record goes just before the current head and becomes the head.
    virtual void insert(T record) { ring_.push_front(std::move(record)); }

    int32_t count() const { return static_cast<int32_t>(ring_.size()); }
    bool empty() const { return ring_.empty(); }
    T* head() { return ring_.empty() ? nullptr : &ring_.front(); }

    // Rotates until the head matches; a failed search leaves the former last entry as the head.
    template <class Pred> T* find_rotating(Pred matches) {
        if (ring_.empty())
            return nullptr;
        const auto last_key = ring_.back().handle;
        for (;;) {
            if (matches(ring_.front()))
                return &ring_.front();
            if (ring_.front().handle == last_key)
                return nullptr;
            ring_.push_back(std::move(ring_.front()));
            ring_.pop_front();
        }
    }

    // The head leaves the ring; its next entry becomes the head.
    void remove_head() {
        if (!ring_.empty())
            ring_.pop_front();
    }

private:
    std::deque<T> ring_;
};

// Opens once every user of an object has let go of it.
class ReleaseLatch {
public:
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

struct CSDKDATA {
    int32_t handle = 0;
    // The entry owns the object; calls in flight hold `object`, whose last copy opens `latch`.
    std::unique_ptr<CKorvel> owner;
    std::shared_ptr<CKorvel> object;
    std::shared_ptr<ReleaseLatch> latch;
};

class CSdkChain : public CTRing<CSDKDATA> {
public:
    CSdkChain() = default;
    ~CSdkChain() override;

    // Makes a new handle for the object and registers it: never 0 and never the value of an
    // open handle. 0 when the entry could not be made.
    int32_t add(std::unique_ptr<CKorvel> object);
    // The object behind the handle for the length of one call, or null.
    std::shared_ptr<CKorvel> lookup(int32_t handle);
    // Takes the handle out of the registry, waits for calls in flight and destroys the object.
    bool release(int32_t handle);

    platform::CriticalSection& lock() { return lock_; }

private:
    platform::CriticalSection lock_;
};

CSdkChain& sdk_chain();

} // namespace korvel
