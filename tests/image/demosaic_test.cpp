// Demosaic: exact pixels on all four Bayer orders, the border fold, gains, the fourth sample,
// and the fast interior kernel held equal to its scalar reference.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "image/Bayer.h"
#include "image/Demosaic.h"
#include "image/DibImage.h"

namespace korvel::image {
namespace {

// The first two memory rows of each Bayer mode, as the user matches it to the sensor.
const char* const kPattern[4] = {"GBRG", "RGGB", "BGGR", "GRBG"};

// The index is (y & 1) * 2 + (x & 1). In mode 1 ("RGGB"), x = 1 and y = 1 give index 3, which is
// 'B'.
char SiteLetter(int mode, int x, int y) {
    return kPattern[mode][(y & 1) * 2 + (x & 1)];
}

// Two-byte samples are read low byte first, matching SetSample.
int Sample(const DibImage& img, int x, int y) {
    const uint8_t* p = img.row(y) + x * img.bytesPerPixel();
    return img.bytesPerPixel() == 1 ? p[0] : p[0] | p[1] << 8;
}

void SetSample(DibImage& img, int x, int y, int v) {
    uint8_t* p = img.row(y) + x * img.bytesPerPixel();
    p[0] = static_cast<uint8_t>(v);
    if (img.bytesPerPixel() == 2)
        p[1] = static_cast<uint8_t>(v >> 8);
}

// Sample k (0 blue, 1 green, 2 red, 3 fourth) of output pixel (x, y).
int Channel(const DibImage& img, int x, int y, int k) {
    // Outputs of 48 and 64 bits hold two bytes per channel and 24 and 32 hold one; k steps over
    // whole channels. In a 64-bit pixel, red (k = 2) starts at byte 4.
    int sampleBytes = img.bitsPerPixel() >= 48 ? 2 : 1;
    const uint8_t* p = img.row(y) + x * img.bytesPerPixel() + k * sampleBytes;
    return sampleBytes == 1 ? p[0] : p[0] | p[1] << 8;
}

void FillRandom(DibImage& img, uint32_t seed) {
    std::mt19937 rng(seed);
    // Raw images here are only 8 or 16 bits, so anything that is not 8 bits gets the full 16-bit
    // range.
    int maxv = img.bitsPerPixel() == 8 ? 255 : 65535;
    std::uniform_int_distribution<int> dist(0, maxv);
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            SetSample(img, x, y, dist(rng));
}

struct Format {
    int raw, out;
};
// Each 8-bit raw format feeds a 24- or 32-bit output, and each 16-bit raw format feeds a 48- or
// 64-bit one.
const Format kFormats[] = {{8, 24}, {8, 32}, {16, 48}, {16, 64}};

TEST(Demosaic, UniformColorsComeOutEverywhereOnAllBayerOrders) {
    for (Format f : kFormats) {
        // Multiplying by 257 spreads an 8-bit value over 16 bits, so 200 becomes 51400.
        const int scale = f.raw == 8 ? 1 : 257;
        const int red = 200 * scale, green = 100 * scale, blue = 50 * scale;
        for (int mode = 0; mode < 4; ++mode) {
            SCOPED_TRACE(testing::Message() << f.raw << "->" << f.out << " mode " << mode);
            DibImage raw, out;
            ASSERT_EQ(raw.Create(12, 10, f.raw), 1);
            ASSERT_EQ(out.Create(12, 10, f.out), 1);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 12; ++x) {
                    char s = SiteLetter(mode, x, y);
                    SetSample(raw, x, y, s == 'R' ? red : s == 'B' ? blue : green);
                }
            DemosaicParams p;
            p.bayerMode = mode;
            // Every site of a colour holds the same value, so any weighted mean gives that value
            // back. Every pixel, borders included, must therefore come out exact, and the default
            // gains must leave the values unchanged.
            ASSERT_EQ(Demosaic(out, raw, p), 1);
            for (int y = 0; y < 10; ++y)
                for (int x = 0; x < 12; ++x) {
                    ASSERT_EQ(Channel(out, x, y, 0), blue) << x << "," << y;
                    ASSERT_EQ(Channel(out, x, y, 1), green) << x << "," << y;
                    ASSERT_EQ(Channel(out, x, y, 2), red) << x << "," << y;
                    if (f.out == 32 || f.out == 64) {
                        ASSERT_EQ(Channel(out, x, y, 3), 0);
                    }
                }
        }
    }
}

TEST(Demosaic, FourthSampleIsZeroEvenOverOldContents) {
    for (Format f : {kFormats[1], kFormats[3]}) {
        DibImage raw, out;
        ASSERT_EQ(raw.Create(300, 6, f.raw), 1);
        ASSERT_EQ(out.Create(300, 6, f.out), 1);
        FillRandom(raw, 5);
        // The output is pre-filled with 0xA5, so a fourth sample that is left unwritten shows up
        // as non-zero.
        std::memset(out.bits(), 0xA5, out.sizeBytes());
        ASSERT_EQ(Demosaic(out, raw, DemosaicParams{}), 1);
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 300; ++x)
                ASSERT_EQ(Channel(out, x, y, 3), 0) << f.out << " at " << x << "," << y;
    }
}

TEST(Demosaic, RedAndBlueGainsScaleAndSaturate) {
    struct Case {
        int rawBits, redGain, blueGain, red, blue, wantRed, wantBlue;
    };
    // The expected values fit a gain turned into floor(gain * 128 / 100) / 128, with the product
    // rounded down and clamped. For example, 400 becomes 512/128 and 60 * 4 = 240; 250 becomes
    // 320/128, so 20000 gives 50000.
    const Case cases[] = {
        {8, 100, 100, 200, 50, 200, 50},
        {8, 400, 50, 200, 50, 255, 25},  // x4 saturates; half of 50
        {8, 400, 400, 60, 63, 240, 252}, // x4 just below the limit
        {8, 0, 77, 200, 100, 0, 76},     // 77 -> 98/128 of 100 = 76.5
        {16, 400, 77, 40000, 1000, 65535, 765},
        {16, 250, 100, 20000, 65535, 50000, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.rawBits << " bit, gains " << c.redGain << "/" << c.blueGain);
        DibImage raw, out;
        ASSERT_EQ(raw.Create(8, 8, c.rawBits), 1);
        ASSERT_EQ(out.Create(8, 8, c.rawBits * 3), 1);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                // Mode 2 is "BGGR". Green sites hold 77, which no red or blue gain may change.
                char s = SiteLetter(2, x, y);
                SetSample(raw, x, y, s == 'R' ? c.red : s == 'B' ? c.blue : 77);
            }
        DemosaicParams p;
        p.bayerMode = 2;
        p.redGain = c.redGain;
        p.blueGain = c.blueGain;
        ASSERT_EQ(Demosaic(out, raw, p), 1);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(Channel(out, x, y, 2), c.wantRed) << x << "," << y;
                ASSERT_EQ(Channel(out, x, y, 0), c.wantBlue) << x << "," << y;
                ASSERT_EQ(Channel(out, x, y, 1), 77);
            }
    }
}

// Mode 0 (G B / R G) at even x and y: blue sits at (x-1, y), red at (x, y-1), greens at
// (x-1, y-1) and (x, y). Written out sample by sample, with the edge fold by four.
TEST(Demosaic, WeightedMeansMatchTheirDefinitionInsideAndAtTheCorners) {
    for (int bits : {8, 16}) {
        SCOPED_TRACE(bits);
        const int W = 10, H = 8;
        DibImage raw, out;
        ASSERT_EQ(raw.Create(W, H, bits), 1);
        ASSERT_EQ(out.Create(W, H, bits * 3), 1);
        FillRandom(raw, 99);
        DemosaicParams p;
        p.bayerMode = 0;
        ASSERT_EQ(Demosaic(out, raw, p), 1);
        auto S = [&](int x, int y) { return Sample(raw, x, y); };
        // Only even positions at least two away from every edge are checked, so each reference
        // sample lies inside the frame.
        for (int y = 2; y < H - 2; y += 2)
            for (int x = 2; x < W - 2; x += 2) {
                // Each missing colour is a 9:3:3:1 mean of the four nearest sites of that colour,
                // with the nearest weighted 9, divided by 16 and truncated. Green is the mean of
                // the one diagonal pair of greens.
                int blue =
                    9 * S(x - 1, y) + 3 * S(x - 1, y - 2) + 3 * S(x + 1, y) + S(x + 1, y - 2);
                int red = 9 * S(x, y - 1) + 3 * S(x - 2, y - 1) + 3 * S(x, y + 1) + S(x - 2, y + 1);
                EXPECT_EQ(Channel(out, x, y, 0), blue / 16) << x << "," << y;
                EXPECT_EQ(Channel(out, x, y, 2), red / 16) << x << "," << y;
                EXPECT_EQ(Channel(out, x, y, 1), (S(x - 1, y - 1) + S(x, y)) / 2);
            }
        // Top-left: everything above or left of the frame comes from four further in.
        EXPECT_EQ(Channel(out, 0, 0, 0), (9 * S(3, 0) + 3 * S(3, 2) + 3 * S(1, 0) + S(1, 2)) / 16);
        // Out-of-frame coordinates fold back by four: y = -1 reads row 3 and x = -2 reads column
        // 2.
        EXPECT_EQ(Channel(out, 0, 0, 2), (9 * S(0, 3) + 3 * S(2, 3) + 3 * S(0, 1) + S(2, 1)) / 16);
        // The green at (-1, -1) folds to (3, 3).
        EXPECT_EQ(Channel(out, 0, 0, 1), (S(3, 3) + S(0, 0)) / 2);
        // Bottom-right (odd x and y): blue at (x, y-1), red at (x-1, y).
        const int x = W - 1, y = H - 1;
        // Past the far edges the fold goes back by four as well. With x = 9 and y = 7, the blue
        // that would sit at y + 1 = 8 is read from row 4 (y - 3), and red's x + 1 = 10 is read
        // from column 6 (x - 3).
        EXPECT_EQ(Channel(out, x, y, 0),
                  (9 * S(x, y - 1) + 3 * S(x - 2, y - 1) + 3 * S(x, y - 3) + S(x - 2, y - 3)) / 16);
        EXPECT_EQ(Channel(out, x, y, 2),
                  (9 * S(x - 1, y) + 3 * S(x - 3, y) + 3 * S(x - 1, y - 2) + S(x - 3, y - 2)) / 16);
        EXPECT_EQ(Channel(out, x, y, 1), (S(x - 1, y - 1) + S(x, y)) / 2);
    }
}

// The fast interior against the scalar reference, and any number of row bands against one,
// byte for byte including row padding.
TEST(Demosaic, FastKernelAndRowBandsEqualTheScalarReference) {
    struct Size {
        int w, h;
    };
    // The widths mix odd and even values, and the heights go down to 5.
    const Size sizes[] = {{306, 12}, {517, 9}, {1000, 6}, {260, 5}, {259, 7}, {64, 64}, {9, 5}};
    std::mt19937 rng(7);
    for (Format f : kFormats)
        for (Size s : sizes)
            for (int mode = 0; mode < 4; ++mode) {
                SCOPED_TRACE(testing::Message() << f.raw << "->" << f.out << " " << s.w << "x"
                                                << s.h << " mode " << mode);
                DibImage raw, want, got;
                ASSERT_EQ(raw.Create(s.w, s.h, f.raw), 1);
                ASSERT_EQ(want.Create(s.w, s.h, f.out), 1);
                ASSERT_EQ(got.Create(s.w, s.h, f.out), 1);
                FillRandom(raw, static_cast<uint32_t>(rng()));
                DemosaicParams p;
                p.bayerMode = mode;
                // Gains are drawn from 0 through 400, so zero gain and saturation both occur.
                p.redGain = static_cast<int>(rng() % 401);
                p.blueGain = static_cast<int>(rng() % 401);
                p.reference = true;
                ASSERT_EQ(Demosaic(want, raw, p), 1);
                p.reference = false;
                for (int threads : {1, 2, 3}) {
                    // got is zeroed before each run, and the comparison covers the row padding
                    // too. Padding the reference output never writes must stay zero in the banded
                    // runs.
                    std::memset(got.bits(), 0, got.sizeBytes());
                    p.threads = threads;
                    ASSERT_EQ(Demosaic(got, raw, p), 1);
                    ASSERT_EQ(std::memcmp(got.bits(), want.bits(), want.sizeBytes()), 0)
                        << threads << " threads";
                }
            }
}

TEST(Demosaic, TinyFramesStayInsideTheirStorage) {
    // Each of these frames is smaller than four in at least one direction, so folding back by four
    // cannot land inside the frame. A uniform value of 40 means any in-frame sample picked for a
    // mean gives 40.
    for (auto [w, h] : {std::pair{1, 1}, {2, 2}, {3, 2}, {2, 5}, {4, 3}}) {
        for (Format f : kFormats) {
            DibImage raw, out;
            ASSERT_EQ(raw.Create(w, h, f.raw), 1);
            ASSERT_EQ(out.Create(w, h, f.out), 1);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    SetSample(raw, x, y, 40);
            ASSERT_EQ(Demosaic(out, raw, DemosaicParams{}), 1);
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(Channel(out, x, y, k), 40) << w << "x" << h;
        }
    }
}

TEST(Demosaic, RefusesMismatchedBuffers) {
    DibImage raw8, raw16, out24, out48, small24, empty;
    ASSERT_EQ(raw8.Create(8, 8, 8), 1);
    ASSERT_EQ(raw16.Create(8, 8, 16), 1);
    ASSERT_EQ(out24.Create(8, 8, 24), 1);
    ASSERT_EQ(out48.Create(8, 8, 48), 1);
    ASSERT_EQ(small24.Create(8, 6, 24), 1);
    DemosaicParams p;
    // The refusals cover raw depth not matching output depth, a size mismatch, an empty source,
    // and the same image as both input and output.
    EXPECT_EQ(Demosaic(out48, raw8, p), 0);
    EXPECT_EQ(Demosaic(out24, raw16, p), 0);
    EXPECT_EQ(Demosaic(small24, raw8, p), 0);
    EXPECT_EQ(Demosaic(out24, empty, p), 0);
    EXPECT_EQ(Demosaic(raw8, raw8, p), 0);
    // A kernel handed a pixel format it does not know refuses too.
    EXPECT_EQ(RunKernel(out48, DemosaicInteriorKernel, raw8, nullptr, 0, 0), 0);
    EXPECT_EQ(RunKernel(out48, DemosaicBorderKernel, raw8, nullptr, 0, 0), 0);
}

TEST(BayerPhase, MirrorsSwapTheModes) {
    // (mode, vertical, horizontal) -> corrected mode
    const int table[4][2][2] = {
        {{0, 2}, {1, 3}}, {{1, 3}, {0, 2}}, {{2, 0}, {3, 1}}, {{3, 1}, {2, 0}}};
    // A vertical mirror swaps modes 0 and 1 and modes 2 and 3, and a horizontal one swaps 0 with 2
    // and 1 with 3. For example, GBRG flipped top to bottom reads RGGB.
    for (int mode = 0; mode < 4; ++mode)
        for (int v = 0; v < 2; ++v)
            for (int h = 0; h < 2; ++h)
                EXPECT_EQ(CorrectedBayerMode(mode, v, h), table[mode][v][h])
                    << mode << " v" << v << " h" << h;
    for (int mode = 0; mode < 4; ++mode)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 2; ++x) {
                // SiteAt must agree with kPattern on every cell of each mode's 2x2 tile.
                BayerSite s = SiteAt(mode, x, y);
                char want = SiteLetter(mode, x, y);
                EXPECT_EQ(s == BayerSite::Red ? 'R' : s == BayerSite::Blue ? 'B' : 'G', want);
            }
}

} // namespace
} // namespace korvel::image
