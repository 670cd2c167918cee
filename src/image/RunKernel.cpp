// RunKernel: clipping and the bottom-up row conversion shared by every kernel.
#include "image/RunKernel.h"

#include <algorithm>

namespace korvel::image {

int RunKernel(DibImage& dst, Kernel kernel, const DibImage& src, const Rect* rect, int x, int y,
              intptr_t param1, intptr_t param2) {
    if (!kernel || dst.empty() || src.empty())
        return 0;
    Rect r = rect ? *rect : Rect{0, 0, src.width(), src.height()};

    // Whatever hangs over an edge of either image is cut off, keeping the placement of the
    // rest: a negative destination offset trims the leading part of the source rectangle.
    if (x < 0) {
        r.left -= x;
        x = 0;
    }
    if (y < 0) {
        r.top -= y;
        y = 0;
    }
    if (r.left < 0) {
        x -= r.left;
        r.left = 0;
    }
    if (r.top < 0) {
        y -= r.top;
        r.top = 0;
    }
    r.right = std::min(r.right, src.width());
    r.bottom = std::min(r.bottom, src.height());
    int w = std::min(r.width(), dst.width() - x);
    int h = std::min(r.height(), dst.height() - y);
    if (w <= 0 || h <= 0)
        return 0;
    r.right = r.left + w;
    r.bottom = r.top + h;

    KernelCall call;
    call.dst = dst.bits();
    call.src = src.bits();
    // Rows as a bottom-up bitmap counts them; for the whole image this is the identity.
    call.rect = Rect{r.left, src.height() - r.bottom, r.right, src.height() - r.top};
    call.dstX = x;
    call.dstY = dst.height() - (y + h);
    call.dstBytesPerPixel = dst.bytesPerPixel();
    call.dstStride = dst.stride();
    call.srcBytesPerPixel = src.bytesPerPixel();
    call.srcStride = src.stride();
    call.param1 = param1;
    call.param2 = param2;
    call.srcWidth = src.width();
    call.srcHeight = src.height();
    call.dstWidth = dst.width();
    call.dstHeight = dst.height();
    return kernel(call);
}

} // namespace korvel::image
