// Threads with a priority request. The capture thread asks for "time-critical", which maps to
// SCHED_FIFO when the process may have it and quietly stays normal otherwise.
#pragma once

#include <functional>
#include <thread>

namespace korvel::platform {

enum class ThreadPriority { Normal, AboveNormal, TimeCritical };

class Thread {
public:
    Thread() = default;
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts fn on a new thread; false when a thread runs already or cannot be created.
    bool start(std::function<void()> fn, ThreadPriority priority = ThreadPriority::Normal);
    // Waits for the thread to end; a no-op when none runs or when called from the thread itself.
    void join();
    bool joinable() const { return thread_.joinable(); }
    bool is_current() const { return thread_.get_id() == std::this_thread::get_id(); }

private:
    std::thread thread_;
};

} // namespace korvel::platform
