// Demosaic kernels: a vectorisable interior kernel, its scalar reference, the border kernel,
// and the step that runs them over row bands.
#include "image/Demosaic.h"

#include <algorithm>
#include <bit>
#include <limits>

#include "image/Bayer.h"
#include "image/RowBands.h"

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
// each column parity, which of the two block rows holds the column's red or blue sample. The
// rows are therefore read as words of two samples and split into even and odd columns with a
// mask and a shift, so that no lane ever needs a select:
//   vm[c] = 3 * near + far  (the column's red or blue sample in the block rows, weighted with
//                            the one two rows further out)
//   gn[c] = the column's green sample in the block rows
// and then for output column x, whose own column holds red (or blue):
//   own   = 3 * vm[x] + vm[x - 2]    other = 3 * vm[x - 1] + vm[x + 1]
//   green = (gn[x] + gn[x - 1]) / 2
// Output pixels leave in pairs packed into words, so the stores interleave whole words.
// Built for the vectoriser: fixed-size chunks (and one shorter at the end of a row), no
// branches inside a row, and an AVX2 build chosen at run time.
#pragma GCC push_options
#pragma GCC optimize("O3")

namespace {

static_assert(std::endian::native == std::endian::little, "pixels are stored little-endian");

constexpr int kPairs = 128; // output pixel pairs per chunk

// Two samples in one word; the word type also holds the sums of its sample type.
template <typename T> struct WordOf;
template <> struct WordOf<uint8_t> { typedef uint16_t __attribute__((__may_alias__)) type; };
template <> struct WordOf<uint16_t> { typedef uint32_t __attribute__((__may_alias__)) type; };
template <typename T> using Word = typename WordOf<T>::type;

template <typename T> constexpr int kHalf = 8 * static_cast<int>(sizeof(T));
template <typename T> constexpr uint32_t kLow = sizeof(T) == 1 ? 0xFFu : 0xFFFFu;

// 8-bit sums are kept shifted left by 4 (at most 16 x 255 << 4 fits 16 bits), so that the
// gain multiply is the high half of a 16 x 16 bit product, exact and in 16-bit lanes.
template <typename T> constexpr int kSumShift = sizeof(T) == 1 ? 4 : 0;

// Red or blue times its gain >> 11, limited to the sample range.
template <typename T> inline Word<T> Scale(Word<T> sum, uint32_t k) {
    if constexpr (sizeof(T) == 1) {
        uint16_t hi = static_cast<uint16_t>(
            (static_cast<uint32_t>(sum) * static_cast<uint16_t>(k << 1)) >> 16);
        return static_cast<uint16_t>(hi < 255 ? hi : 255);
    } else {
        uint32_t v = (sum * k) >> 11;
        return v < 65535u ? v : 65535u;
    }
}

// The rows that feed one output row. The two block rows each hold the even columns' red or blue and
// the odd columns' green, or the other way round.
template <typename T> struct RowSet {
    const Word<T>* chromaEven; // red or blue at even columns, green at odd ones
    const Word<T>* chromaOdd;  // green at even columns, red or blue at odd ones
    const Word<T>* farEven;    // two rows beyond chromaEven
    const Word<T>* farOdd;     // two rows beyond chromaOdd
};

// Output pixels [2 * k0, 2 * (k0 + n)) of one row into o (the pixel of column 2 * k0), for a
// row of `pairs` pairs. RedEven: the even columns' own red or blue sample is red. The pairs
// just outside the row fold in by two pairs (four samples), as the border asks.
template <typename T, int N, bool RedEven, int Count>
inline void PairChunk(const RowSet<T>& r, Word<T>* __restrict o, int k0, int n, int pairs,
                      uint32_t kr, uint32_t kb) {
    using W = Word<T>;
    const int count = Count > 0 ? Count : n;
    alignas(64) W vmE[kPairs + 2];
    alignas(64) W vmO[kPairs + 2];
    alignas(64) W gE[kPairs + 2];
    alignas(64) W gO[kPairs + 2];
    alignas(64) W w0[kPairs];
    alignas(64) W w1[kPairs];
    alignas(64) W w2[kPairs];
    // Entry i describes the pair k0 - 1 + i.
    const bool before = k0 == 0;            // pair -1 is pair 1
    const bool after = k0 + count == pairs; // pair `pairs` is pair `pairs` - 2
    const int first = before ? 1 : 0;
    const int last = count + (after ? 1 : 2);
    const W* __restrict cE = r.chromaEven;
    const W* __restrict cO = r.chromaOdd;
    const W* __restrict fE = r.farEven;
    const W* __restrict fO = r.farOdd;
    const int base = k0 - 1;
    auto load = [&](int from, int to) {
        for (int i = from; i < to; ++i) {
            const int k = base + i;
            const W even = cE[k];
            const W odd = cO[k];
            vmE[i] = static_cast<W>((3 * (even & kLow<T>)+(fE[k] & kLow<T>)) << kSumShift<T>);
            vmO[i] = static_cast<W>((3 * (odd >> kHalf<T>)+(fO[k] >> kHalf<T>)) << kSumShift<T>);
            gE[i] = static_cast<W>(odd & kLow<T>);
            gO[i] = static_cast<W>(even >> kHalf<T>);
        }
    };
    // Chunks inside the row keep a fixed trip count for the vectoriser.
    if (first == 0 && last == count + 2)
        load(0, count + 2);
    else
        load(first, last);
    auto copyEntry = [&](int to, int from) {
        vmE[to] = vmE[from];
        vmO[to] = vmO[from];
        gE[to] = gE[from];
        gO[to] = gO[from];
    };
    if (after)
        copyEntry(count + 1, count - 1);
    if (before)
        copyEntry(0, 2);
    for (int j = 0; j < count; ++j) {
        // pair k0 + j sits at entry j + 1
        const W ownE = static_cast<W>(3 * vmE[j + 1] + vmE[j]);
        const W otherE = static_cast<W>(3 * vmO[j] + vmO[j + 1]);
        const W ownO = static_cast<W>(3 * vmO[j + 1] + vmO[j]);
        const W otherO = static_cast<W>(3 * vmE[j + 1] + vmE[j + 2]);
        // Two samples never overflow the word; summing in the word's width lets the
        // vectoriser skip the overflow-safe halving.
        const W greenE = static_cast<W>(static_cast<W>(gE[j + 1] + gO[j]) >> 1);
        const W greenO = static_cast<W>(static_cast<W>(gO[j + 1] + gE[j + 1]) >> 1);
        const W redE = Scale<T>(RedEven ? ownE : otherE, kr);
        const W blueE = Scale<T>(RedEven ? otherE : ownE, kb);
        const W redO = Scale<T>(RedEven ? otherO : ownO, kr);
        const W blueO = Scale<T>(RedEven ? ownO : otherO, kb);
        constexpr int h = kHalf<T>;
        if constexpr (N == 3) {
            // A pair's six samples are three words. They go to three word planes first; the
            // three-way interleave is a loop of its own below, the shape the vectoriser turns
            // into shuffles rather than single-lane stores.
            w0[j] = static_cast<W>(blueE | greenE << h);
            w1[j] = static_cast<W>(redE | blueO << h);
            w2[j] = static_cast<W>(greenO | redO << h);
        } else {
            o[4 * j + 0] = static_cast<W>(blueE | greenE << h);
            o[4 * j + 1] = redE; // the fourth sample stays 0
            o[4 * j + 2] = static_cast<W>(blueO | greenO << h);
            o[4 * j + 3] = redO;
        }
    }
    if constexpr (N == 3 && sizeof(T) == 1) {
        // Byte-sized words would interleave through many shuffles; two pairs (four pixels,
        // three 32-bit words) are put together with masks and shifts instead, which leaves
        // the vectoriser a 32-bit interleave. Read as 32 bits, a plane holds two pairs' words.
        typedef uint32_t __attribute__((__may_alias__, __aligned__(2))) Quad;
        const Quad* q0 = reinterpret_cast<const Quad*>(w0);
        const Quad* q1 = reinterpret_cast<const Quad*>(w1);
        const Quad* q2 = reinterpret_cast<const Quad*>(w2);
        Quad* __restrict out = reinterpret_cast<Quad*>(o);
        const int quads = count / 2;
        alignas(64) uint32_t a[kPairs / 2];
        alignas(64) uint32_t b[kPairs / 2];
        alignas(64) uint32_t d[kPairs / 2];
        for (int m = 0; m < quads; ++m) {
            a[m] = (q0[m] & 0xFFFFu) | q1[m] << 16;
            b[m] = (q2[m] & 0xFFFFu) | (q0[m] & 0xFFFF0000u);
            d[m] = q1[m] >> 16 | (q2[m] & 0xFFFF0000u);
        }
        // Stored from plain arrays, the interleave becomes whole-vector permutes.
        for (int m = 0; m < quads; ++m) {
            out[3 * m + 0] = a[m];
            out[3 * m + 1] = b[m];
            out[3 * m + 2] = d[m];
        }
        if (count & 1) {
            const int j = count - 1;
            o[3 * j + 0] = w0[j];
            o[3 * j + 1] = w1[j];
            o[3 * j + 2] = w2[j];
        }
    } else if constexpr (N == 3) {
        for (int j = 0; j < count; ++j) {
            o[3 * j + 0] = w0[j];
            o[3 * j + 1] = w1[j];
            o[3 * j + 2] = w2[j];
        }
    }
}

template <typename T, int N, bool RedEven>
inline void PairRow(const RowSet<T>& rows, Word<T>* out, int k0, int k1, int pairs, uint32_t kr,
                    uint32_t kb) {
    // out is the pixel pair k0; each pair takes N words. Whole chunks have a fixed size
    // for the vectoriser; the rest of the row is one shorter chunk.
    int k = k0;
    for (; k + kPairs <= k1; k += kPairs)
        PairChunk<T, N, RedEven, kPairs>(rows, out + static_cast<size_t>(k - k0) * N, k, kPairs,
                                         pairs, kr, kb);
    if (k < k1)
        PairChunk<T, N, RedEven, 0>(rows, out + static_cast<size_t>(k - k0) * N, k, k1 - k, pairs,
                                    kr, kb);
}

// Output row y, columns [x0, x1). Rows above or below the frame fold in by four, so the
// border rows run here too (frames at least 4 high); so do columns left or right of it, for
// even widths of at least 4. Other widths keep 2 <= x0 and x1 <= width - 2.
template <typename T, int N>
inline void FastRow(const KernelCall& c, int mode, uint32_t kr, uint32_t kb, int y, int x0,
                    int x1) {
    // Pairs start on even columns; a leftover column at either end goes one at a time.
    if (x0 < x1 && (x0 & 1)) {
        ComputePixel<T, N>(c, mode, kr, kb, x0, y);
        ++x0;
    }
    if (x0 < x1 && ((x1 - x0) & 1)) {
        ComputePixel<T, N>(c, mode, kr, kb, x1 - 1, y);
        --x1;
    }
    if (x0 >= x1)
        return;
    const int h = c.srcHeight;
    auto words = [&](int row) {
        return reinterpret_cast<const Word<T>*>(c.src + static_cast<size_t>(row) * c.srcStride);
    };
    const Word<T>* A = words(Fold(y - 2, h));
    const Word<T>* B = words(Fold(y - 1, h));
    const Word<T>* C = words(y);
    const Word<T>* D = words(Fold(y + 1, h));
    // Red columns have column phase 0. A column's red or blue sample lies in the block row
    // whose row phase differs from the column's phase; the far sample two rows beyond it.
    const bool evenChromaUp = RowPhase(mode, y - 1) != ColumnPhase(mode, 0);
    RowSet<T> rows = evenChromaUp ? RowSet<T>{B, C, D, A} : RowSet<T>{C, B, A, D};
    auto* out = reinterpret_cast<Word<T>*>(DestPixel<T>(c, x0, y));
    const int pairs = c.srcWidth / 2;
    if (ColumnPhase(mode, 0) == 0)
        PairRow<T, N, true>(rows, out, x0 / 2, x1 / 2, pairs, kr, kb);
    else
        PairRow<T, N, false>(rows, out, x0 / 2, x1 / 2, pairs, kr, kb);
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
        // Even widths fold whole pairs at the left and right edges; odd ones (never delivered
        // by the camera) take their edge columns one pixel at a time.
        const bool pairedColumns = w >= 4 && (w & 1) == 0;
        const bool foldableRows = w >= 4 && h >= 4;
        const int left1 = std::min(c.rect.right, 2);
        const int right0 = std::max(c.rect.left, std::max(w - 2, 2));
        for (int y = c.rect.top; y < c.rect.bottom; ++y) {
            const bool edgeRow = y < 2 || y >= h - 2;
            if (edgeRow && !foldableRows) {
                for (int x = c.rect.left; x < c.rect.right; ++x)
                    ComputePixel<T, N>(c, mode, kr, kb, x, y);
                continue;
            }
            if (edgeRow && pairedColumns) {
                FastRow<T, N>(c, mode, kr, kb, y, c.rect.left, c.rect.right);
                continue;
            }
            if (edgeRow)
                FastRow<T, N>(c, mode, kr, kb, y, std::max(c.rect.left, 2),
                              std::min(c.rect.right, w - 2));
            if (pairedColumns) {
                FastRow<T, N>(c, mode, kr, kb, y, c.rect.left, left1);
                FastRow<T, N>(c, mode, kr, kb, y, right0, c.rect.right);
                continue;
            }
            for (int x = c.rect.left; x < left1; ++x)
                ComputePixel<T, N>(c, mode, kr, kb, x, y);
            for (int x = right0; x < c.rect.right; ++x)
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
    ForEachRowStripe(h, params.threads, band);
    return 1;
}

} // namespace korvel::image
