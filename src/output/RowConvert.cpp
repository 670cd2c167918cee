// Per-row pixel conversions of the file writers: the formats want red first, 8-bit samples for
// JPEG, and a defined fourth sample. Plain loops over bytes, written so the compiler can
// vectorise them; 16-bit samples are handled bytewise so the host's byte order never matters.
#include <cstring>

#include "output/Writers.h"

namespace korvel::output::detail {

void grayHighBytes(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i)
        dst[i] = src[2 * i + 1];
}

void bgrHighBytes(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, int srcSamples) {
    if (srcSamples == 4) {
        for (std::size_t i = 0; i < pixels; ++i) {
            dst[3 * i] = src[8 * i + 1];
            dst[3 * i + 1] = src[8 * i + 3];
            dst[3 * i + 2] = src[8 * i + 5];
        }
    } else {
        for (std::size_t i = 0; i < pixels; ++i) {
            dst[3 * i] = src[6 * i + 1];
            dst[3 * i + 1] = src[6 * i + 3];
            dst[3 * i + 2] = src[6 * i + 5];
        }
    }
}

void bgrToRgb8(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, int samples) {
    if (samples == 4) {
        for (std::size_t i = 0; i < pixels; ++i) {
            dst[4 * i] = src[4 * i + 2];
            dst[4 * i + 1] = src[4 * i + 1];
            dst[4 * i + 2] = src[4 * i];
            dst[4 * i + 3] = 0;
        }
    } else {
        for (std::size_t i = 0; i < pixels; ++i) {
            dst[3 * i] = src[3 * i + 2];
            dst[3 * i + 1] = src[3 * i + 1];
            dst[3 * i + 2] = src[3 * i];
        }
    }
}

void bgrToRgb16(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, int samples) {
    if (samples == 4) {
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* s = src + 8 * i;
            std::uint8_t* d = dst + 8 * i;
            d[0] = s[4];
            d[1] = s[5];
            d[2] = s[2];
            d[3] = s[3];
            d[4] = s[0];
            d[5] = s[1];
            d[6] = 0xFF;
            d[7] = 0xFF;
        }
    } else {
        for (std::size_t i = 0; i < pixels; ++i) {
            const std::uint8_t* s = src + 6 * i;
            std::uint8_t* d = dst + 6 * i;
            d[0] = s[4];
            d[1] = s[5];
            d[2] = s[2];
            d[3] = s[3];
            d[4] = s[0];
            d[5] = s[1];
        }
    }
}

void opaqueBgra16(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels) {
    std::memcpy(dst, src, pixels * 8);
    for (std::size_t i = 0; i < pixels; ++i) {
        dst[8 * i + 6] = 0xFF;
        dst[8 * i + 7] = 0xFF;
    }
}

} // namespace korvel::output::detail
