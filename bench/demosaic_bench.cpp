// Demosaic of a full 2448 x 2048 frame, 8 -> 24 and 16 -> 48 bit: the fast kernel, its scalar
// reference, and OpenCV's bilinear Bayer conversion of the same frame, each on one and two
// threads. Times are per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>

#include "image/Demosaic.h"
#include "image/DibImage.h"

#ifdef KORVEL_HAVE_OPENCV
// OpenCV's headers predate C++20's rules on mixing enumerations.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#pragma GCC diagnostic pop
#endif

namespace {

using korvel::image::DibImage;

constexpr int kWidth = 2448;
constexpr int kHeight = 2048;

// A frame of deterministic noise, so no kernel gets an easy, uniform input.
void FillNoise(DibImage& raw) {
    // A linear congruential generator with a fixed seed, so every run demosaics the same frame.
    // Only the top 8 bits are kept, because the low bits of such a generator repeat quickly.
    uint32_t state = 12345;
    for (int y = 0; y < raw.height(); ++y) {
        uint8_t* row = raw.row(y);
        // Fills width x bytes per pixel bytes of each row; any stride padding after them is left
        // untouched.
        for (int i = 0; i < raw.width() * raw.bytesPerPixel(); ++i) {
            state = state * 1664525u + 1013904223u;
            row[i] = static_cast<uint8_t>(state >> 24);
        }
    }
}

// Allocates the raw input and the output at full size and fills only the input, all before the
// timing loop.
struct Frame {
    DibImage raw;
    DibImage out;
    Frame(int rawBits, int outBits) {
        raw.Create(kWidth, kHeight, rawBits);
        out.Create(kWidth, kHeight, outBits);
        FillNoise(raw);
    }
};

// range(0) is the thread count. The same fixed mode and gains are used for the fast and the
// reference runs, so the two are compared on identical work.
void RunOurs(benchmark::State& state, int rawBits, int outBits, bool reference) {
    Frame f(rawBits, outBits);
    korvel::image::DemosaicParams p;
    p.bayerMode = 2;
    p.redGain = 120;
    p.blueGain = 90;
    p.threads = static_cast<int>(state.range(0));
    p.reference = reference;
    for (auto _ : state) {
        if (!korvel::image::Demosaic(f.out, f.raw, p))
            state.SkipWithError("demosaic refused the frame");
        benchmark::ClobberMemory();
    }
}

void BM_Demosaic8To24_Fast(benchmark::State& s) {
    RunOurs(s, 8, 24, false);
}
void BM_Demosaic8To24_Scalar(benchmark::State& s) {
    RunOurs(s, 8, 24, true);
}
void BM_Demosaic16To48_Fast(benchmark::State& s) {
    RunOurs(s, 16, 48, false);
}
void BM_Demosaic16To48_Scalar(benchmark::State& s) {
    RunOurs(s, 16, 48, true);
}

// The arguments are thread counts 1 and 2. Real time is reported because the main thread's CPU
// time alone would hide the work of the second thread.
BENCHMARK(BM_Demosaic8To24_Fast)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Demosaic8To24_Scalar)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Demosaic16To48_Fast)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Demosaic16To48_Scalar)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef KORVEL_HAVE_OPENCV
void RunOpenCv(benchmark::State& state, int rawBits) {
    // Three samples per pixel: 8-bit raw gives 24-bit output and 16-bit raw gives 48-bit output.
    Frame f(rawBits, rawBits * 3);
    const int rawType = rawBits == 8 ? CV_8UC1 : CV_16UC1;
    const int outType = rawBits == 8 ? CV_8UC3 : CV_16UC3;
    // Both Mats wrap the DibImage buffers and their strides without copying, so OpenCV reads and
    // writes the same memory as the other contenders.
    cv::Mat src(kHeight, kWidth, rawType, f.raw.bits(), static_cast<size_t>(f.raw.stride()));
    cv::Mat dst(kHeight, kWidth, outType, f.out.bits(), static_cast<size_t>(f.out.stride()));
    // OpenCV's thread count is process-wide; it is restored afterwards so that later benchmarks
    // are not affected.
    const int previous = cv::getNumThreads();
    cv::setNumThreads(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        cv::cvtColor(src, dst, cv::COLOR_BayerGR2BGR);
        benchmark::ClobberMemory();
    }
    cv::setNumThreads(previous);
    // If cvtColor had put its output in a new buffer, the timings would include that allocation
    // and the result would not be in the frame.
    if (dst.data != f.out.bits())
        state.SkipWithError("OpenCV reallocated its output");
}

void BM_OpenCv8To24(benchmark::State& s) {
    RunOpenCv(s, 8);
}
void BM_OpenCv16To48(benchmark::State& s) {
    RunOpenCv(s, 16);
}

BENCHMARK(BM_OpenCv8To24)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCv16To48)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

} // namespace

BENCHMARK_MAIN();
