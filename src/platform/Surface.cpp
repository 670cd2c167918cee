// Plain-memory bitmaps and the blits between them (see Surface.h).
#include "platform/Surface.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace korvel::platform {

namespace {

// The same depth list that Surface.h documents for create().
bool supported_depth(int bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 48 || bits == 64;
}

// Whether a pixel of depth `from` can be drawn into a surface of depth `to`.
bool convertible(int from, int to) {
    if (from == to)
        return true;
    // Only these depths convert, so 16-, 48- and 64-bit surfaces copy only to their own depth; 16
    // into 32, for example, is refused.
    bool color_source = from == 8 || from == 24 || from == 32;
    return color_source && (to == 24 || to == 32);
}

// Source column or row for destination index i of n, nearest to the centre of the cell.
int nearest(int i, int n, int origin, int extent) {
    // Samples the centre of each cell: with i 0..1, n 2, origin 0 and extent 4 the offsets are 1
    // and 3. With origin 4 and extent -4 the same offsets give rows 2 and 0, which is the mirror
    // image.
    int64_t span = extent < 0 ? -int64_t{extent} : extent;
    int offset = static_cast<int>((2 * int64_t{i} + 1) * span / (2 * int64_t{n}));
    return extent < 0 ? origin - 1 - offset : origin + offset;
}

void convert_pixel(uint8_t* out, int out_bytes, const uint8_t* in, int in_bits,
                   const RgbQuad* palette) {
    uint8_t b, g, r;
    if (in_bits == 8) {
        // A byte index can never pass the 256-entry palette.
        const RgbQuad& q = palette[in[0]];
        b = q.blue;
        g = q.green;
        r = q.red;
    } else {
        b = in[0];
        g = in[1];
        r = in[2];
    }
    out[0] = b;
    out[1] = g;
    out[2] = r;
    // For a 32-bit destination the fourth byte is written as 0 rather than copied.
    if (out_bytes == 4)
        out[3] = 0;
}

} // namespace

std::unique_ptr<Surface> Surface::create(const BitmapInfo& info) {
    const BitmapInfoHeader& h = info.header;
    // The negation is done in 64 bits so that INT32_MIN cannot overflow.
    int64_t height = h.biHeight < 0 ? -int64_t{h.biHeight} : h.biHeight;
    if (h.biWidth <= 0 || h.biWidth > 65535 || height <= 0 || height > 65535 ||
        !supported_depth(h.biBitCount))
        return nullptr;
    auto s = std::make_unique<Surface>(Key{});
    s->width_ = h.biWidth;
    s->height_ = static_cast<int>(height);
    s->top_down_ = h.biHeight < 0;
    s->bits_per_pixel_ = h.biBitCount;
    s->stride_ = dib_stride(h.biWidth, h.biBitCount);
    try {
        // make_unique of an array value-initialises it, so every pixel starts at 0.
        s->bits_ = std::make_unique<uint8_t[]>(s->size_bytes()); // zero-filled
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // All 256 entries are copied whatever biClrUsed says.
    std::copy(std::begin(info.colors), std::end(info.colors), s->palette_);
    return s;
}

int Surface::set_color_table(int first, std::span<const RgbQuad> entries) {
    if (first < 0 || first >= kPaletteEntries)
        return 0;
    // Clamps to the palette end: first 250 with 10 entries sets 6 and returns 6.
    size_t n = std::min(entries.size(), static_cast<size_t>(kPaletteEntries - first));
    std::copy_n(entries.begin(), n, palette_ + first);
    return static_cast<int>(n);
}

bool bit_blt(Dc& dst, int x, int y, int w, int h, const Dc& src, int sx, int sy) {
    return stretch_blt(dst, x, y, w, h, src, sx, sy, w, h);
}

bool stretch_blt(Dc& dst, int x, int y, int w, int h, const Dc& src, int sx, int sy, int sw,
                 int sh) {
    Surface* d = dst.surface();
    const Surface* s = src.surface();
    // Only the destination extent must be positive; a negative source extent is allowed and
    // mirrors.
    if (!d || !s || w <= 0 || h <= 0 || sw == 0 || sh == 0)
        return false;
    if (!convertible(s->bits_per_pixel(), d->bits_per_pixel()))
        return false;
    const int in_bytes = s->bits_per_pixel() / 8;
    const int out_bytes = d->bits_per_pixel() / 8;
    const bool same = s->bits_per_pixel() == d->bits_per_pixel();

    // Destination columns that land inside the destination, with their source columns.
    const int i0 = std::max(0, -x);
    // Example: x -3, w 10 and a destination width of 5 give i0 3 and i1 8, so columns 3..7 land at
    // 0..4.
    const int i1 = std::min(w, d->width() - x);
    if (i0 >= i1)
        return true;
    // A plain row copy covers the common case of an unscaled, unmirrored, in-range blit.
    const bool straight = same && sw == w && sx + i0 >= 0 && sx + i1 <= s->width();
    std::vector<int> columns;
    if (!straight) {
        columns.resize(static_cast<size_t>(i1 - i0));
        for (int i = i0; i < i1; ++i)
            columns[static_cast<size_t>(i - i0)] = nearest(i, w, sx, sw);
    }
    const RgbQuad* palette = s->color_table().data();
    for (int j = 0; j < h; ++j) {
        int dy = y + j;
        if (dy < 0 || dy >= d->height())
            continue;
        // When sh equals h this gives sy + j, i.e. rows are not scaled.
        int source_row = nearest(j, h, sy, sh);
        if (source_row < 0 || source_row >= s->height())
            continue;
        const uint8_t* in = s->display_row(source_row);
        uint8_t* out = d->display_row(dy);
        if (straight) {
            // The same depth makes in_bytes equal to out_bytes here.
            std::memcpy(out + static_cast<size_t>(x + i0) * out_bytes,
                        in + static_cast<size_t>(sx + i0) * in_bytes,
                        static_cast<size_t>(i1 - i0) * in_bytes);
            continue;
        }
        for (int i = i0; i < i1; ++i) {
            int c = columns[static_cast<size_t>(i - i0)];
            // A source column outside the source surface leaves the destination pixel unchanged.
            if (c < 0 || c >= s->width())
                continue;
            const uint8_t* p = in + static_cast<size_t>(c) * in_bytes;
            uint8_t* q = out + static_cast<size_t>(x + i) * out_bytes;
            if (same)
                std::memcpy(q, p, static_cast<size_t>(in_bytes));
            else
                convert_pixel(q, out_bytes, p, s->bits_per_pixel(), palette);
        }
    }
    return true;
}

} // namespace korvel::platform
