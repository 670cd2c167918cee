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
typedef void* KORVEL_HWND;
/* A UTF-16 code unit, for the wide-string functions. */
typedef uint16_t KORVEL_WCHAR;

/* Messages posted to application windows. */
#define KORVEL_MSG_FRAME 0x8002u /* frames and frame errors of Korvel_CallBackPreview */
#define KORVEL_MSG_ERROR 0x8003u /* lParam: the error code just recorded or posted */

/* Error codes (code 10 is never used). */
#define KORVEL_ERR_NONE 0u
#define KORVEL_ERR_NOT_READY 1u       /* no camera, refused in this mode, or no image yet */
#define KORVEL_ERR_OPEN 2u            /* the device could not be opened */
#define KORVEL_ERR_THREAD 3u          /* a worker thread or its event could not be created */
#define KORVEL_ERR_WINDOW 4u          /* preview window failure, or no such capture preset */
#define KORVEL_ERR_MEMORY 5u          /* allocation failed or the caller's buffer is too small */
#define KORVEL_ERR_REGISTER 6u        /* a register access failed, or streaming was refused */
#define KORVEL_ERR_REGION 7u          /* invalid image region or subsampling */
#define KORVEL_ERR_FRAME 8u           /* no frame: time-out or transfer failure */
#define KORVEL_ERR_ARGUMENT 9u        /* an argument is out of range */
#define KORVEL_ERR_UNSUPPORTED 11u    /* not supported by this camera */
#define KORVEL_ERR_CONVERSION 12u     /* wide-string conversion or buffer, and a few others */
#define KORVEL_ERR_STREAM_STOPPED 13u /* streaming stopped during a preview (camera removed) */
#define KORVEL_ERR_MASK_FILE 14u      /* a mask file could not be read or written */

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

/* ------------------------------------------------------------------------------------------
 * Records shared with the application.
 */

/*
 * Frame information: one record per handle, rewritten for every preview frame. Its address is
 * the wParam of each KORVEL_MSG_FRAME message with lParam 0. The record belongs to the library
 * and lives until Korvel_Release; by the time the application reads it the next frame may
 * already have rewritten it.
 */
typedef struct KORVEL_FRAME_INFO {
    uint32_t reserved;      /* always 0 */
    int32_t width;          /* width of the delivered frame in pixels */
    int32_t height;         /* height of the delivered frame in rows */
    int32_t bits_per_pixel; /* 8, 16, 24, 32, 48 or 64: the color mode */
    int32_t frame_rate;     /* tenths of frames per second, 0 until measured */
    int32_t padding;
    void* data; /* the buffer given to Korvel_CallBackPreview, NULL otherwise */
} KORVEL_FRAME_INFO;

/*
 * Camera information for Korvel_GetCameraInfo. Set `size` first: at least 36 fills the fields
 * up to exposure_max (the short form), sizeof(KORVEL_CAMERA_INFO) (56) also the two exposure
 * bounds. `reserved` is never written.
 */
typedef struct KORVEL_CAMERA_INFO {
    int32_t size;
    int32_t sensor_width;  /* 2448 */
    int32_t sensor_height; /* 2048 */
    int32_t global_gain_min;
    int32_t global_gain_max;
    int32_t color_gain_min;
    int32_t color_gain_max;
    int32_t exposure_min; /* 100-microsecond units */
    int32_t exposure_max; /* 100-microsecond units */
    int32_t reserved;
    double exposure_info1; /* long form: lower bound of the real exposure time, seconds */
    double exposure_info2; /* long form: upper bound of the real exposure time, seconds */
} KORVEL_CAMERA_INFO;

/* ------------------------------------------------------------------------------------------
 * Devices and identity. Every function below records 1 when the handle has no camera object.
 * Call them from one thread at a time per handle, and not while a preview runs (stop it first).
 */

/*
 * Writes the names "Korvel318VTQ-USB3-T2_nn" of the present cameras, numbered 1, 2, ... in
 * device order, into `names` (10 entries of 256 bytes), and empty strings into the rest.
 * Returns the number of names (at most 10). NULL names: records 9, returns 0.
 */
KORVEL_API int Korvel_EnumDevice(int handle, char* names);
/* As Korvel_EnumDevice with 10 entries of 256 UTF-16 characters. */
KORVEL_API int Korvel_EnumDeviceW(int handle, KORVEL_WCHAR* names);

/*
 * The name of device `index` (0-based), numbered index + 1, into `name`. `length` must be at
 * least 24 bytes (records 9). Records 2 for an index outside 0..31 or an absent device.
 */
KORVEL_API int Korvel_GetDeviceName(int handle, int index, char* name, int length);
/* As Korvel_GetDeviceName; records 12 when `length` UTF-16 characters cannot hold the name. */
KORVEL_API int Korvel_GetDeviceNameW(int handle, int index, KORVEL_WCHAR* name, int length);

/*
 * Opens device `index` (saving the settings of the device open before and loading the new
 * one's). 1 also when it is open already. Records 2 when it is absent or cannot be opened.
 */
KORVEL_API int Korvel_SetDeviceNumber(int handle, int index);

/* Fills `info` (see KORVEL_CAMERA_INFO). Records 9 for NULL, 5 for a size below 36. */
KORVEL_API int Korvel_GetCameraInfo(int handle, KORVEL_CAMERA_INFO* info);

/*
 * The camera's serial number as a terminated string in `buffer` (length at least 32, else
 * records 9). A serial number of 32 characters in a 32-byte buffer loses its last character
 * to the terminator. An empty serial number returns 1 and leaves the buffer untouched; a
 * failed storage read returns 0 without a code.
 */
KORVEL_API int Korvel_ReadSerialNumberA(int handle, char* buffer, int length);
/* As Korvel_ReadSerialNumberA in UTF-16; records 12 when it does not fit into `length`. */
KORVEL_API int Korvel_ReadSerialNumberW(int handle, KORVEL_WCHAR* buffer, int length);

/*
 * Stops a preview or capture mode, ends streaming and destroys the preview window. The device
 * stays open. Always 1.
 */
KORVEL_API int Korvel_Close(int handle);

/* ------------------------------------------------------------------------------------------
 * Acquisition. Modes: idle, preview (Korvel_Preview, Korvel_CallBackPreview,
 * Korvel_StartPreview) and capture (Korvel_Capture). Refusals in the wrong mode record 1.
 * Preparing an acquisition records 2 (device absent), 7 (region or subsampling invalid, or the
 * camera refuses it) or 5 (image memory). Images are `height` rows of `stride` bytes, stride =
 * width x bytes per pixel rounded up to 4; color pixels are blue, green, red (32 and 64 bits:
 * a fourth sample 0); 16-bit samples are little-endian.
 */

/*
 * Starts the preview with no frame window and no buffer (frames are painted only). Records 4
 * when the preview window cannot be made, and 8 after the reason when the start fails.
 */
KORVEL_API int Korvel_Preview(int handle);

/*
 * Starts the preview; for every frame the image is copied into `buffer` (`size` bytes; rows
 * in frame order when `top_down` is non-zero, else last row first) and KORVEL_MSG_FRAME is
 * posted to `frame_window` with wParam the KORVEL_FRAME_INFO address. Frame errors are posted
 * there with wParam 0 and lParam 5 (buffer too small), 8 (frame lost) or 13 (streaming
 * stopped, for example an unplug: the preview thread ends; call Korvel_StopPreview). The
 * buffer must stay valid until the preview stops; it is written from the library's preview
 * thread. While a preview runs, a new call keeps the first destination.
 */
KORVEL_API int Korvel_CallBackPreview(int handle, KORVEL_HWND frame_window, void* buffer, int size,
                                      int top_down);

/* Starts streaming and the preview thread; 1 at once when previewing. Records 1 in capture
 * mode, 6 when the camera refuses to stream, 3 when the thread cannot be made. */
KORVEL_API int Korvel_StartPreview(int handle);
/* Ends preview or capture mode and waits for the preview thread. 1. */
KORVEL_API int Korvel_StopPreview(int handle);
/* Prepares once for repeated Korvel_SnapShot calls (capture mode). Records 1 in preview. */
KORVEL_API int Korvel_Capture(int handle);

/*
 * Takes one frame and converts it; copies it into `buffer` when it is not NULL and `size` is
 * not 0 (row order as in Korvel_CallBackPreview). Records 1 in preview mode, 8 when no frame
 * came within 3 s, 5 when `size` is smaller than height x stride.
 */
KORVEL_API int Korvel_SnapShot(int handle, void* buffer, int size, int top_down);
/* Copies the last converted image of the current color mode. Records 5 when there is none
 * or the buffer is NULL or too small. */
KORVEL_API int Korvel_GetImage(int handle, void* buffer, int size, int top_down);

/* Width and height of the capture window before subsampling (the sensor may deliver a
 * slightly smaller, aligned frame: KORVEL_FRAME_INFO tells the delivered size). */
KORVEL_API int Korvel_Width(int handle);
KORVEL_API int Korvel_Height(int handle);
/* The pause before each preview frame, milliseconds (default 10); negative returns 0. */
KORVEL_API int Korvel_SetWaitTime(int handle, int milliseconds);
KORVEL_API int Korvel_GetWaitTime(int handle); /* -1 for an unknown handle */
/* 0 full size, 1 half size; other values return 0 without a code. */
KORVEL_API int Korvel_SetSubSample(int handle, int code);
KORVEL_API int Korvel_GetSubSample(int handle); /* -1 for an unknown handle */
/* 8 or 16 (monochrome samples), 24, 32, 48 or 64 (color); others record 9. Takes effect at
 * the next acquisition start. */
KORVEL_API int Korvel_SetColorMode(int handle, int bits);
KORVEL_API int Korvel_GetColorMode(int handle); /* -1 for an unknown handle */
/* Always 0. */
KORVEL_API int Korvel_GetStatus(int handle, int ignored);

/* ------------------------------------------------------------------------------------------
 * Preview window and capture window.
 */

/* Placement of the preview window for the next preview start: a child of `parent` at
 * (x, y, width, height), or with a NULL parent a top-level window; NULL and four zeros: no
 * window at all (frames still reach the caller). Creates nothing. */
KORVEL_API int Korvel_SetPreviewWindow(int handle, KORVEL_HWND parent, int x, int y, int width,
                                       int height);
/* Selects the stored readout preset of this image size. Records 4 when none matches, 7 (and
 * falls back to the full sensor, returning 1) when the preset is out of range. */
KORVEL_API int Korvel_SetCaptureWindow(int handle, int width, int height);
/* Sets the readout region: start + size within 2448 x 2048 (else records 7, the values stay
 * stored). */
KORVEL_API int Korvel_SetCaptureWindowEx(int handle, int total_width, int h_start, int width,
                                         int total_height, int v_start, int height);
/* The stored readout region; NULL pointers are skipped. 1. */
KORVEL_API int Korvel_GetCaptureWindowEx(int handle, int* total_width, int* h_start, int* width,
                                         int* total_height, int* v_start, int* height);

/* ------------------------------------------------------------------------------------------
 * Camera parameters. Getters with an `ok` pointer write 1 on success and 0 on failure when it
 * is not NULL. Exposure in 100-microsecond units unless stated.
 */
KORVEL_API int Korvel_SetExposureTimeEx(int handle, double seconds); /* 11 when unsupported */
KORVEL_API double Korvel_GetExposureTimeEx(int handle, int* ok);     /* -1.0 on failure */
/* Microseconds; records 9 outside the camera's exposure range. */
KORVEL_API int Korvel_SetRealExposureTime(int handle, int microseconds);
KORVEL_API int Korvel_GetRealExposureTime(int handle, int* ok);
KORVEL_API int Korvel_SetMirrorH(int handle, int flag);
KORVEL_API int Korvel_GetMirrorH(int handle);
KORVEL_API int Korvel_SetMirrorV(int handle, int flag); /* post-only 1 without camera */
KORVEL_API int Korvel_GetMirrorV(int handle);           /* post-only 1 without camera */
/* 0 off, 1 automatic exposure, 2 automatic gain; 3 or more: post-only 9. */
KORVEL_API int Korvel_SetAutoIris(int handle, int mode);
KORVEL_API int Korvel_GetAutoIris(int handle, int* ok);
KORVEL_API int Korvel_SetSamplingRate(int handle, int rate);
/* Records 11 when the camera has no temperature reading, 0 after a read, 12 on failure. */
KORVEL_API double Korvel_GetTemperatureEx(int handle, int* ok);
KORVEL_API int Korvel_SetInternalCorrection(int handle, int value); /* post-only 11 */
KORVEL_API int Korvel_GetInternalCorrection(int handle, int* ok);   /* post-only 11 */

/* Gains and exposure within the camera's ranges (Korvel_GetCameraInfo); out of range records
 * 9. The global gain also sets the four stored color gains. */
KORVEL_API int Korvel_SetGlobalGain(int handle, int value);
KORVEL_API int Korvel_GetGlobalGain(int handle, int* ok);
KORVEL_API int Korvel_SetColorGainRed(int handle, int value);
KORVEL_API int Korvel_GetColorGainRed(int handle, int* ok);
KORVEL_API int Korvel_SetColorGainGreen1(int handle, int value);
KORVEL_API int Korvel_GetColorGainGreen1(int handle, int* ok);
KORVEL_API int Korvel_SetColorGainGreen2(int handle, int value);
KORVEL_API int Korvel_GetColorGainGreen2(int handle, int* ok);
KORVEL_API int Korvel_SetColorGainBlue(int handle, int value);
KORVEL_API int Korvel_GetColorGainBlue(int handle, int* ok);
KORVEL_API int Korvel_SetExposureTime(int handle, int value);
KORVEL_API int Korvel_GetExposureTime(int handle, int* ok);
/* The cooler: records 11 (and returns -1 from the getter) when the camera has none. */
KORVEL_API int Korvel_SetPeltier(int handle, int value);
KORVEL_API int Korvel_GetPeltier(int handle, int* ok);
/* Not supported on this camera: records 11, *ok = 0, returns -1. */
KORVEL_API int Korvel_GetTemperature(int handle, int* ok);

/* ------------------------------------------------------------------------------------------
 * Register access. Failures record 6 unless stated.
 */
/* FPGA register (low 8 bits of the address): the value; on failure writes 0 to *value. */
KORVEL_API int Korvel_Fpga_ReadRegister(int handle, int address, int* value);
KORVEL_API int Korvel_Fpga_WriteRegister(int handle, int address, int value);
/* Sensor registers: the Ex forms pass the full 32-bit address and value. */
KORVEL_API int Korvel_ReadRegister(int handle, int address, int* ok);
KORVEL_API int Korvel_ReadRegisterEx(int handle, uint32_t address, int* ok);
KORVEL_API int Korvel_WriteRegister(int handle, int address, int value);
KORVEL_API int Korvel_WriteRegisterEx(int handle, uint32_t address, uint32_t value);
/* Identification storage bytes (address low 12 bits); failures post-only 1. The write reads
 * back and repeats up to 10 times. */
KORVEL_API int Korvel_ReadSromID(int handle, int address, int* ok);
KORVEL_API int Korvel_WriteSromID(int handle, int address, int value);
/* The digital I/O port (FPGA register 7): post-only 1 without camera, 9 for a NULL pointer or
 * a failed read. */
KORVEL_API int Korvel_GetIOPort(int handle, uint8_t* value);
KORVEL_API int Korvel_SetIOPort(int handle, int value);

/* ------------------------------------------------------------------------------------------
 * Still images of the last processed frame (Korvel_SnapShot, Korvel_GetImage's image, or the
 * newest preview frame), in the current color mode. The file shows the frame's first row at
 * the top. It is written under a temporary name in the same folder and renamed when complete,
 * so a failure never leaves a partial file under `path`. Holds the handle's image lock while
 * writing: an acquisition of the same handle waits; other handles do not.
 */

/* File formats of Korvel_SaveImage. */
#define KORVEL_FILE_BMP 0     /* the image's own bit count (8-bit: gray palette) */
#define KORVEL_FILE_RAW 1     /* the pixel storage: height x stride bytes, no header */
#define KORVEL_FILE_JPEG100 2 /* progressive JPEG, quality 100 (8-bit gray or 24-bit color) */
#define KORVEL_FILE_JPEG70 3  /* quality 70 */
#define KORVEL_FILE_JPEG20 4  /* quality 20 */
#define KORVEL_FILE_PNG 5     /* 8/16-bit gray, 8/16-bit RGB or RGBA (fully opaque) */
#define KORVEL_FILE_TIFF 6    /* uncompressed; 16-bit samples little-endian */

/*
 * Writes the current output image to `path` (UTF-8) in `format`. Returns 1 on success.
 * Records 1 without a camera or before any frame was processed, 9 for a NULL or empty path.
 * A format outside 0..6, a file that cannot be created, or a failed write returns 0 and
 * records nothing.
 */
KORVEL_API int Korvel_SaveImage(int handle, const char* path, int format);
/* As Korvel_SaveImage with a UTF-16 path; records 12 when the path is not valid UTF-16 or its
 * UTF-8 form does not fit 1024 bytes. */
KORVEL_API int Korvel_SaveImageW(int handle, const KORVEL_WCHAR* path, int format);

#ifdef __cplusplus
}
#endif

#endif /* KORVEL_SDK_H */
