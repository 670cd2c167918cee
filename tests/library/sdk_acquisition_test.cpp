// Single frames as an application takes them from the simulated camera: every color mode end
// to end with exact pixels, both row orders, short buffers, the refusals of the acquisition
// state table, and the size of frames from aligned capture windows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "KorvelSdk.h"
#include "KorvelSim.h"
#include "KorvelWnd.h"

namespace {

// The full sensor size, used for whole frames and as the sensor size arguments of
// SetCaptureWindowEx.
constexpr int kW = 2448;
constexpr int kH = 2048;

// Row bytes rounded up to a multiple of four: 5 pixels at 24 bits is 15 bytes, stored in 16; 2448
// at 8 bits stays 2448.
int stride_of(int width, int bits) {
    return (width * bits / 8 + 3) & ~3;
}

// Codes come out newest first, and the loop stops at the 0 of an empty history.
std::vector<uint32_t> drain_errors(int h) {
    std::vector<uint32_t> codes;
    for (uint32_t c; (c = Korvel_GetLastError(h)) != 0;)
        codes.push_back(c);
    return codes;
}

// One unpaced simulated camera with the scene pattern and no faults, plus a message window for
// posted errors. The history is emptied before each test, and TearDown restores the pattern and
// pacing.
class Snap : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KorvelSim_SetCameraCount(1), 1);
        ASSERT_EQ(KorvelSim_SetPaced(-1, 0), 1);
        ASSERT_EQ(KorvelSim_SetPattern(-1, KORVEL_SIM_PATTERN_SCENE), 1);
        ASSERT_EQ(KorvelSim_ClearFaults(-1), 1);
        window_ = KorvelWnd_CreateMessageWindow();
        h_ = Korvel_Initialize(window_);
        ASSERT_NE(h_, 0);
        drain_errors(h_);
    }
    void TearDown() override {
        EXPECT_EQ(Korvel_Release(h_), 1);
        KorvelWnd_Destroy(window_);
        KorvelSim_SetPattern(-1, KORVEL_SIM_PATTERN_SCENE);
        KorvelSim_SetPaced(-1, 1);
    }

    // A full-size frame in the given mode, rows in frame order.
    std::vector<uint8_t> shoot(int bits, int top_down = 1) {
        EXPECT_EQ(Korvel_SetColorMode(h_, bits), 1);
        std::vector<uint8_t> img(static_cast<size_t>(stride_of(kW, bits)) * kH);
        EXPECT_EQ(Korvel_SnapShot(h_, img.data(), static_cast<int>(img.size()), top_down), 1);
        EXPECT_EQ(drain_errors(h_), std::vector<uint32_t>{});
        return img;
    }

    KORVEL_HWND window_ = nullptr;
    int h_ = 0;
};

// Little-endian 16-bit sample at a byte offset.
uint16_t sample16(const std::vector<uint8_t>& img, size_t offset) {
    return static_cast<uint16_t>(img[offset] | (img[offset + 1] << 8));
}

TEST_F(Snap, MonochromeRampIsUprightInBothRowOrders) {
    ASSERT_EQ(KorvelSim_SetPattern(0, KORVEL_SIM_PATTERN_RAMP), 1);
    for (int bits : {8, 16}) {
        const int stride = stride_of(kW, bits);
        for (int top_down : {1, 0}) {
            const auto img = shoot(bits, top_down);
            auto at = [&](int x, int y) -> int {
                // Bottom-up images store the frame's last row first.
                const int row = top_down ? y : kH - 1 - y;
                const size_t off = static_cast<size_t>(row) * stride + x * (bits / 8);
                // 16-bit samples carry the ramp in their top 12 bits, hence the shift right by 4
                // and the wrap at 4096.
                return bits == 8 ? img[off] : sample16(img, off) >> 4;
            };
            // The ramp rises by one to the right and downwards from the frame's top-left.
            const int mod = bits == 8 ? 256 : 4096;
            const int base = at(0, 0);
            for (int y : {0, 1, 2, 1000, kH - 1})
                for (int x : {0, 1, 7, 1223, kW - 1})
                    ASSERT_EQ(at(x, y), (base + x + y) % mod)
                        << bits << " bits, top_down " << top_down << " at " << x << "," << y;
            if (bits == 16) {
                // The low four bits of a 16-bit sample must be 0.
                EXPECT_EQ(sample16(img, 0) & 0xF, 0);
            }
        }
    }
}

// A constant scene must give the same value in every color sample: 128 in 8-bit channels and 32768
// in 16-bit channels. The corners, edges and middle are checked.
TEST_F(Snap, ConstantSceneGivesUniformColorInEveryMode) {
    ASSERT_EQ(KorvelSim_SetPattern(0, KORVEL_SIM_PATTERN_CONSTANT), 1);
    struct Case {
        int bits;
        int expect; // every color sample
    };
    for (const Case c : {Case{24, 128}, Case{32, 128}, Case{48, 32768}, Case{64, 32768}}) {
        const auto img = shoot(c.bits);
        const int bpp = c.bits / 8;
        const int sample_bytes = c.bits >= 48 ? 2 : 1;
        const int channels = bpp / sample_bytes;
        const int stride = stride_of(kW, c.bits);
        for (int y : {0, 1, 2, 1024, kH - 2, kH - 1}) {
            for (int x : {0, 1, 2, 1000, kW - 2, kW - 1}) {
                const size_t off = static_cast<size_t>(y) * stride + static_cast<size_t>(x) * bpp;
                for (int ch = 0; ch < channels; ++ch) {
                    const size_t o = off + static_cast<size_t>(ch) * sample_bytes;
                    const int v = sample_bytes == 1 ? img[o] : sample16(img, o);
                    // 32 and 64 bits: the fourth sample is left 0.
                    ASSERT_EQ(v, ch == 3 ? 0 : c.expect)
                        << c.bits << " bits at " << x << "," << y << " channel " << ch;
                }
            }
        }
    }
}

// The bilinear Bayer reconstruction, written out plainly: output (x, y) describes the 2x2
// block whose top-left sample is (x-1, y-1); samples beyond an edge come from four rows or
// columns inwards, which keeps their color.
template <class S>
std::vector<int> reference_demosaic(const std::vector<S>& raw, int w, int h, int mode, int max) {
    // Mode 0 has no phase shift, 1 shifts rows, 2 shifts columns and 3 shifts both. Mode 2 thus
    // puts blue at (0, 0).
    const int row0 = (mode == 1 || mode == 3) ? 1 : 0;
    const int col0 = (mode == 2 || mode == 3) ? 1 : 0;
    // Reflects by four: -1 becomes 3, and n becomes n - 4. Parity is kept, so the replacement
    // sample has the same color; for w = 96, x = 96 reads x = 92.
    auto fold = [](int v, int n) { return v < 0 ? v + 4 : (v >= n ? v - 4 : v); };
    auto s = [&](int x, int y) {
        return static_cast<int>(raw[static_cast<size_t>(fold(y, h)) * w + fold(x, w)]);
    };
    // 0 green, 1 blue, 2 red
    auto site = [&](int x, int y) {
        // Equal row and column phases mean green; otherwise row phase 0 is blue and 1 is red. In
        // mode 2, (0, 0) has rp 0 and cp 1, so it is blue.
        const int rp = ((y % 2 + 2) % 2 + row0) & 1;
        const int cp = ((x % 2 + 2) % 2 + col0) & 1;
        return rp == cp ? 0 : (rp == 0 ? 1 : 2);
    };
    std::vector<int> out(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            int green = 0, blue = 0, red = 0;
            // The 2x2 block from (x-1, y-1) to (x, y) always holds one blue, one red and two
            // greens.
            for (int dy = -1; dy <= 0; ++dy) {
                for (int dx = -1; dx <= 0; ++dx) {
                    const int bx = x + dx, by = y + dy;
                    // fx and fy are the same-color samples two steps away on the far side from the
                    // block centre. The weights 9, 3, 3 and 1 sum to 16, giving bilinear
                    // interpolation at the centre.
                    const int fx = dx == -1 ? bx + 2 : bx - 2;
                    const int fy = dy == -1 ? by + 2 : by - 2;
                    const int kind = site(bx, by);
                    if (kind == 0) {
                        green += s(bx, by);
                        continue;
                    }
                    const int sum = 9 * s(bx, by) + 3 * s(bx, fy) + 3 * s(fx, by) + s(fx, fy);
                    (kind == 1 ? blue : red) = sum;
                }
            }
            int* o = &out[(static_cast<size_t>(y) * w + x) * 3];
            // Multiplying by 128 and shifting right by 11 divides by 16. A constant 100 gives 1600
            // x 128 >> 11 = 100, and the cap keeps results within the sample depth.
            o[0] = std::min((blue * 128) >> 11, max);
            // The two greens are averaged.
            o[1] = green >> 1;
            o[2] = std::min((red * 128) >> 11, max);
        }
    }
    return out;
}

// With the default Bayer mode 2 (B G / G R), mirroring changes the order the demosaic sees.
struct MirrorCase {
    int mirror_h;
    int mirror_v;
    int mode;
};

class SnapMirror : public Snap, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(SnapMirror, ColorModesMatchTheReferenceOnTheScene) {
    const MirrorCase mc = GetParam();
    ASSERT_EQ(Korvel_SetMirrorH(h_, mc.mirror_h), 1);
    ASSERT_EQ(Korvel_SetMirrorV(h_, mc.mirror_v), 1);
    // A small window keeps the reference cheap; the scene is static, so the raw frame of the
    // monochrome mode is the source the color mode demosaiced.
    constexpr int w = 96, hgt = 64;
    // A 96 x 64 window starting at column 800 and row 700 of the sensor.
    ASSERT_EQ(Korvel_SetCaptureWindowEx(h_, kW, 800, w, kH, 700, hgt), 1);
    for (int bits : {24, 32, 48, 64}) {
        const bool deep = bits >= 48;
        // The raw frame is shot at the color mode's sample depth: 8 bits for 24/32, 16 bits for
        // 48/64.
        ASSERT_EQ(Korvel_SetColorMode(h_, deep ? 16 : 8), 1);
        std::vector<uint8_t> raw_img(static_cast<size_t>(stride_of(w, deep ? 16 : 8)) * hgt);
        ASSERT_EQ(Korvel_SnapShot(h_, raw_img.data(), static_cast<int>(raw_img.size()), 1), 1);
        ASSERT_EQ(Korvel_SetColorMode(h_, bits), 1);
        const int stride = stride_of(w, bits);
        std::vector<uint8_t> color(static_cast<size_t>(stride) * hgt);
        ASSERT_EQ(Korvel_SnapShot(h_, color.data(), static_cast<int>(color.size()), 1), 1);

        std::vector<int> expect;
        if (deep) {
            std::vector<uint16_t> raw(static_cast<size_t>(w) * hgt);
            // At 16 bits, 96 samples make 192 bytes, a multiple of four, so the rows are
            // contiguous. At 8 bits the stride is 96, so raw_img itself serves as the w x hgt
            // array.
            std::memcpy(raw.data(), raw_img.data(), raw.size() * 2);
            expect = reference_demosaic(raw, w, hgt, mc.mode, 65535);
        } else {
            expect = reference_demosaic(raw_img, w, hgt, mc.mode, 255);
        }
        const int bpp = bits / 8;
        int mismatches = 0;
        for (int y = 0; y < hgt; ++y) {
            for (int x = 0; x < w; ++x) {
                for (int ch = 0; ch < bpp / (deep ? 2 : 1); ++ch) {
                    const size_t o =
                        static_cast<size_t>(y) * stride + x * bpp + ch * (deep ? 2 : 1);
                    const int v = deep ? sample16(color, o) : color[o];
                    // 32- and 64-bit pixels must have their fourth channel 0.
                    const int e = ch == 3 ? 0 : expect[(static_cast<size_t>(y) * w + x) * 3 + ch];
                    // Only the first four mismatches are reported one by one, but all of them are
                    // counted.
                    if (v != e && ++mismatches < 5)
                        ADD_FAILURE() << bits << " bits at " << x << "," << y << " ch " << ch
                                      << ": " << v << " != " << e;
                }
            }
        }
        EXPECT_EQ(mismatches, 0) << bits << " bits";
    }
}

INSTANTIATE_TEST_SUITE_P(AllBayerOrders, SnapMirror,
                         ::testing::Values(MirrorCase{0, 0, 2}, MirrorCase{0, 1, 3},
                                           MirrorCase{1, 0, 0}, MirrorCase{1, 1, 1}));

// A buffer one byte short is refused with a memory error, from SnapShot and GetImage alike. A null
// buffer with size 0 makes SnapShot convert only and return 1. GetImage with a null buffer is
// refused even when the size is enough.
TEST_F(Snap, BufferOneByteShortIsRefusedAndTheImageStaysReadable) {
    ASSERT_EQ(Korvel_SetColorMode(h_, 24), 1);
    const int size = stride_of(kW, 24) * kH;
    std::vector<uint8_t> img(static_cast<size_t>(size));
    EXPECT_EQ(Korvel_SnapShot(h_, img.data(), size - 1, 1), 0);
    EXPECT_EQ(drain_errors(h_), (std::vector<uint32_t>{KORVEL_ERR_MEMORY}));
    // A null buffer converts only; the image is then read with GetImage.
    EXPECT_EQ(Korvel_SnapShot(h_, nullptr, 0, 1), 1);
    EXPECT_EQ(Korvel_GetImage(h_, img.data(), size - 1, 1), 0);
    EXPECT_EQ(drain_errors(h_), (std::vector<uint32_t>{KORVEL_ERR_MEMORY}));
    EXPECT_EQ(Korvel_GetImage(h_, img.data(), size, 0), 1);
    EXPECT_EQ(Korvel_GetImage(h_, nullptr, size, 0), 0);
    EXPECT_EQ(drain_errors(h_), (std::vector<uint32_t>{KORVEL_ERR_MEMORY}));
}

// A bad color mode records an argument error and is not taken. GetColorMode on handle 0 gives -1.
// The refusals of SetWaitTime(-1) and SetSubSample(2) keep the old values and, as the empty
// history shows, record no code. GetStatus with item 7 returns 0.
TEST_F(Snap, ArgumentChecks) {
    EXPECT_EQ(Korvel_SetColorMode(h_, 12), 0);
    EXPECT_EQ(Korvel_GetLastError(h_), KORVEL_ERR_ARGUMENT);
    EXPECT_EQ(Korvel_SetColorMode(h_, 48), 1);
    EXPECT_EQ(Korvel_GetColorMode(h_), 48);
    EXPECT_EQ(Korvel_GetColorMode(0), -1);

    EXPECT_EQ(Korvel_SetWaitTime(h_, 25), 1);
    EXPECT_EQ(Korvel_SetWaitTime(h_, -1), 0);
    EXPECT_EQ(Korvel_GetWaitTime(h_), 25);
    EXPECT_EQ(Korvel_SetSubSample(h_, 2), 0);
    EXPECT_EQ(Korvel_SetSubSample(h_, 1), 1);
    EXPECT_EQ(Korvel_GetSubSample(h_), 1);
    EXPECT_EQ(Korvel_GetLastError(h_), 0u);
    EXPECT_EQ(Korvel_GetStatus(h_, 7), 0);

    int v[6] = {-1, -1, -1, -1, -1, -1};
    // Start plus width beyond the sensor: refused, and the values stay stored.
    EXPECT_EQ(Korvel_SetCaptureWindowEx(h_, kW, 1, kW, kH, 0, kH), 0);
    EXPECT_EQ(Korvel_GetLastError(h_), KORVEL_ERR_REGION);
    EXPECT_EQ(Korvel_GetCaptureWindowEx(h_, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 1);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], kW);
    // The stored bad window makes the next snapshot fail with the same region error.
    EXPECT_EQ(Korvel_SnapShot(h_, nullptr, 0, 1), 0);
    EXPECT_EQ(Korvel_GetLastError(h_), KORVEL_ERR_REGION);
    // Null output pointers are accepted and simply skipped.
    EXPECT_EQ(Korvel_GetCaptureWindowEx(h_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
              1);
}

// Width and Height report the requested window, but images take the aligned frame. In these cases
// the width falls to a multiple of 16 and the height to a multiple of 8: 2447 to 2432, 1001 to
// 992, 299 to 296. At half size 1224 x 1024 becomes 1216 x 1024.
TEST_F(Snap, ImagesTakeTheSizeOfTheAlignedFrame) {
    ASSERT_EQ(KorvelSim_SetPattern(0, KORVEL_SIM_PATTERN_RAMP), 1);
    struct Case {
        int width, height, subsample;
        int frame_w, frame_h;
    };
    for (const Case c : {Case{2447, 2048, 0, 2432, 2048}, Case{kW, kH, 1, 1216, 1024},
                         Case{1001, 299, 0, 992, 296}}) {
        ASSERT_EQ(Korvel_SetSubSample(h_, c.subsample), 1);
        ASSERT_EQ(Korvel_SetCaptureWindowEx(h_, kW, 0, c.width, kH, 0, c.height), 1);
        EXPECT_EQ(Korvel_Width(h_), c.width);
        EXPECT_EQ(Korvel_Height(h_), c.height);
        ASSERT_EQ(Korvel_SetColorMode(h_, 8), 1);
        const int size = stride_of(c.frame_w, 8) * c.frame_h;
        // 16 bytes of 0xEE follow the frame; the first must survive, so SnapShot writes no more
        // than the aligned frame.
        std::vector<uint8_t> img(static_cast<size_t>(size) + 16, 0xEE);
        ASSERT_EQ(Korvel_SnapShot(h_, img.data(), size, 1), 1) << c.width;
        EXPECT_EQ(img[static_cast<size_t>(size)], 0xEE);
        // Rows line up: every row continues the ramp of the row above.
        const int stride = stride_of(c.frame_w, 8);
        const int base = img[0];
        // Half-size readout combines two samples each way, which may round by one.
        const int step = c.subsample ? 2 : 1;
        const int slack = c.subsample ? 1 : 0;
        // Distance taken modulo 256, so 255 and 0 count as one apart when the slack is 1.
        auto near = [&](int got, int want) {
            const int d = ((got - want) % 256 + 256) % 256;
            return d <= slack || 256 - d <= slack;
        };
        for (int y : {1, c.frame_h / 2, c.frame_h - 1}) {
            // At half size each output row spans two sensor rows, so the ramp climbs by 2 per row.
            EXPECT_TRUE(near(img[static_cast<size_t>(y) * stride], base + y * step)) << y;
            // (Combined samples across the ramp's wrap from 255 to 0 have no simple value, so
            // the far column is checked at full size only.)
            if (c.subsample == 0) {
                EXPECT_TRUE(near(img[static_cast<size_t>(y) * stride + c.frame_w - 1],
                                 base + y + c.frame_w - 1))
                    << y;
            }
        }
    }
}

TEST_F(Snap, StateTableRefusals) {
    std::vector<uint8_t> img(static_cast<size_t>(kW) * kH);
    const int size = static_cast<int>(img.size());
    ASSERT_EQ(Korvel_SetColorMode(h_, 8), 1);
    // A null preview window is accepted.
    ASSERT_EQ(Korvel_SetPreviewWindow(h_, nullptr, 0, 0, 0, 0), 1);

    // Capture mode: repeated snapshots without preparation; a preview is refused.
    ASSERT_EQ(Korvel_Capture(h_), 1);
    EXPECT_EQ(Korvel_Capture(h_), 1);
    EXPECT_EQ(Korvel_SnapShot(h_, img.data(), size, 1), 1);
    EXPECT_EQ(Korvel_SnapShot(h_, img.data(), size, 1), 1);
    EXPECT_EQ(Korvel_StartPreview(h_), 0);
    EXPECT_EQ(drain_errors(h_), (std::vector<uint32_t>{KORVEL_ERR_NOT_READY}));
    // The failed start of Korvel_Preview closes, which also ends capture mode.
    EXPECT_EQ(Korvel_Preview(h_), 0);
    // Codes come out newest first, so the not-ready refusal came before the frame error.
    EXPECT_EQ(drain_errors(h_), (std::vector<uint32_t>{KORVEL_ERR_FRAME, KORVEL_ERR_NOT_READY}));
    ASSERT_EQ(Korvel_StartPreview(h_), 1);

    // Preview mode: a second start is harmless; snapshots and capture are refused.
    EXPECT_EQ(Korvel_StartPreview(h_), 1);
    EXPECT_EQ(Korvel_SnapShot(h_, img.data(), size, 1), 0);
    EXPECT_EQ(Korvel_Capture(h_), 0);
    EXPECT_EQ(drain_errors(h_),
              (std::vector<uint32_t>{KORVEL_ERR_NOT_READY, KORVEL_ERR_NOT_READY}));
    // Stopping twice succeeds, and snapshots work again after the preview ends.
    EXPECT_EQ(Korvel_StopPreview(h_), 1);
    EXPECT_EQ(Korvel_StopPreview(h_), 1);
    EXPECT_EQ(Korvel_SnapShot(h_, img.data(), size, 1), 1);
    EXPECT_EQ(drain_errors(h_), std::vector<uint32_t>{});
}

TEST_F(Snap, LostFrameIsReportedAndTheNextSnapshotWorks) {
    // Each lost header costs the transport 400 ms before it asks again: nine of them outlast
    // the 3 s a snapshot waits.
    ASSERT_EQ(KorvelSim_InjectFault(0, KORVEL_SIM_FAULT_HEADER_TIMEOUT, 9), 1);
    ASSERT_EQ(Korvel_SetColorMode(h_, 8), 1);
    EXPECT_EQ(Korvel_SnapShot(h_, nullptr, 0, 1), 0);
    EXPECT_EQ(drain_errors(h_), (std::vector<uint32_t>{KORVEL_ERR_FRAME}));
    // The next snapshot succeeds, so a lost frame does not leave the handle stuck.
    EXPECT_EQ(Korvel_SnapShot(h_, nullptr, 0, 1), 1);
}

TEST_F(Snap, CameraParameters) {
    // Auto iris 3 is refused; it is only posted to the window, as code 9, and never recorded.
    ASSERT_EQ(Korvel_SetAutoIris(h_, 3), 0);
    KORVEL_MSG msg;
    ASSERT_EQ(KorvelWnd_GetMessage(window_, &msg, 1000), 1);
    EXPECT_EQ(msg.lParam, 9);
    EXPECT_EQ(Korvel_GetLastError(h_), 0u); // post-only
    int ok = -1;
    EXPECT_EQ(Korvel_SetAutoIris(h_, 2), 1);
    EXPECT_EQ(Korvel_GetAutoIris(h_, &ok), 2);
    EXPECT_EQ(ok, 1);
    // No temperature: -1 with the flag cleared and an unsupported code recorded.
    EXPECT_EQ(Korvel_GetTemperature(h_, &ok), -1);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(Korvel_GetLastError(h_), KORVEL_ERR_UNSUPPORTED);

    KORVEL_CAMERA_INFO info{};
    info.size = sizeof info;
    ASSERT_EQ(Korvel_GetCameraInfo(h_, &info), 1);
    // Gains go to the camera and are read back from it.
    ASSERT_EQ(Korvel_SetGlobalGain(h_, info.global_gain_max), 1);
    EXPECT_EQ(Korvel_GetGlobalGain(h_, &ok), info.global_gain_max);
    EXPECT_EQ(ok, 1);
    struct ColorGain {
        int (*set)(int, int);
        int (*get)(int, int*);
    };
    for (const ColorGain g : {ColorGain{Korvel_SetColorGainRed, Korvel_GetColorGainRed},
                              ColorGain{Korvel_SetColorGainGreen1, Korvel_GetColorGainGreen1},
                              ColorGain{Korvel_SetColorGainGreen2, Korvel_GetColorGainGreen2},
                              ColorGain{Korvel_SetColorGainBlue, Korvel_GetColorGainBlue}}) {
        // The middle of the camera's range; one past the maximum must be refused as an argument
        // error.
        const int v = (info.color_gain_min + info.color_gain_max) / 2;
        ASSERT_EQ(g.set(h_, v), 1);
        EXPECT_EQ(g.get(h_, &ok), v);
        EXPECT_EQ(g.set(h_, info.color_gain_max + 1), 0);
        EXPECT_EQ(Korvel_GetLastError(h_), KORVEL_ERR_ARGUMENT);
    }
    EXPECT_EQ(Korvel_SetGlobalGain(h_, info.global_gain_max + 1), 0);
    EXPECT_EQ(Korvel_GetLastError(h_), KORVEL_ERR_ARGUMENT);

    ASSERT_EQ(Korvel_SetRealExposureTime(h_, info.exposure_min * 100 + 50), 1);
    // The value read back loses the extra 50: min x 100 + 50 returns as min x 100.
    EXPECT_EQ(Korvel_GetRealExposureTime(h_, &ok), info.exposure_min * 100);
    EXPECT_EQ(Korvel_SetRealExposureTime(h_, (info.exposure_max + 1) * 100), 0);
    EXPECT_EQ(Korvel_GetLastError(h_), KORVEL_ERR_ARGUMENT);

    // This sensor has no exposure time in seconds.
    EXPECT_EQ(Korvel_SetExposureTimeEx(h_, 0.0125), 0);
    EXPECT_EQ(Korvel_GetLastError(h_), KORVEL_ERR_UNSUPPORTED);
    EXPECT_EQ(Korvel_GetExposureTimeEx(h_, &ok), -1.0);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(Korvel_GetLastError(h_), KORVEL_ERR_UNSUPPORTED);

    // I/O port and FPGA registers reach the camera.
    ASSERT_EQ(Korvel_SetIOPort(h_, 0x5A), 1);
    uint8_t port = 0;
    EXPECT_EQ(Korvel_GetIOPort(h_, &port), 1);
    // A null output pointer is refused.
    EXPECT_EQ(Korvel_GetIOPort(h_, nullptr), 0);
    int untouched = 77;
    EXPECT_EQ(Korvel_Fpga_WriteRegister(h_, 0x107, 0x33), 1);
    // The value written at 0x107 is returned from the read of 7 through the return value, and the
    // int pointer is not written.
    EXPECT_EQ(Korvel_Fpga_ReadRegister(h_, 7, &untouched), 0x33);
    EXPECT_EQ(untouched, 77);
    // None of these calls recorded an error.
    EXPECT_EQ(Korvel_GetLastError(h_), 0u);
}

} // namespace
