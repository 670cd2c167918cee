// DibImage: the image buffer every frame passes through. A bottom-up device-independent bitmap
// (header and 256-entry palette) over a platform surface, selected into its own memory device
// context. Memory row 0 holds the frame's first row although the header declares a bottom-up
// bitmap, so whoever shows or writes the image flips it; rows are `stride` bytes apart and
// color pixels are stored blue, green, red (16-bit samples little-endian).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/Surface.h"

namespace korvel::image {

// Top-down rectangle, right and bottom exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
};

class DibImage {
public:
    DibImage();
    ~DibImage();
    DibImage(const DibImage&) = delete;
    DibImage& operator=(const DibImage&) = delete;

    // 1 on success. 0 for a size or depth that cannot be made (the image stays as it was), or
    // when memory is short (the image is then reset). New storage is zero-filled; 8-bit
    // images get the gray palette first.
    int Create(int width, int height, int bitsPerPixel);
    // The other image's header, palette and geometry with fresh zeroed storage; 0 when the
    // other image is missing or has no storage.
    int CopyFormat(const DibImage* other);
    // Frees storage and context and zeroes header, palette and geometry.
    void Reset();
    // Mode 0: the gray palette (entry i = i, i, i). Mode 2: `count` of the caller's entries
    // from `first` on. 1 on success, 0 for an unknown mode or a range outside the palette.
    int SetPalette(int mode, const platform::RgbQuad* entries, int first, int count);
    // Copies the rectangle (display coordinates; the whole image when null) to (x, y) of a
    // device context. 0 when the image has no context or the blit fails.
    int DrawTo(platform::Dc& dc, int x, int y, const Rect* rect = nullptr) const;

    bool empty() const { return bits_ == nullptr; }
    int width() const { return width_; }
    int height() const { return height_; }
    int stride() const { return stride_; }
    int bitsPerPixel() const { return bitsPerPixel_; }
    int bytesPerPixel() const { return bitsPerPixel_ / 8; }
    size_t sizeBytes() const { return static_cast<size_t>(stride_) * height_; }

    uint8_t* bits() { return bits_; }
    const uint8_t* bits() const { return bits_; }
    // Memory row r (row 0 = the frame's first row).
    uint8_t* row(int r) { return bits_ + static_cast<size_t>(r) * stride_; }
    const uint8_t* row(int r) const { return bits_ + static_cast<size_t>(r) * stride_; }

    const platform::BitmapInfoHeader& header() const { return info_.header; }
    std::span<const platform::RgbQuad, platform::kPaletteEntries> palette() const {
        return info_.colors;
    }
    // The header and palette together, as a BMP file carries them.
    const platform::BitmapInfo& info() const { return info_; }
    // The memory device context with the image selected; null when the storage is a plain
    // heap block.
    platform::Dc* dc() { return dc_.get(); }
    const platform::Dc* dc() const { return dc_.get(); }

private:
    int CreateFromInfo(const platform::BitmapInfo& info);

    platform::BitmapInfo info_{};
    std::unique_ptr<platform::Surface> surface_;
    std::unique_ptr<uint8_t[]> heap_; // storage when no surface could be made
    std::unique_ptr<platform::Dc> dc_;
    platform::Surface* previous_ = nullptr; // what the context held before our surface
    uint8_t* bits_ = nullptr;
    int width_ = 0;
    int height_ = 0;
    int stride_ = 0;
    int bitsPerPixel_ = 0;
};

} // namespace korvel::image
