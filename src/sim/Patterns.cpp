// The simulated sensor's light: the natural scene is rendered once per process into a mosaic of
// 12-bit values behind the Bayer filter; the test patterns are closed formulas.
#include "sim/Patterns.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "sim/SimProtocol.h"

namespace korvel::sim {
namespace {

// Integer hash built from xor-shifts and odd multiplies, so neighbouring pixels, seeds or frames
// give unrelated values.
uint32_t mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

struct Rgb {
    double r, g, b;
};

// Terms of the scene that depend on one coordinate only, computed once per column and row.
struct SceneTables {
    // The sky glow is glow_x[x]·glow_y[y], a Gaussian centred on the sun at (2050, 300).
    std::vector<double> hills, glow_x, glow_y, furrow;
    SceneTables()
        : hills(kSensorWidth), glow_x(kSensorWidth), glow_y(kSensorHeight), furrow(kSensorHeight) {
        // This is 2σ² with σ = 400 pixels.
        constexpr double kGlow = 2 * 400.0 * 400.0;
        for (int x = 0; x < kSensorWidth; ++x) {
            // Height of the hill line for each column, roughly between 700 and 1020.
            hills[x] = 860 + 110 * std::sin(x * 0.0035) + 50 * std::sin(x * 0.013 + 1.0);
            glow_x[x] = std::exp(-(x - 2050.0) * (x - 2050.0) / kGlow);
        }
        for (int y = 0; y < kSensorHeight; ++y) {
            glow_y[y] = std::exp(-(y - 300.0) * (y - 300.0) / kGlow);
            // Brightness from 0.7 to 1.0; the frequency grows with y, so the furrows narrow
            // further down.
            furrow[y] = 0.85 + 0.15 * std::sin(y * double(y) * 0.00004);
        }
    }
};

// A landscape: sky with a sun, hills, a meadow, a tree and a colour chart, so that colour
// order, orientation and mirroring are obvious to the eye.
Rgb scene_colour(int x, int y, const SceneTables& t) {
    const double fx = x, fy = y;
    // Per-pixel grain from the hash, the same in every frame.
    const uint32_t grain = mix(static_cast<uint32_t>(x) * 0x9E3779B1u ^ static_cast<uint32_t>(y));
    // Texture factor between 0.98 and 1.02.
    const double texture = 1.0 + ((grain & 0xFF) / 255.0 - 0.5) * 0.04;

    // Colour chart in the lower left: 6 x 4 patches.
    static constexpr Rgb kChart[24] = {
        {0.45, 0.32, 0.26}, {0.76, 0.58, 0.50}, {0.36, 0.48, 0.61}, {0.35, 0.42, 0.26},
        {0.51, 0.50, 0.69}, {0.38, 0.74, 0.67}, {0.85, 0.47, 0.17}, {0.29, 0.36, 0.65},
        {0.76, 0.33, 0.38}, {0.36, 0.24, 0.42}, {0.62, 0.74, 0.25}, {0.88, 0.63, 0.18},
        {0.20, 0.24, 0.58}, {0.28, 0.58, 0.29}, {0.69, 0.20, 0.23}, {0.93, 0.78, 0.12},
        {0.73, 0.33, 0.58}, {0.00, 0.52, 0.65}, {0.95, 0.95, 0.95}, {0.78, 0.78, 0.78},
        {0.63, 0.63, 0.63}, {0.48, 0.48, 0.48}, {0.33, 0.33, 0.33}, {0.20, 0.20, 0.20},
    };
    constexpr int kChartX = 160, kChartY = 1236, kPatch = 180, kGap = 20;
    if (x >= kChartX && y >= kChartY && x < kChartX + 6 * (kPatch + kGap) &&
        y < kChartY + 4 * (kPatch + kGap)) {
        // Each cell is 200 pixels wide. For example, x = 360, y = 1236 lands in column 1, row 0,
        // giving kChart[1], and the last 20 pixels of each cell form the dark gap.
        const int cx = (x - kChartX) / (kPatch + kGap), cy = (y - kChartY) / (kPatch + kGap);
        const int px = (x - kChartX) % (kPatch + kGap), py = (y - kChartY) % (kPatch + kGap);
        if (px < kPatch && py < kPatch)
            return kChart[cy * 6 + cx];
        return {0.05, 0.05, 0.05};
    }

    // Tree on the right: crown and trunk.
    const double dx = fx - 1850, dy = fy - 1150;
    // The tests run in order, so the chart wins over the tree and the tree over the sun. Whatever
    // is left falls to sky, hills or meadow.
    if (dx * dx + dy * dy < 260.0 * 260.0)
        return {0.10 * texture, 0.32 * texture, 0.08 * texture};
    if (std::abs(fx - 1850) < 45 && fy > 1150 && fy < 1650)
        return {0.30 * texture, 0.20 * texture, 0.12 * texture};

    // Sun in the upper right.
    const double sx = fx - 2050, sy = fy - 300;
    const double sun = sx * sx + sy * sy;
    // Sun disc of radius 120, with a flat colour and no texture.
    if (sun < 120.0 * 120.0)
        return {1.0, 0.97, 0.85};

    const double horizon = 1000;
    // Sky lies above the hill line and brightens downwards with h, plus the glow.
    if (fy < t.hills[x]) {
        const double h = fy / horizon;
        const double glow = t.glow_x[x] * t.glow_y[y] * 0.3;
        return {0.30 + 0.25 * h + glow, 0.50 + 0.22 * h + glow, 0.92 + glow * 0.2};
    }
    // The hills, between the hill line and row 1040.
    if (fy < horizon + 40)
        return {0.30 * texture, 0.38 * texture, 0.42 * texture};
    // Meadow with furrows receding towards the horizon.
    const double furrow = t.furrow[y];
    return {0.22 * furrow * texture, 0.50 * furrow * texture, 0.15 * furrow * texture};
}

// Rendered once per process under call_once, so concurrent first callers wait for the same render.
// The vector then stays for the life of the process.
const std::vector<uint16_t>& scene_mosaic() {
    static std::vector<uint16_t> mosaic;
    static std::once_flag once;
    std::call_once(once, [] {
        mosaic.resize(static_cast<size_t>(kSensorWidth) * kSensorHeight);
        const SceneTables tables;
        for (int y = 0; y < kSensorHeight; ++y) {
            for (int x = 0; x < kSensorWidth; ++x) {
                const Rgb c = scene_colour(x, y, tables);
                double v;
                // Bayer order by parity: even row and column are blue, odd row and column are red,
                // and the rest are green.
                if ((x & 1) == 0 && (y & 1) == 0)
                    v = c.b;
                else if ((x & 1) == 1 && (y & 1) == 1)
                    v = c.r;
                else
                    v = c.g;
                // Colour 0 maps to 64 and 1.0 to 2664, clamped to 12 bits. For example, 0.5 gives
                // 1364.
                mosaic[static_cast<size_t>(y) * kSensorWidth + x] =
                    static_cast<uint16_t>(std::clamp(v * 2600.0 + 64.0, 0.0, 4095.0));
            }
        }
    });
    return mosaic;
}

// 16-bit samples carry the 12-bit value in their top bits. 8-bit samples keep only its low byte,
// so they wrap every 256.
uint16_t to_sample(uint32_t v12, int bytes_per_sample) {
    return bytes_per_sample == 2 ? static_cast<uint16_t>((v12 & 0xFFF) << 4)
                                 : static_cast<uint16_t>(v12 & 0xFF);
}

} // namespace

// Returns 0 outside the sensor.
uint16_t scene_value(int x, int y) {
    if (x < 0 || y < 0 || x >= kSensorWidth || y >= kSensorHeight)
        return 0;
    return scene_mosaic()[static_cast<size_t>(y) * kSensorWidth + x];
}

// Exposure 10000 at gain 0 gives 1.0. The gain register is applied in tenths of a decibel, so 200
// multiplies by 10.
double scene_scale(double exposure_us, unsigned gain_register) {
    return exposure_us / 10000.0 * std::pow(10.0, gain_register * 0.1 / 20.0);
}

uint16_t scene_sample(int x, int y, double scale, int bytes_per_sample) {
    return scale_sample(scene_value(x, y), scale, bytes_per_sample);
}

uint16_t scale_sample(uint16_t value12, double scale, int bytes_per_sample) {
    const double v = std::min(4095.0, std::floor(value12 * scale + 0.5));
    const uint32_t v12 = static_cast<uint32_t>(v);
    // The value is rounded and capped at 4095. Unlike to_sample, 8-bit output drops the low four
    // bits: 1364 gives 85 at 8 bits and 21824 at 16 bits.
    return bytes_per_sample == 2 ? static_cast<uint16_t>(v12 << 4)
                                 : static_cast<uint16_t>(v12 >> 4);
}

// Fixed for each seed and pixel, 12 bits.
uint16_t noise_base(uint32_t seed, int x, int y) {
    return static_cast<uint16_t>(
        mix(seed * 0x85EBCA77u ^
            mix(static_cast<uint32_t>(x) * 0x9E3779B1u + static_cast<uint32_t>(y) * 0xC2B2AE3Du)) &
        0xFFF);
}

// Changes with frame and row, so whole rows shift together from frame to frame.
uint16_t noise_row_offset(uint32_t seed, uint32_t frame, int y) {
    return static_cast<uint16_t>(
        mix(seed * 0x27D4EB2Fu + mix(frame * 0x165667B1u ^ static_cast<uint32_t>(y))) & 0xFFF);
}

uint16_t pattern_sample(Pattern pattern, int x, int y, uint32_t frame, int bytes_per_sample,
                        uint32_t seed) {
    switch (pattern) {
    case Pattern::Scene:
        // The scene ignores frame and seed and uses scale 1.
        return scene_sample(x, y, 1.0, bytes_per_sample);
    case Pattern::Constant:
        // Both widths give mid-scale: 2048 becomes 32768 at 16 bits, and 128 stays 128 at 8 bits.
        return to_sample(bytes_per_sample == 2 ? 2048 : 128, bytes_per_sample);
    case Pattern::Ramp:
        // The ramp moves one step per frame.
        return to_sample(static_cast<uint32_t>(x + y) + frame, bytes_per_sample);
    case Pattern::Noise:
        // The sum can exceed 4095; to_sample masks it down.
        return to_sample(static_cast<uint32_t>(noise_base(seed, x, y)) +
                             noise_row_offset(seed, frame, y),
                         bytes_per_sample);
    }
    // Reached only for a Pattern value outside the listed cases.
    return 0;
}

} // namespace korvel::sim
