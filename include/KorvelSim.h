/*
 * KorvelSim.h - control of the simulated cameras that stand in for real ones.
 *
 * The simulated camera is the library's embedded default device: it answers the camera's USB
 * protocol through the same device interface the real driver serves, so the whole library runs
 * against it unchanged. These functions choose how many simulated cameras are attached and how
 * they behave.
 *
 * Conventions of every function below:
 *  - `i` is a camera index, 0 .. count-1; the camera's device path ends in "sim<i>". Where a
 *    function takes `i`, the value -1 means every attached camera.
 *  - The result is 1 on success and 0 for a bad argument (unknown camera, value out of range),
 *    unless a function says otherwise. Nothing is thrown; any thread may call any function.
 *  - The environment variable KORVEL_SIM_CAMERAS (0..64, default 1) sets the camera count when
 *    the simulator starts, for programs that cannot call this API.
 *  - Settings last for the life of the process. The identification storage of a camera (serial
 *    number at 0x1040, "SIM00001" for camera 0) keeps its writes across unplug and replug.
 *
 * Frames: on each frame request the camera sends a 64-byte header (payload length at byte 16,
 * frame number at byte 32 counting up from 1 after power-up, status words 0 at 28, 40, 44) and
 * then width x height samples as the FPGA geometry registers select, 1 byte each or a
 * little-endian 16-bit word carrying 12-bit data in its top bits. The frame is sent rotated by
 * 180 degrees, as the sensor reads it; the library's copy-out makes it upright. The colour
 * filter is blue-green / green-red from the top left of the upright picture, which the
 * library's default Bayer mode (2) renders in true colours.
 */
#ifndef KORVEL_SIM_H
#define KORVEL_SIM_H

#include "KorvelSdk.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Patterns (KorvelSim_SetPattern). x, y below are upright sensor coordinates (0..2447,
 * 0..2047, a capture window at (wx, wy) starts at x = wx, y = wy) and f the frame number. */
#define KORVEL_SIM_PATTERN_SCENE 0    /* natural colour scene; static while settings stay; */
                                      /* follows exposure time and gain                   */
#define KORVEL_SIM_PATTERN_CONSTANT 1 /* 128 (8-bit samples), 2048 << 4 (16-bit)           */
#define KORVEL_SIM_PATTERN_RAMP 2     /* (x + y + f) mod 256, or mod 4096 << 4 in 16-bit   */
#define KORVEL_SIM_PATTERN_NOISE 3    /* seeded noise, different in every frame            */

/* Faults (KorvelSim_InjectFault). Each is counted per camera; the count says how many times
 * it strikes (or, where noted, how long). A new injection replaces the remaining count. */
#define KORVEL_SIM_FAULT_HEADER_TIMEOUT 1    /* frame requests whose frame never comes        */
#define KORVEL_SIM_FAULT_PAYLOAD_TIMEOUT 2   /* frames whose payload never follows the header */
#define KORVEL_SIM_FAULT_DRIVER_STATUS 3     /* bulk reads reporting a non-zero driver status */
#define KORVEL_SIM_FAULT_USB_STATUS 4        /* bulk reads reporting a non-zero USB status    */
#define KORVEL_SIM_FAULT_OVERSIZED_PAYLOAD 5 /* headers announcing a 1 GiB payload            */
#define KORVEL_SIM_FAULT_UNPLUG 6            /* 0: unplug now; N: after N more frames         */
#define KORVEL_SIM_FAULT_FPGA_BUSY 7         /* milliseconds the FPGA status shows busy       */
#define KORVEL_SIM_FAULT_READY_LATE 8        /* ready-flag reads answering 0 before the 1     */
#define KORVEL_SIM_FAULT_I2C_FPGA 9          /* I2C transactions not acknowledged by the FPGA */
#define KORVEL_SIM_FAULT_I2C_SENSOR 10       /* ... by the image sensor                       */
#define KORVEL_SIM_FAULT_I2C_STARTUP 11      /* ... by the start-up device                    */
#define KORVEL_SIM_FAULT_I2C_AUX 12          /* ... by the auxiliary device                   */
#define KORVEL_SIM_FAULT_I2C_STORAGE 13      /* ... by the identification storage             */
#define KORVEL_SIM_FAULT_STORAGE_WRITE 14    /* storage writes that fail, byte unchanged      */

/* Attaches or detaches cameras so that n (0..64) are present. Detached cameras are unplugged
 * and attached ones plugged, with the device-change messages that go with it. */
KORVEL_API int KorvelSim_SetCameraCount(int n);

/* The number of cameras attached (plugged or not). */
KORVEL_API int KorvelSim_GetCameraCount(void);

/* Unplugs camera i: its requests in progress fail, its open handles stop working, it leaves
 * the enumeration, and windows registered for device notifications receive 0x0219 with
 * wParam 0x8004. Unplugging an unplugged camera succeeds and does nothing. */
KORVEL_API int KorvelSim_Unplug(int i);

/* Plugs camera i back in, powered up afresh (registers at their start values, frame numbers
 * from 1, storage kept), and posts 0x0219 with wParam 0x8000. A plugged camera stays as is. */
KORVEL_API int KorvelSim_Replug(int i);

/* 1 when camera i is plugged in, 0 when it is unplugged or i is not a camera. */
KORVEL_API int KorvelSim_IsPlugged(int i);

/* Chooses the picture: one of KORVEL_SIM_PATTERN_*. The default is the scene. */
KORVEL_API int KorvelSim_SetPattern(int i, int pattern);

/* 1 (the default): frames come at the rate the sensor timing gives (about 62 per second at
 * full size in 8-bit readout); 0: as fast as they are requested. */
KORVEL_API int KorvelSim_SetPaced(int i, int paced);

/* Arms fault `fault` (KORVEL_SIM_FAULT_*) with count >= 0; count 0 disarms it (except for
 * KORVEL_SIM_FAULT_UNPLUG, where 0 unplugs at once). */
KORVEL_API int KorvelSim_InjectFault(int i, int fault, int count);

/* Disarms every fault of the camera. */
KORVEL_API int KorvelSim_ClearFaults(int i);

/* The FX3 firmware version the information block reports (0..0xFFFF, default 0x1101). */
KORVEL_API int KorvelSim_SetFirmwareVersion(int i, int version);

/* The FPGA-ready flag the information block reports at byte 52 (0..255, default 1): with 1
 * and firmware 0x1101 or later the library waits for the ready flag before using the camera. */
KORVEL_API int KorvelSim_SetFpgaReadyFlag(int i, int flag);

/* The USB speed code the driver reports (0..255; 4 SuperSpeed, the default; 3 high speed). */
KORVEL_API int KorvelSim_SetUsbSpeed(int i, int code);

/* The FPGA version registers 0x10/0x11 report (0..0xFFFF, default 0x0140). */
KORVEL_API int KorvelSim_SetFpgaVersion(int i, int version);

/* Frames camera i has delivered completely since the process started; -1 for a bad index. */
KORVEL_API int KorvelSim_GetFramesDelivered(int i);

#ifdef __cplusplus
}
#endif

#endif /* KORVEL_SIM_H */
