// Debug output by category, chosen at run time with KORVEL_DEBUG=usb,camera,sim (or all).
// Silent by default; the output goes to stderr.
#pragma once

#include <cstdarg>

namespace korvel::platform {

enum class Category : unsigned {
    Api = 1u << 0,
    Sdk = 1u << 1,
    Camera = 1u << 2,
    Usb = 1u << 3,
    Sensor = 1u << 4,
    Image = 1u << 5,
    Output = 1u << 6,
    Platform = 1u << 7,
    Sim = 1u << 8,
    Registry = 1u << 9,
};

bool log_enabled(Category category);
void log(Category category, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The original's unconditional debug string: printed whenever KORVEL_DEBUG is set at all.
void debug_print(const char* text);
// Re-reads KORVEL_DEBUG (tests change it at run time).
void reload_log_settings();

} // namespace korvel::platform
