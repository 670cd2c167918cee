// The copy-out orientation rules, held against a sample-by-sample reference on small frames of
// odd sizes (so that the eight-byte fast paths meet their tails).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "camera/FrameCopy.h"

namespace korvel::camera {
namespace {

// Sample (x, y) of the source that lands at (x, y) of the destination.
void Reference(std::vector<uint8_t>& dst, const std::vector<uint8_t>& src, int width, int height,
               int bps, Orientation o) {
    // The reference mirrors by index: for each destination sample it reads source row height-1-y
    // when rows are reversed and column width-1-x when samples are reversed, then copies all bps
    // bytes of that sample in their stored order. With width 7 and reverseSamples, x = 0 reads sx
    // = 6.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int sy = o.reverseRows ? height - 1 - y : y;
            const int sx = o.reverseSamples ? width - 1 - x : x;
            for (int b = 0; b < bps; ++b)
                dst[(y * width + x) * bps + b] = src[(sy * width + sx) * bps + b];
        }
    }
}

TEST(FrameCopy, OrientationCodesAndRowOrder) {
    struct Case {
        int code;
        int bottomUp;
        bool reverseRows;
        bool reverseSamples;
    };
    // Codes 2 and 4 reverse samples whatever bottomUp is. For rows, bottomUp inverts the answer:
    // code 1 reverses rows only when bottomUp is 0, and code 3 only when it is 1.
    const Case cases[] = {
        {1, 1, false, false}, {1, 0, true, false},  {2, 1, false, true}, {2, 0, true, true},
        {3, 1, true, false},  {3, 0, false, false}, {4, 1, true, true},  {4, 0, false, true},
    };
    for (const Case& c : cases) {
        const Orientation o = OrientationFor(c.code, c.bottomUp);
        EXPECT_EQ(o.reverseRows, c.reverseRows) << "code " << c.code << " bottomUp " << c.bottomUp;
        EXPECT_EQ(o.reverseSamples, c.reverseSamples)
            << "code " << c.code << " bottomUp " << c.bottomUp;
    }
}

TEST(FrameCopy, MatchesReferenceForEveryOrientation) {
    // Widths 7, 13 and 33 are not multiples of eight and 8 is exactly one, so the eight-byte fast
    // paths are checked with and without a tail; 1x1 is the smallest frame.
    const int sizes[][2] = {{1, 1}, {7, 3}, {8, 2}, {13, 5}, {33, 9}};
    for (int bps : {1, 2}) {
        for (const auto& size : sizes) {
            const int width = size[0], height = size[1];
            std::vector<uint8_t> src(static_cast<size_t>(width) * height * bps);
            for (size_t i = 0; i < src.size(); ++i)
                src[i] = static_cast<uint8_t>(i * 37 + 11);
            for (int rows = 0; rows < 2; ++rows) {
                for (int samples = 0; samples < 2; ++samples) {
                    const Orientation o{rows == 1, samples == 1};
                    // Both buffers start with different fill bytes (0xEE and 0xDD), so any byte
                    // CopyOriented leaves unwritten fails the comparison.
                    std::vector<uint8_t> got(src.size(), 0xEE), want(src.size(), 0xDD);
                    CopyOriented(got.data(), src.data(), width, height, bps, o);
                    Reference(want, src, width, height, bps, o);
                    EXPECT_EQ(got, want) << width << "x" << height << " bps " << bps << " rows "
                                         << rows << " samples " << samples;
                }
            }
        }
    }
}

TEST(FrameCopy, SixteenBitSamplesKeepTheirByteOrder) {
    // Three little-endian words 0x0102, 0x0304, 0x0506 in one row, reversed as whole words.
    const std::vector<uint8_t> src = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05};
    std::vector<uint8_t> dst(src.size());
    CopyOriented(dst.data(), src.data(), 3, 1, 2, Orientation{false, true});
    // Whole words are reversed and each keeps its low byte first; reversing byte by byte would
    // give 05 06 03 04 01 02.
    EXPECT_EQ(dst, (std::vector<uint8_t>{0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
}

} // namespace
} // namespace korvel::camera
