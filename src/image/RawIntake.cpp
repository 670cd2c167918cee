// Raw intake: spreading packed camera rows to the image stride.
#include "image/RawIntake.h"

#include <cstring>

namespace korvel::image {

// Row r moves from offset r x packed to r x stride. With width 10, 1 byte per pixel and stride 12,
// row 2 goes from 20 to 24. Only in-place calls whose packed rows fit the stride are accepted.
int RowUnpackKernel(const KernelCall& call) {
    const size_t bpp = static_cast<size_t>(call.srcBytesPerPixel);
    const size_t packed = static_cast<size_t>(call.srcWidth) * bpp;
    const size_t stride = static_cast<size_t>(call.dstStride);
    if (packed > stride || call.dst != call.src)
        return 0;
    for (int r = call.srcHeight - 1; r >= 0; --r) {
        uint8_t* to = call.dst + static_cast<size_t>(r) * stride;
        std::memmove(to, call.dst + static_cast<size_t>(r) * packed, packed);
        std::memset(to + packed, 0, stride - packed);
    }
    return 1;
}

int UnpackRows(DibImage& raw) {
    if (raw.empty())
        return 0;
    // Rows already sit at their stride positions, so the kernel is not run.
    if (static_cast<size_t>(raw.width()) * raw.bytesPerPixel() == static_cast<size_t>(raw.stride()))
        return 1;
    return RunKernel(raw, RowUnpackKernel, raw, nullptr, 0, 0);
}

} // namespace korvel::image
