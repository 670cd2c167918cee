// CKorvel: the object behind one handle. It owns the camera, the image buffers and the
// settings of one application connection, runs the acquisition modes and the preview thread,
// and keeps the handle's error history.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Window.h"
#include "sdk/Settings.h"

namespace korvel {

class CKorvelD3A2Base;
class PreviewWindow;
namespace image {
class DibImage;
}

inline constexpr uint32_t kMsgFrame = 0x8002;
inline constexpr uint32_t kMsgError = 0x8003;
inline constexpr size_t kErrorHistory = 20;

inline constexpr int kModelCode = 0x31B0;
inline constexpr int kSensorWidth = 2448;
inline constexpr int kSensorHeight = 2048;
inline constexpr int kMaxEnumerated = 10;
inline constexpr size_t kEnumEntry = 256;

// Error codes as the handle's history records them.
enum ErrorCode : uint32_t {
    kErrNone = 0,
    kErrNotReady = 1,
    kErrOpen = 2,
    kErrThread = 3,
    kErrWindow = 4,
    kErrMemory = 5,
    kErrRegister = 6,
    kErrRegion = 7,
    kErrFrame = 8,
    kErrArgument = 9,
    kErrUnsupported = 11,
    kErrConversion = 12,
    kErrStreamStopped = 13,
};

// The image-buffer roles, in the order the object keeps them.
enum BufferRole : size_t {
    kBuf8 = 0,
    kBuf16,
    kBuf24,
    kBuf32,
    kBuf48,
    kBuf64,
    kBufSpare,
    kBufDisplay,
    kBufMask0,
    kBufCount = kBufMask0 + 10,
};

// The camera settings beyond what "Gain" persists.
struct CameraState {
    int32_t peltier = 0;
    int32_t short_exposure = 0;
    int32_t requested_exposure = 1; // 100 microsecond units, from Korvel_SetRealExposureTime
    int32_t real_exposure_us = 0;
};

// Laid out as the frame-information record of the public header: its address is the wParam of
// every frame message.
struct FrameInfo {
    uint32_t reserved = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bits_per_pixel = 0;
    int32_t frame_rate = 0;
    int32_t padding = 0;
    void* data = nullptr;
};

// Laid out as the camera-information record of the public header.
struct CameraInfo {
    int32_t size;
    int32_t sensor_width;
    int32_t sensor_height;
    int32_t global_gain_min;
    int32_t global_gain_max;
    int32_t color_gain_min;
    int32_t color_gain_max;
    int32_t exposure_min;
    int32_t exposure_max;
    int32_t reserved;
    double exposure_info1;
    double exposure_info2;
};

class CKorvel {
public:
    explicit CKorvel(platform::WindowHandle notify_window);
    virtual ~CKorvel();
    CKorvel(const CKorvel&) = delete;
    CKorvel& operator=(const CKorvel&) = delete;

    // The initialization sequence that Korvel_Initialize runs once the handle is registered.
    virtual int Initialize();

    // Records a failure: the history shifts, the code becomes the newest, and the notification
    // window (when set) receives the error message.
    void RecordError(uint32_t code);
    // Post-only reporting: the message goes out even to a null window (then to the calling
    // thread's own queue); the history is untouched.
    void PostError(uint32_t code);
    // Pops the newest code (0 when the history is empty).
    uint32_t PopLastError();

    platform::WindowHandle notify_window() const { return notify_window_; }

    // Devices and identity.
    int Close();
    int EnumDevice(char* names);
    int EnumDeviceW(uint16_t* names);
    int GetDeviceName(int index, char* name, int length);
    int GetDeviceNameW(int index, uint16_t* name, int length);
    int SetDeviceNumber(int index);
    int GetCameraInfo(CameraInfo* info);
    int ReadSerialNumberA(char* buffer, int length);
    int ReadSerialNumberW(uint16_t* buffer, int length);

    // Acquisition.
    int SetColorMode(int bits);
    int GetColorMode() const;
    int Preview();
    int CallBackPreview(platform::WindowHandle frame_window, void* buffer, int size, int top_down);
    int StartPreview();
    int StopPreview();
    int Capture();
    int SnapShot(void* buffer, int size, int top_down);
    int GetImage(void* buffer, int size, int top_down);
    int Width() const { return geometry_.imageWidth; }
    int Height() const { return geometry_.imageHeight; }
    int SetWaitTime(int ms);
    int GetWaitTime() const { return wait_time_.load(); }
    int SetSubSample(int code);
    int GetSubSample() const { return subsample_; }

    // Windows.
    int SetPreviewWindow(platform::WindowHandle parent, int x, int y, int width, int height);
    int SetCaptureWindow(int width, int height);
    int SetCaptureWindowEx(int total_width, int h_start, int width, int total_height, int v_start,
                           int height);
    int GetCaptureWindowEx(int* total_width, int* h_start, int* width, int* total_height,
                           int* v_start, int* height);

    // Camera parameters held by the object.
    int SetExposureTimeEx(double seconds);
    double GetExposureTimeEx(int* ok);
    int SetRealExposureTime(int microseconds);
    int GetRealExposureTime(int* ok);
    int SetMirrorH(int flag);
    int GetMirrorH();
    int SetMirrorV(int flag);
    int GetMirrorV();
    int SetAutoIris(int mode);
    int GetAutoIris(int* ok);
    int SetSamplingRate(int rate);
    double GetTemperatureEx(int* ok);
    int SetInternalCorrection(int value);
    int GetInternalCorrection(int* ok);
    // The camera's own values of the filter-value family (global and color gains, exposure,
    // Peltier, temperature).
    int SetCameraValue(int type, int value);
    int GetCameraValue(int type, int* ok);

    // Still images of the current output image (format numbers as the save exports).
    int SaveImage(const char* path, int format);
    int SaveImageW(const uint16_t* path, int format);

    // Registers.
    int FpgaReadRegister(int address, int* value_on_failure);
    int FpgaWriteRegister(int address, int value);
    int ReadSensorRegister(uint32_t address, int* ok);
    int WriteSensorRegister(uint32_t address, uint32_t value);
    int ReadSromID(int address, int* ok);
    int WriteSromID(int address, int value);
    int GetIOPort(uint8_t* value);
    int SetIOPort(int value);

    // Defect-mask work buffer i (0..9), full sensor size, given its storage and initial
    // content on first use; null when it cannot be allocated.
    image::DibImage* MaskWorkBuffer(size_t i);

    // For the tests of the layers below: the current state without the C boundary.
    int acquisition_mode() const { return mode_.load(); }

private:
    bool HaveCamera();
    bool RegionValid() const;
    void OutputSize(int* w, int* h) const;
    int PrepareAcquisition();
    image::DibImage* OutputBuffer();
    image::DibImage* OutputBufferFor(int index);
    image::DibImage* RawBuffer();
    // Spreads the camera's packed rows to the raw buffer's stride.
    void UnpackRaw();
    void ProcessFrame();
    void PaintFrame();
    int CopyToCaller(image::DibImage& image, int top_down, void* dst, int size);
    int CreatePreviewWindow();
    void DestroyPreviewWindow();
    void PrepareDisplay();
    void PreviewLoop();
    void ApplyCameraSettings();
    void SetExposureOnCamera();
    // Settings groups; registry failures leave the current values.
    void LoadGeometry();
    void LoadAcquisition();
    void LoadCameraSettings();
    void LoadFilterSettings(int device);
    void LoadGraySettings(int device);
    void SaveSettings(int device);

    std::unique_ptr<CKorvelD3A2Base> camera_;
    std::array<std::unique_ptr<image::DibImage>, kBufCount> buffers_;
    std::string window_class_;
    settings::ReadoutGeometry geometry_;
    settings::FilterSettings filter_;
    settings::GraySettings gray_;
    settings::CameraSettings settings_;
    CameraState state_;
    int32_t bayer_gain_auto_ = 0;

    platform::CriticalSection image_lock_;
    bool settings_loaded_ = false;

    std::atomic<int> run_flag_{0};
    std::unique_ptr<platform::Thread> preview_thread_;
    std::unique_ptr<platform::Event> preview_done_;
    // Set by StopPreview: ends the preview thread's pause between frames at once, so a long
    // wait time (the application's or a stored one) never holds up a stop.
    platform::Event preview_wake_{true, false};

    platform::WindowHandle preview_parent_ = nullptr;
    std::array<int32_t, 4> placement_{};

    platform::WindowHandle notify_window_;
    platform::WindowHandle frame_window_ = nullptr;
    void* frame_buffer_ = nullptr;
    int frame_size_ = 0;
    int frame_top_down_ = 0;
    FrameInfo frame_info_;

    std::unique_ptr<PreviewWindow> preview_window_; // guarded by the image lock

    std::atomic<int> mode_{0};
    int color_index_ = 0;          // 0..5 for 8, 16, 24, 32, 48, 64 bits per pixel
    int prepared_index_ = 0;       // the color mode the buffers were last prepared for
    bool sensor_mirrors_h_ = true; // whether the sensor mirrors by itself, asked at preparation
    bool sensor_mirrors_v_ = true;
    int subsample_ = 0;
    std::atomic<int> wait_time_{10};
    int clock_ = 0;
    int preset_ = 0;
    std::atomic<int> image_valid_{0};
    std::atomic<int> new_frame_{0}; // for the recorder
    int frame_rate_ = 0;
    int frame_count_ = 0;
    uint32_t rate_window_start_ = 0;
    // The size of the frame the camera delivers for the prepared window.
    int frame_width_ = 0;
    int frame_height_ = 0;

    std::mutex errors_mutex_; // several threads of one handle may fail at once
    std::array<uint32_t, kErrorHistory> errors_{};
    uint32_t single_frame_timeout_ = 3000;
    int device_number_ = -1;
    int mask_filter_ = 0;
    int dot_filter_ = 0;
    platform::CriticalSection config_lock_;
};

} // namespace korvel
