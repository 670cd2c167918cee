// Raw intake, the software mirror, buffer sizing per color mode, and ProcessFrame's fixed order.
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "image/Bayer.h"
#include "image/ColorMode.h"
#include "image/Mirror.h"
#include "image/ProcessFrame.h"
#include "image/RawIntake.h"

namespace korvel::image {
namespace {

// Reads the sample at (x, y). The row start plus x times the bytes per pixel is its first byte. An
// 8-bit image gives that byte; a 16-bit image adds the next byte as the high half (low byte
// first), which matches how Pattern values are packed below.
int Sample(const DibImage& img, int x, int y) {
    const uint8_t* p = img.row(y) + x * img.bytesPerPixel();
    return img.bytesPerPixel() == 1 ? p[0] : p[0] | p[1] << 8;
}

// Does the reverse of Sample. The low byte is always written, and the high byte only when the
// image has two bytes per pixel, so bits above 8 are dropped for 8-bit images.
void SetSample(DibImage& img, int x, int y, int v) {
    uint8_t* p = img.row(y) + x * img.bytesPerPixel();
    p[0] = static_cast<uint8_t>(v);
    if (img.bytesPerPixel() == 2)
        p[1] = static_cast<uint8_t>(v >> 8);
}

// Gives a value that differs between neighbours both across and down, cut to the sample depth.
// Example: (1, 1) at 8 bits is 7 + 131 + 3 = 141; (40, 0) is 283 & 0xFF = 27.
int Pattern(int x, int y, int bits) {
    return (x * 7 + y * 131 + 3) & (bits == 8 ? 0xFF : 0xFFFF);
}

// UnpackRows must move rows written back to back at the start of the buffer out to their strides
// and zero the padding. The strides here are the row bytes rounded up to a multiple of four: 306
// and 2 x 153 both round to 308, and 5 rounds to 8.
TEST(RawIntake, PackedRowsSpreadToTheStride) {
    struct Case {
        int width, height, bits, stride;
    };
    // 2448 / 8 = 306 pixels after subsampling: 306 bytes of samples in a 308-byte row.
    for (Case c : {Case{306, 256, 8, 308}, Case{153, 40, 16, 308}, Case{5, 3, 8, 8}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.bits << " bit");
        DibImage raw;
        ASSERT_EQ(raw.Create(c.width, c.height, c.bits), 1);
        ASSERT_EQ(raw.stride(), c.stride);
        // Bytes per sample: 1 for 8-bit cases, 2 for 16-bit.
        const int bpp = c.bits / 8;
        // The camera core writes the rows back to back.
        std::vector<uint8_t> packed;
        // Packed input holds exactly width x bpp bytes per row with no gaps, low byte first so
        // Sample reads it back unchanged.
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                int v = Pattern(x, y, c.bits);
                packed.push_back(static_cast<uint8_t>(v));
                if (bpp == 2)
                    packed.push_back(static_cast<uint8_t>(v >> 8));
            }
        // The packed data is never larger than stride x height, so it fits at the start of the
        // image and leaves the tail as it was.
        std::memcpy(raw.bits(), packed.data(), packed.size());
        ASSERT_EQ(UnpackRows(raw), 1);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x)
                ASSERT_EQ(Sample(raw, x, y), Pattern(x, y, c.bits)) << x << "," << y;
            // Bytes between the last sample and the stride must be 0, e.g. bytes 306 and 307 of
            // each 308-byte row.
            for (int b = c.width * bpp; b < c.stride; ++b)
                ASSERT_EQ(raw.row(y)[b], 0) << "padding of row " << y;
        }
    }
}

// 8 pixels of 16 bits make 16 bytes, already a multiple of four, so no row has padding and
// UnpackRows must leave every byte where it is. An image that was never created is refused with 0.
TEST(RawIntake, RowsThatFillTheirStrideStayPut) {
    DibImage raw, empty;
    ASSERT_EQ(raw.Create(8, 4, 16), 1);
    // Each byte holds its own offset (truncated to 8 bits), so any shift of data shows as a
    // mismatch.
    for (size_t i = 0; i < raw.sizeBytes(); ++i)
        raw.bits()[i] = static_cast<uint8_t>(i);
    ASSERT_EQ(UnpackRows(raw), 1);
    for (size_t i = 0; i < raw.sizeBytes(); ++i)
        ASSERT_EQ(raw.bits()[i], static_cast<uint8_t>(i));
    EXPECT_EQ(UnpackRows(empty), 0);
}

// h reverses the pixels of each row, v reverses the row order, both together do both, and neither
// changes nothing. The odd 7 x 5 size keeps a middle column and row that must map onto themselves.
TEST(SoftwareMirror, ReversesRowsPixelsOrBoth) {
    for (int bits : {8, 16}) {
        for (auto [h, v] : {std::pair{true, false}, {false, true}, {true, true}, {false, false}}) {
            SCOPED_TRACE(testing::Message() << bits << " bit, h " << h << " v " << v);
            const int W = 7, H = 5;
            DibImage raw;
            ASSERT_EQ(raw.Create(W, H, bits), 1);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x)
                    SetSample(raw, x, y, Pattern(x, y, bits) | (bits == 16 ? 0x8000 : 0));
            ASSERT_EQ(SoftwareMirror(raw, h, v), 1);
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    // Source position of the expected value: with W = 7, a horizontal mirror puts
                    // the old x = 6 at x = 0 and keeps x = 3 in place.
                    int fx = h ? W - 1 - x : x;
                    int fy = v ? H - 1 - y : y;
                    ASSERT_EQ(Sample(raw, x, y), Pattern(fx, fy, bits) | (bits == 16 ? 0x8000 : 0))
                        << x << "," << y;
                }
        }
    }
}

// Owns the seven images, and view holds pointers to them in the same object. A Buffers is
// therefore only used as a local that stays where it was made.
struct Buffers {
    DibImage raw8, raw16, c24, c32, c48, c64, spare;
    ImageBuffers view{&raw8, &raw16, &c24, &c32, &c48, &c64, &spare};
};

// For each color index, SizeImageBuffers must give storage to exactly the buffers marked in want,
// all at the requested size. The table reads: indices 0, 2 and 3 take raw8, and 1, 4 and 5 take
// raw16 (index 1 also takes raw8). c24 goes to every index but 1, and c32, c48 and c64 each go to
// one index. The output and spare buffers take kColorModeBits[index], and the raw buffer takes
// RawBitsFor(index).
TEST(ImageBuffers, EachColorModeGetsItsBuffers) {
    // Which of raw8, raw16, c24, c32, c48, c64 have storage after sizing, per index.
    const bool want[6][6] = {
        {true, false, true, false, false, false}, {true, true, false, false, false, false},
        {true, false, true, false, false, false}, {true, false, true, true, false, false},
        {false, true, true, false, true, false},  {false, true, true, false, false, true},
    };
    for (int index = 0; index < 6; ++index) {
        SCOPED_TRACE(index);
        Buffers b;
        ASSERT_EQ(SizeImageBuffers(b.view, index, 306, 256), 1);
        DibImage* all[6] = {&b.raw8, &b.raw16, &b.c24, &b.c32, &b.c48, &b.c64};
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(!all[k]->empty(), want[index][k]) << "buffer " << k;
            if (!all[k]->empty()) {
                EXPECT_EQ(all[k]->width(), 306);
                EXPECT_EQ(all[k]->height(), 256);
            }
        }
        DibImage* out = OutputBuffer(b.view, index);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->bitsPerPixel(), kColorModeBits[index]);
        EXPECT_EQ(b.spare.bitsPerPixel(), kColorModeBits[index]);
        EXPECT_EQ(RawBuffer(b.view, index)->bitsPerPixel(), RawBitsFor(index));
    }
    // Refusals: index 6 is past the six modes, a zero width cannot be sized, a negative index has
    // no output buffer, and a view with no buffer pointers cannot be sized.
    Buffers b;
    EXPECT_EQ(SizeImageBuffers(b.view, 6, 10, 10), 0);
    EXPECT_EQ(SizeImageBuffers(b.view, 2, 0, 10), 0);
    EXPECT_EQ(OutputBuffer(b.view, -1), nullptr);
    ImageBuffers missing{};
    EXPECT_EQ(SizeImageBuffers(missing, 2, 10, 10), 0);
}

// Records the steps as they run.
class RecordingSteps : public FrameSteps {
public:
    // Keeps the lock that ProcessFrame is given, so that MaskCorrect can test whether it is held.
    explicit RecordingSteps(platform::CriticalSection& lock) : lock_(lock) {}
    // Each step appends its name, plus the argument under test, and a space, so a run can be
    // compared as one string.
    std::string log;
    bool lockHeldDuringMask = false;
    // -1 leaves the red gain as WhiteBalance got it; any other value is written as the red gain.
    int whiteBalanceRed = -1;

    void AutoIris(DibImage&) override { log += "iris "; }
    void MaskCorrect(DibImage&) override {
        log += "mask ";
        // Another thread must not get the configuration lock now.
        lockHeldDuringMask = !std::async(std::launch::async, [this] {
                                  bool got = lock_.try_enter();
                                  if (got)
                                      lock_.leave();
                                  return got;
                              }).get();
    }
    void DotFilter(DibImage&, int threshold) override {
        log += "dot" + std::to_string(threshold) + " ";
    }
    void GrayStep(DibImage&, int, int bayerMode, const ImageBuffers&) override {
        log += "gray" + std::to_string(bayerMode) + " ";
    }
    void WhiteBalance(const DibImage&, int mode, int& red, int&, int&) override {
        log += "wb" + std::to_string(mode) + " ";
        if (whiteBalanceRed >= 0)
            red = whiteBalanceRed;
    }
    // The spare buffer must match the output depth by the time Adjust runs.
    void Adjust(DibImage& output, int, const ImageBuffers& buffers) override {
        EXPECT_EQ(buffers.spare->bitsPerPixel(), output.bitsPerPixel());
        log += "adjust" + std::to_string(output.bitsPerPixel()) + " ";
    }

private:
    platform::CriticalSection& lock_;
};

TEST(ProcessFrame, RunsItsStepsInTheFixedOrder) {
    struct Case {
        int index, autoIris;
        bool mask, dot, autoGain;
        const char* want;
    };
    // Expected order: iris, mask, dot, gray or white balance, adjust. Iris runs for autoIris 1 and
    // 2 but not 0 or 3. Gray runs only for the monochrome indices 0 and 1. White balance runs only
    // for color indices with automatic gain, so index 0 with autoGain true still logs none. The
    // dot threshold is 30 on 8-bit raw and 480 on 16-bit raw (indices 1 and 4). Adjust always runs
    // last.
    const Case cases[] = {
        {0, 1, true, true, true, "iris mask dot30 gray3 adjust8 "},
        {1, 2, false, true, false, "iris dot480 gray3 adjust16 "},
        {2, 0, true, false, true, "mask wb2 adjust24 "},
        {3, 3, false, false, false, "adjust32 "},
        {4, 0, false, true, true, "dot480 wb2 adjust48 "},
        {5, 1, false, false, false, "iris adjust64 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        Buffers b;
        ASSERT_EQ(SizeImageBuffers(b.view, c.index, 16, 8), 1);
        platform::CriticalSection lock;
        RecordingSteps steps(lock);
        FrameSettings s;
        s.colorIndex = c.index;
        s.bayerMode = 3;
        s.mirrorV = true; // done by the sensor; the white balance still sees mode 3 -> 2
        s.autoIris = c.autoIris;
        s.maskFilter = c.mask;
        s.dotFilter = c.dot;
        s.bayerGainAuto = c.autoGain;
        // ProcessFrame returns the output buffer of the index that was run.
        DibImage* out = ProcessFrame(b.view, s, steps, lock);
        ASSERT_EQ(out, OutputBuffer(b.view, c.index));
        EXPECT_EQ(steps.log, c.want);
        // The lock must be held during MaskCorrect; when no mask step runs, the flag keeps its
        // false.
        EXPECT_EQ(steps.lockHeldDuringMask, c.mask);
    }
}

// A raw frame of constant red, green and blue sites laid out in Bayer mode `mode`.
void FillField(DibImage& raw, int mode, int red, int green, int blue) {
    // SiteAt decides each site's color; anything that is neither red nor blue gets the green
    // value.
    for (int y = 0; y < raw.height(); ++y)
        for (int x = 0; x < raw.width(); ++x) {
            BayerSite s = SiteAt(mode, x, y);
            SetSample(raw, x, y, s == BayerSite::Red ? red : s == BayerSite::Blue ? blue : green);
        }
}

// Samples of 48- and 64-bit images are two bytes, others one; k picks the channel within the
// pixel. The tests below read blue as channel 0 and red as channel 2.
int Channel(const DibImage& img, int x, int y, int k) {
    int sampleBytes = img.bitsPerPixel() >= 48 ? 2 : 1;
    const uint8_t* p = img.row(y) + x * img.bytesPerPixel() + k * sampleBytes;
    return sampleBytes == 1 ? p[0] : p[0] | p[1] << 8;
}

// The user's Bayer mode describes the unmirrored frame. Whoever mirrors (sensor or software),
// the colors must come out right, and the software mirror must really move the samples.
TEST(ProcessFrame, MirroringKeepsTheColorsOnEveryBayerOrder) {
    // Covers indices 2 (24-bit) and 5 (64-bit), all four Bayer modes, and eight flag sets: bit 0
    // asks for h, bit 1 for v, and bit 2 has the sensor do whatever mirroring is asked.
    for (int index : {2, 5})
        for (int mode = 0; mode < 4; ++mode)
            for (int flags = 0; flags < 8; ++flags) {
                const bool h = flags & 1, v = flags & 2, bySensor = flags & 4;
                SCOPED_TRACE(testing::Message() << "index " << index << " mode " << mode << " h "
                                                << h << " v " << v << " sensor " << bySensor);
                Buffers b;
                ASSERT_EQ(SizeImageBuffers(b.view, index, 10, 6), 1);
                DibImage* raw = RawBuffer(b.view, index);
                // 64-bit output uses 16-bit samples, so the values are scaled up: red becomes 180
                // x 256 = 46080.
                const int scale = index == 5 ? 256 : 1;
                const int red = 180 * scale, green = 90 * scale, blue = 30 * scale;
                // A sensor that mirrors delivers the frame already mirrored: its first row and
                // column are the old last ones, which for even sizes flips the phases.
                FillField(*raw, bySensor ? CorrectedBayerMode(mode, v, h) : mode, red, green, blue);
                const int cornerBefore = Sample(*raw, 0, 0);
                // (9, 5) is the far corner of the 10 x 6 frame.
                const int farBefore = Sample(*raw, 9, 5);
                FrameSettings s;
                s.colorIndex = index;
                s.bayerMode = mode;
                s.mirrorH = h;
                s.mirrorV = v;
                // Telling ProcessFrame that the sensor mirrors means the frame already arrives
                // mirrored and must not be mirrored again in software.
                s.sensorMirrorsH = bySensor;
                s.sensorMirrorsV = bySensor;
                platform::CriticalSection lock;
                // Default steps, so only ProcessFrame's own mirror and color conversion touch the
                // frame.
                FrameSteps none;
                DibImage* out = ProcessFrame(b.view, s, none, lock);
                ASSERT_NE(out, nullptr);
                // Only when software does both mirrors must the two corners have swapped.
                if (!bySensor && h && v) {
                    EXPECT_EQ(Sample(*raw, 0, 0), farBefore);
                    EXPECT_EQ(Sample(*raw, 9, 5), cornerBefore);
                }
                // The field is constant per color, so any wrong Bayer phase swaps colors
                // somewhere, edges included.
                for (int y = 0; y < 6; ++y)
                    for (int x = 0; x < 10; ++x) {
                        ASSERT_EQ(Channel(*out, x, y, 0), blue) << x << "," << y;
                        ASSERT_EQ(Channel(*out, x, y, 1), green) << x << "," << y;
                        ASSERT_EQ(Channel(*out, x, y, 2), red) << x << "," << y;
                    }
            }
}

// Every site holds 60. Red 120 is twice that, matching the 200 written by WhiteBalance in place of
// the configured 100, and blue stays 60.
TEST(ProcessFrame, AutomaticWhiteBalanceGainsAreTheOnesApplied) {
    Buffers b;
    ASSERT_EQ(SizeImageBuffers(b.view, 2, 8, 8), 1);
    FillField(b.raw8, 2, 60, 60, 60);
    platform::CriticalSection lock;
    RecordingSteps steps(lock);
    steps.whiteBalanceRed = 200;
    FrameSettings s;
    s.colorIndex = 2;
    s.redGain = 100;
    s.bayerGainAuto = true;
    ASSERT_NE(ProcessFrame(b.view, s, steps, lock), nullptr);
    EXPECT_EQ(Channel(b.c24, 3, 3, 2), 120);
    EXPECT_EQ(Channel(b.c24, 3, 3, 0), 60);
}

// ProcessFrame returns null before any sizing, for an index past the modes, and for a valid index
// whose buffers were sized for another mode.
TEST(ProcessFrame, RefusesInvalidModesAndMissingStorage) {
    Buffers b;
    platform::CriticalSection lock;
    FrameSteps none;
    FrameSettings s;
    s.colorIndex = 2;
    EXPECT_EQ(ProcessFrame(b.view, s, none, lock), nullptr); // nothing sized yet
    ASSERT_EQ(SizeImageBuffers(b.view, 2, 8, 8), 1);
    s.colorIndex = 7;
    EXPECT_EQ(ProcessFrame(b.view, s, none, lock), nullptr);
    s.colorIndex = 3; // sized for 2: no 32-bit storage
    EXPECT_EQ(ProcessFrame(b.view, s, none, lock), nullptr);
}

} // namespace
} // namespace korvel::image
