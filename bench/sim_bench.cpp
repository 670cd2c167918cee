// What the simulated camera costs per frame: a full 2448 x 2048 frame requested and read the way
// the capture thread reads it (frame request, 64-byte header, 512 KiB direct transfers with
// overlapped completion), beside a bare copy of the same bytes into the caller's buffer. The
// difference is the simulator's own cost on top of the copy that any delivery needs.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "platform/DeviceBus.h"
#include "platform/Sync.h"
#include "sim/SimProtocol.h"
#include "sim/Simulator.h"

namespace {

using namespace korvel;
using platform::DeviceBus;

constexpr uint32_t kWidth = 2448, kHeight = 2048;

bool control_request(platform::DeviceHandle h, uint8_t type, uint8_t request) {
    uint8_t buffer[sim::kControlBufferSize] = {};
    buffer[sim::kThRequestType] = type;
    buffer[sim::kThRequest] = request;
    sim::put32(buffer + sim::kThBufferOffset, sim::kTransferHeaderSize);
    sim::put32(buffer + sim::kThBufferLength, sim::kControlDataSize);
    uint32_t n = 0;
    return DeviceBus::instance().io_control(h, sim::kIoctlControl, buffer, sizeof buffer, buffer,
                                            sizeof buffer, &n, nullptr);
}

bool direct_read(platform::DeviceHandle h, uint8_t* buffer, uint32_t length, uint32_t* count) {
    uint8_t record[sim::kTransferHeaderSize] = {};
    record[sim::kThEndpoint] = sim::kEpFrameIn;
    platform::Event event(true);
    platform::Overlapped ov(&event);
    if (!DeviceBus::instance().io_control(h, sim::kIoctlDirectBulk, record, sizeof record, buffer,
                                          length, count, &ov)) {
        if (platform::last_error() != platform::kErrorIoPending || !event.wait(5000))
            return false;
    }
    return DeviceBus::instance().get_overlapped_result(h, ov, count, false) &&
           sim::get32(record + sim::kThDriverStatus) == 0 &&
           sim::get32(record + sim::kThUsbStatus) == 0;
}

bool read_frame(platform::DeviceHandle h, uint8_t* header, std::vector<uint8_t>& payload) {
    uint32_t n = 0;
    if (!control_request(h, 0x42, sim::kReqFrame) || !direct_read(h, header, 64, &n) || n != 64)
        return false;
    const uint32_t length = sim::get32(header + 16);
    if (length > payload.size())
        return false;
    for (uint32_t done = 0; done < length; done += n) {
        if (!direct_read(h, payload.data() + done, std::min<uint32_t>(0x80000, length - done), &n))
            return false;
    }
    return true;
}

// The simulator's delivery of one frame, from request to the last byte in the caller's buffer.
void BM_SimFrame(benchmark::State& state) {
    sim::ensure_installed();
    sim::SimCamera* cam = sim::camera(0);
    const int bytes = static_cast<int>(state.range(1));
    cam->set_paced(false);
    cam->set_pattern(static_cast<sim::Pattern>(state.range(0)));
    cam->set_fpga_register(sim::kFpgaSampleWidth, static_cast<uint8_t>(bytes));
    const auto h = DeviceBus::instance().open(cam->path(), true);
    std::vector<uint8_t> payload(size_t{kWidth} * kHeight * bytes);
    uint8_t header[64];
    if (!read_frame(h, header, payload)) { // builds the pattern for this geometry
        state.SkipWithError("frame read failed");
        return;
    }
    for (auto _ : state) {
        if (!read_frame(h, header, payload)) {
            state.SkipWithError("frame read failed");
            break;
        }
        benchmark::DoNotOptimize(payload.data());
    }
    DeviceBus::instance().close(h);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * payload.size());
    state.SetLabel(bytes == 1 ? "8-bit" : "16-bit");
}

// The copy alone: the same bytes from a prepared frame into the caller's buffer, in the same
// 512 KiB pieces.
void BM_CopyOnly(benchmark::State& state) {
    const size_t size = size_t{kWidth} * kHeight * static_cast<size_t>(state.range(0));
    std::vector<uint8_t> source(size, 0x5A), destination(size);
    for (auto _ : state) {
        for (size_t done = 0; done < size; done += 0x80000)
            std::memcpy(destination.data() + done, source.data() + done,
                        std::min<size_t>(0x80000, size - done));
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * size);
}

} // namespace

BENCHMARK(BM_CopyOnly)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
// Arguments: pattern (0 scene, 1 constant, 2 ramp, 3 noise), bytes per sample.
BENCHMARK(BM_SimFrame)
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({3, 1})
    ->Args({2, 2})
    ->Args({3, 2})
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
