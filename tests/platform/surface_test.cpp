// Plain-memory bitmaps: creation, orientation and the blits the preview painting relies on.
#include <gtest/gtest.h>

#include "platform/Surface.h"

namespace korvel::platform {
namespace {

// Palette entry i is (i, 255-i, 7, 0), so a palette lookup during a blit can be recognised from
// its output; a negative height asks for top-down row order.
std::unique_ptr<Surface> Make(int w, int h, int bits) {
    BitmapInfo info{};
    info.header.biWidth = w;
    info.header.biHeight = h;
    info.header.biBitCount = static_cast<uint16_t>(bits);
    for (int i = 0; i < kPaletteEntries; ++i)
        info.colors[i] = RgbQuad{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7, 0};
    return Surface::create(info);
}

TEST(Surface, CreateRefusesUnusableHeadersAndOrientsRows) {
    // Zero width, zero height and 4 bits per pixel are all refused.
    EXPECT_EQ(Make(0, 2, 8), nullptr);
    EXPECT_EQ(Make(2, 0, 8), nullptr);
    EXPECT_EQ(Make(2, 2, 4), nullptr);
    auto up = Make(3, 4, 24);
    auto down = Make(3, -4, 24);
    ASSERT_TRUE(up && down);
    // A row is 3 pixels × 3 bytes = 9 bytes, rounded up to a multiple of 4, which gives a stride
    // of 12.
    EXPECT_EQ(up->stride(), 12);
    EXPECT_EQ(up->height(), 4);
    // In a bottom-up surface of height 4, display row 0 is memory row 3; in a top-down surface it
    // is memory row 0.
    EXPECT_EQ(up->memory_row(0), 3);
    EXPECT_EQ(down->memory_row(0), 0);
    // The last byte of pixel memory reads 0, so freshly created memory is zeroed.
    EXPECT_EQ(up->bits()[up->size_bytes() - 1], 0);
}

// Memory row r of a 2-pixel-wide 24-bit source holds blue = r, green = column, red = 9.
std::unique_ptr<Surface> Rows(int h) {
    auto s = Make(2, h, 24);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < 2; ++c) {
            uint8_t* p = s->bits() + r * s->stride() + c * 3;
            p[0] = static_cast<uint8_t>(r);
            p[1] = static_cast<uint8_t>(c);
            p[2] = 9;
        }
    return s;
}

TEST(Surface, StretchWithNegativeSourceHeightShowsMemoryRowZeroAtTheTop) {
    auto src = Rows(3);
    auto dst = Make(2, -3, 24); // a top-down screen
    Dc s, d;
    s.select(src.get());
    d.select(dst.get());
    // The checks expect destination display row r to show source memory row r: blue r in the first
    // pixel and green 1 at byte 3+1 of the second pixel.
    ASSERT_TRUE(stretch_blt(d, 0, 0, 2, 3, s, 0, 3, 2, -3));
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(dst->display_row(r)[0], r) << r;
        EXPECT_EQ(dst->display_row(r)[3 + 1], 1);
    }
    // A plain copy shows the stored image upside down.
    ASSERT_TRUE(bit_blt(d, 0, 0, 2, 3, s, 0, 0));
    // A plain copy from the bottom-up 3-row source puts memory row 2, with blue 2, at display row
    // 0.
    EXPECT_EQ(dst->display_row(0)[0], 2);
}

TEST(Surface, StretchScalesByNearestAndConvertsThroughThePalette) {
    auto src = Make(2, -2, 8);
    src->bits()[0] = 10;
    src->bits()[1] = 20;
    src->bits()[src->stride()] = 30;
    src->bits()[src->stride() + 1] = 40;
    auto dst = Make(4, -4, 32);
    Dc s, d;
    s.select(src.get());
    d.select(dst.get());
    // Scaling 2×2 up to 4×4 doubles each pixel: destination column c takes source column c/2 (c =
    // 3 gives 1), and rows work the same way.
    ASSERT_TRUE(stretch_blt(d, 0, 0, 4, 4, s, 0, 0, 2, 2));
    const int want[4][4] = {{10, 10, 20, 20}, {10, 10, 20, 20}, {30, 30, 40, 40}, {30, 30, 40, 40}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const uint8_t* p = dst->display_row(r) + c * 4;
            // 8-bit indices go through the palette set up by Make, so index v becomes the bytes v,
            // 255-v, 7, 0.
            EXPECT_EQ(p[0], want[r][c]);
            EXPECT_EQ(p[1], 255 - want[r][c]);
            EXPECT_EQ(p[2], 7);
            EXPECT_EQ(p[3], 0);
        }
}

TEST(Surface, BlitsClipAndRefuseWhatCannotConvert) {
    auto src = Rows(2);
    auto dst = Make(2, -2, 24);
    auto deep = Make(2, 2, 48);
    Dc s, d, none;
    s.select(src.get());
    d.select(dst.get());
    // Only destination pixel (1,1) lies inside; it receives source (0,0), whose red 9 sits at byte
    // 3+2, and the other destination pixels stay 0.
    ASSERT_TRUE(bit_blt(d, 1, 1, 2, 2, s, 0, 0)); // only one pixel lands inside
    EXPECT_EQ(dst->display_row(1)[3 + 2], 9);
    EXPECT_EQ(dst->display_row(1)[2], 0);
    EXPECT_EQ(dst->display_row(0)[3 + 2], 0);
    // With the source offset at (1,1), only source pixel (1,1) exists, so only destination (0,0)
    // changes and gets green 1.
    ASSERT_TRUE(bit_blt(d, 0, 0, 2, 2, s, 1, 1)); // source partly outside: those stay
    EXPECT_EQ(dst->display_row(0)[1], 1);
    EXPECT_EQ(dst->display_row(0)[3 + 2], 0);

    // Each call is refused: a Dc with nothing selected, a zero width, and a 48-bit surface used as
    // source or as destination.
    EXPECT_FALSE(bit_blt(d, 0, 0, 2, 2, none, 0, 0));
    EXPECT_FALSE(bit_blt(d, 0, 0, 0, 2, s, 0, 0));
    Dc dd;
    dd.select(deep.get());
    EXPECT_FALSE(bit_blt(d, 0, 0, 2, 2, dd, 0, 0));
    EXPECT_FALSE(bit_blt(dd, 0, 0, 2, 2, s, 0, 0));
}

} // namespace
} // namespace korvel::platform
