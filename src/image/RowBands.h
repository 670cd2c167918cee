// Splitting a per-row operation across threads. Rows are handed out in stripes from a shared
// counter, the calling thread working along, so a helper thread that starts late on a busy
// machine only takes fewer stripes. Every row is processed exactly once whatever the split,
// which keeps kernels that compute each row on its own bit-identical to one thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace korvel::image {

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
    auto work = [&] {
        for (int s = next.fetch_add(1); s < stripes; s = next.fetch_add(1))
            fn(static_cast<int>(static_cast<long long>(rows) * s / stripes),
               static_cast<int>(static_cast<long long>(rows) * (s + 1) / stripes));
    };
    std::vector<std::thread> helpers;
    helpers.reserve(static_cast<size_t>(threads - 1));
    for (int t = 1; t < threads; ++t)
        helpers.emplace_back(work);
    work();
    for (auto& h : helpers)
        h.join();
}

} // namespace korvel::image
