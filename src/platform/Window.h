// Message windows and thread message queues: what the library posts its notifications and
// frame messages to. A window handle is an opaque token; a destroyed window's token is simply
// unknown afterwards, so a stale handle can never reach freed memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/Guid.h"

namespace korvel::platform {

using WindowHandle = void*;

struct Message {
    WindowHandle hwnd = nullptr;
    uint32_t message = 0;
    uintptr_t wparam = 0;
    intptr_t lparam = 0;
};

inline constexpr uint32_t kWmDeviceChange = 0x0219;
inline constexpr uintptr_t kDbtDeviceArrival = 0x8000;
inline constexpr uintptr_t kDbtDeviceRemoveComplete = 0x8004;

// A queue holds at most this many messages; posting to a full queue fails rather than blocks.
inline constexpr size_t kMaxQueuedMessages = 10000;

WindowHandle create_message_window();
// Destroys the window and its queue; queued messages are dropped. Unknown handles are ignored.
void destroy_window(WindowHandle hwnd);
bool is_window(WindowHandle hwnd);

// Posts without blocking. A null window posts to the calling thread's own queue. false for an
// unknown window or a full queue.
bool post_message(WindowHandle hwnd, uint32_t message, uintptr_t wparam, intptr_t lparam);

// 1 with a message, 0 when none came within timeout_ms, -1 for an unknown window. A null
// window reads the calling thread's own queue.
int get_message(WindowHandle hwnd, Message* out, int timeout_ms);

// Device-interface notifications: the window receives kWmDeviceChange on arrival and removal
// of an interface of the class. Returns a token for unregistering, or 0 for an unknown window.
uintptr_t register_device_notification(WindowHandle hwnd, const Guid& interface_class);
void unregister_device_notification(uintptr_t token);
// Posts kWmDeviceChange with the event code to every window registered for the class.
void broadcast_device_change(const Guid& interface_class, uintptr_t event_code);

} // namespace korvel::platform
