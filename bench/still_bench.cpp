// Still-image files of a full 2448 x 2048 frame in colour modes 8, 24 and 48: every format as
// the SDK writes it, beside OpenCV's cv::imwrite of the same image with the same settings
// (quality, progressive JPEG, uncompressed TIFF) and a plain fwrite of the image's bytes. Also
// the PNG zlib level / row filter choices. Times are per file (CPU time counts every thread of
// the process); files go to one temporary folder on the same file system for all contenders.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <png.h>
#include <zlib.h>

#include "image/DibImage.h"
#include "output/StillImage.h"
#include "output/Writers.h"

#ifdef KORVEL_HAVE_OPENCV
// OpenCV's headers predate C++20's rules on mixing enumerations.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-enum-enum-conversion"
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#pragma GCC diagnostic pop
#endif

namespace {

using korvel::image::DibImage;
namespace out = korvel::output;

constexpr int kWidth = 2448;
constexpr int kHeight = 2048;

// Something like a demosaiced photograph: smooth shading, hard-edged objects and a little sensor
// noise, so the encoders see neither noise nor flat colour.
void FillScene(DibImage& image) {
    const int samples = image.bitsPerPixel() == 8 ? 1 : 3;
    const bool wide = image.bitsPerPixel() == 48;
    std::uint32_t noise = 2463534242u;
    for (int y = 0; y < image.height(); ++y) {
        std::uint8_t* row = image.row(y);
        for (int x = 0; x < image.width(); ++x) {
            const bool inDisc = (x - 1500) * (x - 1500) + (y - 900) * (y - 900) < 400 * 400;
            const bool inBar = x > 300 && x < 700 && y > 1200 && y < 1900;
            for (int c = 0; c < samples; ++c) {
                double v = 0.45 + 0.25 * std::sin(x * 0.004 + c) * std::cos(y * 0.003 - c) +
                           0.1 * std::sin((x + 2 * y) * 0.05);
                if (inDisc)
                    v = 0.8 - 0.1 * c + 0.05 * std::sin(x * 0.1);
                if (inBar)
                    v = 0.15 + 0.05 * c;
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                const double n = (static_cast<int>(noise & 7) - 3.5) / 255.0;
                v = std::fmin(1.0, std::fmax(0.0, v + n));
                if (wide) {
                    const auto s = static_cast<std::uint16_t>(v * 65535.0);
                    row[6 * x + 2 * c] = static_cast<std::uint8_t>(s);
                    row[6 * x + 2 * c + 1] = static_cast<std::uint8_t>(s >> 8);
                } else {
                    row[samples * x + c] = static_cast<std::uint8_t>(v * 255.0);
                }
            }
        }
    }
}

const DibImage& Scene(int mode) {
    static std::map<int, std::unique_ptr<DibImage>> scenes;
    auto& image = scenes[mode];
    if (!image) {
        image = std::make_unique<DibImage>();
        image->Create(kWidth, kHeight, mode);
        FillScene(*image);
    }
    return *image;
}

const std::filesystem::path& Folder() {
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::temp_directory_path() / "korvel-still-bench";
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

const char* Extension(int format) {
    static const char* const kExtensions[] = {".bmp", ".raw", ".jpg", ".jpg",
                                              ".jpg", ".png", ".tif"};
    return kExtensions[format];
}

void ReportSize(benchmark::State& state, const std::filesystem::path& path) {
    std::error_code ec;
    state.counters["MB"] = static_cast<double>(std::filesystem::file_size(path, ec)) / 1e6;
}

void BM_Korvel(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    const DibImage& image = Scene(static_cast<int>(state.range(1)));
    const auto path = Folder() / (std::string("korvel") + Extension(format));
    for (auto _ : state) {
        if (out::SaveImageFile(path, image, format) != out::SaveResult::Ok)
            state.SkipWithError("save failed");
    }
    ReportSize(state, path);
}

void BM_PlainWrite(benchmark::State& state) {
    const DibImage& image = Scene(static_cast<int>(state.range(0)));
    const auto path = Folder() / "plain.raw";
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        bool ok = file != nullptr &&
                  std::fwrite(image.bits(), 1, image.sizeBytes(), file) == image.sizeBytes();
        ok = file != nullptr && std::fclose(file) == 0 && ok;
        if (!ok)
            state.SkipWithError("write failed");
    }
    ReportSize(state, path);
}

// PNG level / filter / strategy choices on the same frames: 0 libpng's and zlib's defaults,
// 1 what the SDK uses (level 1, SUB, run-length matching), 2 level 1 + SUB with zlib's string
// search, 3 level 1 + SUB with Huffman coding only, 4 level 1 + UP, run-length.
void BM_PngSettings(benchmark::State& state) {
    const int variant = static_cast<int>(state.range(0));
    const DibImage& image = Scene(static_cast<int>(state.range(1)));
    out::detail::PngSettings settings =
        variant == 0 ? out::detail::libraryPngSettings() : out::detail::defaultPngSettings();
    if (variant == 2)
        settings = {1, PNG_FILTER_SUB, Z_DEFAULT_STRATEGY};
    if (variant == 3)
        settings = {1, PNG_FILTER_SUB, Z_HUFFMAN_ONLY};
    if (variant == 4)
        settings = {1, PNG_FILTER_UP, Z_RLE};
    const auto path = Folder() / ("png-settings" + std::to_string(variant) + ".png");
    for (auto _ : state) {
        if (out::detail::writePng(path, out::viewOf(image), settings) != out::SaveResult::Ok)
            state.SkipWithError("save failed");
    }
    ReportSize(state, path);
}

#ifdef KORVEL_HAVE_OPENCV
void BM_ImWrite(benchmark::State& state) {
    const int format = static_cast<int>(state.range(0));
    const int mode = static_cast<int>(state.range(1));
    const DibImage& image = Scene(mode);
    const int type = mode == 8 ? CV_8UC1 : mode == 24 ? CV_8UC3 : CV_16UC3;
    // OpenCV reads the same memory: row 0 on top, blue first.
    const cv::Mat mat(image.height(), image.width(), type, const_cast<std::uint8_t*>(image.bits()),
                      static_cast<std::size_t>(image.stride()));
    std::vector<int> params;
    if (format >= out::kFormatJpeg100 && format <= out::kFormatJpeg20) {
        const int quality[] = {100, 70, 20};
        params = {cv::IMWRITE_JPEG_QUALITY, quality[format - out::kFormatJpeg100],
                  cv::IMWRITE_JPEG_PROGRESSIVE, 1};
    } else if (format == out::kFormatTiff) {
        params = {cv::IMWRITE_TIFF_COMPRESSION, 1};
    }
    // OpenCV's BMP and JPEG encoders take 8-bit samples only and would saturate 16-bit ones to
    // white; the same picture needs the high bytes first, as the SDK takes them.
    const bool narrow = mode == 48 && format != out::kFormatPng && format != out::kFormatTiff;
    const auto path = Folder() / (std::string("opencv") + Extension(format));
    cv::Mat high;
    for (auto _ : state) {
        if (narrow)
            mat.convertTo(high, CV_8UC3, 1.0 / 256.0);
        if (!cv::imwrite(path.string(), narrow ? high : mat, params))
            state.SkipWithError("imwrite failed");
    }
    ReportSize(state, path);
}
#endif

void FormatsAndModes(benchmark::internal::Benchmark* b, bool withRaw) {
    b->ArgNames({"format", "mode"});
    for (int format = out::kFormatBmp; format <= out::kFormatTiff; ++format) {
        if (format == out::kFormatRaw && !withRaw)
            continue;
        for (int mode : {8, 24, 48})
            b->Args({format, mode});
    }
    b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
}

BENCHMARK(BM_Korvel)->Apply([](auto* b) { FormatsAndModes(b, true); });
#ifdef KORVEL_HAVE_OPENCV
BENCHMARK(BM_ImWrite)->Apply([](auto* b) { FormatsAndModes(b, false); });
#endif
BENCHMARK(BM_PlainWrite)
    ->ArgName("mode")
    ->Arg(8)
    ->Arg(24)
    ->Arg(48)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();
BENCHMARK(BM_PngSettings)
    ->ArgNames({"variant", "mode"})
    ->ArgsProduct({{0, 1, 2, 3, 4}, {8, 24, 48}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Iterations(2);

} // namespace

BENCHMARK_MAIN();
