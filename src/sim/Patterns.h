// What the simulated sensor sees: a natural colour scene behind its Bayer filter, and the
// deterministic test patterns whose every sample a test can compute from its position and the
// frame number. All functions here are pure, so tests of any layer can predict pixels.
//
// Coordinates: (X, Y) is the absolute sensor position in the upright picture, X = 0 at the
// left, Y = 0 at the top, 0 <= X < 2448, 0 <= Y < 2048. The camera core's copy-out (orientation
// code 4, rows and samples reversed) turns the transmitted frame into this upright order; a
// window at (x, y) of the library's capture window starts at X = x, Y = y.
//
// Bayer filter, fixed to the sensor pixel: (even X, even Y) blue, (odd X, even Y) green,
// (even X, odd Y) green, (odd X, odd Y) red. After copy-out without mirroring this is
// "B G / G R" in the first two rows, the library's default Bayer mode 2.
#pragma once

#include <cstdint>

namespace korvel::sim {

enum class Pattern : int {
    Scene = 0,    // natural colour scene, scaled by exposure time and gain; static per settings
    Constant = 1, // mid-grey: 128 in 8-bit samples, 2048 << 4 in 16-bit samples
    Ramp = 2,     // (X + Y + frame) modulo 256 (8-bit) or 4096 (16-bit, shifted left by 4)
    Noise = 3,    // (H1(seed, X, Y) + H2(seed, frame, Y)) modulo 256 / 4096: changes each frame
};

inline constexpr int kPatternCount = 4;

// The sample the sensor produces at (X, Y) for a deterministic pattern (Constant, Ramp, Noise)
// or for the scene at unity signal scale, as transmitted: bytes_per_sample 1 gives 0..255,
// 2 gives the 12-bit value in the top bits of a 16-bit word.
uint16_t pattern_sample(Pattern pattern, int x, int y, uint32_t frame, int bytes_per_sample,
                        uint32_t seed);

// The scene's sample at (X, Y) under the given signal scale (exposure time / 10 ms times the
// linear gain); saturates at full scale.
uint16_t scene_sample(int x, int y, double scale, int bytes_per_sample);

// A 12-bit value under a signal scale, rounded and saturated, as a transmitted sample.
uint16_t scale_sample(uint16_t value12, double scale, int bytes_per_sample);

// The scene's raw 12-bit value at unity scale (before scaling), 0 outside the sensor.
uint16_t scene_value(int x, int y);

// The two halves of the noise pattern; the delivered sample is their sum modulo the range.
uint16_t noise_base(uint32_t seed, int x, int y);
uint16_t noise_row_offset(uint32_t seed, uint32_t frame, int y);

// The signal scale of the scene for an exposure time in microseconds and a gain register value
// (0.1 dB steps).
double scene_scale(double exposure_us, unsigned gain_register);

} // namespace korvel::sim
