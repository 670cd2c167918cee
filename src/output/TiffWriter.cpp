// Uncompressed TIFF through libtiff: one strip holding all rows, memory row 0 first, each row
// packed without fill. Colour samples are written red, green, blue; 32-bit images get a fourth
// sample of 0 and 64-bit images one of 65535. 16-bit samples stay little-endian, as stored.
//
// libtiff writes through the staged file (buffered, renamed on success) with error handlers of
// this open only, so threads writing TIFF files at once do not share any state.
#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "output/PiecePipeline.h"
#include "output/StagedFile.h"
#include "output/Writers.h"
#include "platform/Log.h"

namespace korvel::output::detail {
namespace {

// The strip is the image's little-endian storage; libtiff would swap it in place on a
// big-endian host, which would turn it into the wrong order.
static_assert(std::endian::native == std::endian::little, "little-endian hosts only");

int reportError(TIFF*, void*, const char* module, const char* format, va_list args) {
    char message[512];
    std::vsnprintf(message, sizeof message, format, args);
    platform::log(platform::Category::Output, "libtiff %s: %s", module ? module : "", message);
    return 1; // handled: the process-wide handler stays silent
}

StagedFile* staged(thandle_t handle) {
    return static_cast<StagedFile*>(handle);
}

tmsize_t readProc(thandle_t, void*, tmsize_t) {
    return 0;
} // written only, never read back

tmsize_t writeProc(thandle_t handle, void* data, tmsize_t size) {
    if (size < 0 || !staged(handle)->write(data, static_cast<std::size_t>(size)))
        return -1;
    return size;
}

toff_t seekProc(thandle_t handle, toff_t offset, int whence) {
    StagedFile* file = staged(handle);
    std::uint64_t target = offset;
    if (whence == SEEK_CUR)
        target = file->position() + offset;
    else if (whence == SEEK_END)
        target = file->size() + offset;
    return file->seek(target) ? target : static_cast<toff_t>(-1);
}

int closeProc(thandle_t) {
    return 0;
} // the staged file is committed or dropped by the writer

toff_t sizeProc(thandle_t handle) {
    return staged(handle)->size();
}

int mapProc(thandle_t, void**, toff_t*) {
    return 0;
}

void unmapProc(thandle_t, void*, toff_t) {}

struct TiffCloser {
    void operator()(TIFF* tif) const { TIFFClose(tif); }
};
struct OptionsFree {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};

} // namespace

SaveResult writeTiff(const std::filesystem::path& path, const ImageView& image) {
    const int bitsPerSample = image.bitsPerPixel == 16 || image.bitsPerPixel >= 48 ? 16 : 8;
    const int samples = image.bitsPerPixel / bitsPerSample;
    const std::size_t rowBytes = image.packedRowBytes();
    const std::size_t stripBytes = rowBytes * static_cast<std::size_t>(image.height);

    StagedFile file;
    if (!file.open(path))
        return SaveResult::OpenFailed;

    std::unique_ptr<TIFFOpenOptions, OptionsFree> options(TIFFOpenOptionsAlloc());
    if (!options)
        return SaveResult::WriteFailed;
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), reportError, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), reportError, nullptr);
    // "l": little-endian file, matching the samples; "m": no memory mapping.
    std::unique_ptr<TIFF, TiffCloser> tif(
        TIFFClientOpenExt(path.c_str(), "wlm", &file, readProc, writeProc, seekProc, closeProc,
                          sizeProc, mapProc, unmapProc, options.get()));
    if (!tif)
        return SaveResult::WriteFailed;

    TIFF* t = tif.get();
    bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(image.width)) &&
              TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(image.height)) &&
              TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bitsPerSample) &&
              TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples) &&
              TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE) &&
              TIFFSetField(t, TIFFTAG_PHOTOMETRIC,
                           samples == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB) &&
              TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG) &&
              TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, static_cast<std::uint32_t>(image.height));
    if (ok && samples == 4) {
        // A fourth sample of an RGB image must be declared; "unspecified" keeps readers from
        // taking the 0 of 32-bit images for transparency.
        const std::uint16_t extra[1] = {EXTRASAMPLE_UNSPECIFIED};
        ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, extra);
    }
    if (!ok)
        return SaveResult::WriteFailed;

    const auto pixels = static_cast<std::size_t>(image.width);
    if (samples == 1 && rowBytes == static_cast<std::size_t>(image.stride)) {
        // Packed gray rows are the strip already. Handing libtiff the storage as its own output
        // buffer lets the uncompressed encoder skip its copy of the image (it copies only when
        // source and buffer differ); nothing writes into that buffer, as there is neither
        // compression nor byte swapping.
        auto* strip = const_cast<std::uint8_t*>(image.bits);
        const auto size = static_cast<tmsize_t>(stripBytes);
        ok = TIFFWriteBufferSetup(t, strip, size) != 0 &&
             TIFFWriteEncodedStrip(t, 0, strip, size) == size;
    } else {
        // Rows that need packing or converting go out in pieces, each appended to strip 0 (raw
        // and encoded data are the same bytes when nothing is compressed).
        const int rowsPerPiece = static_cast<int>(std::max<std::size_t>(1, kPieceBytes / rowBytes));
        const int pieces = (image.height + rowsPerPiece - 1) / rowsPerPiece;
        ok = writeInPieces(
            pieces, rowBytes * static_cast<std::size_t>(rowsPerPiece),
            [&](int piece, std::uint8_t* out) {
                const int first = piece * rowsPerPiece;
                const int count = std::min(rowsPerPiece, image.height - first);
                for (int i = 0; i < count; ++i) {
                    const std::uint8_t* in = image.row(first + i);
                    std::uint8_t* row = out + rowBytes * static_cast<std::size_t>(i);
                    if (samples == 1)
                        std::memcpy(row, in, rowBytes);
                    else if (bitsPerSample == 8)
                        bgrToRgb8(in, row, pixels, samples);
                    else
                        bgrToRgb16(in, row, pixels, samples);
                }
                return rowBytes * static_cast<std::size_t>(count);
            },
            [&](const std::uint8_t* data, std::size_t size) {
                // libtiff only reads the data it is given to write.
                const auto bytes = static_cast<tmsize_t>(size);
                return TIFFWriteRawStrip(t, 0, const_cast<std::uint8_t*>(data), bytes) == bytes;
            });
    }
    // TIFFClose cannot report a failure to write the directory; TIFFFlush can.
    ok = ok && TIFFFlush(t) != 0;
    tif.reset();
    return ok && file.commit() ? SaveResult::Ok : SaveResult::WriteFailed;
}

} // namespace korvel::output::detail
