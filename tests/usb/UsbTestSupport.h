// Fixtures for the transport tests: simulated cameras on the device bus, and a transport that
// has found them and selected the first.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/Simulator.h"
#include "usb/COruCy3Cam.h"

namespace korvel::test {

// n simulated cameras, all at their defaults.
inline void use_cameras(int n) {
    sim::ensure_installed();
    ASSERT_TRUE(sim::set_camera_count(n));
    sim::reset_all();
}

// The payload byte at transmission offset i of frame `frame` in 8-bit mode: the camera sends
// the picture turned by 180 degrees, the simulator's expectations are upright.
inline uint8_t expected_payload_byte(const sim::SimCamera& cam, uint32_t i, uint32_t frame) {
    const sim::Readout r = cam.readout();
    const int sx = static_cast<int>(i % r.frame_width);
    const int sy = static_cast<int>(i / r.frame_width);
    return static_cast<uint8_t>(
        cam.expected_sample(r.frame_width - 1 - sx, r.frame_height - 1 - sy, frame));
}

inline uint32_t header_word(const FrameTransfer& t, uint32_t offset) {
    return uint32_t(t.header[offset]) | uint32_t(t.header[offset + 1]) << 8 |
           uint32_t(t.header[offset + 2]) << 16 | uint32_t(t.header[offset + 3]) << 24;
}

inline void set_header_word(FrameTransfer& t, uint32_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        t.header[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// One camera, unpaced, ramp pattern; a transport that enumerated it, selected it and made its
// work buffer.
class TransportTest : public ::testing::Test {
protected:
    void SetUp() override {
        use_cameras(1);
        cam_ = sim::camera(0);
        ASSERT_NE(cam_, nullptr);
        cam_->set_paced(false);
        cam_->set_pattern(sim::Pattern::Ramp);
        usb_ = std::make_unique<COruCy3Cam>();
        ASSERT_EQ(usb_->EnumerateDevices(), 1);
        ASSERT_EQ(usb_->SelectDeviceIndex(0), 1);
        ASSERT_EQ(usb_->PrepareDevice(), 1);
    }
    void TearDown() override { usb_.reset(); }

    // A staging buffer with room for a full frame plus a guard, filled with a marker.
    void make_staging(FrameTransfer& t, uint32_t capacity) {
        staging_.assign(capacity + kGuard, kMarker);
        t.buffer = staging_.data();
        t.capacity = capacity;
    }
    bool untouched_from(uint32_t from) const {
        for (std::size_t i = from; i < staging_.size(); ++i)
            if (staging_[i] != kMarker)
                return false;
        return true;
    }

    static constexpr uint32_t kGuard = 32768; // more than any rounding adds
    static constexpr uint8_t kMarker = 0xE7;
    static constexpr uint32_t kFullFrame = 2448u * 2048u;
    sim::SimCamera* cam_ = nullptr;
    std::unique_ptr<COruCy3Cam> usb_;
    std::vector<uint8_t> staging_;
};

} // namespace korvel::test
