/*
 * Emulates message windows and per-thread message queues inside the process. A global registry
 * under one mutex maps opaque handles to shared queues, thread ids to per-thread queues, and
 * tokens to device-notification registrations. Posting looks the queue up under the registry lock,
 * then pushes under the queue's own lock, and readers block on its condition variable with an
 * optional time-out. Destroying a window first removes it and its registrations from the registry
 * and then closes its queue, which wakes any waiting reader with 0. Queues are shared pointers, so
 * a post or read already holding one keeps that queue alive past destroy_window.
 */
#include "platform/Window.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace korvel::platform {
namespace {

class MessageQueue {
public:
    bool post(const Message& msg) {
        {
            std::lock_guard lock(mutex_);
            // A closed queue refuses posts, so a message sent to a window being destroyed is
            // dropped rather than queued with no reader; the cap makes the 10001st pending message
            // fail.
            if (closed_ || messages_.size() >= kMaxQueuedMessages)
                return false;
            messages_.push_back(msg);
        }
        // Notifying after the lock is released lets the woken reader take the mutex at once.
        cv_.notify_one();
        return true;
    }

    // 1 with a message, 0 on time-out or when the queue was closed while waiting.
    int get(Message* out, int timeout_ms) {
        std::unique_lock lock(mutex_);
        // Closing counts as ready, so close() wakes readers that would otherwise wait forever.
        auto ready = [this] { return closed_ || !messages_.empty(); };
        // Any negative time-out waits without a limit.
        if (timeout_ms < 0)
            cv_.wait(lock, ready);
        else
            cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), ready);
        // Both a time-out and a close leave the queue empty here, so both return 0.
        if (messages_.empty())
            return 0;
        // A null out still pops, which discards the front message.
        if (out)
            *out = messages_.front();
        messages_.pop_front();
        return 1;
    }

    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            messages_.clear();
        }
        cv_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Message> messages_;
    bool closed_ = false;
};

struct Registration {
    WindowHandle hwnd;
    Guid interface_class;
};

struct WindowSystem {
    std::mutex mutex;
    // Handles come from this counter, which starts above zero and only grows, so no window gets
    // the null handle that stands for the thread queue.
    uintptr_t next_window = 0x10000;
    // Starting at 1 keeps 0 free as the failure value of register_device_notification.
    uintptr_t next_token = 1;
    std::unordered_map<WindowHandle, std::shared_ptr<MessageQueue>> windows;
    std::unordered_map<std::thread::id, std::shared_ptr<MessageQueue>> thread_queues;
    std::unordered_map<uintptr_t, Registration> registrations;
};

// A function-local static is built on first use, and the language makes that initialization
// thread-safe.
WindowSystem& system() {
    static WindowSystem s;
    return s;
}

// Removes the thread's queue when the thread ends, so threads that once posted to themselves
// do not pile up.
struct ThreadQueueOwner {
    bool registered = false;
    ~ThreadQueueOwner() {
        if (!registered)
            return;
        auto& s = system();
        std::lock_guard lock(s.mutex);
        s.thread_queues.erase(std::this_thread::get_id());
    }
};

// A null handle selects the calling thread's own queue, created on first use.
std::shared_ptr<MessageQueue> find_queue(WindowHandle hwnd) {
    auto& s = system();
    if (hwnd == nullptr) {
        // The thread_local owner's destructor runs at thread exit; registered is set only once a
        // queue exists, so threads that never used one skip the lock there.
        thread_local ThreadQueueOwner owner;
        std::lock_guard lock(s.mutex);
        auto& q = s.thread_queues[std::this_thread::get_id()];
        if (!q)
            q = std::make_shared<MessageQueue>();
        owner.registered = true;
        return q;
    }
    std::lock_guard lock(s.mutex);
    auto it = s.windows.find(hwnd);
    return it == s.windows.end() ? nullptr : it->second;
}

} // namespace

WindowHandle create_message_window() {
    auto& s = system();
    std::lock_guard lock(s.mutex);
    auto hwnd = reinterpret_cast<WindowHandle>(s.next_window);
    s.next_window += 0x10;
    s.windows.emplace(hwnd, std::make_shared<MessageQueue>());
    return hwnd;
}

void destroy_window(WindowHandle hwnd) {
    std::shared_ptr<MessageQueue> queue;
    {
        auto& s = system();
        std::lock_guard lock(s.mutex);
        auto it = s.windows.find(hwnd);
        if (it == s.windows.end())
            return;
        // The queue is moved out so that close() runs after the registry lock is released.
        queue = std::move(it->second);
        s.windows.erase(it);
        // Dropping the window's registrations stops later broadcasts from targeting the dead
        // handle.
        std::erase_if(s.registrations, [hwnd](const auto& r) { return r.second.hwnd == hwnd; });
    }
    queue->close();
}

bool is_window(WindowHandle hwnd) {
    // Null is excluded first, because find_queue would otherwise create the thread queue and
    // report true.
    return hwnd != nullptr && find_queue(hwnd) != nullptr;
}

bool post_message(WindowHandle hwnd, uint32_t message, uintptr_t wparam, intptr_t lparam) {
    auto queue = find_queue(hwnd);
    return queue && queue->post(Message{hwnd, message, wparam, lparam});
}

int get_message(WindowHandle hwnd, Message* out, int timeout_ms) {
    auto queue = find_queue(hwnd);
    if (!queue)
        return -1;
    return queue->get(out, timeout_ms);
}

uintptr_t register_device_notification(WindowHandle hwnd, const Guid& interface_class) {
    auto& s = system();
    std::lock_guard lock(s.mutex);
    if (!s.windows.contains(hwnd))
        return 0;
    const uintptr_t token = s.next_token++;
    s.registrations.emplace(token, Registration{hwnd, interface_class});
    return token;
}

void unregister_device_notification(uintptr_t token) {
    auto& s = system();
    std::lock_guard lock(s.mutex);
    s.registrations.erase(token);
}

void broadcast_device_change(const Guid& interface_class, uintptr_t event_code) {
    std::vector<WindowHandle> targets;
    {
        auto& s = system();
        std::lock_guard lock(s.mutex);
        // Targets are collected under the lock and posted to afterwards, because post_message
        // locks the same non-recursive mutex through find_queue.
        for (const auto& [token, reg] : s.registrations)
            if (reg.interface_class == interface_class)
                targets.push_back(reg.hwnd);
    }
    // A window registered twice for the same class receives two messages.
    for (auto hwnd : targets)
        post_message(hwnd, kWmDeviceChange, event_code, 0);
}

} // namespace korvel::platform
