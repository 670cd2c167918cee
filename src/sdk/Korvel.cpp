#include "sdk/Korvel.h"

#include <algorithm>

namespace korvel {

CKorvel::CKorvel(platform::WindowHandle notify_window) : notify_window_(notify_window) {}

CKorvel::~CKorvel() = default;

void CKorvel::Initialize() {}

void CKorvel::RecordError(uint32_t code) {
    {
        std::lock_guard lock(errors_mutex_);
        std::copy_backward(errors_.begin(), errors_.end() - 1, errors_.end());
        errors_[0] = code;
    }
    if (notify_window_ != nullptr)
        platform::post_message(notify_window_, kMsgError, 0, static_cast<intptr_t>(code));
}

void CKorvel::PostError(uint32_t code) {
    platform::post_message(notify_window_, kMsgError, 0, static_cast<intptr_t>(code));
}

uint32_t CKorvel::PopLastError() {
    std::lock_guard lock(errors_mutex_);
    const uint32_t code = errors_[0];
    std::copy(errors_.begin() + 1, errors_.end(), errors_.begin());
    errors_.back() = 0;
    return code;
}

} // namespace korvel
