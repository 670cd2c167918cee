// The preview window and the capture window of CKorvel: placement, the window the preview
// paints into, painting a converted frame, and the sensor readout region by values or by a
// stored preset.
#include "camera/KorvelUSB3T2SimpleSdk.h"
#include "image/DibImage.h"
#include "sdk/Korvel.h"

namespace korvel {

int CKorvel::SetPreviewWindow(platform::WindowHandle parent, int x, int y, int width, int height) {
    if (!HaveCamera())
        return 0;
    preview_parent_ = parent;
    placement_ = {x, y, width, height};
    return 1;
}

int CKorvel::SetCaptureWindowEx(int total_width, int h_start, int width, int total_height,
                                int v_start, int height) {
    if (!HaveCamera())
        return 0;
    if ((!camera_->SupportsPartialWidth() && width != kSensorWidth) ||
        (!camera_->SupportsPartialHeight() && height != kSensorHeight)) {
        RecordError(kErrArgument);
        return 0;
    }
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
    camera_->SetCaptureWindow(geometry_.horizontalStart, geometry_.verticalStart,
                              geometry_.imageWidth, geometry_.imageHeight, subsample_);
    return 1;
}

int CKorvel::GetCaptureWindowEx(int* total_width, int* h_start, int* width, int* total_height,
                                int* v_start, int* height) {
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
    if (preview_window_ != nullptr)
        return 1;
    preview_window_ = platform::create_message_window();
    return preview_window_ != nullptr ? 1 : 0;
}

void CKorvel::DestroyPreviewWindow() {
    if (preview_window_ != nullptr) {
        platform::destroy_window(preview_window_);
        preview_window_ = nullptr;
    }
}

void CKorvel::PrepareDisplay() {}

void CKorvel::PaintFrame() {}

} // namespace korvel
