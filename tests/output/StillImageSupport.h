// Test images in the buffer layout the writers read, and decoders that read the written files
// back with the same libraries (libpng, libtiff, libjpeg) or by hand (BMP).
#pragma once

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "output/ImageView.h"

namespace korvel::output::test {

// An image with its own storage. Padding bytes hold 0xEE so a writer that leaks them shows.
struct OwnedImage {
    // Holds stride × height bytes, and the view points into it: moving an OwnedImage keeps that
    // pointer valid because a moved vector keeps its buffer, but a copy's view would still point
    // at the source's bytes.
    std::vector<std::uint8_t> storage;
    ImageView view;
};

// The tests choose Smooth for JPEG and Busy for the lossless formats, so a swapped channel,
// flipped row or wrong byte changes the decoded values.
enum class Pattern {
    Busy,   // every sample different from its neighbours and every byte of 16-bit samples busy
    Smooth, // gentle ramps that JPEG keeps within a few levels; low bytes of 16-bit samples noise
    Noise,  // incompressible, for files of a known minimum size
};

// Maps 24 and 48 to three samples and 32 and 64 to four; 8, 16 and any unknown count fall through
// to one gray sample.
inline int samplesOf(int bitsPerPixel) {
    switch (bitsPerPixel) {
    case 24:
    case 48:
        return 3;
    case 32:
    case 64:
        return 4;
    default:
        return 1;
    }
}

// Sixteen-bit gray and the 48- and 64-bit modes store two bytes per sample, so a 64-bit pixel
// takes four samples of two bytes, eight bytes in all.
inline int sampleBytesOf(int bitsPerPixel) {
    return bitsPerPixel == 16 || bitsPerPixel >= 48 ? 2 : 1;
}

// Value of stored sample `s` (storage order: blue, green, red, fourth) at (x, y).
inline std::uint32_t patternValue(Pattern pattern, int bitsPerPixel, int x, int y, int s) {
    const bool wide = sampleBytesOf(bitsPerPixel) == 2;
    // The fourth sample never follows the pattern, so the checks can predict what each format
    // writes for it.
    if (s == 3)
        return bitsPerPixel == 32 ? 0u : 0x1234u; // 32-bit: as the conversion leaves it
    // Mixes x, y and s through multiplies and xor-shifts so that neighbouring samples do not
    // repeat, then keeps 8 or 16 bits.
    if (pattern == Pattern::Noise) {
        std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^
                          static_cast<std::uint32_t>(y) * 0x85EBCA77u ^
                          static_cast<std::uint32_t>(s) * 0xC2B2AE3Du;
        h ^= h >> 15;
        h *= 0x2C1B3C6Du;
        h ^= h >> 12;
        return wide ? h & 0xFFFFu : h & 0xFFu;
    }
    if (pattern == Pattern::Busy) {
        // Linear in x, y and s, for example 8-bit at x 1, y 0, s 0 gives 131 + 17 = 148; the odd
        // multiplier for wide samples spreads this over both bytes, so 148 becomes 30668, hex
        // 77CC.
        const unsigned v = static_cast<unsigned>(x * 131 + y * 257 + s * 4099 + 17);
        return wide ? (v * 40503u) & 0xFFFFu : v & 0xFFu;
    }
    // Smooth: the high byte of sample 0 rises by 2 per column, sample 1 changes only with the row
    // and the others fall, so each stored channel has its own ramp.
    unsigned high = 0;
    switch (s) {
    case 0:
        high = static_cast<unsigned>(30 + x * 2 + y);
        break;
    case 1:
        high = static_cast<unsigned>(40 + y * 3);
        break;
    default:
        high = static_cast<unsigned>(200 - x - y);
        break;
    }
    // The mask wraps values that leave a byte, for example x 150, y 100 gives 200 − 250, which
    // wraps as unsigned and masks to 206.
    high &= 0xFFu;
    // For wide samples the ramp is the high byte, which is why the JPEG check shifts wide samples
    // right by 8 before comparing.
    return wide ? (high << 8) | ((x * 37u + y * 11u) & 0xFFu) : high;
}

inline OwnedImage makeImage(int width, int height, int bitsPerPixel,
                            Pattern pattern = Pattern::Busy) {
    OwnedImage image;
    // For example, 306 pixels of 24 bits pack to 918 bytes, and the tests expect a stride of 920.
    const int stride = static_cast<int>(paddedStride(width, bitsPerPixel));
    // Every byte starts as 0xEE; the loops below overwrite only the packed pixel bytes, so any row
    // padding keeps the marker.
    image.storage.assign(static_cast<std::size_t>(stride) * height, 0xEE);
    const int samples = samplesOf(bitsPerPixel);
    const int bytes = sampleBytesOf(bitsPerPixel);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int s = 0; s < samples; ++s) {
                const std::uint32_t v = patternValue(pattern, bitsPerPixel, x, y, s);
                // Sample s of pixel x sits at y × stride + (x × samples + s) × bytes, low byte
                // first for two-byte samples.
                std::uint8_t* at =
                    &image.storage[static_cast<std::size_t>(y) * stride +
                                   static_cast<std::size_t>((x * samples + s) * bytes)];
                at[0] = static_cast<std::uint8_t>(v);
                if (bytes == 2)
                    at[1] = static_cast<std::uint8_t>(v >> 8);
            }
        }
    }
    // No palette is set, so the 8-bit writers fall back to whatever they use when the image has
    // none.
    image.view = ImageView{width, height, bitsPerPixel, stride, image.storage.data(), nullptr};
    return image;
}

// Stored sample of a view, as an integer.
inline std::uint32_t storedSample(const ImageView& view, int x, int y, int s) {
    const int samples = samplesOf(view.bitsPerPixel);
    const int bytes = sampleBytesOf(view.bitsPerPixel);
    // The same addressing and little-endian byte order that makeImage writes with, so a view built
    // by makeImage reads back its pattern values.
    const std::uint8_t* at = view.row(y) + (x * samples + s) * bytes;
    return bytes == 2 ? static_cast<std::uint32_t>(at[0] | (at[1] << 8)) : at[0];
}

// Stored sample index of file channel c (files are red, green, blue, fourth).
inline int storedIndexOfFileChannel(int bitsPerPixel, int c) {
    if (samplesOf(bitsPerPixel) == 1)
        return 0;
    // File channels 0, 1 and 2 (red, green, blue) come from stored indices 2, 1 and 0; channel 3
    // stays at index 3.
    return c < 3 ? 2 - c : 3;
}

struct Decoded {
    int width = 0;
    int height = 0;
    int channels = 0;
    int depth = 0;                           // bits per sample
    int colorType = -1;                      // PNG
    int photometric = -1;                    // TIFF
    bool littleEndian = false;               // TIFF
    bool progressive = false;                // JPEG
    std::uint64_t stripBytes = 0;            // TIFF
    int strips = 0;                          // TIFF
    std::vector<std::uint16_t> extraSamples; // TIFF
    std::vector<std::uint32_t> samples;      // row 0 first, file channel order
    // Row-major with channels interleaved; there is no bounds check, so x, y and c must lie within
    // the decoded size.
    std::uint32_t at(int x, int y, int c) const {
        return samples[(static_cast<std::size_t>(y) * width + x) * channels + c];
    }
};

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The directory order is unspecified, so callers compare only single-entry results or counts.
inline std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

inline bool decodePng(const std::filesystem::path& path, Decoded& out) {
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr)
        return false;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<png_byte> rowBuffer;
    // Any libpng error jumps back here with a nonzero value; the structs and the file are released
    // and the decode reports failure.
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(fp);
        return false;
    }
    png_init_io(png, fp);
    png_read_info(png, info);
    out.width = static_cast<int>(png_get_image_width(png, info));
    out.height = static_cast<int>(png_get_image_height(png, info));
    out.depth = png_get_bit_depth(png, info);
    out.colorType = png_get_color_type(png, info);
    out.channels = png_get_channels(png, info);
    // Rows are read one at a time into this buffer, top row first, and appended to samples.
    rowBuffer.resize(png_get_rowbytes(png, info));
    out.samples.clear();
    for (int y = 0; y < out.height; ++y) {
        png_read_row(png, rowBuffer.data(), nullptr);
        for (int i = 0; i < out.width * out.channels; ++i) {
            // No transformations asked: 16-bit samples arrive as the file holds them, big-endian.
            out.samples.push_back(
                out.depth == 16
                    ? static_cast<std::uint32_t>(rowBuffer[2 * i] << 8 | rowBuffer[2 * i + 1])
                    : rowBuffer[i]);
        }
    }
    // Passing no info struct reads to the end of the file without keeping any chunks after the
    // image.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(fp);
    return true;
}

inline bool decodeTiff(const std::filesystem::path& path, Decoded& out) {
    // "c": no chopping of the single strip into small virtual ones; the test wants the file's own.
    TIFF* tif = TIFFOpen(path.c_str(), "rc");
    if (tif == nullptr)
        return false;
    std::uint32_t width = 0, height = 0;
    std::uint16_t bps = 0, spp = 0, photometric = 0, compression = 0, planar = 0;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &planar);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    // Only files that carry the tag fill extraSamples; otherwise it stays empty.
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extra != nullptr)
        out.extraSamples.assign(extra, extra + extraCount);
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.depth = bps;
    out.channels = spp;
    out.photometric = photometric;
    out.littleEndian = !TIFFIsBigEndian(tif);
    out.strips = static_cast<int>(TIFFNumberOfStrips(tif));
    // Only uncompressed, interleaved, single-strip files are decoded; any other layout returns
    // false, with the header fields already filled in.
    bool ok = compression == COMPRESSION_NONE && planar == PLANARCONFIG_CONTIG && out.strips == 1;
    if (ok) {
        out.stripBytes = TIFFGetStrileByteCount(tif, 0);
        // Raw bytes as stored, so the sample byte order is the file's, not the host's.
        std::vector<std::uint8_t> strip(out.stripBytes);
        ok = TIFFReadRawStrip(tif, 0, strip.data(), static_cast<tmsize_t>(strip.size())) ==
             static_cast<tmsize_t>(strip.size());
        const std::size_t count = static_cast<std::size_t>(width) * height * spp;
        // The strip must hold the samples with no row padding, for example 306 × 4 pixels × 3
        // samples = 3672 bytes, which is 4 × 918.
        ok = ok && strip.size() == count * (bps / 8);
        for (std::size_t i = 0; ok && i < count; ++i) {
            out.samples.push_back(bps == 16
                                      ? (out.littleEndian ? strip[2 * i] | strip[2 * i + 1] << 8
                                                          : strip[2 * i] << 8 | strip[2 * i + 1])
                                      : strip[i]);
        }
    }
    TIFFClose(tif);
    return ok;
}

// manager must stay the first member, because jpegTrapExit casts cinfo->err, which points at
// manager, back to the whole JpegTrap.
struct JpegTrap {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

inline void jpegTrapExit(j_common_ptr cinfo) {
    // Replaces libjpeg's default error exit, so a fatal error returns to the setjmp in decodeJpeg
    // instead of ending the process.
    std::longjmp(reinterpret_cast<JpegTrap*>(cinfo->err)->jump, 1);
}

inline bool decodeJpeg(const std::filesystem::path& path, Decoded& out) {
    std::FILE* fp = std::fopen(path.c_str(), "rb");
    if (fp == nullptr)
        return false;
    jpeg_decompress_struct cinfo{};
    JpegTrap trap;
    cinfo.err = jpeg_std_error(&trap.manager);
    trap.manager.error_exit = jpegTrapExit;
    std::vector<JSAMPLE> row;
    // On a libjpeg error, control comes back here; the decompressor is destroyed and the file is
    // closed.
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_decompress(&cinfo);
        std::fclose(fp);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, fp);
    jpeg_read_header(&cinfo, TRUE);
    out.progressive = cinfo.progressive_mode != 0;
    // Sets the output size and component count: one component for gray files and three for colour
    // files.
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.channels = cinfo.output_components;
    out.depth = 8;
    row.resize(static_cast<std::size_t>(out.width) * out.channels);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW rows[1] = {row.data()};
        jpeg_read_scanlines(&cinfo, rows, 1);
        out.samples.insert(out.samples.end(), row.begin(), row.end());
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(fp);
    return true;
}

inline std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    // The top byte is widened to 32 bits first, because shifting an int left by 24 would overflow
    // when that byte's high bit is set.
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}
inline std::uint16_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

} // namespace korvel::output::test
