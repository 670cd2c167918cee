/*
 * KorvelSdk.h - the C interface of the Korvel SDK for the 318VTQ USB 3 camera (model 0x31B0).
 *
 * Every function but Korvel_Initialize and Korvel_GetDllVersion takes a handle made by
 * Korvel_Initialize first. An unknown or released handle makes a function return its
 * "no-handle value" (0 unless stated) without recording anything.
 *
 * Errors are not returned: a failing call returns 0 (or its stated failure value), records an
 * error code in the handle's history of the 20 newest codes (read them, newest first, with
 * Korvel_GetLastError) and posts message KORVEL_MSG_ERROR (wParam 0, lParam the code) to the
 * notification window given to Korvel_Initialize. Functions marked "post-only" post the message
 * (to the calling thread's own queue when the window is NULL) and leave the history alone.
 *
 * Threads: any thread may call any function; no function throws or calls back into the
 * application. Releasing a handle while another thread uses it is safe: the release waits for
 * calls in flight on that handle, and later calls see an unknown handle.
 */
#ifndef KORVEL_SDK_H
#define KORVEL_SDK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KORVEL_BUILDING_SDK)
#define KORVEL_API __attribute__((visibility("default")))
#else
#define KORVEL_API
#endif

/* An opaque window handle (see KorvelWnd.h for message windows). */
typedef void *KORVEL_HWND;
/* A UTF-16 code unit, for the wide-string functions. */
typedef uint16_t KORVEL_WCHAR;

/* Messages posted to application windows. */
#define KORVEL_MSG_FRAME 0x8002u /* frames and frame errors of Korvel_CallBackPreview */
#define KORVEL_MSG_ERROR 0x8003u /* lParam: the error code just recorded or posted */

/* Error codes (code 10 is never used). */
#define KORVEL_ERR_NONE 0u
#define KORVEL_ERR_NOT_READY 1u        /* no camera, refused in this mode, or no image yet */
#define KORVEL_ERR_OPEN 2u             /* the device could not be opened */
#define KORVEL_ERR_THREAD 3u           /* a worker thread or its event could not be created */
#define KORVEL_ERR_WINDOW 4u           /* preview window failure, or no such capture preset */
#define KORVEL_ERR_MEMORY 5u           /* allocation failed or the caller's buffer is too small */
#define KORVEL_ERR_REGISTER 6u         /* a register access failed, or streaming was refused */
#define KORVEL_ERR_REGION 7u           /* invalid image region or subsampling */
#define KORVEL_ERR_FRAME 8u            /* no frame: time-out or transfer failure */
#define KORVEL_ERR_ARGUMENT 9u         /* an argument is out of range */
#define KORVEL_ERR_UNSUPPORTED 11u     /* not supported by this camera */
#define KORVEL_ERR_CONVERSION 12u      /* wide-string conversion or buffer, and a few others */
#define KORVEL_ERR_STREAM_STOPPED 13u  /* streaming stopped during a preview (camera removed) */
#define KORVEL_ERR_MASK_FILE 14u       /* a mask file could not be read or written */

/*
 * Creates a handle and its camera object, registers notification_window (may be NULL) for
 * error messages and device arrival/removal (0x0219), and opens the camera at once when
 * exactly one is attached. Returns the new handle (never 0 on success, never equal to
 * another open handle), or 0 when the object could not be created. A failure while opening
 * the camera is recorded in the new handle's history; the handle is still returned.
 */
KORVEL_API int Korvel_Initialize(KORVEL_HWND notification_window);

/*
 * Saves the camera's settings, closes it and frees the handle. Returns 1, or 0 for an unknown
 * handle. Waits for calls in flight on the same handle; the handle is unknown afterwards.
 */
KORVEL_API int Korvel_Release(int handle);

/*
 * Returns the newest recorded error code and removes it from the history, so successive
 * calls give the codes newest first, then 0. 0 for an unknown handle.
 */
KORVEL_API uint32_t Korvel_GetLastError(int handle);

/* The library version, 34211105 (0x020A0521). Needs no handle. */
KORVEL_API int Korvel_GetDllVersion(void);

#ifdef __cplusplus
}
#endif

#endif /* KORVEL_SDK_H */
