// DibImage formats and storage, and RunKernel's clipping and bottom-up row conversion.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/DibImage.h"
#include "image/RunKernel.h"

namespace korvel::image {
namespace {

TEST(DibImage, CreateSetsHeaderGeometryAndZeroedStorage) {
    struct Case {
        int width, height, bits, stride;
    };
    // Rows are padded to a multiple of four bytes: 306 becomes 308, 7 x 6 = 42 becomes 44, and one
    // 24-bit pixel takes 4.
    for (Case c : {Case{306, 5, 8, 308}, Case{1, 1, 24, 4}, Case{3, 2, 24, 12}, Case{5, 3, 16, 12},
                   Case{7, 2, 48, 44}, Case{2, 2, 64, 16}, Case{3, 3, 32, 12}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "@" << c.bits);
        DibImage img;
        ASSERT_EQ(img.Create(c.width, c.height, c.bits), 1);
        EXPECT_EQ(img.stride(), c.stride);
        EXPECT_EQ(img.width(), c.width);
        EXPECT_EQ(img.height(), c.height);
        EXPECT_EQ(img.bitsPerPixel(), c.bits);
        const auto& h = img.header();
        EXPECT_EQ(h.biSize, 40u);
        EXPECT_EQ(h.biWidth, c.width);
        EXPECT_EQ(h.biHeight, c.height); // positive: declared bottom-up
        EXPECT_EQ(h.biPlanes, 1);
        EXPECT_EQ(h.biBitCount, c.bits);
        EXPECT_EQ(h.biCompression, 0u);
        EXPECT_EQ(h.biSizeImage, 0u);
        ASSERT_NE(img.bits(), nullptr);
        ASSERT_NE(img.dc(), nullptr);
        std::vector<uint8_t> zero(img.sizeBytes(), 0);
        // Create leaves the whole storage zeroed, padding included.
        EXPECT_EQ(std::memcmp(img.bits(), zero.data(), zero.size()), 0);
        // The palette is gray only for 8-bit images.
        EXPECT_EQ(img.palette()[200].green, c.bits == 8 ? 200 : 0);
        EXPECT_EQ(img.palette()[200].reserved, 0);
    }
}

TEST(DibImage, CreateRefusesUnusableFormatsAndKeepsTheImage) {
    DibImage img;
    ASSERT_EQ(img.Create(4, 4, 24), 1);
    img.bits()[5] = 77;
    // Zero or negative dimensions, bit counts of 0 or 12, and a width of 70000 are all refused.
    for (auto [w, h, b] : {std::tuple{0, 4, 8},
                           {4, 0, 8},
                           {-2, 4, 8},
                           {4, -4, 8},
                           {4, 4, 0},
                           {4, 4, 12},
                           {70000, 2, 8}}) {
        EXPECT_EQ(img.Create(w, h, b), 0) << w << "x" << h << "@" << b;
    }
    // A refused Create keeps the earlier image, both its width and its pixel bytes.
    EXPECT_EQ(img.width(), 4);
    EXPECT_EQ(img.bits()[5], 77);

    // Reset empties the image: dc is null, width and stride are 0, and the palette is cleared. The
    // header keeps biSize 40 but drops the bit count.
    img.Reset();
    EXPECT_TRUE(img.empty());
    EXPECT_EQ(img.dc(), nullptr);
    EXPECT_EQ(img.width(), 0);
    EXPECT_EQ(img.stride(), 0);
    EXPECT_EQ(img.header().biSize, 40u);
    EXPECT_EQ(img.header().biBitCount, 0);
    EXPECT_EQ(img.palette()[9].green, 0);
}

TEST(DibImage, CopyFormatTakesFormatAndPaletteButNotPixels) {
    DibImage a, b, empty;
    ASSERT_EQ(a.Create(6, 3, 8), 1);
    platform::RgbQuad red{0, 0, 255, 0};
    // Mode 2 copies count entries starting at the given index, so only entry 7 turns red and entry
    // 8 keeps its gray value of 8.
    ASSERT_EQ(a.SetPalette(2, &red, 7, 1), 1);
    std::memset(a.bits(), 0x5A, a.sizeBytes());

    // CopyFormat takes the geometry and palette but leaves the new pixels zeroed.
    ASSERT_EQ(b.CopyFormat(&a), 1);
    EXPECT_EQ(b.width(), 6);
    EXPECT_EQ(b.height(), 3);
    EXPECT_EQ(b.stride(), 8);
    EXPECT_EQ(b.palette()[7].red, 255);
    EXPECT_EQ(b.palette()[8].red, 8);
    EXPECT_EQ(b.bits()[0], 0);

    // A null source and an empty source are both refused.
    EXPECT_EQ(b.CopyFormat(nullptr), 0);
    EXPECT_EQ(b.CopyFormat(&empty), 0);
    ASSERT_EQ(a.CopyFormat(&a), 1); // onto itself: format kept, pixels cleared
    EXPECT_EQ(a.width(), 6);
    EXPECT_EQ(a.bits()[0], 0);
}

TEST(DibImage, SetPaletteModesAndRanges) {
    DibImage img;
    ASSERT_EQ(img.Create(2, 2, 8), 1);
    platform::RgbQuad entries[2] = {{1, 2, 3, 0}, {4, 5, 6, 0}};
    // Entries are ordered blue, green, red, reserved. Starting at 254 with two entries, entry 255
    // receives {4, 5, 6}, so its red is 6.
    EXPECT_EQ(img.SetPalette(2, entries, 254, 2), 1);
    EXPECT_EQ(img.palette()[255].red, 6);
    EXPECT_EQ(img.SetPalette(2, entries, 255, 2), 0); // would run past the palette
    // Mode 2 needs entries and mode 1 is refused here. Mode 0, with null and a count of 0,
    // restores the gray ramp, and the change also reaches the dc's surface color table.
    EXPECT_EQ(img.SetPalette(2, nullptr, 0, 1), 0);
    EXPECT_EQ(img.SetPalette(1, entries, 0, 1), 0);
    EXPECT_EQ(img.SetPalette(0, nullptr, 0, 0), 1);
    EXPECT_EQ(img.palette()[255].red, 255);
    EXPECT_EQ(img.dc()->surface()->color_table()[255].blue, 255);
}

// A 24-bit image whose memory row r is filled with the value 10 * (r + 1).
void FillRows(DibImage& img) {
    // Only width * 3 bytes are written per row, so the row padding stays zero.
    for (int r = 0; r < img.height(); ++r)
        std::memset(img.row(r), 10 * (r + 1), static_cast<size_t>(img.width()) * 3);
}

TEST(DibImage, DrawToShowsTheStoredImageBottomUp) {
    DibImage img;
    ASSERT_EQ(img.Create(3, 3, 24), 1);
    FillRows(img);
    platform::BitmapInfo top_down{};
    top_down.header.biWidth = 5;
    // A negative height makes the screen surface top-down, 5 by 4 pixels at 32 bits.
    top_down.header.biHeight = -4;
    top_down.header.biBitCount = 32;
    auto screen = platform::Surface::create(top_down);
    ASSERT_NE(screen, nullptr);
    platform::Dc dc;
    dc.select(screen.get());

    Rect lower_two{0, 1, 2, 3}; // display rows 1 and 2 = memory rows 1 and 0
    ASSERT_EQ(img.DrawTo(dc, 1, 2, &lower_two), 1);
    // Display rows are counted from the top of a bottom-up image, so display row d is memory row 2
    // - d. Placed at (1, 2), display row 1 (value 20) lands on screen row 2; byte 4 is the first
    // byte of screen pixel 1.
    EXPECT_EQ(screen->display_row(2)[4], 20);
    EXPECT_EQ(screen->display_row(3)[4], 10);
    // Source column 1 lands on screen pixel 2, which spans bytes 8 to 11.
    EXPECT_EQ(screen->display_row(3)[8 + 2], 10);
    EXPECT_EQ(screen->display_row(3)[8 + 3], 0); // fourth byte of a 32-bit pixel
    EXPECT_EQ(screen->display_row(3)[12], 0);    // right of the rectangle: untouched
    EXPECT_EQ(screen->display_row(1)[4], 0);

    DibImage no_dc;
    // An image that was never created has no dc, so DrawTo refuses.
    EXPECT_EQ(no_dc.DrawTo(dc, 0, 0), 0);
}

// Records what RunKernel hands over and returns a marker.
KernelCall g_seen;
// Returning 42 shows that RunKernel passes the kernel's own result back.
int Record(const KernelCall& call) {
    g_seen = call;
    return 42;
}

TEST(RunKernel, ClipsAndConvertsToBottomUpRows) {
    DibImage src, dst;
    ASSERT_EQ(src.Create(8, 6, 16), 1);
    ASSERT_EQ(dst.Create(5, 4, 24), 1);
    struct Case {
        const char* what;
        bool whole;
        Rect rect;
        int x, y;
        Rect want;
        int wantX, wantY;
    };
    // Rectangles are given top-down and reach the kernel as bottom-up rows: top becomes srcHeight
    // - bottom and dstY becomes dstHeight - (y + rows). In the negative-placement case, (-1, -2)
    // trims the source to {2, 3, 4, 4}, which becomes {2, 2, 4, 3}, and dstY = 4 - (0 + 1) = 3.
    const Case cases[] = {
        {"whole source, clipped to the destination", true, {}, 0, 0, {0, 2, 5, 6}, 0, 0},
        {"inner block", false, {1, 1, 3, 3}, 2, 1, {1, 3, 3, 5}, 2, 1},
        {"negative placement trims the source", false, {1, 1, 4, 4}, -1, -2, {2, 2, 4, 3}, 0, 3},
        {"rectangle over the source's top-left", false, {-2, -1, 2, 2}, 0, 0, {0, 4, 2, 6}, 2, 1},
        {"overhang at the destination's far edge", false, {0, 0, 8, 6}, 3, 2, {0, 4, 2, 6}, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_seen = {};
        ASSERT_EQ(RunKernel(dst, Record, src, c.whole ? nullptr : &c.rect, c.x, c.y, 7, -3), 42);
        EXPECT_EQ(g_seen.rect.left, c.want.left);
        EXPECT_EQ(g_seen.rect.top, c.want.top);
        EXPECT_EQ(g_seen.rect.right, c.want.right);
        EXPECT_EQ(g_seen.rect.bottom, c.want.bottom);
        EXPECT_EQ(g_seen.dstX, c.wantX);
        EXPECT_EQ(g_seen.dstY, c.wantY);
        EXPECT_EQ(g_seen.dst, dst.bits());
        EXPECT_EQ(g_seen.src, src.bits());
        EXPECT_EQ(g_seen.dstBytesPerPixel, 3);
        // Both strides are padded row lengths: 5 * 3 = 15 rounds up to 16, and 8 * 2 = 16 needs no
        // padding.
        EXPECT_EQ(g_seen.dstStride, 16);
        EXPECT_EQ(g_seen.srcBytesPerPixel, 2);
        EXPECT_EQ(g_seen.srcStride, 16);
        // The two extra parameters reach the kernel unchanged.
        EXPECT_EQ(g_seen.param1, 7);
        EXPECT_EQ(g_seen.param2, -3);
        EXPECT_EQ(g_seen.srcHeight, 6);
        EXPECT_EQ(g_seen.dstWidth, 5);
    }
}

TEST(RunKernel, RefusesWhenNothingIsLeftOrSomethingIsMissing) {
    DibImage src, dst, empty;
    ASSERT_EQ(src.Create(4, 4, 8), 1);
    ASSERT_EQ(dst.Create(4, 4, 8), 1);
    // These rectangles are refused: one starts at the source's width and the other has zero width.
    // The placements after them are refused too: x = 4 is past the destination and y = -4 pushes
    // every row off.
    Rect outside{4, 0, 6, 2};
    Rect flat{1, 1, 1, 3};
    g_seen = {};
    EXPECT_EQ(RunKernel(dst, Record, src, &outside, 0, 0), 0);
    EXPECT_EQ(RunKernel(dst, Record, src, &flat, 0, 0), 0);
    EXPECT_EQ(RunKernel(dst, Record, src, nullptr, 4, 0), 0);
    EXPECT_EQ(RunKernel(dst, Record, src, nullptr, 0, -4), 0);
    EXPECT_EQ(RunKernel(dst, Record, empty, nullptr, 0, 0), 0);
    EXPECT_EQ(RunKernel(empty, Record, src, nullptr, 0, 0), 0);
    // None of the refusals above called the kernel.
    EXPECT_EQ(g_seen.dst, nullptr); // the kernel never ran
    EXPECT_EQ(RunKernel(dst, nullptr, src, nullptr, 0, 0), 0);
    // The same image may serve as both source and destination.
    EXPECT_EQ(RunKernel(dst, Record, dst, nullptr, 0, 0), 42); // in place is allowed
}

} // namespace
} // namespace korvel::image
