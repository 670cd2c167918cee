// Tick counts and sleeps in milliseconds, as the timing rules of the camera are written.
#pragma once

#include <cstdint>

namespace korvel::platform {

// Milliseconds since an arbitrary start, wrapping at 2^32 like the original tick count.
uint32_t tick_ms();

void sleep_ms(uint32_t ms);

// The original raises the system timer resolution around waits; Linux sleeps are already
// fine-grained, so these only keep the calls where the design has them.
inline void begin_timer_period(uint32_t) {}
inline void end_timer_period(uint32_t) {}

} // namespace korvel::platform
