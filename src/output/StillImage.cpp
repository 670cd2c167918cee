// Format dispatch, the BMP writer and the raw dump. The library-backed formats live in
// JpegWriter.cpp, PngWriter.cpp and TiffWriter.cpp.
#include "output/StillImage.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "image/DibImage.h"
#include "output/PiecePipeline.h"
#include "output/StagedFile.h"
#include "output/Writers.h"

namespace korvel::output {

// Accepts only the listed depths, non-null bits, a positive size and a stride equal to
// paddedStride for that width, so the writers can treat the storage as rows laid out exactly that
// way.
bool isWritable(const ImageView& image) {
    switch (image.bitsPerPixel) {
    case 8:
    case 16:
    case 24:
    case 32:
    case 48:
    case 64:
        break;
    default:
        return false;
    }
    return image.bits != nullptr && image.width > 0 && image.height > 0 &&
           image.stride == paddedStride(image.width, image.bitsPerPixel);
}

// Any value outside the enumerators falls through to "unknown".
const char* describe(SaveResult result) {
    switch (result) {
    case SaveResult::Ok:
        return "saved";
    case SaveResult::BadFormat:
        return "unknown file format";
    case SaveResult::BadImage:
        return "no image to save";
    case SaveResult::OpenFailed:
        return "file cannot be created";
    case SaveResult::WriteFailed:
        return "file cannot be written";
    }
    return "unknown";
}

// The format range is checked before the image, so a bad format number gives BadFormat even for an
// unusable image; after that check the default branch is reached only by kFormatTiff.
SaveResult SaveImageFile(const std::filesystem::path& path, const ImageView& image, int format) {
    if (format < kFormatBmp || format > kFormatTiff)
        return SaveResult::BadFormat;
    if (!isWritable(image))
        return SaveResult::BadImage;
    switch (format) {
    case kFormatBmp:
        return detail::writeBmp(path, image, true);
    case kFormatRaw:
        return detail::writeRaw(path, image);
    case kFormatJpeg100:
        return detail::writeJpeg(path, image, 100);
    case kFormatJpeg70:
        return detail::writeJpeg(path, image, 70);
    case kFormatJpeg20:
        return detail::writeJpeg(path, image, 20);
    case kFormatPng:
        return detail::writePng(path, image, detail::defaultPngSettings());
    default:
        return detail::writeTiff(path, image);
    }
}

// Unlike format 0, this writes the storage in memory order, so the file shows row 0 at the bottom.
SaveResult WriteBmp(const std::filesystem::path& path, const ImageView& image) {
    if (!isWritable(image))
        return SaveResult::BadImage;
    return detail::writeBmp(path, image, false);
}

// The palette pointer is passed for every depth; writeBmp reads it only at 8 bits or fewer.
ImageView viewOf(const image::DibImage& image) {
    if (image.empty())
        return {};
    return ImageView{
        image.width(),        image.height(),
        image.bitsPerPixel(), image.stride(),
        image.bits(),         reinterpret_cast<const std::uint8_t*>(image.palette().data())};
}

SaveResult SaveImageFile(const std::filesystem::path& path, const image::DibImage& image,
                         int format) {
    return SaveImageFile(path, viewOf(image), format);
}

SaveResult WriteBmp(const std::filesystem::path& path, const image::DibImage& image) {
    return WriteBmp(path, viewOf(image));
}

namespace detail {
namespace {

// BMP file header, 40-byte info header, and 256 palette entries of 4 bytes each.
constexpr std::uint32_t kFileHeaderBytes = 14;
constexpr std::uint32_t kInfoHeaderBytes = 40;
constexpr std::uint32_t kPaletteBytes = 256 * 4;

// Byte-by-byte little-endian stores, so the header is the same on any host.
void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

} // namespace

// pixelOffset is 54 for 16 bits and up and 1078 when paletted; e.g. an 8-bit image whose
// storageBytes is 1000 gives fileBytes 2078.
SaveResult writeBmp(const std::filesystem::path& path, const ImageView& image, bool topRowFirst) {
    const bool paletted = image.bitsPerPixel <= 8;
    const std::uint32_t pixelOffset =
        kFileHeaderBytes + kInfoHeaderBytes + (paletted ? kPaletteBytes : 0);
    const std::uint64_t fileBytes = pixelOffset + std::uint64_t{image.storageBytes()};
    // The sum is formed in 64 bits so it cannot wrap before this check.
    if (fileBytes > std::numeric_limits<std::uint32_t>::max())
        return SaveResult::BadImage; // the size field cannot describe it

    // Zero-initialised: compression, image size, resolution and colour counts stay 0, and only
    // pixelOffset bytes are written, so unpaletted files leave out the palette area.
    std::array<std::uint8_t, kFileHeaderBytes + kInfoHeaderBytes + kPaletteBytes> head{};
    head[0] = 'B';
    head[1] = 'M';
    put32(&head[2], static_cast<std::uint32_t>(fileBytes));
    put32(&head[10], pixelOffset);
    // The buffer's own header: everything not set here stays 0.
    std::uint8_t* info = &head[kFileHeaderBytes];
    put32(&info[0], kInfoHeaderBytes);
    put32(&info[4], static_cast<std::uint32_t>(image.width));
    // A positive height declares a bottom-up bitmap: the first stored row is shown at the bottom.
    put32(&info[8], static_cast<std::uint32_t>(image.height));
    put16(&info[12], 1);
    put16(&info[14], static_cast<std::uint16_t>(image.bitsPerPixel));
    if (paletted) {
        std::uint8_t* palette = &head[kFileHeaderBytes + kInfoHeaderBytes];
        if (image.palette != nullptr) {
            std::memcpy(palette, image.palette, kPaletteBytes);
        } else {
            // Without a palette, entry i becomes the gray (i, i, i) with its fourth byte left 0.
            for (int i = 0; i < 256; ++i) {
                palette[4 * i] = palette[4 * i + 1] = palette[4 * i + 2] =
                    static_cast<std::uint8_t>(i);
            }
        }
    }

    StagedFile file;
    if (!file.open(path))
        return SaveResult::OpenFailed;
    bool ok = file.write(head.data(), pixelOffset);
    if (topRowFirst) {
        const auto stride = static_cast<std::size_t>(image.stride);
        // At least one row per piece even when a row exceeds kPieceBytes; pieces rounds up, e.g.
        // 10 rows at 4 per piece give 3 pieces, the last holding 2 rows.
        const int rowsPerPiece = static_cast<int>(std::max<std::size_t>(1, kPieceBytes / stride));
        const int pieces = (image.height + rowsPerPiece - 1) / rowsPerPiece;
        ok = ok && writeInPieces(
                       pieces, stride * static_cast<std::size_t>(rowsPerPiece),
                       [&](int piece, std::uint8_t* out) {
                           // Piece p holds file rows first..first+count-1, taken from memory rows
                           // height-1-first downwards, so memory row 0 ends up last in the file
                           // and on top when shown.
                           const int first = piece * rowsPerPiece;
                           const int count = std::min(rowsPerPiece, image.height - first);
                           for (int i = 0; i < count; ++i) {
                               std::memcpy(out + stride * static_cast<std::size_t>(i),
                                           image.row(image.height - 1 - (first + i)), stride);
                           }
                           return stride * static_cast<std::size_t>(count);
                       },
                       [&](const std::uint8_t* data, std::size_t size) {
                           return file.write(data, size);
                       });
    } else {
        // The whole storage goes out in one write, which StagedFile sends straight to the file
        // once it is 64 KiB or more.
        ok = ok && file.write(image.bits, image.storageBytes());
    }
    // commit runs only when every write succeeded; otherwise the StagedFile destructor abandons
    // the file and removes the temporary one.
    return ok && file.commit() ? SaveResult::Ok : SaveResult::WriteFailed;
}

// The storage bytes with no header; the layout check is left to SaveImageFile, the only caller
// shown.
SaveResult writeRaw(const std::filesystem::path& path, const ImageView& image) {
    StagedFile file;
    if (!file.open(path))
        return SaveResult::OpenFailed;
    bool ok = file.write(image.bits, image.storageBytes());
    return ok && file.commit() ? SaveResult::Ok : SaveResult::WriteFailed;
}

} // namespace detail
} // namespace korvel::output
