// Shared set-up of the camera core tests: simulated cameras attached through the device bus,
// a camera core opened on one of them, and helpers that read a delivered frame back against the
// simulator's deterministic patterns.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "camera/KorvelUSB3T2SimpleSdk.h"
#include "sim/Simulator.h"

namespace korvel::test {

inline sim::SimCamera& SimCam(int index = 0) {
    return *sim::camera(index);
}

// Fresh simulated cameras for every test: count attached, unpaced, a per-frame pattern.
class CameraTest : public ::testing::Test {
protected:
    void SetUp() override {
        sim::ensure_installed();
        sim::set_camera_count(cameras_);
        sim::reset_all();
        for (int i = 0; i < cameras_; ++i) {
            SimCam(i).set_paced(false);
            SimCam(i).set_pattern(pattern_);
            SimCam(i).set_noise_seed(kSeed);
        }
    }

    void TearDown() override { camera_.reset(); }

    // A camera core with the model code and transport set, as the SDK object prepares it.
    static std::unique_ptr<CKorvelUSB3T2SimpleSdk> MakeCamera() {
        auto camera = std::make_unique<CKorvelUSB3T2SimpleSdk>();
        camera->SetModelCode(kModelCodeUSB3T2);
        camera->CreateTransport(nullptr, nullptr);
        return camera;
    }

    CKorvelUSB3T2SimpleSdk& Open(int device = 0) {
        camera_ = MakeCamera();
        EXPECT_EQ(camera_->CountDevices(kModelCodeUSB3T2), cameras_);
        EXPECT_NE(camera_->OpenDevice(device), 0);
        return *camera_;
    }

    void UsePattern(sim::Pattern pattern) {
        pattern_ = pattern;
        SimCam().set_pattern(pattern);
    }

    // Whether every sampled position of a frame copied out with bottomUp = 1 holds what the
    // simulator sent for `frame` (the copy-out turns the transmitted frame upright); rows are
    // checked on a stride so that a full frame stays cheap.
    ::testing::AssertionResult FrameMatches(const std::vector<uint8_t>& data, int width, int height,
                                            int bps, uint32_t frame, int rowStride = 61,
                                            int colStride = 1) const {
        const sim::Readout r = SimCam().readout();
        if (r.frame_width != width || r.frame_height != height || r.bytes_per_sample != bps)
            return ::testing::AssertionFailure()
                   << "geometry " << width << "x" << height << "x" << bps << ", camera sends "
                   << r.frame_width << "x" << r.frame_height << "x" << r.bytes_per_sample;
        std::vector<int> rows;
        for (int y = 0; y < height; y += rowStride)
            rows.push_back(y);
        if (rows.empty() || rows.back() != height - 1)
            rows.push_back(height - 1);
        for (int y : rows) {
            for (int x = 0; x < width; x += colStride) {
                const size_t at = (static_cast<size_t>(y) * width + x) * bps;
                const uint16_t got = bps == 1 ? data[at] : (data[at] | (data[at + 1] << 8));
                int px = 0, py = 0;
                uint16_t want = 0;
                if (r.source_position(width - 1 - x, height - 1 - y, &px, &py))
                    want = sim::pattern_sample(pattern_, px, py, frame, bps, kSeed);
                if (got != want)
                    return ::testing::AssertionFailure()
                           << "frame " << frame << " sample (" << x << ", " << y << "): got " << got
                           << ", expected " << want;
            }
        }
        return ::testing::AssertionSuccess();
    }

    static constexpr uint32_t kSeed = 20261212;
    sim::Pattern pattern_ = sim::Pattern::Ramp;
    int cameras_ = 1;
    std::unique_ptr<CKorvelUSB3T2SimpleSdk> camera_;
};

} // namespace korvel::test
