// Named shared memory on a mapped file, with flock for exclusion and open-file-description
// byte locks as liveness marks of its users.
#include "platform/SharedRegion.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/Log.h"

namespace korvel::platform {
namespace {

// More live users than this of one region would be a runaway program, not a camera setup.
constexpr off_t kMaxUsers = 4096;

bool valid_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
        if (!ok)
            return false;
    }
    return true;
}

bool make_private_dir(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST) {
        struct stat st {};
        return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    return false;
}

int open_file(const std::string& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void flock_retry(int fd, int op) {
    while (::flock(fd, op) != 0 && errno == EINTR) {
    }
}

// A lock on one byte that belongs to the open file, not the process: two users in one process
// hold separate marks, and each mark vanishes with its holder.
bool lock_byte(int fd, off_t at) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = 1;
    return ::fcntl(fd, F_OFD_SETLK, &fl) == 0;
}

} // namespace

std::string SharedRegion::folder() {
    std::string dir;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
        dir = std::string(runtime) + "/korvel";
        if (make_private_dir(dir))
            return dir;
    }
    dir = "/tmp/korvel-" + std::to_string(::getuid());
    if (make_private_dir(dir))
        return dir;
    return {};
}

std::unique_ptr<SharedRegion> SharedRegion::open(std::string_view name, std::size_t size,
                                                 bool* existed) {
    if (!valid_name(name) || size == 0)
        return nullptr;
    const std::string dir = folder();
    if (dir.empty())
        return nullptr;
    auto region = std::make_unique<SharedRegion>(Private{});
    region->path_ = dir + "/" + std::string(name);
    region->fd_ = open_file(region->path_);
    region->users_fd_ = open_file(region->path_ + ".users");
    if (region->fd_ < 0 || region->users_fd_ < 0) {
        log(Category::Platform, "shared region %s: cannot open (errno %d)", region->path_.c_str(),
            errno);
        return nullptr;
    }
    // Sizing under the lock, so a second opener never maps a file that is still growing.
    flock_retry(region->fd_, LOCK_EX);
    struct stat st {};
    bool ok = ::fstat(region->fd_, &st) == 0;
    const bool was_there = ok && static_cast<std::size_t>(st.st_size) >= size;
    if (ok && !was_there)
        ok = ::ftruncate(region->fd_, static_cast<off_t>(size)) == 0;
    void* map = MAP_FAILED;
    if (ok)
        map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, region->fd_, 0);
    flock_retry(region->fd_, LOCK_UN);
    if (map == MAP_FAILED) {
        log(Category::Platform, "shared region %s: cannot map", region->path_.c_str());
        return nullptr;
    }
    region->data_ = static_cast<uint8_t*>(map);
    region->size_ = size;
    if (existed)
        *existed = was_there;
    return region;
}

SharedRegion::~SharedRegion() {
    leave();
    if (data_)
        ::munmap(data_, size_);
    if (users_fd_ >= 0)
        ::close(users_fd_);
    if (fd_ >= 0)
        ::close(fd_);
}

void SharedRegion::lock() {
    thread_lock_.lock();
    flock_retry(fd_, LOCK_EX);
}

void SharedRegion::unlock() {
    flock_retry(fd_, LOCK_UN);
    thread_lock_.unlock();
}

bool SharedRegion::join() {
    if (user_slot_ >= 0)
        return true;
    for (off_t slot = 0; slot < kMaxUsers; ++slot) {
        if (lock_byte(users_fd_, slot)) {
            user_slot_ = static_cast<int>(slot);
            return true;
        }
    }
    return false;
}

void SharedRegion::leave() {
    if (user_slot_ < 0)
        return;
    struct flock fl {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = user_slot_;
    fl.l_len = 1;
    ::fcntl(users_fd_, F_OFD_SETLK, &fl);
    user_slot_ = -1;
}

int SharedRegion::live_users() const {
    // A fresh open file sees every mark, this holder's own included.
    const int probe = open_file(path_ + ".users");
    if (probe < 0)
        return 0;
    int count = 0;
    off_t start = 0;
    while (start < kMaxUsers) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = start;
        fl.l_len = kMaxUsers - start;
        if (::fcntl(probe, F_OFD_GETLK, &fl) != 0 || fl.l_type == F_UNLCK)
            break;
        // Marks are single bytes; a longer lock would be someone else's doing: count it once.
        ++count;
        start = fl.l_start + (fl.l_len > 0 ? fl.l_len : kMaxUsers);
    }
    ::close(probe);
    return count;
}

} // namespace korvel::platform
