// Message windows for applications: the Linux stand-in for the windows the library posts to.
#include "KorvelWnd.h"
#include "platform/Window.h"

extern "C" {

KORVEL_HWND KorvelWnd_CreateMessageWindow(void) {
    try {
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

} // extern "C"
