// The acquisition modes of CKorvel: color mode and region checks, preparation, the single
// frame, capture mode, the preview with its own thread and frame message, reading the last
// image, and the copy of an image into the caller's buffer in either row order.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "camera/KorvelUSB3T2SimpleSdk.h"
#include "image/DibImage.h"
#include "platform/Time.h"
#include "sdk/Korvel.h"
#include "sdk/PreviewWindow.h"

namespace korvel {

namespace {

// Indexed by the color mode index: SetColorMode(48) stores 4, and kModeBits[4] gives 48 back.
constexpr std::array<int, 6> kModeBits{8, 16, 24, 32, 48, 64};
constexpr uint32_t kPreviewWaitMs = 3000;
// Results of WaitFrame that the preview loop and SnapShot compare against; any other value means
// no new frame yet.
constexpr int kFrameFailed = 1;
constexpr int kNewFrame = 3;

// Storage of the right format is kept from one preparation to the next: a snapshot prepares
// every time, and fresh zeroed megabytes per frame would cost more than the frame itself.
bool ensure_format(image::DibImage& image, int w, int h, int bits) {
    // Storage is reused only when width, height and depth all match; Create returns nonzero on
    // success.
    if (!image.empty() && image.width() == w && image.height() == h && image.bitsPerPixel() == bits)
        return true;
    return image.Create(w, h, bits) != 0;
}

// Modes 1, 4 and 5 (16, 48 and 64 bits) read 16-bit samples from the sensor; the others read 8-bit
// samples.
bool sixteen_bit_samples(int index) {
    return index == 1 || index == 4 || index == 5;
}

// Codes 1 and 17 halve each side, 2 and 18 quarter it, 3 and 19 divide it by eight; every other
// code keeps full size.
int subsample_divisor(int code) {
    switch (code) {
    case 1:
    case 17:
        return 2;
    case 2:
    case 18:
        return 4;
    case 3:
    case 19:
        return 8;
    default:
        return 1;
    }
}

// The frame-information record is read by the application while the next frame may already
// be filling it; its fields are stored whole so a reader never sees a torn value.
template <class T> void publish(T& field, T value) {
    // Relaxed order only makes each field whole: a reader may still see fields from two different
    // frames side by side.
    std::atomic_ref<T>(field).store(value, std::memory_order_relaxed);
}

} // namespace

int CKorvel::SetColorMode(int bits) {
    if (camera_) {
        // Without a camera object these checks are skipped, so any of the six depths is accepted;
        // with one, a gray-only camera rejects 24, 32, 48 and 64.
        if (!camera_->SupportsGrayOutput(0, 0) && (bits == 8 || bits == 32)) {
            RecordError(kErrArgument);
            return 0;
        }
        if (!camera_->SupportsColorOutput(0, 0) &&
            (bits == 24 || bits == 32 || bits == 48 || bits == 64)) {
            RecordError(kErrArgument);
            return 0;
        }
    }
    const auto it = std::find(kModeBits.begin(), kModeBits.end(), bits);
    if (it == kModeBits.end()) {
        RecordError(kErrArgument);
        return 0;
    }
    // Only the index is stored; the camera and the buffers change at the next PrepareAcquisition.
    color_index_ = static_cast<int>(it - kModeBits.begin());
    return 1;
}

int CKorvel::GetColorMode() const {
    return color_index_ >= 0 && color_index_ < 6 ? kModeBits[color_index_] : -1;
}

int CKorvel::SetWaitTime(int ms) {
    // A negative wait is refused without an error record; zero is accepted.
    if (ms < 0)
        return 0;
    wait_time_ = ms;
    return 1;
}

int CKorvel::SetSubSample(int code) {
    // Only codes 0 and 1 are accepted here, even though subsample_divisor knows more.
    if (code != 0 && code != 1)
        return 0;
    subsample_ = code;
    return 1;
}

bool CKorvel::RegionValid() const {
    const settings::ReadoutGeometry& g = geometry_;
    if (g.imageWidth < 0 || g.imageHeight < 0 || g.horizontalStart < 0 || g.verticalStart < 0)
        return false;
    // Each value is checked alone and then as a sum; for example start plus width must not pass
    // kSensorWidth.
    if (g.imageWidth > kSensorWidth || g.horizontalStart > kSensorWidth)
        return false;
    if (g.imageHeight > kSensorHeight || g.verticalStart > kSensorHeight)
        return false;
    if (g.imageWidth + g.horizontalStart > kSensorWidth ||
        g.imageHeight + g.verticalStart > kSensorHeight)
        return false;
    // These subsample codes fail the region check whatever the geometry.
    switch (subsample_) {
    case 2:
    case 3:
    case 17:
    case 18:
    case 19:
        return false;
    default:
        return true;
    }
}

void CKorvel::OutputSize(int* w, int* h) const {
    // Integer division truncates: a width of 1001 with code 1 gives 500.
    const int d = subsample_divisor(subsample_);
    *w = geometry_.imageWidth / d;
    *h = geometry_.imageHeight / d;
}

image::DibImage* CKorvel::RawBuffer() {
    // The raw frame goes to the 16-bit buffer for modes 1, 4 and 5, otherwise to the 8-bit one.
    return buffers_[sixteen_bit_samples(prepared_index_) ? kBuf16 : kBuf8].get();
}

image::DibImage* CKorvel::OutputBuffer() {
    return OutputBufferFor(prepared_index_);
}

image::DibImage* CKorvel::OutputBufferFor(int index) {
    if (index < 0 || index > 5)
        return nullptr;
    // Mode index i maps to slot kBuf8 + i; out-of-range indices give null.
    return buffers_[kBuf8 + static_cast<size_t>(index)].get();
}

int CKorvel::PrepareAcquisition() {
    // Without a selected device the camera core has no sensor to give the window to.
    if (device_number_ < 0 || !camera_->IsDeviceAvailable(camera_->GetDeviceIndex())) {
        RecordError(kErrOpen);
        return 0;
    }
    if (!RegionValid()) {
        RecordError(kErrRegion);
        return 0;
    }
    const int index = color_index_;
    // Bit mode 1 asks the sensor for 16-bit samples, 0 for 8-bit.
    camera_->SetBitMode(sixteen_bit_samples(index) ? 1 : 0);
    if (!camera_->SetCaptureWindow(geometry_.horizontalStart, geometry_.verticalStart,
                                   geometry_.imageWidth, geometry_.imageHeight, subsample_)) {
        RecordError(kErrRegion);
        return 0;
    }
    // The sensor aligns the window it applies; the buffers take the size of the frames it will
    // actually deliver, or every row after the first would land skewed.
    int x = 0, y = 0, w = 0, h = 0, sub = 0;
    // When the camera cannot report the window it applied, or reports an empty one, the size is
    // computed from the geometry and subsample code.
    if (!camera_->GetCaptureWindow(&x, &y, &w, &h, &sub) || w <= 0 || h <= 0)
        OutputSize(&w, &h);

    // Which buffers a mode needs: mode 0 uses 8 and 24 bits, mode 1 uses 8 and 16, and mode 4 uses
    // 16, 24 and 48.
    const bool need8 = index <= 3;
    const bool need16 = sixteen_bit_samples(index);
    const bool need24 = index != 1;
    bool ok = true;
    {
        platform::CsLock lock(image_lock_);
        // Chaining on ok stops allocating after the first failure.
        if (need8)
            ok = ok && ensure_format(*buffers_[kBuf8], w, h, 8);
        if (need16)
            ok = ok && ensure_format(*buffers_[kBuf16], w, h, 16);
        if (need24)
            ok = ok && ensure_format(*buffers_[kBuf24], w, h, 24);
        if (index == 3)
            ok = ok && ensure_format(*buffers_[kBuf32], w, h, 32);
        if (index == 4)
            ok = ok && ensure_format(*buffers_[kBuf48], w, h, 48);
        if (index == 5)
            ok = ok && ensure_format(*buffers_[kBuf64], w, h, 64);
        image::DibImage* out = OutputBufferFor(index);
        image::DibImage& spare = *buffers_[kBufSpare];
        // The spare buffer takes the output's format, and only when that format changed.
        if (ok && (spare.width() != out->width() || spare.height() != out->height() ||
                   spare.bitsPerPixel() != out->bitsPerPixel()))
            ok = spare.CopyFormat(out) != 0;
        // The prepared state changes only on success, so a failed preparation leaves the previous
        // mode and frame size in place.
        if (ok) {
            prepared_index_ = index;
            sensor_mirrors_h_ = camera_->SensorCanMirrorH() != 0;
            sensor_mirrors_v_ = camera_->SensorCanMirrorV() != 0;
            frame_width_ = w;
            frame_height_ = h;
        }
    }
    if (!ok) {
        RecordError(kErrMemory);
        return 0;
    }

    camera_->SetMirrorV(settings_.mirrorV);
    camera_->SetMirrorH(settings_.mirrorH);
    camera_->SetTriggerMode(0, 1);
    camera_->SetGlobalGain(settings_.globalGain);
    camera_->SetColorGainGreen1(settings_.colorGainGreen1);
    camera_->SetColorGainRed(settings_.colorGainRed);
    camera_->SetColorGainBlue(settings_.colorGainBlue);
    camera_->SetColorGainGreen2(settings_.colorGainGreen2);
    SetExposureOnCamera();
    // The recorded value is a hundred times the setting: an exposure of 50 records 5000.
    state_.real_exposure_us = settings_.exposure * 100;
    // The operations for other sensors, in the order they expect; the IMX250 driver answers
    // only the gain-mode reset.
    if (camera_->SensorOp111(0, 0, 0))
        camera_->SensorOp113(nullptr, 0, 0);
    // The gain mode is reset to 0 first; a camera without gain modes stays at 0.
    camera_->SetGainMode(0, 0, 0);
    if (camera_->HasGainMode(0, 0))
        camera_->SetGainMode(settings_.gainMode, 0, 0);
    if (camera_->HasOptionA())
        camera_->SetOptionAValue(settings_.blackLevel);
    camera_->PrepareAcquisition(0, 0, 0);
    PrepareDisplay();
    return 1;
}

int CKorvel::StartPreview() {
    if (!HaveCamera())
        return 0;
    // mode_ 1 is the preview and 2 is capture mode: a running preview counts as success, and
    // capture mode must be left before a preview can start.
    if (mode_ == 1)
        return 1;
    if (mode_ == 2) {
        RecordError(kErrNotReady);
        return 0;
    }
    if (!PrepareAcquisition())
        return 0;
    if (!camera_->StartCapture(0)) {
        // Here mode_ is still 0, so StopPreview only clears the run flag and any leftover thread
        // state.
        StopPreview();
        RecordError(kErrRegister);
        return 0;
    }
    // The mode and run flag are set before the thread starts, so its first loop test already sees
    // 1.
    mode_ = 1;
    run_flag_ = 1;
    preview_wake_.reset();
    frame_count_ = 0;
    rate_window_start_ = platform::tick_ms();
    // The thread sets this event after PreviewLoop returns; StopPreview waits on it before
    // joining.
    preview_done_ = std::make_unique<platform::Event>(true, false);
    preview_thread_ = std::make_unique<platform::Thread>();
    if (!preview_thread_->start([this] {
            PreviewLoop();
            preview_done_->set();
        })) {
        // Both are reset before StopPreview, so it does not wait on an event that no thread will
        // set.
        preview_thread_.reset();
        preview_done_.reset();
        StopPreview();
        RecordError(kErrThread);
        return 0;
    }
    return 1;
}

int CKorvel::StopPreview() {
    if (!HaveCamera())
        return 0;
    run_flag_ = 0;
    // Waking the thread cuts short its wait_time_ sleep, so it sees the cleared flag promptly.
    preview_wake_.set();
    if (mode_ != 0) {
        mode_ = 0;
        // Capture is stopped before waiting, while the thread may still be inside WaitFrame for up
        // to kPreviewWaitMs.
        camera_->StopCapture(0);
    }
    if (preview_done_) {
        preview_done_->wait();
        preview_done_.reset();
    }
    if (preview_thread_) {
        preview_thread_->join();
        preview_thread_.reset();
    }
    return 1;
}

int CKorvel::Preview() {
    return CallBackPreview(nullptr, nullptr, 0, 0);
}

int CKorvel::CallBackPreview(platform::WindowHandle frame_window, void* buffer, int size,
                             int top_down) {
    // A running preview keeps the destination it was started with: its thread reads it.
    if (mode_ != 1) {
        // The destination is stored only when no preview runs; a call during a preview keeps the
        // old one.
        frame_window_ = frame_window;
        frame_buffer_ = buffer;
        frame_size_ = size;
        frame_top_down_ = top_down;
    }
    // A preview window is made when a parent is set or the placement is not all zero; the
    // constructor sets the placement to the full default geometry.
    if (preview_parent_ != nullptr || placement_ != std::array<int32_t, 4>{}) {
        if (!CreatePreviewWindow()) {
            RecordError(kErrWindow);
            return 0;
        }
    }
    if (!StartPreview()) {
        // kErrFrame is recorded last, so PopLastError returns it before the error that
        // StartPreview recorded.
        Close();
        RecordError(kErrFrame);
        return 0;
    }
    return 1;
}

void CKorvel::PreviewLoop() {
    while (run_flag_.load() != 0) {
        // The loop sleeps wait_time_ milliseconds between frames unless StopPreview wakes it.
        preview_wake_.wait(static_cast<uint32_t>(wait_time_.load()));
        // Any flag other than 1 skips the frame; the loop test then ends the loop once the flag is
        // 0.
        if (run_flag_.load() != 1)
            continue;
        const int waited = camera_->WaitFrame(kPreviewWaitMs);
        // A failed wait ends the stream for good: the frame window gets kErrStreamStopped in
        // lparam, and the loop exits without waiting for StopPreview.
        if (waited == kFrameFailed) {
            run_flag_ = 0;
            if (frame_window_ != nullptr)
                platform::post_message(frame_window_, kMsgFrame, 0, kErrStreamStopped);
            RecordError(kErrStreamStopped);
            break;
        }
        if (waited != kNewFrame)
            continue;

        bool post = false;
        {
            platform::CsLock lock(image_lock_);
            image::DibImage* raw = RawBuffer();
            // A nonzero result is a failure; continue leaves the lock scope and skips the frame
            // message.
            if (camera_->CopyLatestFrame(raw->bits(), 1) != 0) {
                if (frame_window_ != nullptr)
                    platform::post_message(frame_window_, kMsgFrame, 0, kErrFrame);
                RecordError(kErrFrame);
                continue;
            }
            UnpackRaw();
            publish(frame_info_.reserved, 0u);
            publish(frame_info_.width, raw->width());
            publish(frame_info_.height, raw->height());
            publish(frame_info_.data, frame_buffer_);
            publish(frame_info_.bits_per_pixel, kModeBits[prepared_index_]);

            ++frame_count_;
            const uint32_t now = platform::tick_ms();
            // Unsigned subtraction stays right across a tick wrap: a start of 0xFFFFFF00 and a now
            // of 0x00000100 give 512.
            const uint32_t elapsed = now - rate_window_start_;
            if (elapsed > 1000) {
                // The rate is in tenths of frames per second: 31 frames over 1033 ms give 310000 /
                // 1033 = 300.
                frame_rate_ =
                    static_cast<int>(static_cast<int64_t>(frame_count_) * 10000 / elapsed);
                frame_count_ = 0;
                rate_window_start_ = now;
            }
            publish(frame_info_.frame_rate, frame_rate_);

            ProcessFrame();
            new_frame_ = 1;
            image_valid_ = 1;
            PaintFrame();
            post = true;
            // When the caller's buffer is too small, the copy fails and the frame message is not
            // sent.
            if (frame_buffer_ != nullptr && frame_size_ != 0)
                post =
                    CopyToCaller(*OutputBuffer(), frame_top_down_, frame_buffer_, frame_size_) != 0;
        }
        // The message is posted after the lock is released; wparam is the address of frame_info_,
        // which the next frame refills field by field.
        if (post && run_flag_.load() == 1 && frame_window_ != nullptr)
            platform::post_message(frame_window_, kMsgFrame,
                                   reinterpret_cast<uintptr_t>(&frame_info_), 0);
    }
}

int CKorvel::Capture() {
    if (!HaveCamera())
        return 0;
    if (mode_ == 1) {
        RecordError(kErrNotReady);
        return 0;
    }
    if (mode_ == 2)
        return 1;
    if (!PrepareAcquisition())
        return 0;
    // Capture mode prepares once, so later SnapShot calls skip PrepareAcquisition.
    mode_ = 2;
    return 1;
}

int CKorvel::SnapShot(void* buffer, int size, int top_down) {
    if (!HaveCamera())
        return 0;
    if (mode_ == 1) {
        RecordError(kErrNotReady);
        return 0;
    }
    const bool capture_mode = mode_ == 2;
    if (!capture_mode && !PrepareAcquisition())
        return 0;

    // The image lock is held for the whole snapshot, so a GetImage call waits for it to finish.
    platform::CsLock lock(image_lock_);
    // Capture is stopped only for a single snapshot; in capture mode the camera is left as it is.
    auto fail_frame = [&] {
        if (!capture_mode)
            camera_->StopCapture(0);
        RecordError(kErrFrame);
        return 0;
    };
    // Only kNewFrame within single_frame_timeout_ counts; a time-out and a failure both end in
    // kErrFrame.
    if (!camera_->StartCapture(1) || camera_->WaitFrame(single_frame_timeout_) != kNewFrame)
        return fail_frame();
    if (camera_->CopyLatestFrame(RawBuffer()->bits(), 1) != 0) {
        if (frame_window_ != nullptr)
            platform::post_message(frame_window_, kMsgFrame, 0, kErrFrame);
        return fail_frame();
    }
    UnpackRaw();
    ProcessFrame();
    // CopyToCaller records its own kErrMemory, so no kErrFrame is recorded here.
    if (buffer != nullptr && size != 0 && !CopyToCaller(*OutputBuffer(), top_down, buffer, size)) {
        if (!capture_mode)
            camera_->StopCapture(0);
        return 0;
    }
    if (!capture_mode)
        camera_->StopCapture(0);
    // The image counts as valid only after conversion and any copy succeeded.
    image_valid_ = 1;
    return 1;
}

int CKorvel::GetImage(void* buffer, int size, int top_down) {
    if (!HaveCamera())
        return 0;
    platform::CsLock lock(image_lock_);
    // The buffer is chosen by the selected mode, color_index_, not by the prepared one.
    image::DibImage* out = OutputBufferFor(color_index_);
    if (out == nullptr) {
        RecordError(kErrNotReady);
        return 0;
    }
    if (out->bits() == nullptr || buffer == nullptr) {
        RecordError(kErrMemory);
        return 0;
    }
    return CopyToCaller(*out, top_down, buffer, size);
}

int CKorvel::CopyToCaller(image::DibImage& image, int top_down, void* dst, int size) {
    const size_t stride = static_cast<size_t>(image.stride());
    const size_t rows = static_cast<size_t>(image.height());
    // The caller needs stride times height bytes; a negative size always fails.
    if (size < 0 || static_cast<size_t>(size) < rows * stride) {
        if (frame_window_ != nullptr)
            platform::post_message(frame_window_, kMsgFrame, 0, kErrMemory);
        RecordError(kErrMemory);
        return 0;
    }
    auto* out = static_cast<uint8_t*>(dst);
    const uint8_t* in = image.bits();
    // A nonzero top_down copies rows as stored; otherwise the rows are reversed, so the last image
    // row becomes the first row of dst.
    if (top_down != 0) {
        std::memcpy(out, in, rows * stride);
    } else {
        for (size_t r = 0; r < rows; ++r)
            std::memcpy(out + r * stride, in + (rows - 1 - r) * stride, stride);
    }
    return 1;
}

} // namespace korvel
