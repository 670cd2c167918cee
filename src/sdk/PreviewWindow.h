// The window the preview paints into: a platform window whose device context draws into a
// memory surface of the client area's size (the screen stand-in), and the display kernels
// that turn an output image into something the window can show.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "image/DibImage.h"
#include "image/RunKernel.h"
#include "platform/Surface.h"
#include "platform/Window.h"

namespace korvel {

class PreviewWindow {
    struct Key {
        explicit Key() = default;
    };

public:
    // Only Create makes windows; the key keeps the constructor out of other hands.
    explicit PreviewWindow(Key) {}
    // A child of `parent` with the given client size, or a top-level window when parent is
    // null. nullptr when the window or its surface cannot be made.
    static std::unique_ptr<PreviewWindow> Create(platform::WindowHandle parent, int width,
                                                 int height, std::string class_name);
    ~PreviewWindow();
    PreviewWindow(const PreviewWindow&) = delete;
    PreviewWindow& operator=(const PreviewWindow&) = delete;

    platform::WindowHandle handle() const { return hwnd_; }
    platform::WindowHandle parent() const { return parent_; }
    int client_width() const { return width_; }
    int client_height() const { return height_; }
    const std::string& class_name() const { return class_name_; }

    // Shows `source` (an 8- or 24-bit image whose memory row 0 is the frame's first row) with
    // the frame's first row at the top: a direct flipped copy when the sizes match and
    // `direct` is allowed, else nearest scaling through `display`.
    void Paint(const image::DibImage& source, image::DibImage& display, bool direct);

    // What the window shows, as 24-bit rows from the top; false when `size` is too small.
    bool ReadPixels(uint8_t* buffer, size_t size) const;

private:
    platform::WindowHandle hwnd_ = nullptr;
    platform::WindowHandle parent_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    std::string class_name_;
    mutable std::mutex mutex_; // painting against readers of the screen surface
    std::unique_ptr<platform::Surface> screen_;
    platform::Dc dc_;
};

// Reads the preview window made as a child of `parent` (null: the newest top-level one):
// false when there is none, or when the buffer is too small (the size is still reported).
bool ReadPreviewWindow(platform::WindowHandle parent, uint8_t* buffer, size_t size, int* width,
                       int* height);

namespace display {
// 16-bit monochrome to 8-bit (high byte).
int Reduce16To8(const image::KernelCall& call);
// 32-bit to 24-bit color, and 48/64-bit to 24-bit (high bytes).
int Reduce32To24(const image::KernelCall& call);
int ReduceDeepTo24(const image::KernelCall& call);
// Nearest-neighbour resize of the whole source onto the whole destination, rows flipped.
int ScaleNearestFlipped(const image::KernelCall& call);
} // namespace display

} // namespace korvel
