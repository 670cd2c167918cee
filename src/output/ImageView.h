// A read-only look at an image buffer as the file writers need it. The writers take this instead
// of the buffer type itself so they depend only on the pixel layout: memory row 0 is the frame's
// first row, rows are `stride` bytes apart (padded to 4 bytes), colour pixels are stored blue,
// green, red (then a fourth byte or 16-bit sample for 32 and 64 bits), 16-bit samples are
// little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvel::output {

struct ImageView {
    int width = 0;
    int height = 0;
    int bitsPerPixel = 0; // 8, 16, 24, 32, 48 or 64: the colour mode the image was made in
    int stride = 0;       // bytes from one memory row to the next
    const std::uint8_t* bits = nullptr; // memory row 0
    // 256 entries of blue, green, red, reserved; only 8-bit images use it (BMP palette).
    // Null means the gray ramp.
    const std::uint8_t* palette = nullptr;

    int bytesPerPixel() const { return bitsPerPixel / 8; }
    // Bytes of pixel data in one row, without the padding.
    std::size_t packedRowBytes() const {
        return static_cast<std::size_t>(width) * static_cast<std::size_t>(bytesPerPixel());
    }
    const std::uint8_t* row(int y) const {
        return bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
    }
    std::size_t storageBytes() const {
        return static_cast<std::size_t>(height) * static_cast<std::size_t>(stride);
    }
};

// Row size of an image buffer for a width and bit count: padded to a multiple of 4 bytes.
constexpr std::int64_t paddedStride(std::int64_t width, int bitsPerPixel) {
    return (width * (bitsPerPixel / 8) + 3) & ~std::int64_t{3};
}

// True when the view describes an image the writers can read: a supported bit count, positive
// size, the padded stride of its width and storage present.
bool isWritable(const ImageView& image);

} // namespace korvel::output
