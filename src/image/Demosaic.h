// Demosaic: turns Bayer samples (8 or 16 bit) into blue-green-red pixels (24/32 or 48/64 bit).
// Each output pixel describes the 2x2 sample block ending at it: green is the mean of the
// block's two greens, red and blue are bilinear estimates at the block centre from the four
// nearest samples of their color (weights 9, 3, 3, 1), scaled by the white-balance gains.
// The interior and the two-pixel border are separate kernels; the border folds neighbours
// that fall off the frame back in by four samples, which keeps their color.
#pragma once

#include <cstdint>

#include "image/DibImage.h"
#include "image/RunKernel.h"

namespace korvel::image {

// Red and blue Bayer gains (0..400, 100 = unity) as the kernels apply them: x 1.28, so that
// the 9+3+3+1 weights and a shift by 11 give unity at 100.
constexpr int ScaledBayerGain(int gain) {
    return gain * 128 / 100;
}

// Kernel parameters: param1 = the mirror-corrected Bayer mode, param2 = PackGains(kr, kb)
// with the scaled gains. Source 1-byte samples into 3- or 4-byte pixels, or 2-byte samples
// into 6- or 8-byte pixels; the fourth sample is written as 0. Each returns 1, or 0 for a
// pixel format it does not handle.
constexpr intptr_t PackGains(int kr, int kb) {
    return (static_cast<intptr_t>(kr & 0xFFFF) << 16) | (kb & 0xFFFF);
}
// Pixels at least two samples away from every edge, written for the vectoriser.
int DemosaicInteriorKernel(const KernelCall& call);
// The same pixels computed one at a time straight from the definition: the yardstick the
// fast kernel is held to.
int DemosaicInteriorReferenceKernel(const KernelCall& call);
// Pixels within two samples of an edge, through the fast row code (whole folded pairs of
// columns at the sides; odd widths take their side columns one pixel at a time).
int DemosaicBorderKernel(const KernelCall& call);
// The border one pixel at a time, as the reference for the fast border.
int DemosaicBorderReferenceKernel(const KernelCall& call);

struct DemosaicParams {
    int bayerMode = 0; // already corrected for mirroring
    int redGain = 100;
    int blueGain = 100;
    int threads = 1;        // row bands run side by side; the result does not depend on it
    bool reference = false; // the scalar reference kernels instead of the fast ones
};

// Demosaics the whole raw image into dst (same size; 8-bit raw into 24/32, 16-bit into 48/64).
// 1 on success, 0 for mismatched formats or missing storage.
int Demosaic(DibImage& dst, const DibImage& raw, const DemosaicParams& params);

} // namespace korvel::image
