// The exports served by the SDK object: devices and identity, acquisition, the preview and
// capture windows, the camera parameters it holds, and register access. Each runs the call
// frame and hands its arguments to the matching CKorvel operation.
#include "KorvelSdk.h"
#include "api/Frame.h"

using korvel::CKorvel;
using korvel::api::with_object;

namespace {

// Type codes handed to CKorvel::SetCameraValue and GetCameraValue. Each exported Set/Get pair
// below differs only in the code it sends, so a new scalar parameter needs one constant and two
// one-line exports.
constexpr int kGlobalGain = 13;
constexpr int kColorGainRed = 14;
constexpr int kColorGainGreen1 = 15;
constexpr int kColorGainGreen2 = 16;
constexpr int kColorGainBlue = 17;
constexpr int kExposureTime = 18;
// The Peltier and temperature codes sit apart from the gain and exposure codes. Of the two, only
// the Peltier code has an exported setter.
constexpr int kPeltier = 100;
constexpr int kTemperature = 101;

// Shared body of the scalar setters. An unknown handle gives 0 without touching any object. An
// exception inside SetCameraValue also gives 0, after recording error 5 on the object, so only
// Korvel_GetLastError on a live handle tells the two apart.
int set_value(int handle, int type, int value) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetCameraValue(type, value); });
}

// Shared body of the scalar getters; ok goes to GetCameraValue as given. When the handle is
// unknown the operation never runs, so the result is 0 and *ok keeps whatever the caller stored
// there beforehand.
int get_value(int handle, int type, int* ok) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.GetCameraValue(type, ok); });
}

} // namespace

// Korvel_GetCameraInfo hands the caller's KORVEL_CAMERA_INFO to CKorvel as a korvel::CameraInfo,
// so the public and internal structs must agree. These checks stop the build when their sizes
// differ, and the frame info pair is held to the same rule.
static_assert(sizeof(KORVEL_FRAME_INFO) == sizeof(korvel::FrameInfo));
static_assert(sizeof(KORVEL_CAMERA_INFO) == sizeof(korvel::CameraInfo));

extern "C" {

// The names buffer goes to the object unchanged; its needed size and the meaning of the result
// belong to CKorvel::EnumDevice. An unknown handle or an exception gives 0.
int Korvel_EnumDevice(int handle, char* names) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.EnumDevice(names); });
}

int Korvel_EnumDeviceW(int handle, KORVEL_WCHAR* names) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.EnumDeviceW(names); });
}

// index and length pass through untested here, so any range check on them is done by CKorvel.
int Korvel_GetDeviceName(int handle, int index, char* name, int length) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.GetDeviceName(index, name, length); });
}

int Korvel_GetDeviceNameW(int handle, int index, KORVEL_WCHAR* name, int length) {
    return with_object(handle, 0,
                       [=](CKorvel& k) { return k.GetDeviceNameW(index, name, length); });
}

int Korvel_SetDeviceNumber(int handle, int index) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetDeviceNumber(index); });
}

int Korvel_GetCameraInfo(int handle, KORVEL_CAMERA_INFO* info) {
    return with_object(handle, 0, [=](CKorvel& k) {
        return k.GetCameraInfo(reinterpret_cast<korvel::CameraInfo*>(info));
    });
}

int Korvel_ReadSerialNumberA(int handle, char* buffer, int length) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.ReadSerialNumberA(buffer, length); });
}

int Korvel_ReadSerialNumberW(int handle, KORVEL_WCHAR* buffer, int length) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.ReadSerialNumberW(buffer, length); });
}

// Close runs on the object only, and the handle stays registered and usable afterwards.
// Korvel_Release is what removes the entry, waits for calls in flight and destroys the object.
int Korvel_Close(int handle) {
    return with_object(handle, 0, [](CKorvel& k) { return k.Close(); });
}

int Korvel_Preview(int handle) {
    return with_object(handle, 0, [](CKorvel& k) { return k.Preview(); });
}

// Every argument, the frame window and the caller's buffer included, is captured by value into the
// operation and handed on unchanged.
int Korvel_CallBackPreview(int handle, KORVEL_HWND frame_window, void* buffer, int size,
                           int top_down) {
    return with_object(handle, 0, [=](CKorvel& k) {
        return k.CallBackPreview(frame_window, buffer, size, top_down);
    });
}

int Korvel_StartPreview(int handle) {
    return with_object(handle, 0, [](CKorvel& k) { return k.StartPreview(); });
}

int Korvel_StopPreview(int handle) {
    return with_object(handle, 0, [](CKorvel& k) { return k.StopPreview(); });
}

int Korvel_Capture(int handle) {
    return with_object(handle, 0, [](CKorvel& k) { return k.Capture(); });
}

// SnapShot and GetImage share one argument shape: target buffer, its size and a top_down flag, all
// handed on as given.
int Korvel_SnapShot(int handle, void* buffer, int size, int top_down) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SnapShot(buffer, size, top_down); });
}

int Korvel_GetImage(int handle, void* buffer, int size, int top_down) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.GetImage(buffer, size, top_down); });
}

int Korvel_Width(int handle) {
    return with_object(handle, 0, [](CKorvel& k) { return k.Width(); });
}

int Korvel_Height(int handle) {
    return with_object(handle, 0, [](CKorvel& k) { return k.Height(); });
}

int Korvel_SetWaitTime(int handle, int milliseconds) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetWaitTime(milliseconds); });
}

// The wait time, subsample and colour mode getters answer -1 for an unknown handle, so it can be
// told from a real 0. An exception inside the operation still yields R{}, which is 0, not -1.
int Korvel_GetWaitTime(int handle) {
    return with_object(handle, -1, [](CKorvel& k) { return k.GetWaitTime(); });
}

int Korvel_SetSubSample(int handle, int code) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetSubSample(code); });
}

int Korvel_GetSubSample(int handle) {
    return with_object(handle, -1, [](CKorvel& k) { return k.GetSubSample(); });
}

int Korvel_SetColorMode(int handle, int bits) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetColorMode(bits); });
}

int Korvel_GetColorMode(int handle) {
    return with_object(handle, -1, [](CKorvel& k) { return k.GetColorMode(); });
}

int Korvel_GetStatus(int handle, int ignored) {
    (void)ignored;
    return with_object(handle, 0, [](CKorvel&) { return 0; });
}

int Korvel_SetPreviewWindow(int handle, KORVEL_HWND parent, int x, int y, int width, int height) {
    return with_object(handle, 0,
                       [=](CKorvel& k) { return k.SetPreviewWindow(parent, x, y, width, height); });
}

int Korvel_SetCaptureWindow(int handle, int width, int height) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetCaptureWindow(width, height); });
}

// Horizontal values come first, then vertical: the total size, start and width of each axis.
// Korvel_GetCaptureWindowEx fills the same six through the caller's pointers.
int Korvel_SetCaptureWindowEx(int handle, int total_width, int h_start, int width, int total_height,
                              int v_start, int height) {
    return with_object(handle, 0, [=](CKorvel& k) {
        return k.SetCaptureWindowEx(total_width, h_start, width, total_height, v_start, height);
    });
}

int Korvel_GetCaptureWindowEx(int handle, int* total_width, int* h_start, int* width,
                              int* total_height, int* v_start, int* height) {
    return with_object(handle, 0, [=](CKorvel& k) {
        return k.GetCaptureWindowEx(total_width, h_start, width, total_height, v_start, height);
    });
}

// Takes seconds as a double. Korvel_SetRealExposureTime takes integer microseconds, and
// Korvel_SetExposureTime sends the plain value under code 18.
int Korvel_SetExposureTimeEx(int handle, double seconds) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetExposureTimeEx(seconds); });
}

// For a double, the no-handle value and the exception value are both 0.0, so a 0.0 result alone
// cannot show which failure happened.
double Korvel_GetExposureTimeEx(int handle, int* ok) {
    return with_object(handle, 0.0, [=](CKorvel& k) { return k.GetExposureTimeEx(ok); });
}

int Korvel_SetRealExposureTime(int handle, int microseconds) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetRealExposureTime(microseconds); });
}

int Korvel_GetRealExposureTime(int handle, int* ok) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.GetRealExposureTime(ok); });
}

int Korvel_SetMirrorH(int handle, int flag) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetMirrorH(flag); });
}

// The mirror getters answer 0 for an unknown handle, the same value a cleared flag gives.
int Korvel_GetMirrorH(int handle) {
    return with_object(handle, 0, [](CKorvel& k) { return k.GetMirrorH(); });
}

int Korvel_SetMirrorV(int handle, int flag) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetMirrorV(flag); });
}

int Korvel_GetMirrorV(int handle) {
    return with_object(handle, 0, [](CKorvel& k) { return k.GetMirrorV(); });
}

int Korvel_SetAutoIris(int handle, int mode) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetAutoIris(mode); });
}

int Korvel_GetAutoIris(int handle, int* ok) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.GetAutoIris(ok); });
}

int Korvel_SetSamplingRate(int handle, int rate) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetSamplingRate(rate); });
}

// Works like Korvel_GetExposureTimeEx: 0.0 for an unknown handle or an exception, with *ok left
// alone when the handle is unknown.
double Korvel_GetTemperatureEx(int handle, int* ok) {
    return with_object(handle, 0.0, [=](CKorvel& k) { return k.GetTemperatureEx(ok); });
}

int Korvel_SetInternalCorrection(int handle, int value) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetInternalCorrection(value); });
}

int Korvel_GetInternalCorrection(int handle, int* ok) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.GetInternalCorrection(ok); });
}

// Each wrapper below picks a type code and defers to set_value or get_value.
int Korvel_SetGlobalGain(int handle, int value) {
    return set_value(handle, kGlobalGain, value);
}
int Korvel_GetGlobalGain(int handle, int* ok) {
    return get_value(handle, kGlobalGain, ok);
}
int Korvel_SetColorGainRed(int handle, int value) {
    return set_value(handle, kColorGainRed, value);
}
int Korvel_GetColorGainRed(int handle, int* ok) {
    return get_value(handle, kColorGainRed, ok);
}
int Korvel_SetColorGainGreen1(int handle, int value) {
    return set_value(handle, kColorGainGreen1, value);
}
int Korvel_GetColorGainGreen1(int handle, int* ok) {
    return get_value(handle, kColorGainGreen1, ok);
}
int Korvel_SetColorGainGreen2(int handle, int value) {
    return set_value(handle, kColorGainGreen2, value);
}
int Korvel_GetColorGainGreen2(int handle, int* ok) {
    return get_value(handle, kColorGainGreen2, ok);
}
int Korvel_SetColorGainBlue(int handle, int value) {
    return set_value(handle, kColorGainBlue, value);
}
int Korvel_GetColorGainBlue(int handle, int* ok) {
    return get_value(handle, kColorGainBlue, ok);
}
int Korvel_SetExposureTime(int handle, int value) {
    return set_value(handle, kExposureTime, value);
}
int Korvel_GetExposureTime(int handle, int* ok) {
    return get_value(handle, kExposureTime, ok);
}
int Korvel_SetPeltier(int handle, int value) {
    return set_value(handle, kPeltier, value);
}
int Korvel_GetPeltier(int handle, int* ok) {
    return get_value(handle, kPeltier, ok);
}
// Temperature is read through the same getter path with code 101, and it has no matching setter.
int Korvel_GetTemperature(int handle, int* ok) {
    return get_value(handle, kTemperature, ok);
}

// value is written through the caller's pointer only by the operation, so an unknown handle leaves
// it untouched.
int Korvel_Fpga_ReadRegister(int handle, int address, int* value) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.FpgaReadRegister(address, value); });
}

int Korvel_Fpga_WriteRegister(int handle, int address, int value) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.FpgaWriteRegister(address, value); });
}

// The short form keeps only the low 8 bits of the address, so 0x1234 reaches ReadSensorRegister as
// 0x34 and -1 as 0xFF. Korvel_ReadRegisterEx passes the full 32-bit address.
int Korvel_ReadRegister(int handle, int address, int* ok) {
    return with_object(handle, 0, [=](CKorvel& k) {
        return k.ReadSensorRegister(static_cast<uint32_t>(address) & 0xFF, ok);
    });
}

int Korvel_ReadRegisterEx(int handle, uint32_t address, int* ok) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.ReadSensorRegister(address, ok); });
}

// Both arguments are cut: the address to 8 bits and the value to 16 bits. A value of 0x12345 is
// written as 0x2345, and -1 as 0xFFFF.
int Korvel_WriteRegister(int handle, int address, int value) {
    return with_object(handle, 0, [=](CKorvel& k) {
        return k.WriteSensorRegister(static_cast<uint32_t>(address) & 0xFF,
                                     static_cast<uint32_t>(value) & 0xFFFF);
    });
}

// Address and value reach WriteSensorRegister whole, with no masking.
int Korvel_WriteRegisterEx(int handle, uint32_t address, uint32_t value) {
    return with_object(handle, 0,
                       [=](CKorvel& k) { return k.WriteSensorRegister(address, value); });
}

// Unlike the short sensor register calls, the storage address is not masked here, so any range
// check is done by CKorvel.
int Korvel_ReadSromID(int handle, int address, int* ok) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.ReadSromID(address, ok); });
}

int Korvel_WriteSromID(int handle, int address, int value) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.WriteSromID(address, value); });
}

// value points to a single byte, which the operation fills.
int Korvel_GetIOPort(int handle, uint8_t* value) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.GetIOPort(value); });
}

int Korvel_SetIOPort(int handle, int value) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SetIOPort(value); });
}

// The narrow and wide forms differ only in the character type of the path, and format goes through
// as given.
int Korvel_SaveImage(int handle, const char* path, int format) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SaveImage(path, format); });
}

int Korvel_SaveImageW(int handle, const KORVEL_WCHAR* path, int format) {
    return with_object(handle, 0, [=](CKorvel& k) { return k.SaveImageW(path, format); });
}

} // extern "C"
