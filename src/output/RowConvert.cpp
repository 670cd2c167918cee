// Per-row pixel conversions of the file writers: the formats want red first, 8-bit samples for
// JPEG, and a defined fourth sample. 16-bit samples are handled bytewise so the host's byte
// order never matters.
//
// The red-first conversions feed uncompressed TIFF, whose whole cost is otherwise the copy to
// the file, so they get a byte-shuffle path on x86 processors that have one (checked at run
// time). The plain loops finish each row's tail and serve every other processor.
#include <cstring>

#if defined(__x86_64__)
#include <tmmintrin.h>
#define KORVEL_OUTPUT_SHUFFLE 1
#endif

#include "output/Writers.h"

namespace korvel::output::detail {
namespace {

#ifdef KORVEL_OUTPUT_SHUFFLE
bool haveShuffle() {
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

// Each returns how many pixels it converted; the caller finishes the rest. A 16-byte load or
// store may reach past the pixels of one step, never past the row.

[[gnu::target("ssse3")]] std::size_t shuffleBgr8(const std::uint8_t* src, std::uint8_t* dst,
                                                 std::size_t pixels) {
    // Five pixels (15 bytes) a step; byte 15 is rewritten by the next step or the tail.
    const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
    std::size_t i = 0;
    for (; 3 * i + 16 <= 3 * pixels; i += 5) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 3 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * i), _mm_shuffle_epi8(v, order));
    }
    return i;
}

[[gnu::target("ssse3")]] std::size_t shuffleBgrx8(const std::uint8_t* src, std::uint8_t* dst,
                                                  std::size_t pixels) {
    // -128 selects zero: the fourth sample of the file.
    const __m128i order =
        _mm_setr_epi8(2, 1, 0, -128, 6, 5, 4, -128, 10, 9, 8, -128, 14, 13, 12, -128);
    std::size_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 4 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 4 * i), _mm_shuffle_epi8(v, order));
    }
    return i;
}

[[gnu::target("ssse3")]] std::size_t shuffleBgr16(const std::uint8_t* src, std::uint8_t* dst,
                                                  std::size_t pixels) {
    // Two pixels (12 bytes) a step; bytes 12..15 are rewritten by the next step or the tail.
    const __m128i order = _mm_setr_epi8(4, 5, 2, 3, 0, 1, 10, 11, 8, 9, 6, 7, 12, 13, 14, 15);
    std::size_t i = 0;
    for (; 6 * i + 16 <= 6 * pixels; i += 2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 6 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 6 * i), _mm_shuffle_epi8(v, order));
    }
    return i;
}

[[gnu::target("ssse3")]] std::size_t shuffleBgrx16(const std::uint8_t* src, std::uint8_t* dst,
                                                   std::size_t pixels) {
    const __m128i order =
        _mm_setr_epi8(4, 5, 2, 3, 0, 1, -128, -128, 12, 13, 10, 11, 8, 9, -128, -128);
    const __m128i opaque = _mm_setr_epi8(0, 0, 0, 0, 0, 0, -1, -1, 0, 0, 0, 0, 0, 0, -1, -1);
    std::size_t i = 0;
    for (; i + 2 <= pixels; i += 2) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8 * i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 8 * i),
                         _mm_or_si128(_mm_shuffle_epi8(v, order), opaque));
    }
    return i;
}
#endif

} // namespace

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
    std::size_t done = 0;
#ifdef KORVEL_OUTPUT_SHUFFLE
    if (haveShuffle())
        done = samples == 4 ? shuffleBgrx8(src, dst, pixels) : shuffleBgr8(src, dst, pixels);
#endif
    bgrToRgb8Plain(src, dst, pixels, samples, done);
}

void bgrToRgb8Plain(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, int samples,
                    std::size_t first) {
    if (samples == 4) {
        for (std::size_t i = first; i < pixels; ++i) {
            dst[4 * i] = src[4 * i + 2];
            dst[4 * i + 1] = src[4 * i + 1];
            dst[4 * i + 2] = src[4 * i];
            dst[4 * i + 3] = 0;
        }
    } else {
        for (std::size_t i = first; i < pixels; ++i) {
            dst[3 * i] = src[3 * i + 2];
            dst[3 * i + 1] = src[3 * i + 1];
            dst[3 * i + 2] = src[3 * i];
        }
    }
}

void bgrToRgb16(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, int samples) {
    std::size_t done = 0;
#ifdef KORVEL_OUTPUT_SHUFFLE
    if (haveShuffle())
        done = samples == 4 ? shuffleBgrx16(src, dst, pixels) : shuffleBgr16(src, dst, pixels);
#endif
    bgrToRgb16Plain(src, dst, pixels, samples, done);
}

void bgrToRgb16Plain(const std::uint8_t* src, std::uint8_t* dst, std::size_t pixels, int samples,
                     std::size_t first) {
    if (samples == 4) {
        for (std::size_t i = first; i < pixels; ++i) {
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
        for (std::size_t i = first; i < pixels; ++i) {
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
