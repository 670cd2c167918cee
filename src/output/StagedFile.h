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
    std::FILE* file_ = nullptr;
    // stdio's default buffer is a few KiB; frames are tens of MiB, so each write would be a
    // system call per page. The buffer must outlive the stream, hence owned here.
    std::unique_ptr<char[]> buffer_;
    std::filesystem::path target_;
    std::filesystem::path temporary_;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
    bool failed_ = false;
    bool targetExisted_ = false;
};

// Size of the stream buffer of a staged file.
inline constexpr std::size_t kStagedFileBuffer = std::size_t{1} << 20;

} // namespace korvel::output
