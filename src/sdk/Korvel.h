// CKorvel: the object behind one handle. It owns the camera, the image buffers and the
// settings of one application connection, and keeps the handle's error history.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

#include "platform/Window.h"

namespace korvel {

inline constexpr uint32_t kMsgFrame = 0x8002;
inline constexpr uint32_t kMsgError = 0x8003;
inline constexpr size_t kErrorHistory = 20;

class CKorvel {
public:
    explicit CKorvel(platform::WindowHandle notify_window);
    virtual ~CKorvel();
    CKorvel(const CKorvel&) = delete;
    CKorvel& operator=(const CKorvel&) = delete;

    // The initialization sequence that Korvel_Initialize runs once the handle is registered.
    virtual void Initialize();

    // Records a failure: the history shifts, the code becomes the newest, and the notification
    // window (when set) receives the error message.
    void RecordError(uint32_t code);
    // Post-only reporting: the message goes out even to a null window (then to the calling
    // thread's own queue); the history is untouched.
    void PostError(uint32_t code);
    // Pops the newest code (0 when the history is empty).
    uint32_t PopLastError();

    platform::WindowHandle notify_window() const { return notify_window_; }

private:
    platform::WindowHandle notify_window_;
    std::mutex errors_mutex_; // several threads of one handle may fail at once
    std::array<uint32_t, kErrorHistory> errors_{};
};

} // namespace korvel
