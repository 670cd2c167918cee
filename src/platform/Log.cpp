/*
 * Parses KORVEL_DEBUG once, on first use, into an atomic bit mask of categories. log checks the
 * mask, formats the message and writes one prefixed line to stderr; debug_print writes raw text
 * whenever the variable was set non-empty. reload_log_settings marks the mask unread, so the next
 * check parses the variable again. One mutex orders all output.
 */
#include "platform/Log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>

namespace korvel::platform {
namespace {

struct Names {
    const char* name;
    Category category;
};

constexpr Names kNames[] = {
    {"api", Category::Api},       {"sdk", Category::Sdk},
    {"camera", Category::Camera}, {"usb", Category::Usb},
    {"sensor", Category::Sensor}, {"image", Category::Image},
    {"output", Category::Output}, {"platform", Category::Platform},
    {"sim", Category::Sim},       {"registry", Category::Registry},
};

// Both flags sit above the category bits, which use bits 0 to 9: kUnread means the variable has
// not been parsed yet, and kAnySet records that it was set and non-empty.
constexpr unsigned kUnread = 0x80000000u;
constexpr unsigned kAnySet = 0x40000000u;
std::atomic<unsigned> g_mask{kUnread};
std::mutex g_output;

// Unknown and empty items are ignored; "usb,camera" gives kAnySet plus 0x8 plus 0x4, and an unset
// or empty variable gives 0, which also silences debug_print.
unsigned parse(const char* value) {
    if (value == nullptr || *value == '\0')
        return 0;
    unsigned mask = kAnySet;
    std::string_view rest(value);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto item = rest.substr(0, comma);
        // The low 16 bits cover every category bit.
        if (item == "all")
            mask |= 0xFFFFu;
        for (const auto& n : kNames)
            if (item == n.name)
                mask |= static_cast<unsigned>(n.category);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
    return mask;
}

unsigned mask() {
    unsigned m = g_mask.load(std::memory_order_relaxed);
    // Two threads that both see kUnread each parse and store a mask; the result depends only on
    // the environment.
    if (m & kUnread) {
        m = parse(std::getenv("KORVEL_DEBUG"));
        g_mask.store(m, std::memory_order_relaxed);
    }
    return m;
}

} // namespace

void reload_log_settings() {
    g_mask.store(kUnread, std::memory_order_relaxed);
}

bool log_enabled(Category category) {
    return (mask() & static_cast<unsigned>(category)) != 0;
}

void log(Category category, const char* format, ...) {
    if (!log_enabled(category))
        return;
    const char* name = "?";
    for (const auto& n : kNames)
        if (n.category == category)
            name = n.name;
    char line[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts off anything past 1023 characters, so an overlong message is truncated rather
    // than overflowing line.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // The lock keeps lines from different threads from interleaving.
    std::lock_guard lock(g_output);
    std::fprintf(stderr, "korvel[%s] %s\n", name, line);
}

void debug_print(const char* text) {
    if ((mask() & kAnySet) == 0 || text == nullptr)
        return;
    std::lock_guard lock(g_output);
    std::fputs(text, stderr);
}

} // namespace korvel::platform
