/*
 * Wraps one std::thread. start() launches fn, first asking for the lowest SCHED_FIFO priority when
 * TimeCritical is requested. join(), which the destructor also calls, waits for that thread unless
 * the caller is that same thread.
 */
#include "platform/Thread.h"

#include <pthread.h>
#include <sched.h>

#include <system_error>

namespace korvel::platform {

Thread::~Thread() {
    join();
}

bool Thread::start(std::function<void()> fn, ThreadPriority priority) {
    // A thread that has finished but was not joined is still joinable, so start() keeps failing
    // until join() runs.
    if (thread_.joinable())
        return false;
    try {
        thread_ = std::thread([fn = std::move(fn), priority] {
            if (priority == ThreadPriority::TimeCritical) {
                sched_param param{};
                param.sched_priority = sched_get_priority_min(SCHED_FIFO);
                // Refused without the privilege; the thread then runs at normal priority.
                (void)pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
            }
            fn();
        });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Thread::join() {
    if (thread_.joinable() && !is_current())
        thread_.join();
}

} // namespace korvel::platform
