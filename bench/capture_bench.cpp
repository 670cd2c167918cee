// Continuous capture throughput of the camera core: full-size frames from the unpaced simulated
// camera, taken the way the preview thread takes them (WaitFrame, then CopyLatestFrame with
// the orientation undone), beside the cost of a plain copy and of the oriented copy alone of
// the same number of bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "camera/FrameCopy.h"
#include "camera/KorvelUSB3T2SimpleSdk.h"
#include "sim/Simulator.h"

namespace {

using korvel::CKorvelUSB3T2SimpleSdk;

// Full sensor size; with one byte per sample (bitMode 0) a frame is 2448 x 2048 = 5,013,504 bytes,
// and with two (bitMode 1) it is 10,027,008.
constexpr int kWidth = 2448;
constexpr int kHeight = 2048;

// Puts the simulator in a known state of one unpaced camera drawing a ramp before the camera
// object counts and opens devices. Returns nullptr when no device is counted or device 0 does not
// open, so callers must check.
std::unique_ptr<CKorvelUSB3T2SimpleSdk> OpenCamera(int bitMode) {
    korvel::sim::ensure_installed();
    korvel::sim::set_camera_count(1);
    korvel::sim::reset_all();
    korvel::sim::camera(0)->set_paced(false);
    korvel::sim::camera(0)->set_pattern(korvel::sim::Pattern::Ramp);
    auto camera = std::make_unique<CKorvelUSB3T2SimpleSdk>();
    camera->SetModelCode(korvel::kModelCodeUSB3T2);
    camera->CreateTransport(nullptr, nullptr);
    if (camera->CountDevices(korvel::kModelCodeUSB3T2) < 1 || !camera->OpenDevice(0))
        return nullptr;
    camera->SetBitMode(bitMode);
    return camera;
}

void BM_ContinuousCapture(benchmark::State& state) {
    const int bitMode = static_cast<int>(state.range(0));
    auto camera = OpenCamera(bitMode);
    if (!camera || !camera->StartCapture(korvel::kCaptureContinuous)) {
        state.SkipWithError("camera did not open");
        return;
    }
    // Sized from the opened camera's own frame size, not from kWidth and kHeight.
    std::vector<uint8_t> frame(camera->frame_bytes());
    int64_t frames = 0;
    for (auto _ : state) {
        // Waits up to 5000 ms. A failure ends the run; any result other than a ready frame still
        // uses up an iteration but is not counted, so frames can be fewer than iterations.
        const int wait = camera->WaitFrame(5000);
        if (wait == korvel::kWaitFailed) {
            state.SkipWithError("capture failed");
            break;
        }
        if (wait != korvel::kWaitFrameReady)
            continue;
        camera->CopyLatestFrame(frame.data(), 1);
        benchmark::DoNotOptimize(frame.data());
        ++frames;
    }
    // Capture stops before the counters are set, and every rate below is built from counted
    // frames, not iterations.
    camera->StopCapture(1);
    state.SetItemsProcessed(frames);
    state.SetBytesProcessed(frames * static_cast<int64_t>(frame.size()));
    // kIsRate divides the frame count by the elapsed time, which is wall-clock time here because
    // of UseRealTime.
    state.counters["frames_per_s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}
// Each run lasts at least 3 s, so the frame rate averages over many frames.
BENCHMARK(BM_ContinuousCapture)->Arg(0)->Arg(1)->ArgName("bitMode")->UseRealTime()->MinTime(3.0);

void BM_PlainCopy(benchmark::State& state) {
    // bitMode + 1 bytes per sample, so the copy moves the same number of bytes as one captured
    // frame of that mode.
    const size_t bytes = static_cast<size_t>(kWidth) * kHeight * (state.range(0) + 1);
    std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_PlainCopy)->Arg(0)->Arg(1)->ArgName("bitMode");

// The copy-out the camera core does per frame: both row and sample order reversed.
void BM_OrientedCopy(benchmark::State& state) {
    const int bps = static_cast<int>(state.range(0)) + 1;
    const size_t bytes = static_cast<size_t>(kWidth) * kHeight * bps;
    std::vector<uint8_t> src(bytes, 0x5A), dst(bytes);
    const auto orientation = korvel::camera::OrientationFor(4, 1);
    for (auto _ : state) {
        korvel::camera::CopyOriented(dst.data(), src.data(), kWidth, kHeight, bps, orientation);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}
BENCHMARK(BM_OrientedCopy)->Arg(0)->Arg(1)->ArgName("bitMode");

} // namespace

BENCHMARK_MAIN();
