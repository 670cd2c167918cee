/*
 * KorvelWnd.h - message windows for Linux applications of the Korvel SDK.
 *
 * The library reports errors, frames and device arrival/removal by posting messages to a
 * window handle. These functions give an application such a window and let it read the
 * messages. Posting never blocks; a queue holds at most 10,000 messages (later posts fail).
 */
#ifndef KORVEL_WND_H
#define KORVEL_WND_H

#include <stdint.h>

#include "KorvelSdk.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KORVEL_MSG {
    KORVEL_HWND hwnd; /* the window posted to; NULL for the thread's own queue */
    unsigned message; /* KORVEL_MSG_ERROR, KORVEL_MSG_FRAME, 0x0219 (device change), ... */
    uintptr_t wParam;
    intptr_t lParam;
} KORVEL_MSG;

/* Creates a window that only receives messages. Any thread may read it. NULL on failure. */
KORVEL_API KORVEL_HWND KorvelWnd_CreateMessageWindow(void);

/* Destroys the window and drops its pending messages. Unknown handles are ignored. */
KORVEL_API void KorvelWnd_Destroy(KORVEL_HWND hwnd);

/*
 * Takes the oldest message of the window into *msg (msg may be NULL to discard it), waiting
 * up to timeout_ms milliseconds (negative: without limit). hwnd NULL reads the calling
 * thread's own queue, where messages posted to a NULL window by this thread arrive.
 * Returns 1 with a message, 0 when none came in time, -1 for an unknown window.
 */
KORVEL_API int KorvelWnd_GetMessage(KORVEL_HWND hwnd, KORVEL_MSG* msg, int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif /* KORVEL_WND_H */
