// A file written under a temporary name beside its final name and moved there only when every
// byte reached the file system. A failed or abandoned write therefore never leaves a truncated
// file under the requested name and never replaces a good one; the temporary file goes away.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>

namespace korvel::output {

class StagedFile {
public:
    StagedFile() = default;
    ~StagedFile(); // abandons an uncommitted file
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;

    // Creates the temporary file in the target's folder. Fails when the folder is missing or not
    // writable, or when the target exists but cannot be written (as opening it would).
    bool open(const std::filesystem::path& target);
    bool isOpen() const { return file_ != nullptr; }

    // Buffered; a short write marks the file failed for good, so commit() refuses it.
    bool write(const void* data, std::size_t size);
    bool seek(std::uint64_t offset);
    std::uint64_t position() const { return position_; }
    std::uint64_t size() const { return size_; }
    bool failed() const { return failed_; }

    // Flushes, closes and renames onto the target. False (and nothing left behind) when any
    // write, the flush, the close or the rename failed.
    bool commit();
    // Closes and removes the temporary file.
    void abandon();

    const std::filesystem::path& temporaryPath() const { return temporary_; }

private:
    bool flushBuffer();
    bool put(const void* data, std::size_t size);

    std::FILE* file_ = nullptr; // unbuffered: the buffering is ours
    // Small writes (headers, TIFF tags, PNG chunk headers) collect here and leave in large
    // system calls; large ones (whole images, encoder output blocks) go straight to the file,
    // without stdio copying them into a buffer first.
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
    bool failed_ = false;
    bool targetExisted_ = false;
};

// The write buffer of a staged file, and the size from which a write bypasses it.
inline constexpr std::size_t kStagedFileBuffer = std::size_t{1} << 20;
inline constexpr std::size_t kStagedFileDirectWrite = std::size_t{64} << 10;

} // namespace korvel::output
