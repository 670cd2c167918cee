// PNG through libpng. Bit depth and colour type follow the image: 8/16-bit gray, 8-bit RGB or
// RGBA for 24/32 bits, 16-bit RGB or RGBA for 48/64 bits. libpng's own write transformations do
// the blue-red swap, the big-endian byte order of 16-bit samples and the inverted fourth byte of
// 32-bit images (the conversion leaves it 0, the file wants opaque) on its per-row copy, so the
// image is never copied whole. Only 64-bit rows go through a row buffer, to force the fourth
// sample to 65535 whatever the buffer holds.
//
// Everything a write needs is local to the call, so any number of threads may write at once.
// libpng reports errors by jumping back to the setjmp in encode(); as with the JPEG writer, no
// object with a destructor lives between that point and libpng.
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "output/StagedFile.h"
#include "output/Writers.h"
#include "platform/Log.h"

namespace korvel::output::detail {

// Level, filter and strategy, measured on full 2448 x 2048 frames of a photograph-like scene
// (bench/still_bench, BM_PngSettings; CPU ms per file, size against libpng's defaults):
//   24-bit  defaults (level 6, adaptive filters)  1760 ms, 7.08 MB
//           level 1 + SUB                           194 ms, 8.49 MB (+20 %)
//           level 1 + SUB + run-length matching     144 ms, 7.25 MB (+2.4 %)
//   48-bit  defaults 1530 ms, 23.7 MB; level 1 + SUB 858 ms, 25.1 MB; + run-length 366 ms, 24.9 MB
//    8-bit  defaults  613 ms,  2.36 MB; level 1 + SUB  57 ms,  2.77 MB; + run-length  43 ms, 2.42
//    MB
// Camera frames carry sensor noise everywhere, so after the SUB filter the rows hold small,
// noisy differences: long repeats that zlib's string search could find are rare, and what pays
// is coding the small values tightly plus runs in flat or saturated areas. Run-length matching
// does exactly that without the search, which makes it both the fastest and, on such frames,
// smaller than level 1's fast search. SUB costs one subtraction per byte, whereas libpng's
// adaptive choice tries five filters on every row for about 2 %. A saving must keep up with
// acquisition; whoever needs the last few per cent recompresses offline.
PngSettings defaultPngSettings() {
    return {1, PNG_FILTER_SUB, Z_RLE};
}

PngSettings libraryPngSettings() {
    return {Z_DEFAULT_COMPRESSION, PNG_ALL_FILTERS, Z_FILTERED};
}

namespace {

// Larger IDAT chunks than libpng's 8 KiB: fewer chunk headers and write calls.
constexpr png_size_t kIdatBytes = 256 * 1024;

struct PngJob {
    png_structp png;
    png_infop info;
    StagedFile* file;
    const ImageView* image;
    PngSettings settings;
    std::uint8_t* scratch; // one row, 64-bit images only
};

void pngError(png_structp png, png_const_charp message) {
    std::fprintf(stderr, "libpng error: %s\n", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp message) {
    platform::log(platform::Category::Output, "libpng warning: %s", message);
}

void pngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* file = static_cast<StagedFile*>(png_get_io_ptr(png));
    if (!file->write(data, length))
        png_error(png, "write failed");
}

void pngFlush(png_structp) {
    // The staged file flushes once, when it is committed.
}

[[gnu::noinline]] bool encode(PngJob& job) {
    png_structp png = job.png;
    if (setjmp(png_jmpbuf(png)) != 0)
        return false;

    const ImageView& image = *job.image;
    int depth = 8;
    int colorType = PNG_COLOR_TYPE_GRAY;
    switch (image.bitsPerPixel) {
    case 16:
        depth = 16;
        break;
    case 24:
        colorType = PNG_COLOR_TYPE_RGB;
        break;
    case 32:
        colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        break;
    case 48:
        depth = 16;
        colorType = PNG_COLOR_TYPE_RGB;
        break;
    case 64:
        depth = 16;
        colorType = PNG_COLOR_TYPE_RGB_ALPHA;
        break;
    default:
        break;
    }

    png_set_write_fn(png, job.file, pngWrite, pngFlush);
    png_set_IHDR(png, job.info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), depth, colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_compression_level(png, job.settings.level);
    png_set_compression_strategy(png, job.settings.strategy);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, job.settings.filters);
    png_set_compression_buffer_size(png, kIdatBytes);
    png_write_info(png, job.info);

    if (colorType != PNG_COLOR_TYPE_GRAY)
        png_set_bgr(png);
    if (depth == 16)
        png_set_swap(png); // rows are little-endian, the file big-endian
    if (image.bitsPerPixel == 32)
        png_set_invert_alpha(png);

    // The file's first row is memory row 0.
    const auto pixels = static_cast<std::size_t>(image.width);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.row(y);
        if (image.bitsPerPixel == 64) {
            opaqueBgra16(row, job.scratch, pixels);
            row = job.scratch;
        }
        png_write_row(png, row);
    }
    png_write_end(png, job.info);
    return true;
}

} // namespace

SaveResult writePng(const std::filesystem::path& path, const ImageView& image,
                    const PngSettings& settings) {
    StagedFile file;
    if (!file.open(path))
        return SaveResult::OpenFailed;

    std::vector<std::uint8_t> scratch(image.bitsPerPixel == 64 ? image.packedRowBytes() : 0);
    PngJob job{};
    job.file = &file;
    job.image = &image;
    job.settings = settings;
    job.scratch = scratch.data();
    // The version of the libpng headers we were built with; libpng refuses an incompatible one.
    job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (job.png == nullptr)
        return SaveResult::WriteFailed;
    job.info = png_create_info_struct(job.png);
    bool ok = job.info != nullptr && encode(job);
    png_destroy_write_struct(&job.png, &job.info);
    return ok && file.commit() ? SaveResult::Ok : SaveResult::WriteFailed;
}

} // namespace korvel::output::detail
