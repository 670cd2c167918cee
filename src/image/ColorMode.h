// Color modes: the output format an application chooses, kept by the SDK object as an index.
// 8 and 16 are the raw monochrome samples themselves; 24 and 32 are demosaiced from 8-bit
// samples, 48 and 64 from 16-bit samples.
#pragma once

namespace korvel::image {

inline constexpr int kColorModeCount = 6;
inline constexpr int kColorModeBits[kColorModeCount] = {8, 16, 24, 32, 48, 64};

// Labels of the settings dialog; the 16-bit one is formatted with the sample depth.
inline constexpr const char* kColorModeLabels[kColorModeCount] = {
    "Monochrome 8bit", "Monochrome %dbit *", "Color 24bit",
    "Color 32bit",     "Color 48bit *",      "Color 64bit *"};

constexpr bool ValidColorIndex(int index) {
    return index >= 0 && index < kColorModeCount;
}

// Index of a bits-per-pixel value, -1 for any other value.
constexpr int ColorIndexOf(int bitsPerPixel) {
    for (int i = 0; i < kColorModeCount; ++i)
        if (kColorModeBits[i] == bitsPerPixel)
            return i;
    return -1;
}

// Output bits per pixel of an index, -1 for an invalid index.
constexpr int ColorModeBits(int index) {
    return ValidColorIndex(index) ? kColorModeBits[index] : -1;
}

// Indexes 1, 4 and 5 read 16-bit samples from the camera; the others 8-bit.
constexpr bool UsesWideSamples(int index) {
    return index == 1 || index == 4 || index == 5;
}
constexpr int RawBitsFor(int index) {
    return UsesWideSamples(index) ? 16 : 8;
}

constexpr bool IsColorIndex(int index) {
    return index >= 2 && index < kColorModeCount;
}

} // namespace korvel::image
