/*
 * Reads the monotonic clock as whole milliseconds and keeps the low 32 bits, so unsigned tick
 * differences stay right across a wrap.
 */
#include "platform/Time.h"

#include <ctime>
#include <thread>

namespace korvel::platform {

uint32_t tick_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + ts.tv_nsec / 1000000;
    return static_cast<uint32_t>(ms);
}

void sleep_ms(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace korvel::platform
