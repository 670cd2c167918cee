// The exports that belong to the call frame itself.
#include <memory>
#include <new>

#include "KorvelSdk.h"
#include "api/Frame.h"
#include "sim/Simulator.h"

using korvel::CKorvel;
using korvel::sdk_chain;

extern "C" {

int Korvel_Initialize(KORVEL_HWND notification_window) {
    try {
        // The simulated camera is the embedded default device.
        korvel::sim::ensure_installed();
        auto object = std::make_unique<CKorvel>(notification_window);
        const int32_t handle = sdk_chain().add(std::move(object));
        if (handle == 0)
            return 0;
        // Initialize runs inside the call frame and its result is discarded. If it throws, error 5
        // is recorded on the object and the new handle is still returned to the caller.
        korvel::api::with_object(handle, 0, [](CKorvel& k) {
            k.Initialize();
            return 0;
        });
        return handle;
    } catch (...) {
        return 0;
    }
}

int Korvel_Release(int handle) {
    try {
        // Blocks until every call in flight on this handle has let go of the object, then destroys
        // it. An unknown or already released handle gives 0.
        return sdk_chain().release(handle) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

uint32_t Korvel_GetLastError(int handle) {
    return korvel::api::with_object(handle, 0u, [](CKorvel& k) { return k.PopLastError(); });
}

int Korvel_GetDllVersion(void) {
    return 34211105;
}

} // extern "C"
