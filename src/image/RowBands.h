// Splitting a per-row operation across threads. Rows are handed out in stripes from a shared
// counter and the calling thread works along, so a helper that starts late on a busy machine
// only takes fewer stripes (or none). Every row is processed exactly once whatever the split,
// which keeps kernels that compute each row on its own bit-identical to one thread. The
// helpers are kept between frames rather than started for each one.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>

namespace korvel::image {

// Runs `work` on the calling thread and on up to `helpers` helper threads at once; returns
// when every started copy has returned. A helper that has not started by the time the
// caller's copy returns is not started at all, so `work` must be a loop over shared,
// claimable pieces of work. Callers on several threads are served one at a time; the others
// run their work alone.
void RunWithHelpers(int helpers, const std::function<void()>& work);

// Calls fn(first, last) for consecutive stripes covering rows [0, rows), on up to `threads`
// threads (the caller's included). fn must only touch its own rows' output.
template <typename Fn> void ForEachRowStripe(int rows, int threads, Fn&& fn) {
    constexpr int kMinStripe = 16;
    threads = std::clamp(threads, 1, std::max(1, rows / kMinStripe));
    if (threads == 1) {
        if (rows > 0)
            fn(0, rows);
        return;
    }
    const int stripes = std::min(threads * 8, std::max(1, rows / kMinStripe));
    std::atomic<int> next{0};
    RunWithHelpers(threads - 1, [&] {
        for (int s = next.fetch_add(1); s < stripes; s = next.fetch_add(1))
            fn(static_cast<int>(static_cast<long long>(rows) * s / stripes),
               static_cast<int>(static_cast<long long>(rows) * (s + 1) / stripes));
    });
}

} // namespace korvel::image
