// Device-independent bitmaps in plain memory and the memory device contexts that draw between
// them: the stand-in for DIB sections, compatible DCs, BitBlt and StretchBlt. Coordinates are
// display coordinates (row 0 at the top); a bitmap with a positive height is stored bottom-up,
// so its display row 0 is its last memory row, exactly as the image buffers above expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace korvel::platform {

struct BitmapInfoHeader {
    uint32_t biSize = 40;
    int32_t biWidth = 0;
    int32_t biHeight = 0; // positive: bottom-up rows; negative: top-down rows
    uint16_t biPlanes = 0;
    uint16_t biBitCount = 0;
    uint32_t biCompression = 0;
    uint32_t biSizeImage = 0;
    int32_t biXPelsPerMeter = 0;
    int32_t biYPelsPerMeter = 0;
    uint32_t biClrUsed = 0;
    uint32_t biClrImportant = 0;
};
static_assert(sizeof(BitmapInfoHeader) == 40);

struct RgbQuad {
    uint8_t blue = 0;
    uint8_t green = 0;
    uint8_t red = 0;
    uint8_t reserved = 0;
};
static_assert(sizeof(RgbQuad) == 4);

inline constexpr int kPaletteEntries = 256;

// The header as it is laid out in a BMP file, followed by the full palette.
struct BitmapInfo {
    BitmapInfoHeader header;
    RgbQuad colors[kPaletteEntries];
};

// Row length in bytes: every row starts on a 4-byte boundary.
constexpr int32_t dib_stride(int32_t width, int32_t bits_per_pixel) {
    return static_cast<int32_t>(
        ((static_cast<int64_t>(width) * bits_per_pixel / 8 + 3) & ~int64_t{3}));
}

// The pixel storage of one bitmap, zero-filled at creation.
class Surface {
public:
    // nullptr for a header without a usable size or depth (1..65535 pixels a side, 8, 16,
    // 24, 32, 48 or 64 bits), or when the memory cannot be had.
    static std::unique_ptr<Surface> create(const BitmapInfo& info);

    int width() const { return width_; }
    int height() const { return height_; }
    bool top_down() const { return top_down_; }
    int bits_per_pixel() const { return bits_per_pixel_; }
    int stride() const { return stride_; }
    size_t size_bytes() const { return static_cast<size_t>(stride_) * height_; }
    uint8_t* bits() { return bits_.get(); }
    const uint8_t* bits() const { return bits_.get(); }

    // The memory row that shows as display row r.
    int memory_row(int display_row) const {
        return top_down_ ? display_row : height_ - 1 - display_row;
    }
    uint8_t* display_row(int r) {
        return bits_.get() + static_cast<size_t>(memory_row(r)) * stride_;
    }
    const uint8_t* display_row(int r) const {
        return bits_.get() + static_cast<size_t>(memory_row(r)) * stride_;
    }

    // Like SetDIBColorTable: sets entries first.. of the palette and returns how many were set.
    int set_color_table(int first, std::span<const RgbQuad> entries);
    std::span<const RgbQuad, kPaletteEntries> color_table() const { return palette_; }

private:
    struct Key {};

public:
    explicit Surface(Key) {}

private:
    int width_ = 0;
    int height_ = 0;
    bool top_down_ = false;
    int bits_per_pixel_ = 0;
    int stride_ = 0;
    std::unique_ptr<uint8_t[]> bits_;
    RgbQuad palette_[kPaletteEntries] = {};
};

// A memory device context: draws into whichever surface is selected into it. It never owns
// the surface; the owner keeps the surface alive while it is selected.
class Dc {
public:
    // Selects a surface (null deselects) and returns the one selected before.
    Surface* select(Surface* surface) {
        Surface* previous = surface_;
        surface_ = surface;
        return previous;
    }
    Surface* surface() const { return surface_; }

private:
    Surface* surface_ = nullptr;
};

// SRCCOPY of a w x h block from (sx, sy) in src to (x, y) in dst, clipped to both surfaces.
// Formats convert where a desktop would: same depth copies as is; 8-bit (through the palette),
// 24- and 32-bit sources go to 24- or 32-bit destinations. Returns false when either context
// has no surface, the depths cannot be converted, or the extent is not positive.
bool bit_blt(Dc& dst, int x, int y, int w, int h, const Dc& src, int sx, int sy);

// SRCCOPY with nearest-neighbour scaling of the source rectangle (sx, sy, sw, sh) onto the
// destination rectangle (x, y, w, h). A negative source extent mirrors: (0, height) with
// extent -height covers the source rows from the bottom up. Pixels whose source lies outside
// the source surface are left alone. Same formats and results as bit_blt.
bool stretch_blt(Dc& dst, int x, int y, int w, int h, const Dc& src, int sx, int sy, int sw,
                 int sh);

} // namespace korvel::platform
