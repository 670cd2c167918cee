// Message windows for applications: the Linux stand-in for the windows the library posts to.
#include "KorvelWnd.h"
#include "platform/Window.h"
#include "sdk/PreviewWindow.h"

extern "C" {

KORVEL_HWND KorvelWnd_CreateMessageWindow(void) {
    try {
        // An exception is returned as a null handle.
        return korvel::platform::create_message_window();
    } catch (...) {
        return nullptr;
    }
}

void KorvelWnd_Destroy(KORVEL_HWND hwnd) {
    try {
        korvel::platform::destroy_window(hwnd);
    } catch (...) {
    }
}

int KorvelWnd_GetMessage(KORVEL_HWND hwnd, KORVEL_MSG* msg, int timeout_ms) {
    try {
        korvel::platform::Message m;
        // r is passed back unchanged. Only r == 1 fills msg, and msg may be null; other results
        // leave it untouched, and -1 also stands for an exception.
        const int r = korvel::platform::get_message(hwnd, &m, timeout_ms);
        if (r == 1 && msg != nullptr) {
            msg->hwnd = m.hwnd;
            msg->message = m.message;
            msg->wParam = m.wparam;
            msg->lParam = m.lparam;
        }
        return r;
    } catch (...) {
        return -1;
    }
}

int KorvelWnd_ReadPreviewImage(KORVEL_HWND parent, void* buffer, int size, int* width,
                               int* height) {
    try {
        // A negative size is turned away before the conversion to size_t, where -1 would become
        // the largest size_t value.
        if (size < 0)
            return 0;
        return korvel::ReadPreviewWindow(parent, static_cast<uint8_t*>(buffer),
                                         static_cast<size_t>(size), width, height)
                   ? 1
                   : 0;
    } catch (...) {
        return 0;
    }
}

} // extern "C"
