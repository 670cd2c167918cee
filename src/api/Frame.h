// The frame every export runs through: look the handle up, return the no-handle value when it
// is unknown, otherwise run the operation on the SDK object. Nothing escapes the C boundary:
// an exception inside an operation becomes a memory failure (code 5) and the failure value.
#pragma once

#include <new>
#include <utility>

#include "api/SdkChain.h"
#include "sdk/Korvel.h"

namespace korvel::api {

inline constexpr uint32_t kErrMemory = 5;

template <class R, class F> R with_object(int handle, R no_handle, F&& op) noexcept {
    std::shared_ptr<CKorvel> object;
    try {
        object = sdk_chain().lookup(handle);
    } catch (...) {
        return no_handle;
    }
    if (!object)
        return no_handle;
    try {
        return op(*object);
    } catch (...) {
        object->RecordError(kErrMemory);
        return R{};
    }
}

} // namespace korvel::api
