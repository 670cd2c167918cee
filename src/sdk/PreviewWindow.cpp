// The preview window: creation over a memory surface, painting a frame upright (direct copy
// or nearest scaling), and the display kernels that reduce deep images for it.
#include "sdk/PreviewWindow.h"

#include <algorithm>
#include <cstring>
#include <map>

namespace korvel {

namespace {

// Preview windows by parent, so an application can see what its window shows.
std::mutex& registry_mutex() {
    // A function-local static is built on first use, with initialisation that is thread-safe in
    // C++11, so the registry exists before any window registers.
    static std::mutex m;
    return m;
}
// There is one entry per parent handle. A later window for the same parent replaces the earlier
// entry.
std::map<platform::WindowHandle, PreviewWindow*>& registry() {
    static std::map<platform::WindowHandle, PreviewWindow*> r;
    return r;
}

} // namespace

// Non-positive sizes are rejected. If the surface or the message window cannot be created, null is
// returned and the partly built object is freed by its unique_ptr.
std::unique_ptr<PreviewWindow> PreviewWindow::Create(platform::WindowHandle parent, int width,
                                                     int height, std::string class_name) {
    if (width <= 0 || height <= 0)
        return nullptr;
    auto w = std::make_unique<PreviewWindow>(Key{});
    platform::BitmapInfo info{};
    info.header.biWidth = width;
    info.header.biHeight = -height; // a screen counts its rows from the top
    info.header.biPlanes = 1;
    info.header.biBitCount = 24;
    w->screen_ = platform::Surface::create(info);
    if (!w->screen_)
        return nullptr;
    w->hwnd_ = platform::create_message_window();
    if (w->hwnd_ == nullptr)
        return nullptr;
    // Selecting the surface into the window's DC makes every blit in Paint land in the memory
    // surface that ReadPixels copies out.
    w->dc_.select(w->screen_.get());
    w->parent_ = parent;
    w->width_ = width;
    w->height_ = height;
    w->class_name_ = std::move(class_name);
    {
        // A top-level window is filed under a null parent: the newest one is found.
        std::lock_guard lock(registry_mutex());
        // This overwrites any earlier window filed under the same parent.
        registry()[parent] = w.get();
    }
    return w;
}

PreviewWindow::~PreviewWindow() {
    {
        std::lock_guard lock(registry_mutex());
        auto it = registry().find(parent_);
        // The entry is erased only if it still points here, because a newer window for the same
        // parent may have replaced it.
        if (it != registry().end() && it->second == this)
            registry().erase(it);
    }
    dc_.select(nullptr);
    if (hwnd_ != nullptr)
        platform::destroy_window(hwnd_);
}

void PreviewWindow::Paint(const image::DibImage& source, image::DibImage& display, bool direct) {
    std::lock_guard lock(mutex_);
    const int w = source.width();
    const int h = source.height();
    // The direct copy needs an exact size match and a source DC. Otherwise the frame is scaled
    // through the display image.
    if (direct && w == width_ && h == height_ && source.dc() != nullptr) {
        // The image keeps the frame's first row lowest while its header is bottom-up: a
        // negative source extent turns it upright.
        platform::stretch_blt(dc_, 0, 0, w, h, *source.dc(), 0, h, w, -h);
        return;
    }
    // 8-bit sources stay 8-bit and every other depth becomes 24-bit, so a 16-bit source gets a
    // 24-bit display image. The display image is recreated only when its size or depth differs,
    // and a failed creation skips the paint.
    const int bits = source.bitsPerPixel() == 8 ? 8 : 24;
    if (display.width() != width_ || display.height() != height_ ||
        display.bitsPerPixel() != bits) {
        if (!display.Create(width_, height_, bits))
            return;
    }
    image::RunKernel(display, display::ScaleNearestFlipped, source, nullptr, 0, 0);
    if (display.dc() != nullptr)
        platform::bit_blt(dc_, 0, 0, width_, height_, *display.dc(), 0, 0);
}

bool PreviewWindow::ReadPixels(uint8_t* buffer, size_t size) const {
    std::lock_guard lock(mutex_);
    const size_t stride = static_cast<size_t>(screen_->stride());
    // The caller's buffer must hold stride × height_ bytes. Otherwise nothing is copied and false
    // is returned.
    if (buffer == nullptr || size < stride * static_cast<size_t>(height_))
        return false;
    for (int r = 0; r < height_; ++r)
        std::memcpy(buffer + static_cast<size_t>(r) * stride, screen_->display_row(r), stride);
    return true;
}

bool ReadPreviewWindow(platform::WindowHandle parent, uint8_t* buffer, size_t size, int* width,
                       int* height) {
    // The registry lock is held through the read, so the destructor, which takes the same lock,
    // cannot unregister the window mid-copy. The size is reported even when the read fails.
    std::lock_guard lock(registry_mutex());
    auto it = registry().find(parent);
    if (it == registry().end())
        return false;
    if (width != nullptr)
        *width = it->second->client_width();
    if (height != nullptr)
        *height = it->second->client_height();
    return it->second->ReadPixels(buffer, size);
}

namespace display {

int Reduce16To8(const image::KernelCall& c) {
    for (int y = c.rect.top; y < c.rect.bottom; ++y) {
        const uint8_t* s = c.src + static_cast<size_t>(y) * c.srcStride;
        uint8_t* d = c.dst + static_cast<size_t>(c.dstY + y - c.rect.top) * c.dstStride;
        for (int x = c.rect.left; x < c.rect.right; ++x)
            d[c.dstX + x - c.rect.left] = s[2 * x + 1];
    }
    return 1;
}

int Reduce32To24(const image::KernelCall& c) {
    for (int y = c.rect.top; y < c.rect.bottom; ++y) {
        const uint8_t* s = c.src + static_cast<size_t>(y) * c.srcStride;
        uint8_t* d = c.dst + static_cast<size_t>(c.dstY + y - c.rect.top) * c.dstStride;
        for (int x = c.rect.left; x < c.rect.right; ++x) {
            uint8_t* o = d + 3 * (c.dstX + x - c.rect.left);
            // The fourth byte of each 32-bit pixel is dropped and the first three are copied in
            // order.
            o[0] = s[4 * x];
            o[1] = s[4 * x + 1];
            o[2] = s[4 * x + 2];
        }
    }
    return 1;
}

int ReduceDeepTo24(const image::KernelCall& c) {
    const int step = c.srcBytesPerPixel; // 6 or 8: the high byte of each 16-bit sample
    for (int y = c.rect.top; y < c.rect.bottom; ++y) {
        const uint8_t* s = c.src + static_cast<size_t>(y) * c.srcStride;
        uint8_t* d = c.dst + static_cast<size_t>(c.dstY + y - c.rect.top) * c.dstStride;
        for (int x = c.rect.left; x < c.rect.right; ++x) {
            const uint8_t* p = s + static_cast<size_t>(step) * x;
            uint8_t* o = d + 3 * (c.dstX + x - c.rect.left);
            // Bytes 1, 3 and 5 are the high bytes of the first three samples. With a step of 8 the
            // fourth sample is skipped.
            o[0] = p[1];
            o[1] = p[3];
            o[2] = p[5];
        }
    }
    return 1;
}

int ScaleNearestFlipped(const image::KernelCall& c) {
    const int sw = c.srcWidth, sh = c.srcHeight, dw = c.dstWidth, dh = c.dstHeight;
    const int bpp = c.dstBytesPerPixel;
    const float fx = static_cast<float>(sw) / static_cast<float>(dw);
    const float fy = static_cast<float>(sh) / static_cast<float>(dh);
    for (int j = 0; j < dh; ++j) {
        // Rows are read bottom-up: output row 0 takes source row sh-1. The min clamps float
        // rounding so the index never goes past the last row.
        const int sy = sh - 1 - std::min(static_cast<int>(static_cast<float>(j) * fy), sh - 1);
        const uint8_t* s = c.src + static_cast<size_t>(sy) * c.srcStride;
        uint8_t* d = c.dst + static_cast<size_t>(j) * c.dstStride;
        for (int i = 0; i < dw; ++i) {
            // Nearest column: scaling 2448 to 612 gives fx = 4, so output column 1 takes source
            // column 4. dstBytesPerPixel is used for the source as well, so both images must share
            // a depth.
            const int sx = std::min(static_cast<int>(static_cast<float>(i) * fx), sw - 1);
            std::memcpy(d + static_cast<size_t>(i) * bpp, s + static_cast<size_t>(sx) * bpp,
                        static_cast<size_t>(bpp));
        }
    }
    return 1;
}

} // namespace display

} // namespace korvel
