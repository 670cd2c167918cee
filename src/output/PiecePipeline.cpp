// Two buffers handed back and forth between a preparing helper thread and the writing caller.
#include "output/PiecePipeline.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace korvel::output::detail {
namespace {

bool writeInline(int pieces, std::vector<std::uint8_t>& buffer,
                 const std::function<std::size_t(int, std::uint8_t*)>& fill,
                 const std::function<bool(const std::uint8_t*, std::size_t)>& write) {
    for (int piece = 0; piece < pieces; ++piece) {
        // A single buffer serves every piece: fill and write alternate, and the first failed write
        // ends the loop.
        if (!write(buffer.data(), fill(piece, buffer.data())))
            return false;
    }
    return true;
}

} // namespace

bool writeInPieces(int pieces, std::size_t capacity,
                   const std::function<std::size_t(int, std::uint8_t*)>& fill,
                   const std::function<bool(const std::uint8_t*, std::size_t)>& write) {
    std::vector<std::uint8_t> buffers[2];
    buffers[0].resize(capacity);
    // Small jobs skip the helper and the second buffer. For example, 3 pieces of 256 KiB make 768
    // KiB, under 1 MiB, so they run inline.
    if (pieces < 2 || static_cast<std::size_t>(pieces) * capacity < kPipelineMinimumBytes)
        return writeInline(pieces, buffers[0], fill, write);
    buffers[1].resize(capacity);

    std::mutex mutex;
    std::condition_variable changed;
    std::size_t sizes[2] = {};
    int filled = 0;  // pieces prepared so far
    int written = 0; // pieces written so far
    bool stop = false;

    auto prepare = [&] {
        for (int piece = 0; piece < pieces; ++piece) {
            {
                // Buffer piece % 2 is free once the piece two before has been written.
                std::unique_lock lock(mutex);
                // The helper stays at most one piece ahead. Piece 2 waits until piece 0 is
                // written, which frees buffer 0.
                changed.wait(lock, [&] { return stop || piece - written < 2; });
                if (stop)
                    return;
            }
            const std::size_t size = fill(piece, buffers[piece % 2].data());
            {
                std::lock_guard lock(mutex);
                sizes[piece % 2] = size;
                // The size is stored before filled advances, under the same lock, so the writer
                // never reads a size from an earlier piece.
                filled = piece + 1;
            }
            changed.notify_all();
        }
    };
    std::thread helper;
    try {
        helper = std::thread(prepare);
    } catch (const std::system_error&) {
        return writeInline(pieces, buffers[0], fill, write);
    }

    bool ok = true;
    for (int piece = 0; ok && piece < pieces; ++piece) {
        std::size_t size = 0;
        {
            std::unique_lock lock(mutex);
            // Waits until the helper has finished this piece.
            changed.wait(lock, [&] { return filled > piece; });
            size = sizes[piece % 2];
        }
        ok = write(buffers[piece % 2].data(), size);
        {
            std::lock_guard lock(mutex);
            written = piece + 1;
            // A failed write sets stop, which wakes a helper waiting for a buffer so that join
            // returns. A helper already inside fill finishes that piece first.
            stop = !ok;
        }
        changed.notify_all();
    }
    // The helper refers to these locals, so it must end before they go out of scope.
    helper.join();
    return ok;
}

} // namespace korvel::output::detail
