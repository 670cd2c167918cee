// Staged file writing: temporary name, real stream buffer, checked flush and close, rename.
#include "output/StagedFile.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "platform/Log.h"

namespace korvel::output {
namespace {

// Long names would push the temporary name past the file system's name limit.
constexpr std::size_t kMaxNameInTemporary = 96;
constexpr int kNameAttempts = 16;

std::string randomSuffix() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::uniform_int_distribution<int> pick(0, 35);
    std::string suffix(10, '0');
    for (char& c : suffix)
        c = kDigits[pick(generator)];
    return suffix;
}

std::filesystem::path resolveTarget(const std::filesystem::path& target) {
    // Writing through a link updates the file it names, as opening the link would; replacing the
    // link itself would silently cut it.
    std::error_code ec;
    if (std::filesystem::is_symlink(target, ec)) {
        auto resolved = std::filesystem::canonical(target, ec);
        if (!ec)
            return resolved;
    }
    return target;
}

} // namespace

StagedFile::~StagedFile() {
    abandon();
}

bool StagedFile::open(const std::filesystem::path& target) {
    abandon();
    failed_ = false;
    position_ = size_ = 0;
    if (target.empty() || !target.has_filename())
        return false;
    target_ = resolveTarget(target);

    std::error_code ec;
    auto status = std::filesystem::status(target_, ec);
    targetExisted_ = !ec && std::filesystem::exists(status);
    if (targetExisted_) {
        // An existing file we may not write must stay as it is, as it would if it were opened
        // for writing in place. Opening for update does not truncate.
        std::FILE* probe = std::fopen(target_.c_str(), "r+b");
        if (probe == nullptr) {
            platform::log(platform::Category::Output, "cannot write %s (errno %d)", target_.c_str(),
                          errno);
            return false;
        }
        std::fclose(probe);
    }

    const std::string name = target_.filename().string().substr(0, kMaxNameInTemporary);
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        auto candidate = target_.parent_path() / ("." + name + "." + randomSuffix() + ".tmp");
        errno = 0;
        // "x": fail rather than reuse a name someone else created meanwhile.
        file_ = std::fopen(candidate.c_str(), "wbx");
        if (file_ != nullptr) {
            temporary_ = std::move(candidate);
            break;
        }
        if (errno != EEXIST) {
            platform::log(platform::Category::Output, "cannot create %s (errno %d)",
                          candidate.c_str(), errno);
            return false;
        }
    }
    if (file_ == nullptr)
        return false;

    if (std::setvbuf(file_, nullptr, _IONBF, 0) != 0) {
        abandon();
        return false;
    }
    buffer_ = std::make_unique_for_overwrite<char[]>(kStagedFileBuffer);
    used_ = 0;
    if (targetExisted_) {
        // The replacement keeps the access rights the user gave the old file.
        std::filesystem::permissions(temporary_, status.permissions(),
                                     std::filesystem::perm_options::replace, ec);
    }
    return true;
}

bool StagedFile::put(const void* data, std::size_t bytes) {
    if (std::fwrite(data, 1, bytes, file_) != bytes) {
        failed_ = true;
        return false;
    }
    return true;
}

bool StagedFile::flushBuffer() {
    if (used_ == 0)
        return true;
    const std::size_t bytes = used_;
    used_ = 0;
    return put(buffer_.get(), bytes);
}

bool StagedFile::write(const void* data, std::size_t bytes) {
    if (file_ == nullptr || failed_)
        return false;
    if (bytes >= kStagedFileDirectWrite) {
        if (!flushBuffer() || !put(data, bytes))
            return false;
    } else {
        if (used_ + bytes > kStagedFileBuffer && !flushBuffer())
            return false;
        std::memcpy(buffer_.get() + used_, data, bytes);
        used_ += bytes;
    }
    position_ += bytes;
    if (position_ > size_)
        size_ = position_;
    return true;
}

bool StagedFile::seek(std::uint64_t offset) {
    if (file_ == nullptr || failed_ || !flushBuffer())
        return false;
    if (std::fseek(file_, static_cast<long>(offset), SEEK_SET) != 0) {
        failed_ = true;
        return false;
    }
    position_ = offset;
    return true;
}

bool StagedFile::commit() {
    if (file_ == nullptr)
        return false;
    bool ok = !failed_ && flushBuffer() && std::fflush(file_) == 0 && std::ferror(file_) == 0;
    // fclose reports a write-back error that the flush did not see.
    ok = (std::fclose(file_) == 0) && ok;
    file_ = nullptr;
    buffer_.reset();
    if (ok) {
        std::error_code ec;
        std::filesystem::rename(temporary_, target_, ec);
        if (ec) {
            platform::log(platform::Category::Output, "cannot rename onto %s: %s", target_.c_str(),
                          ec.message().c_str());
            ok = false;
        }
    }
    if (!ok) {
        std::error_code ec;
        std::filesystem::remove(temporary_, ec);
    }
    temporary_.clear();
    return ok;
}

void StagedFile::abandon() {
    used_ = 0;
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
    buffer_.reset();
    if (!temporary_.empty()) {
        std::error_code ec;
        std::filesystem::remove(temporary_, ec);
        temporary_.clear();
    }
}

} // namespace korvel::output
