// Demosaic kernels: a vectorisable interior kernel, its scalar reference, the border kernel,
// and the step that runs them over row bands.
#include "image/Demosaic.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <thread>
#include <type_traits>
#include <vector>

#include "image/Bayer.h"

namespace korvel::image {

namespace {

// Gains beyond this cannot come from valid settings; the bound keeps 16-bit products in 32 bits.
constexpr uint32_t kMaxScaledGain = 4095;

void UnpackGains(intptr_t packed, uint32_t& kr, uint32_t& kb) {
    kr = std::min<uint32_t>(static_cast<uint32_t>((packed >> 16) & 0xFFFF), kMaxScaledGain);
    kb = std::min<uint32_t>(static_cast<uint32_t>(packed & 0xFFFF), kMaxScaledGain);
}

template <typename T> const T* SourceRow(const KernelCall& c, int y) {
    return reinterpret_cast<const T*>(c.src + static_cast<size_t>(y) * c.srcStride);
}

// The output pixel for source position (x, y), shifted into the destination block.
template <typename T> T* DestPixel(const KernelCall& c, int x, int y) {
    int dx = c.dstX + (x - c.rect.left);
    int dy = c.dstY + (y - c.rect.top);
    return reinterpret_cast<T*>(c.dst + static_cast<size_t>(dy) * c.dstStride +
                                static_cast<size_t>(dx) * c.dstBytesPerPixel);
}

// A neighbour that would fall off the frame is taken four samples further in, which lands on
// the same color. Frames under four samples wide or high have nothing of that color to fold
// to; they clamp instead, so that nothing outside the storage is ever read.
int Fold(int i, int n) {
    if (i < 0)
        i += 4;
    else if (i >= n)
        i -= 4;
    return std::clamp(i, 0, n - 1);
}

// One output pixel straight from the definition, with folding at the edges.
template <typename T, int N>
void ComputePixel(const KernelCall& c, int mode, uint32_t kr, uint32_t kb, int x, int y) {
    const int w = c.srcWidth;
    const int h = c.srcHeight;
    auto sample = [&](int sx, int sy) -> uint64_t {
        return SourceRow<T>(c, Fold(sy, h))[Fold(sx, w)];
    };
    // Bilinear estimate at the block centre from the site at (cx, cy) inside the block and
    // its same-color neighbours on the far side of the block.
    auto chroma = [&](int cx, int cy) -> uint64_t {
        int hx = cx == x ? cx - 2 : cx + 2;
        int vy = cy == y ? cy - 2 : cy + 2;
        return 9 * sample(cx, cy) + 3 * sample(hx, cy) + 3 * sample(cx, vy) + sample(hx, vy);
    };
    uint64_t red = 0, blue = 0, green = 0;
    for (int by = y - 1; by <= y; ++by)
        for (int bx = x - 1; bx <= x; ++bx)
            switch (SiteAt(mode, bx, by)) {
            case BayerSite::Red:
                red = chroma(bx, by);
                break;
            case BayerSite::Blue:
                blue = chroma(bx, by);
                break;
            case BayerSite::Green:
                green += sample(bx, by);
                break;
            }
    constexpr uint64_t kMax = std::numeric_limits<T>::max();
    T* out = DestPixel<T>(c, x, y);
    out[0] = static_cast<T>(std::min((blue * kb) >> 11, kMax));
    out[1] = static_cast<T>(green >> 1);
    out[2] = static_cast<T>(std::min((red * kr) >> 11, kMax));
    if constexpr (N == 4)
        out[3] = 0;
}

// Runs fn<T, N> for the sample width and pixel step of the call; false when unsupported.
template <template <typename, int> class Fn> bool Dispatch(const KernelCall& c) {
    if (c.srcBytesPerPixel == 1 && c.dstBytesPerPixel == 3)
        Fn<uint8_t, 3>::Run(c);
    else if (c.srcBytesPerPixel == 1 && c.dstBytesPerPixel == 4)
        Fn<uint8_t, 4>::Run(c);
    else if (c.srcBytesPerPixel == 2 && c.dstBytesPerPixel == 6)
        Fn<uint16_t, 3>::Run(c);
    else if (c.srcBytesPerPixel == 2 && c.dstBytesPerPixel == 8)
        Fn<uint16_t, 4>::Run(c);
    else
        return false;
    return true;
}

// The interior rows and columns of the call's rectangle: [x0, x1) x [y0, y1).
struct Span {
    int x0, x1, y0, y1;
};
Span InteriorSpan(const KernelCall& c) {
    return Span{std::max(c.rect.left, 2), std::min(c.rect.right, c.srcWidth - 2),
                std::max(c.rect.top, 2), std::min(c.rect.bottom, c.srcHeight - 2)};
}

template <typename T, int N> struct ReferenceInterior {
    static void Run(const KernelCall& c) {
        uint32_t kr, kb;
        UnpackGains(c.param2, kr, kb);
        const int mode = static_cast<int>(c.param1 & 3);
        Span s = InteriorSpan(c);
        for (int y = s.y0; y < s.y1; ++y)
            for (int x = s.x0; x < s.x1; ++x)
                ComputePixel<T, N>(c, mode, kr, kb, x, y);
    }
};

template <typename T, int N> struct ReferenceBorder {
    static void Run(const KernelCall& c) {
        uint32_t kr, kb;
        UnpackGains(c.param2, kr, kb);
        const int mode = static_cast<int>(c.param1 & 3);
        const int w = c.srcWidth;
        const int h = c.srcHeight;
        for (int y = c.rect.top; y < c.rect.bottom; ++y) {
            if (y < 2 || y >= h - 2) {
                for (int x = c.rect.left; x < c.rect.right; ++x)
                    ComputePixel<T, N>(c, mode, kr, kb, x, y);
                continue;
            }
            for (int x = c.rect.left; x < std::min(c.rect.right, 2); ++x)
                ComputePixel<T, N>(c, mode, kr, kb, x, y);
            for (int x = std::max(c.rect.left, w - 2); x < c.rect.right; ++x)
                ComputePixel<T, N>(c, mode, kr, kb, x, y);
        }
    }
};

} // namespace

// The fast interior. Per output row the four source rows involved are fixed, and so is, for
// each column, which of the two block rows holds its red or blue sample; only the column
// parity alternates. Two passes over a chunk of columns keep every loop free of branches:
//   vm[c] = 3 * near + far  (the column's red or blue sample in the block rows, weighted with
//                            the one two rows further out)
//   gn[c] = the column's green sample in the block rows
// and then for output column x, whose own column holds red or blue:
//   own   = 3 * vm[x] + vm[x - 2]    other = 3 * vm[x - 1] + vm[x + 1]
//   green = (gn[x] + gn[x - 1]) / 2
// Built for the vectoriser: fixed-size chunks (the last one overlaps its predecessor rather
// than shrinking), selects instead of branches, and an AVX2 build chosen at run time.
#pragma GCC push_options
#pragma GCC optimize("O3")

namespace {

constexpr int kChunk = 256;

template <typename T> using Acc = std::conditional_t<sizeof(T) == 1, uint16_t, uint32_t>;

// Red or blue times its gain >> 11, limited to the sample range. For 8-bit samples the sum
// (at most 16 x 255) fits 16 bits after << 4, so the product's high half is exact and the
// vectoriser can keep 16-bit lanes.
template <typename T> inline T Scale(Acc<T> sum, uint32_t k) {
    if constexpr (sizeof(T) == 1) {
        uint16_t hi =
            static_cast<uint16_t>((static_cast<uint32_t>(static_cast<uint16_t>(sum << 4)) *
                                   static_cast<uint16_t>(k << 1)) >>
                                  16);
        return static_cast<T>(hi < 255 ? hi : 255);
    } else {
        uint32_t v = (sum * k) >> 11;
        return static_cast<T>(v < 65535u ? v : 65535u);
    }
}

// Lanes alternating between all ones and zero, starting with all ones (set 0) or zero (set 1):
// the column parity as a mask the vectoriser loads instead of computing.
template <typename V> struct Alternating { alignas(64) V lanes[2][kChunk + 8]; };
template <typename V> constexpr Alternating<V> MakeAlternating() {
    Alternating<V> a{};
    for (int s = 0; s < 2; ++s)
        for (int i = 0; i < kChunk + 8; ++i)
            a.lanes[s][i] = ((i ^ s) & 1) == 0 ? static_cast<V>(~V{0}) : V{0};
    return a;
}
template <typename V> constexpr Alternating<V> kAlternating = MakeAlternating<V>();

// Output columns [cx, cx + n) of one row into o (the pixel of column cx). A, B, C, D are
// source rows y-2 .. y+1; q is the column parity at which the red or blue sample sits in row
// y-1; p is the parity of the columns whose own chroma is red.
template <typename T, int N, int Count>
inline void Chunk(const T* __restrict A, const T* __restrict B, const T* __restrict C,
                  const T* __restrict D, T* __restrict o, int cx, int n, int q, int p, uint32_t kr,
                  uint32_t kb) {
    using V = Acc<T>;
    const int count = Count > 0 ? Count : n;
    alignas(64) V vm[kChunk + 4];
    alignas(64) V gn[kChunk + 4];
    // vm[i], gn[i] describe column cx - 2 + i.
    const int c0 = cx - 2;
    const V* upper = kAlternating<V>.lanes[(c0 ^ q) & 1]; // chroma in row y-1
    for (int i = 0; i < count + 3; ++i) {
        const int c = c0 + i;
        const V m = upper[i];
        const V b = B[c];
        const V cc = C[c];
        const V fromUpper = static_cast<V>(3 * b + D[c]);
        const V fromLower = static_cast<V>(3 * cc + A[c]);
        vm[i] = static_cast<V>(fromLower ^ ((fromUpper ^ fromLower) & m));
        gn[i] = static_cast<V>(b ^ ((cc ^ b) & m));
    }
    const V* redOwn = kAlternating<V>.lanes[(cx ^ p) & 1];
    for (int j = 0; j < count; ++j) {
        // column x = cx + j sits at vm[j + 2]
        const V own = static_cast<V>(3 * vm[j + 2] + vm[j]);
        const V other = static_cast<V>(3 * vm[j + 1] + vm[j + 3]);
        const V g = static_cast<V>((gn[j + 2] + gn[j + 1]) >> 1);
        const V swap = static_cast<V>((own ^ other) & redOwn[j]);
        const V red = static_cast<V>(other ^ swap);
        const V blue = static_cast<V>(own ^ swap);
        o[N * j + 0] = Scale<T>(blue, kb);
        o[N * j + 1] = static_cast<T>(g);
        o[N * j + 2] = Scale<T>(red, kr);
        if constexpr (N == 4)
            o[N * j + 3] = 0;
    }
}

// Output row y, columns [x0, x1) with 2 <= x0 and x1 <= width - 2. Rows above or below the
// frame fold in by four, so the border rows run here too (frames of at least 4 x 4).
template <typename T, int N>
inline void FastRow(const KernelCall& c, int mode, uint32_t kr, uint32_t kb, int y, int x0,
                    int x1) {
    if (x0 >= x1)
        return;
    const int h = c.srcHeight;
    const T* A = SourceRow<T>(c, Fold(y - 2, h));
    const T* B = SourceRow<T>(c, Fold(y - 1, h));
    const T* C = SourceRow<T>(c, y);
    const T* D = SourceRow<T>(c, Fold(y + 1, h));
    // Red columns have column phase 0; the red or blue sample of a column lies in the row
    // whose row phase differs from the column's.
    const int p = ColumnPhase(mode, 0);
    const int q = (RowPhase(mode, y - 1) ^ 1 ^ p) & 1;
    if (x1 - x0 < kChunk) {
        Chunk<T, N, 0>(A, B, C, D, DestPixel<T>(c, x0, y), x0, x1 - x0, q, p, kr, kb);
        return;
    }
    for (int cx = x0; cx < x1; cx += kChunk) {
        // The last chunk moves back to end at the row's end; the overlap is recomputed with
        // the same values.
        int start = std::min(cx, x1 - kChunk);
        Chunk<T, N, kChunk>(A, B, C, D, DestPixel<T>(c, start, y), start, kChunk, q, p, kr, kb);
    }
}

template <typename T, int N, bool Border> inline void FastRows(const KernelCall& c) {
    uint32_t kr, kb;
    UnpackGains(c.param2, kr, kb);
    const int mode = static_cast<int>(c.param1 & 3);
    const int w = c.srcWidth;
    const int h = c.srcHeight;
    if constexpr (!Border) {
        Span s = InteriorSpan(c);
        for (int y = s.y0; y < s.y1; ++y)
            FastRow<T, N>(c, mode, kr, kb, y, s.x0, s.x1);
    } else {
        const bool foldable = w >= 4 && h >= 4;
        const int inner0 = std::max(c.rect.left, 2);
        const int inner1 = std::min(c.rect.right, w - 2);
        for (int y = c.rect.top; y < c.rect.bottom; ++y) {
            const bool edgeRow = y < 2 || y >= h - 2;
            if (edgeRow && !foldable) {
                for (int x = c.rect.left; x < c.rect.right; ++x)
                    ComputePixel<T, N>(c, mode, kr, kb, x, y);
                continue;
            }
            if (edgeRow)
                FastRow<T, N>(c, mode, kr, kb, y, inner0, inner1);
            for (int x = c.rect.left; x < std::min(c.rect.right, 2); ++x)
                ComputePixel<T, N>(c, mode, kr, kb, x, y);
            for (int x = std::max(c.rect.left, std::max(w - 2, 2)); x < c.rect.right; ++x)
                ComputePixel<T, N>(c, mode, kr, kb, x, y);
        }
    }
}

template <typename T, int N, bool Border> [[gnu::flatten]] void RowsDefault(const KernelCall& c) {
    FastRows<T, N, Border>(c);
}

template <typename T, int N, bool Border>
[[gnu::flatten, gnu::target("avx2")]] void RowsAvx2(const KernelCall& c) {
    FastRows<T, N, Border>(c);
}

template <bool Border> struct Fast {
    template <typename T, int N> struct Kernel {
        static void Run(const KernelCall& c) {
            static const bool avx2 = __builtin_cpu_supports("avx2");
            if (avx2)
                RowsAvx2<T, N, Border>(c);
            else
                RowsDefault<T, N, Border>(c);
        }
    };
};

} // namespace

#pragma GCC pop_options

int DemosaicInteriorKernel(const KernelCall& call) {
    return Dispatch<Fast<false>::Kernel>(call) ? 1 : 0;
}

int DemosaicInteriorReferenceKernel(const KernelCall& call) {
    return Dispatch<ReferenceInterior>(call) ? 1 : 0;
}

int DemosaicBorderKernel(const KernelCall& call) {
    return Dispatch<Fast<true>::Kernel>(call) ? 1 : 0;
}

int DemosaicBorderReferenceKernel(const KernelCall& call) {
    return Dispatch<ReferenceBorder>(call) ? 1 : 0;
}

int Demosaic(DibImage& dst, const DibImage& raw, const DemosaicParams& params) {
    if (dst.empty() || raw.empty() || dst.width() != raw.width() || dst.height() != raw.height())
        return 0;
    const int in = raw.bytesPerPixel();
    const int out = dst.bytesPerPixel();
    if (!((in == 1 && (out == 3 || out == 4)) || (in == 2 && (out == 6 || out == 8))))
        return 0;
    const intptr_t mode = params.bayerMode & 3;
    const intptr_t gains = PackGains(
        std::clamp(ScaledBayerGain(params.redGain), 0, static_cast<int>(kMaxScaledGain)),
        std::clamp(ScaledBayerGain(params.blueGain), 0, static_cast<int>(kMaxScaledGain)));
    const Kernel interior =
        params.reference ? DemosaicInteriorReferenceKernel : DemosaicInteriorKernel;
    const Kernel border = params.reference ? DemosaicBorderReferenceKernel : DemosaicBorderKernel;
    const int h = raw.height();

    // Each band covers memory rows [m0, m1); as a top-down rectangle it is rows h-m1 .. h-m0,
    // which RunKernel maps back to the same memory rows in both images.
    auto band = [&](int m0, int m1) {
        Rect r{0, h - m1, raw.width(), h - m0};
        RunKernel(dst, interior, raw, &r, 0, r.top, mode, gains);
        RunKernel(dst, border, raw, &r, 0, r.top, mode, gains);
    };
    const int threads = std::clamp(params.threads, 1, std::max(1, h / 16));
    if (threads == 1) {
        band(0, h);
        return 1;
    }
    std::vector<std::thread> workers;
    workers.reserve(static_cast<size_t>(threads - 1));
    for (int t = 1; t < threads; ++t)
        workers.emplace_back(band, h * t / threads, h * (t + 1) / threads);
    band(0, h / threads);
    for (auto& w : workers)
        w.join();
    return 1;
}

} // namespace korvel::image
