// DibImage: creation, formats and drawing of the image buffers (see DibImage.h).
#include "image/DibImage.h"

#include <algorithm>
#include <new>

namespace korvel::image {

namespace {

// Writes every palette entry i with i in its first three fields and 0 in the fourth, so entry 0 is
// black and entry 255 is white.
void FillGray(platform::RgbQuad* colors) {
    for (int i = 0; i < platform::kPaletteEntries; ++i) {
        auto v = static_cast<uint8_t>(i);
        colors[i] = platform::RgbQuad{v, v, v, 0};
    }
}

bool ValidDepth(int bits) {
    return bits == 8 || bits == 16 || bits == 24 || bits == 32 || bits == 48 || bits == 64;
}

} // namespace

DibImage::DibImage() {
    Reset();
}

DibImage::~DibImage() {
    Reset();
}

// Our surface is deselected and the context destroyed before the surface is freed, so the context
// never holds a freed surface. biSize stays 40 even in the empty state.
void DibImage::Reset() {
    if (dc_)
        dc_->select(previous_);
    dc_.reset();
    previous_ = nullptr;
    surface_.reset();
    heap_.reset();
    bits_ = nullptr;
    info_ = platform::BitmapInfo{};
    info_.header.biSize = 40;
    width_ = height_ = stride_ = bitsPerPixel_ = 0;
}

// A refused request returns before any Reset, so the current storage survives.
int DibImage::Create(int width, int height, int bitsPerPixel) {
    // Widths and heights are bounded so that height x stride always fits the address
    // arithmetic; anything larger than a sensor by far is refused like a zero size.
    if (width <= 0 || height <= 0 || width > 65535 || height > 65535 || !ValidDepth(bitsPerPixel))
        return 0;
    platform::BitmapInfo info{};
    info.header.biWidth = width;
    info.header.biHeight = height;
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<uint16_t>(bitsPerPixel);
    if (bitsPerPixel == 8)
        FillGray(info.colors);
    return CreateFromInfo(info);
}

int DibImage::CopyFormat(const DibImage* other) {
    if (!other || other->empty())
        return 0;
    platform::BitmapInfo info = other->info_; // copied first: other may be this image
    return CreateFromInfo(info);
}

// Reset comes first, so any failure below leaves the image empty rather than half-built.
int DibImage::CreateFromInfo(const platform::BitmapInfo& info) {
    Reset();
    info_ = info;
    width_ = info.header.biWidth;
    height_ = info.header.biHeight;
    bitsPerPixel_ = info.header.biBitCount;
    stride_ = platform::dib_stride(width_, bitsPerPixel_);

    surface_ = platform::Surface::create(info_);
    // Only the surface path gets a device context; heap-backed images have none, so DrawTo returns
    // 0 for them.
    if (surface_) {
        bits_ = surface_->bits();
        dc_ = std::make_unique<platform::Dc>();
        previous_ = dc_->select(surface_.get());
        return 1;
    }
    // No section: the pixels still get a home, only drawing is lost.
    try {
        // make_unique of an array value-initialises it, so this storage starts zeroed.
        heap_ = std::make_unique<uint8_t[]>(sizeBytes());
    } catch (const std::bad_alloc&) {
        // Drops the header just copied in, so no geometry is left describing storage that was
        // never allocated.
        Reset();
        return 0;
    }
    bits_ = heap_.get();
    return 1;
}

// Mode 0 ignores entries and count and always rewrites the whole palette from entry 0. In mode 2,
// first 250 with count 6 fills the last six entries, and count 7 is refused.
int DibImage::SetPalette(int mode, const platform::RgbQuad* entries, int first, int count) {
    platform::RgbQuad gray[platform::kPaletteEntries];
    std::span<const platform::RgbQuad> chosen;
    if (mode == 0) {
        FillGray(gray);
        first = 0;
        chosen = gray;
    } else if (mode == 2) {
        if (!entries || first < 0 || count < 0 || first + count > platform::kPaletteEntries)
            return 0;
        chosen = std::span<const platform::RgbQuad>(entries, static_cast<size_t>(count));
    } else {
        return 0;
    }
    // The stored copy feeds info() and palette(), and the surface table feeds drawing. Both are
    // updated so they agree.
    std::copy(chosen.begin(), chosen.end(), info_.colors + first);
    if (surface_)
        surface_->set_color_table(first, chosen);
    return 1;
}

int DibImage::DrawTo(platform::Dc& dc, int x, int y, const Rect* rect) const {
    if (!dc_)
        return 0;
    Rect r = rect ? *rect : Rect{0, 0, width_, height_};
    return platform::bit_blt(dc, x, y, r.width(), r.height(), *dc_, r.left, r.top) ? 1 : 0;
}

} // namespace korvel::image
