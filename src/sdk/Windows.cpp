// The preview window and the capture window of CKorvel: placement, the window the preview
// paints into, painting a converted frame, and the sensor readout region by values or by a
// stored preset.
#include <cstdio>
#include <cstdlib>

#include "camera/KorvelUSB3T2SimpleSdk.h"
#include "image/DibImage.h"
#include "platform/Time.h"
#include "sdk/Korvel.h"
#include "sdk/PreviewWindow.h"

namespace korvel {

// Only records the parent and placement; no window exists until CreatePreviewWindow, which reads
// placement_[2] and placement_[3] as width and height. Without a camera it returns 0 and leaves
// both untouched.
int CKorvel::SetPreviewWindow(platform::WindowHandle parent, int x, int y, int width, int height) {
    if (!HaveCamera())
        return 0;
    preview_parent_ = parent;
    placement_ = {x, y, width, height};
    return 1;
}

// Cameras without partial readout accept only the full sensor width or height; any other value
// fails with kErrArgument before geometry_ is touched. Totals and starts are checked only later,
// by RegionValid.
int CKorvel::SetCaptureWindowEx(int total_width, int h_start, int width, int total_height,
                                int v_start, int height) {
    if (!HaveCamera())
        return 0;
    if ((!camera_->SupportsPartialWidth() && width != kSensorWidth) ||
        (!camera_->SupportsPartialHeight() && height != kSensorHeight)) {
        RecordError(kErrArgument);
        return 0;
    }
    // All six values go into geometry_ first because RegionValid checks geometry_, not the
    // arguments.
    geometry_.totalWidth = total_width;
    geometry_.horizontalStart = h_start;
    geometry_.imageWidth = width;
    geometry_.totalHeight = total_height;
    geometry_.verticalStart = v_start;
    geometry_.imageHeight = height;
    if (!RegionValid()) {
        RecordError(kErrRegion);
        return 0;
    }
    // Only the starts and image size reach the camera, together with the current subsample_;
    // totalWidth and totalHeight stay in geometry_ for GetCaptureWindowEx.
    camera_->SetCaptureWindow(geometry_.horizontalStart, geometry_.verticalStart,
                              geometry_.imageWidth, geometry_.imageHeight, subsample_);
    return 1;
}

int CKorvel::GetCaptureWindowEx(int* total_width, int* h_start, int* width, int* total_height,
                                int* v_start, int* height) {
    // Any null out pointer is skipped, so a caller can ask for just the fields it needs; the
    // result is 1 even without a camera.
    auto put = [](int* p, int v) {
        if (p != nullptr)
            *p = v;
    };
    put(total_width, geometry_.totalWidth);
    put(h_start, geometry_.horizontalStart);
    put(width, geometry_.imageWidth);
    put(total_height, geometry_.totalHeight);
    put(v_start, geometry_.verticalStart);
    put(height, geometry_.imageHeight);
    return 1;
}

int CKorvel::CreatePreviewWindow() {
    platform::CsLock lock(image_lock_);
    // A second call keeps the existing window and still reports success.
    if (preview_window_)
        return 1;
    // With a parent, the window takes the width and height stored by SetPreviewWindow.
    int width = placement_[2];
    int height = placement_[3];
    if (preview_parent_ == nullptr) {
        // Without a parent and with all four placement values zero, no window is made and the
        // result is 0.
        if (placement_ == std::array<int32_t, 4>{})
            return 0;
        // A window of its own shows the image at its output size.
        OutputSize(&width, &height);
    }
    // Every window gets a class name of its own, so several handles never share one.
    char name[64];
    // Each %08x holds 32 bits: the object address truncated by the cast, and the tick count plus
    // rand(), whose unsigned sum wraps modulo 2^32.
    std::snprintf(name, sizeof name, "VideoRenderer_%08x_%08x",
                  static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                  static_cast<unsigned>(platform::tick_ms() + static_cast<uint32_t>(std::rand())));
    preview_window_ = PreviewWindow::Create(preview_parent_, width, height, name);
    if (!preview_window_)
        return 0;
    // window_class_ is read back from the created window rather than copied from name.
    window_class_ = preview_window_->class_name();
    return 1;
}

void CKorvel::DestroyPreviewWindow() {
    // The preview thread paints under the image lock: the window never goes while in use.
    platform::CsLock lock(image_lock_);
    preview_window_.reset();
}

void CKorvel::PrepareDisplay() {
    platform::CsLock lock(image_lock_);
    if (!preview_window_)
        return;
    // The display depth is 8 bits when prepared_index_ is 1 or less (0, 1 and any negative value)
    // and 24 otherwise. PaintFrame paints into this buffer, so this runs after CreatePreviewWindow
    // and before the first PaintFrame.
    const int bits = prepared_index_ <= 1 ? 8 : 24;
    buffers_[kBufDisplay]->Create(preview_window_->client_width(), preview_window_->client_height(),
                                  bits);
}

void CKorvel::PaintFrame() {
    // Takes no lock of its own; the window check and Paint rely on the caller holding image_lock_,
    // as DestroyPreviewWindow expects.
    if (!preview_window_)
        return;
    image::DibImage* source = OutputBuffer();
    // Cases 1 and 3 read buffers_[kBuf16] and buffers_[kBuf32] whatever OutputBuffer returned;
    // cases 4 and 5 reduce the OutputBuffer result; any other value paints OutputBuffer as it is.
    switch (prepared_index_) {
    case 1:
        image::RunKernel(*buffers_[kBuf8], display::Reduce16To8, *buffers_[kBuf16], nullptr, 0, 0);
        source = buffers_[kBuf8].get();
        break;
    case 3:
        image::RunKernel(*buffers_[kBuf24], display::Reduce32To24, *buffers_[kBuf32], nullptr, 0,
                         0);
        source = buffers_[kBuf24].get();
        break;
    case 4:
    case 5:
        image::RunKernel(*buffers_[kBuf24], display::ReduceDeepTo24, *source, nullptr, 0, 0);
        source = buffers_[kBuf24].get();
        break;
    default:
        break;
    }
    // The last argument is false only on the case 1 path; prepared_index_ 0 also gets an 8-bit
    // display buffer from PrepareDisplay, yet passes true.
    preview_window_->Paint(*source, *buffers_[kBufDisplay], prepared_index_ != 1);
}

} // namespace korvel
