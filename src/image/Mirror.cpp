// Software mirror: a kernel into a temporary image, then a copy back.
#include "image/Mirror.h"

#include <cstring>

namespace korvel::image {

// Row i of the output comes from rect.bottom-1-i when vertical, so with top 0 and bottom 4, output
// row 0 reads source row 3. Pixel x comes from width-1-x when horizontal. Writing in place would
// overwrite source rows and pixels before they are read, hence the separate destination and equal
// pixel widths.
int MirrorKernel(const KernelCall& call) {
    if (call.dst == call.src || call.dstBytesPerPixel != call.srcBytesPerPixel)
        return 0;
    const bool horizontal = call.param1 != 0;
    const bool vertical = call.param2 != 0;
    const size_t bpp = static_cast<size_t>(call.srcBytesPerPixel);
    const int rows = call.rect.height();
    const int width = call.rect.width();
    for (int i = 0; i < rows; ++i) {
        int from = vertical ? call.rect.bottom - 1 - i : call.rect.top + i;
        const uint8_t* in = call.src + static_cast<size_t>(from) * call.srcStride +
                            static_cast<size_t>(call.rect.left) * bpp;
        uint8_t* out = call.dst + static_cast<size_t>(call.dstY + i) * call.dstStride +
                       static_cast<size_t>(call.dstX) * bpp;
        if (!horizontal) {
            std::memcpy(out, in, static_cast<size_t>(width) * bpp);
            continue;
        }
        // Samples move whole, whatever their width.
        for (int x = 0; x < width; ++x)
            std::memcpy(out + static_cast<size_t>(x) * bpp,
                        in + static_cast<size_t>(width - 1 - x) * bpp, bpp);
    }
    return 1;
}

int SoftwareMirror(DibImage& raw, bool horizontal, bool vertical) {
    if (raw.empty())
        return 0;
    if (!horizontal && !vertical)
        return 1;
    // The temporary has the raw image's header, so its stride and height, and thus sizeBytes,
    // match and the copy back fits exactly.
    DibImage temp;
    if (!temp.CopyFormat(&raw))
        return 0;
    if (!RunKernel(temp, MirrorKernel, raw, nullptr, 0, 0, horizontal ? 1 : 0, vertical ? 1 : 0))
        return 0;
    // The raw image is only overwritten once the kernel has succeeded, so a failure leaves it
    // unmirrored.
    std::memcpy(raw.bits(), temp.bits(), raw.sizeBytes());
    return 1;
}

} // namespace korvel::image
