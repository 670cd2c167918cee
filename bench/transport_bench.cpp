// What the transport costs per frame: a full 2448 x 2048 8-bit frame read through
// ReadFrameHeader + ReadFramePayload from the unpaced simulated camera, beside a plain memcpy of
// the same bytes. The simulated driver itself copies each payload into the caller's buffer, so
// the difference of the two is the transport's own overhead (requests, events, waits, pieces).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "sim/Simulator.h"
#include "usb/COruCy3Cam.h"

namespace {

using korvel::COruCy3Cam;
using korvel::FrameTransfer;

constexpr uint32_t kFrameBytes = 2448u * 2048u;

void BM_TransportFrame(benchmark::State& state) {
    korvel::sim::ensure_installed();
    korvel::sim::set_camera_count(1);
    korvel::sim::reset_all();
    korvel::sim::camera(0)->set_paced(false);
    auto usb = std::make_unique<COruCy3Cam>();
    if (usb->EnumerateDevices() < 1 || !usb->SelectDeviceIndex(0) || !usb->PrepareDevice() ||
        !usb->OpenStreamHandle()) {
        state.SkipWithError("no simulated camera");
        return;
    }
    std::vector<uint8_t> staging(kFrameBytes);
    FrameTransfer t;
    t.buffer = staging.data();
    t.capacity = kFrameBytes;
    for (auto _ : state) {
        if (!usb->ReadFrameHeader(&t) || !usb->ReadFramePayload(&t, 5000)) {
            state.SkipWithError("frame read failed");
            break;
        }
        benchmark::DoNotOptimize(staging.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TransportFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The fixed cost of one frame with next to no bytes in it: the frame request, the header
// transfer and one payload piece. A full frame pays this once and nine more pieces.
void BM_TransportTinyFrame(benchmark::State& state) {
    korvel::sim::ensure_installed();
    korvel::sim::set_camera_count(1);
    korvel::sim::reset_all();
    korvel::sim::camera(0)->set_paced(false);
    auto usb = std::make_unique<COruCy3Cam>();
    if (usb->EnumerateDevices() < 1 || !usb->SelectDeviceIndex(0) || !usb->PrepareDevice() ||
        !usb->OpenStreamHandle()) {
        state.SkipWithError("no simulated camera");
        return;
    }
    // A 64 x 8 frame: FPGA width and height registers.
    usb->FpgaWrite(0x44, 64);
    usb->FpgaWrite(0x45, 0);
    usb->FpgaWrite(0x40, 8);
    usb->FpgaWrite(0x41, 0);
    std::vector<uint8_t> staging(kFrameBytes);
    FrameTransfer t;
    t.buffer = staging.data();
    t.capacity = kFrameBytes;
    for (auto _ : state) {
        if (!usb->ReadFrameHeader(&t) || !usb->ReadFramePayload(&t, 5000)) {
            state.SkipWithError("frame read failed");
            break;
        }
        benchmark::DoNotOptimize(staging.data());
    }
    state.counters["payload"] = double(t.header[16] | t.header[17] << 8 | t.header[18] << 16);
}
BENCHMARK(BM_TransportTinyFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_MemcpyFrame(benchmark::State& state) {
    std::vector<uint8_t> source(kFrameBytes);
    for (uint32_t i = 0; i < kFrameBytes; ++i)
        source[i] = static_cast<uint8_t>(i * 31 + (i >> 11));
    std::vector<uint8_t> staging(kFrameBytes);
    for (auto _ : state) {
        std::memcpy(staging.data(), source.data(), kFrameBytes);
        benchmark::DoNotOptimize(staging.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * kFrameBytes);
    state.counters["fps"] =
        benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MemcpyFrame)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
