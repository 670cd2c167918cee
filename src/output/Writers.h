// The individual still-image writers behind SaveImageFile, and the per-row conversions they
// share. Internal to the output layer (and its tests and benchmarks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "output/ImageView.h"
#include "output/StillImage.h"

namespace korvel::output::detail {

// topRowFirst: rows reversed so the bottom-up file shows memory row 0 at the top.
SaveResult writeBmp(const std::filesystem::path& path, const ImageView& image, bool topRowFirst);
SaveResult writeRaw(const std::filesystem::path& path, const ImageView& image);
SaveResult writeJpeg(const std::filesystem::path& path, const ImageView& image, int quality);
SaveResult writeTiff(const std::filesystem::path& path, const ImageView& image);

// zlib level, libpng row filter mask (PNG_FILTER_*) and zlib strategy of a PNG file. The format
// fixes only compression method 0 and filter method 0; these trade size for time.
struct PngSettings {
    int level;
    int filters;
    int strategy;
};
// What SaveImageFile uses; PngWriter.cpp explains the choice.
PngSettings defaultPngSettings();
// libpng's and zlib's own defaults, for comparison.
PngSettings libraryPngSettings();
SaveResult writePng(const std::filesystem::path& path, const ImageView& image,
                    const PngSettings& settings);

// Row conversions. `pixels` is the pixel count of the row; sources are image rows in storage
// layout (little-endian 16-bit samples, colour as blue, green, red[, fourth]).

// 16-bit gray -> 8-bit gray by the high byte.
void grayHighBytes(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);
// 48- or 64-bit (srcSamples 3 or 4) -> 24-bit blue, green, red by the high bytes.
void bgrHighBytes(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, int srcSamples);
// 24/32-bit blue, green, red[, x] -> red, green, blue[, 0].
void bgrToRgb8(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, int samples);
// 48/64-bit blue, green, red[, x] -> red, green, blue[, 65535], still little-endian.
void bgrToRgb16(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, int samples);
// The same without the processor-specific path, from pixel `first` on.
void bgrToRgb8Plain(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, int samples,
                    std::size_t first = 0);
void bgrToRgb16Plain(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, int samples,
                     std::size_t first = 0);
// 64-bit row copy with every fourth sample set to 65535 (fully opaque).
void opaqueBgra16(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels);

} // namespace korvel::output::detail
