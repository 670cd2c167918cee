// Frames per second an application gets through the C interface from the unpaced simulated
// camera at full size: single frames with Korvel_SnapShot, and the callback preview with the
// wait time at 0, in monochrome 8-bit, 24-bit color and 48-bit color.
#include <benchmark/benchmark.h>

#include <vector>

#include "KorvelSdk.h"
#include "KorvelSim.h"
#include "KorvelWnd.h"

namespace {

constexpr int kW = 2448;
constexpr int kH = 2048;

// Row bytes rounded up to a multiple of 4, e.g. 2448 x 24 / 8 = 7344 (already aligned), giving
// 7344 x 2048 = 15,040,512 bytes per image.
int stride_of(int width, int bits) {
    return (width * bits / 8 + 3) & ~3;
}

struct Session {
    // The simulator is set to one camera before Korvel_Initialize, which opens the camera at once
    // when exactly one is attached.
    explicit Session(int bits) {
        KorvelSim_SetCameraCount(1);
        KorvelSim_SetPaced(-1, 0);
        KorvelSim_SetPattern(-1, KORVEL_SIM_PATTERN_SCENE);
        window = KorvelWnd_CreateMessageWindow();
        handle = Korvel_Initialize(nullptr);
        // A NULL parent and four zeros mean no preview window at all; frames still reach the
        // caller's buffer.
        Korvel_SetPreviewWindow(handle, nullptr, 0, 0, 0, 0);
        Korvel_SetColorMode(handle, bits);
        // Removes the default 10 ms pause before each preview frame, so the rate shows the camera
        // path alone.
        Korvel_SetWaitTime(handle, 0);
        image.resize(static_cast<size_t>(stride_of(kW, bits)) * kH);
    }
    // Releases the handle before destroying the window it notifies, then puts the simulated camera
    // back to paced frames.
    ~Session() {
        Korvel_Release(handle);
        KorvelWnd_Destroy(window);
        KorvelSim_SetPaced(-1, 1);
        KorvelSim_SetPattern(-1, KORVEL_SIM_PATTERN_SCENE);
    }
    int size() const { return static_cast<int>(image.size()); }

    KORVEL_HWND window = nullptr;
    int handle = 0;
    std::vector<uint8_t> image;
};

void BM_SnapShot(benchmark::State& state) {
    Session s(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // A failure (no frame within 3 s, or a buffer smaller than height x stride) ends the run.
        if (!Korvel_SnapShot(s.handle, s.image.data(), s.size(), 1)) {
            state.SkipWithError("snapshot failed");
            break;
        }
        benchmark::DoNotOptimize(s.image.data());
    }
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CallBackPreview(benchmark::State& state) {
    Session s(static_cast<int>(state.range(0)));
    if (!Korvel_CallBackPreview(s.handle, s.window, s.image.data(), s.size(), 1)) {
        state.SkipWithError("preview did not start");
        return;
    }
    KORVEL_MSG msg;
    for (auto _ : state) {
        // Each iteration waits up to 5000 ms for one posted message; a non-zero lParam is a frame
        // error (5, 8 or 13), not a frame.
        if (KorvelWnd_GetMessage(s.window, &msg, 5000) != 1 || msg.lParam != 0) {
            state.SkipWithError("no frame");
            break;
        }
    }
    // Waits for the preview thread, which writes into s.image, before the Session releases the
    // handle and frees that buffer.
    Korvel_StopPreview(s.handle);
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

// The arguments are color modes 8, 24 and 48.
BENCHMARK(BM_SnapShot)->Arg(8)->Arg(24)->Arg(48)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CallBackPreview)
    ->Arg(8)
    ->Arg(24)
    ->Arg(48)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
