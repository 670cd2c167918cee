// Writing a file whose bytes must first be prepared (rows reversed for BMP, samples reordered
// for TIFF) in pieces: a helper thread prepares the next piece while the calling thread writes
// the previous one, so preparing costs hardly any time beside the write itself. The file's bytes
// are the same as when done piece by piece on one thread, which is what happens for small files
// or when no thread can be started.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace korvel::output::detail {

// A piece: large enough that writing it is one efficient system call, small enough to stay in
// the processor's cache between preparing and writing.
inline constexpr std::size_t kPieceBytes = 256 * 1024;

// Files at least this large get the helper thread.
inline constexpr std::size_t kPipelineMinimumBytes = std::size_t{1} << 20;

// fill(piece, buffer) prepares piece `piece` (0 .. pieces-1, in order) into `buffer` of
// `capacity` bytes and returns its size; it runs on the helper thread and must only read shared
// data. write(buffer, size) runs on the calling thread, in piece order; false stops everything.
// Returns true when every piece was written.
bool writeInPieces(int pieces, std::size_t capacity,
                   const std::function<std::size_t(int, std::uint8_t*)>& fill,
                   const std::function<bool(const std::uint8_t*, std::size_t)>& write);

} // namespace korvel::output::detail
