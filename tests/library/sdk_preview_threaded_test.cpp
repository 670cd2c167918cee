// The preview as an application runs it: frames copied into its buffer from the library's
// preview thread with a message per frame, the measured frame rate, and a camera unplugged
// while the preview runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <vector>

#include "KorvelSdk.h"
#include "KorvelSim.h"
#include "KorvelWnd.h"

namespace {

// A small window keeps frames quick under the sanitizers; its sizes are already aligned.
constexpr int kW = 512;
constexpr int kH = 256;
constexpr int kWait = 60000; // generous: instrumented builds are slow

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KorvelSim_SetCameraCount(1), 1);
        ASSERT_EQ(KorvelSim_SetPaced(-1, 0), 1);
        ASSERT_EQ(KorvelSim_SetPattern(-1, KORVEL_SIM_PATTERN_SCENE), 1);
        ASSERT_EQ(KorvelSim_ClearFaults(-1), 1);
        notify_ = KorvelWnd_CreateMessageWindow();
        frames_ = KorvelWnd_CreateMessageWindow();
        h_ = Korvel_Initialize(notify_);
        ASSERT_NE(h_, 0);
        while (Korvel_GetLastError(h_) != 0) {
        }
        // No preview window: frames still reach the buffer and the frame window.
        ASSERT_EQ(Korvel_SetPreviewWindow(h_, nullptr, 0, 0, 0, 0), 1);
        ASSERT_EQ(Korvel_SetWaitTime(h_, 0), 1);
        ASSERT_EQ(Korvel_SetCaptureWindowEx(h_, 2448, 640, kW, 2048, 480, kH), 1);
    }
    void TearDown() override {
        // Releasing stops the preview before the buffers it writes go away.
        EXPECT_EQ(Korvel_Release(h_), 1);
        KorvelWnd_Destroy(frames_);
        KorvelWnd_Destroy(notify_);
        KorvelSim_SetPattern(-1, KORVEL_SIM_PATTERN_SCENE);
        KorvelSim_SetPaced(-1, 1);
        KorvelSim_SetCameraCount(1);
    }

    KORVEL_HWND notify_ = nullptr;
    KORVEL_HWND frames_ = nullptr;
    int h_ = 0;
    std::vector<uint8_t> buffer_; // outlives the handle: the preview thread writes into it
};

int32_t load(const int32_t& field) {
    return std::atomic_ref<const int32_t>(field).load(std::memory_order_relaxed);
}

TEST_F(PreviewTest, FramesArriveWithTheirRecordAndARate) {
    ASSERT_EQ(KorvelSim_SetPattern(0, KORVEL_SIM_PATTERN_RAMP), 1);
    ASSERT_EQ(Korvel_SetColorMode(h_, 8), 1);
    buffer_.resize(static_cast<size_t>(kW) * kH);
    ASSERT_EQ(
        Korvel_CallBackPreview(h_, frames_, buffer_.data(), static_cast<int>(buffer_.size()), 0),
        1);
    int frames = 0;
    int rate = 0;
    KORVEL_MSG msg;
    // The rate is measured over windows of a second: wait for the first figure.
    while (KorvelWnd_GetMessage(frames_, &msg, kWait) == 1) {
        ASSERT_EQ(msg.message, KORVEL_MSG_FRAME);
        ASSERT_EQ(msg.lParam, 0);
        ASSERT_NE(msg.wParam, 0u);
        const auto* info = reinterpret_cast<const KORVEL_FRAME_INFO*>(msg.wParam);
        EXPECT_EQ(load(info->width), kW);
        EXPECT_EQ(load(info->height), kH);
        EXPECT_EQ(load(info->bits_per_pixel), 8);
        EXPECT_EQ(std::atomic_ref<void* const>(info->data).load(), buffer_.data());
        ++frames;
        rate = load(info->frame_rate);
        if (rate > 0 && frames > 3)
            break;
    }
    EXPECT_EQ(Korvel_StopPreview(h_), 1);
    EXPECT_GT(frames, 3);
    EXPECT_GT(rate, 0);
    // Bottom-up order: the buffer's first row is the frame's last.
    const int base = buffer_[static_cast<size_t>(kH - 1) * kW];
    EXPECT_EQ(buffer_[0], (base + kH - 1) % 256);
    EXPECT_EQ(buffer_[static_cast<size_t>(kH - 1) * kW + 5], (base + 5) % 256);
    EXPECT_EQ(Korvel_GetLastError(h_), 0u);
}

TEST_F(PreviewTest, ShortBufferIsReportedPerFrame) {
    ASSERT_EQ(Korvel_SetColorMode(h_, 24), 1);
    buffer_.resize(100);
    ASSERT_EQ(Korvel_CallBackPreview(h_, frames_, buffer_.data(), 100, 1), 1);
    KORVEL_MSG msg;
    ASSERT_EQ(KorvelWnd_GetMessage(frames_, &msg, kWait), 1);
    EXPECT_EQ(msg.message, KORVEL_MSG_FRAME);
    EXPECT_EQ(msg.wParam, 0u);
    EXPECT_EQ(msg.lParam, KORVEL_ERR_MEMORY);
    EXPECT_EQ(Korvel_StopPreview(h_), 1);
    EXPECT_EQ(Korvel_GetLastError(h_), KORVEL_ERR_MEMORY);
}

TEST_F(PreviewTest, UnplugEndsThePreviewWithCode13AndStopsCleanly) {
    ASSERT_EQ(Korvel_SetColorMode(h_, 8), 1);
    buffer_.resize(static_cast<size_t>(kW) * kH);
    ASSERT_EQ(
        Korvel_CallBackPreview(h_, frames_, buffer_.data(), static_cast<int>(buffer_.size()), 1),
        1);
    KORVEL_MSG msg;
    ASSERT_EQ(KorvelWnd_GetMessage(frames_, &msg, kWait), 1);
    ASSERT_EQ(KorvelSim_Unplug(0), 1);
    bool stopped = false;
    while (!stopped && KorvelWnd_GetMessage(frames_, &msg, kWait) == 1)
        stopped = msg.wParam == 0 && msg.lParam == KORVEL_ERR_STREAM_STOPPED;
    EXPECT_TRUE(stopped);
    // After the thread ended the mode stays until the application stops it.
    EXPECT_EQ(Korvel_SnapShot(h_, nullptr, 0, 1), 0);
    EXPECT_EQ(Korvel_StopPreview(h_), 1);
    std::vector<uint32_t> codes;
    for (uint32_t c; (c = Korvel_GetLastError(h_)) != 0;)
        codes.push_back(c);
    // The thread posts the frame message before it records, so the two codes may come in
    // either order.
    std::sort(codes.begin(), codes.end());
    EXPECT_EQ(codes, (std::vector<uint32_t>{KORVEL_ERR_NOT_READY, KORVEL_ERR_STREAM_STOPPED}));
    EXPECT_EQ(KorvelSim_Replug(0), 1);
}

TEST_F(PreviewTest, PreviewCanBeRestartedAfterClose) {
    ASSERT_EQ(Korvel_SetColorMode(h_, 16), 1);
    buffer_.resize(static_cast<size_t>(kW) * kH * 2);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(Korvel_CallBackPreview(h_, frames_, buffer_.data(),
                                         static_cast<int>(buffer_.size()), 1),
                  1);
        KORVEL_MSG msg;
        ASSERT_EQ(KorvelWnd_GetMessage(frames_, &msg, kWait), 1);
        EXPECT_EQ(msg.lParam, 0);
        EXPECT_EQ(Korvel_Close(h_), 1);
        while (KorvelWnd_GetMessage(frames_, &msg, 0) == 1) {
        }
    }
    EXPECT_EQ(Korvel_GetLastError(h_), 0u);
}

TEST_F(PreviewTest, ALongWaitTimeDoesNotHoldUpTheStop) {
    ASSERT_EQ(Korvel_SetColorMode(h_, 8), 1);
    buffer_.resize(static_cast<size_t>(kW) * kH);
    ASSERT_EQ(
        Korvel_CallBackPreview(h_, frames_, buffer_.data(), static_cast<int>(buffer_.size()), 1),
        1);
    KORVEL_MSG msg;
    ASSERT_EQ(KorvelWnd_GetMessage(frames_, &msg, kWait), 1);
    // The preview thread now pauses a quarter of an hour between frames.
    ASSERT_EQ(Korvel_SetWaitTime(h_, 15 * 60 * 1000), 1);
    KorvelWnd_GetMessage(frames_, &msg, 200);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Korvel_StopPreview(h_), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
}

} // namespace

namespace {

// The preview window's picture, read back through its parent.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    int at(int x, int y) const { // the blue sample: the gray level of a monochrome frame
        const int stride = (width * 3 + 3) & ~3;
        return pixels[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
    }
};

bool window_exists(KORVEL_HWND parent) {
    int width = -1;
    KorvelWnd_ReadPreviewImage(parent, nullptr, 0, &width, nullptr);
    return width != -1;
}

Picture read_window(KORVEL_HWND parent) {
    Picture p;
    if (KorvelWnd_ReadPreviewImage(parent, nullptr, 0, &p.width, &p.height) != 0 || p.width <= 0)
        return p;
    p.pixels.resize(static_cast<size_t>((p.width * 3 + 3) & ~3) * p.height);
    if (KorvelWnd_ReadPreviewImage(parent, p.pixels.data(), static_cast<int>(p.pixels.size()),
                                   nullptr, nullptr) != 1)
        p.pixels.clear();
    return p;
}

TEST_F(PreviewTest, WindowShowsTheFirstRowAtTheTopDirectOrScaled) {
    ASSERT_EQ(KorvelSim_SetPattern(0, KORVEL_SIM_PATTERN_RAMP), 1);
    KORVEL_HWND parent = KorvelWnd_CreateMessageWindow();
    struct Case {
        int bits, width, height, step; // step: source pixels per window pixel
    };
    for (const Case c : {Case{8, kW, kH, 1}, Case{24, kW, kH, 1}, Case{8, kW / 2, kH / 2, 2}}) {
        ASSERT_EQ(Korvel_SetColorMode(h_, c.bits), 1);
        ASSERT_EQ(Korvel_SetPreviewWindow(h_, parent, 0, 0, c.width, c.height), 1);
        ASSERT_EQ(Korvel_CallBackPreview(h_, frames_, nullptr, 0, 1), 1);
        KORVEL_MSG msg;
        ASSERT_EQ(KorvelWnd_GetMessage(frames_, &msg, kWait), 1);
        ASSERT_EQ(KorvelWnd_GetMessage(frames_, &msg, kWait), 1);
        EXPECT_EQ(Korvel_StopPreview(h_), 1);
        const Picture p = read_window(parent);
        ASSERT_EQ(p.width, c.width);
        ASSERT_EQ(p.height, c.height);
        ASSERT_FALSE(p.pixels.empty());
        EXPECT_EQ(Korvel_Close(h_), 1);
        EXPECT_FALSE(window_exists(parent));
        while (KorvelWnd_GetMessage(frames_, &msg, 0) == 1) { // this round's late frames
        }
        if (c.bits == 24)
            continue; // a demosaiced ramp has no simple closed form; the monochrome cases do
        const int base = p.at(0, 0);
        for (int y : {1, 2, c.height / 2, c.height - 1})
            for (int x : {0, 3, c.width - 1})
                ASSERT_EQ(p.at(x, y), (base + (x + y) * c.step) % 256)
                    << c.bits << " bits at " << x << "," << y;
    }
    EXPECT_EQ(Korvel_Close(h_), 1);
    KorvelWnd_Destroy(parent);
}

TEST_F(PreviewTest, DeepAndWideModesAreShownReduced) {
    ASSERT_EQ(KorvelSim_SetPattern(0, KORVEL_SIM_PATTERN_CONSTANT), 1);
    KORVEL_HWND parent = KorvelWnd_CreateMessageWindow();
    // Mid-grey in every mode: 16-bit samples show their high byte, 32-bit pixels lose their
    // fourth byte, 48- and 64-bit pixels show the high byte of each sample.
    for (int bits : {16, 32, 48, 64}) {
        ASSERT_EQ(Korvel_SetColorMode(h_, bits), 1);
        ASSERT_EQ(Korvel_SetPreviewWindow(h_, parent, 0, 0, kW, kH), 1);
        ASSERT_EQ(Korvel_CallBackPreview(h_, frames_, nullptr, 0, 1), 1);
        KORVEL_MSG msg;
        ASSERT_EQ(KorvelWnd_GetMessage(frames_, &msg, kWait), 1);
        ASSERT_EQ(KorvelWnd_GetMessage(frames_, &msg, kWait), 1);
        EXPECT_EQ(Korvel_StopPreview(h_), 1);
        const Picture p = read_window(parent);
        ASSERT_EQ(p.width, kW);
        ASSERT_FALSE(p.pixels.empty());
        const int stride = (p.width * 3 + 3) & ~3;
        for (int y : {0, 1, kH / 2, kH - 1})
            for (int x : {0, 1, kW / 2, kW - 1})
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(p.pixels[static_cast<size_t>(y) * stride + x * 3 + ch], 128)
                        << bits << " bits at " << x << "," << y << " channel " << ch;
        EXPECT_EQ(Korvel_Close(h_), 1);
        while (KorvelWnd_GetMessage(frames_, &msg, 0) == 1) {
        }
    }
    KorvelWnd_Destroy(parent);
}

TEST_F(PreviewTest, WindowOfItsOwnShowsTheOutputSize) {
    ASSERT_EQ(KorvelSim_SetPattern(0, KORVEL_SIM_PATTERN_CONSTANT), 1);
    ASSERT_EQ(Korvel_SetColorMode(h_, 8), 1);
    ASSERT_EQ(Korvel_SetSubSample(h_, 1), 1);
    // Any non-zero placement without a parent: a window of its own, sized by the image.
    ASSERT_EQ(Korvel_SetPreviewWindow(h_, nullptr, 0, 0, 1, 1), 1);
    ASSERT_EQ(Korvel_CallBackPreview(h_, frames_, nullptr, 0, 1), 1);
    KORVEL_MSG msg;
    ASSERT_EQ(KorvelWnd_GetMessage(frames_, &msg, kWait), 1);
    ASSERT_EQ(KorvelWnd_GetMessage(frames_, &msg, kWait), 1);
    EXPECT_EQ(Korvel_StopPreview(h_), 1);
    const Picture p = read_window(nullptr);
    EXPECT_EQ(p.width, kW / 2);
    EXPECT_EQ(p.height, kH / 2);
    ASSERT_FALSE(p.pixels.empty());
    EXPECT_EQ(p.at(0, 0), 128);
    EXPECT_EQ(p.at(p.width - 1, p.height - 1), 128);
    EXPECT_EQ(Korvel_Close(h_), 1);
    EXPECT_FALSE(window_exists(nullptr));
}

} // namespace
