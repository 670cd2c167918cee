// RunKernel: the one way a pixel operation touches image buffers. It clips the requested
// rectangle against both images, turns its top-down coordinates into the memory rows of a
// bottom-up bitmap, and hands the kernel raw storage, geometry and two parameters.
#pragma once

#include <cstdint>

#include "image/DibImage.h"

namespace korvel::image {

// What a kernel is given. `rect` is the clipped source rectangle in memory rows; the kernel
// writes the matching block at (dstX, dstY) of the destination, also in memory rows. The full
// image sizes let a kernel that reads neighbours stay inside the storage when it is handed a
// band of rows.
struct KernelCall {
    uint8_t* dst = nullptr;
    const uint8_t* src = nullptr;
    Rect rect;
    int dstX = 0;
    int dstY = 0;
    int dstBytesPerPixel = 0;
    int dstStride = 0;
    int srcBytesPerPixel = 0;
    int srcStride = 0;
    intptr_t param1 = 0;
    intptr_t param2 = 0;
    int srcWidth = 0;
    int srcHeight = 0;
    int dstWidth = 0;
    int dstHeight = 0;
};

// 1, or a value the kernel computes (a mean, for instance).
using Kernel = int (*)(const KernelCall& call);

// Runs `kernel` over `rect` of src (top-down; the whole source when null), placed at (x, y)
// of dst. Destination and source may be the same image. 0 when an image has no storage, the
// kernel is missing or nothing is left after clipping; otherwise the kernel's result.
int RunKernel(DibImage& dst, Kernel kernel, const DibImage& src, const Rect* rect, int x, int y,
              intptr_t param1 = 0, intptr_t param2 = 0);

} // namespace korvel::image
