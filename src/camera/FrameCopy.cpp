// Orientation-aware frame copy. Reversal goes eight bytes at a time through byte or word swaps
// of 64-bit chunks, which keeps a full frame's copy near the speed of a plain memcpy.
#include "camera/FrameCopy.h"

#include <cstddef>
#include <cstring>

namespace korvel::camera {

namespace {

inline uint64_t Load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void Store64(uint8_t* p, uint64_t v) {
    std::memcpy(p, &v, sizeof v);
}

// Reverses the order of 16-bit lanes in a 64-bit chunk, keeping each lane's bytes in order.
inline uint64_t ReverseWords(uint64_t v) {
    v = (v >> 32) | (v << 32);
    return ((v & 0xFFFF0000FFFF0000ull) >> 16) | ((v & 0x0000FFFF0000FFFFull) << 16);
}

// dst[i] = src[n - 1 - i] for n samples of the given size.
void ReverseSamples(uint8_t* dst, const uint8_t* src, size_t n, int bytesPerSample) {
    const size_t bytes = n * static_cast<size_t>(bytesPerSample);
    size_t done = 0;
    if (bytesPerSample == 1) {
        for (; done + 8 <= bytes; done += 8)
            Store64(dst + done, __builtin_bswap64(Load64(src + bytes - done - 8)));
        for (; done < bytes; ++done)
            dst[done] = src[bytes - done - 1];
    } else {
        for (; done + 8 <= bytes; done += 8)
            Store64(dst + done, ReverseWords(Load64(src + bytes - done - 8)));
        for (; done + 2 <= bytes; done += 2) {
            dst[done] = src[bytes - done - 2];
            dst[done + 1] = src[bytes - done - 1];
        }
    }
}

} // namespace

Orientation OrientationFor(int orientationCode, int bottomUp) {
    Orientation o;
    o.reverseSamples = orientationCode == 2 || orientationCode == 4;
    const bool rowsAsSent = orientationCode != 3 && orientationCode != 4;
    o.reverseRows = (bottomUp != 0) != rowsAsSent;
    return o;
}

void CopyOriented(uint8_t* dst, const uint8_t* src, int width, int height, int bytesPerSample,
                  Orientation orientation) {
    if (width <= 0 || height <= 0)
        return;
    const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bytesPerSample);
    const size_t rows = static_cast<size_t>(height);
    if (!orientation.reverseRows && !orientation.reverseSamples) {
        std::memcpy(dst, src, rowBytes * rows);
        return;
    }
    if (orientation.reverseRows && orientation.reverseSamples) {
        // Both reversals together turn the whole frame round: one long reversal.
        ReverseSamples(dst, src, static_cast<size_t>(width) * rows, bytesPerSample);
        return;
    }
    for (size_t r = 0; r < rows; ++r) {
        const uint8_t* srcRow = src + (orientation.reverseRows ? rows - 1 - r : r) * rowBytes;
        uint8_t* dstRow = dst + r * rowBytes;
        if (orientation.reverseSamples)
            ReverseSamples(dstRow, srcRow, static_cast<size_t>(width), bytesPerSample);
        else
            std::memcpy(dstRow, srcRow, rowBytes);
    }
}

} // namespace korvel::camera
