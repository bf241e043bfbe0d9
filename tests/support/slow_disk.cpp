// A disk that takes long to confirm a sync, as one busy with other writers does: preloaded into a
// program under test, every call that waits until data is on the disk (fsync, fdatasync, syncfs,
// sync, a sync_file_range that waits) first sleeps SLOW_DISK_SECONDS, from the moment the file that
// VELQUOR_SLOW_DISK_FROM names exists. Calls that only start the write-out are not held.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace {

constexpr int SLOW_DISK_SECONDS = 3;

void wait_like_a_busy_disk() {
    const char* flag = std::getenv("VELQUOR_SLOW_DISK_FROM");
    struct stat st {};
    if (!flag || ::stat(flag, &st) != 0) return;
    timespec left{SLOW_DISK_SECONDS, 0};
    while (::nanosleep(&left, &left) != 0) {
    }
}

template <typename F>
F real(const char* name) {
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
    static const auto next = real<int (*)(int)>("fsync");
    wait_like_a_busy_disk();
    return next(fd);
}

int fdatasync(int fd) {
    static const auto next = real<int (*)(int)>("fdatasync");
    wait_like_a_busy_disk();
    return next(fd);
}

int syncfs(int fd) {
    static const auto next = real<int (*)(int)>("syncfs");
    wait_like_a_busy_disk();
    return next(fd);
}

void sync() {
    static const auto next = real<void (*)()>("sync");
    wait_like_a_busy_disk();
    next();
}

int sync_file_range(int fd, off_t offset, off_t nbytes, unsigned int flags) {
    static const auto next = real<int (*)(int, off_t, off_t, unsigned int)>("sync_file_range");
    if (flags & (SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WAIT_AFTER)) wait_like_a_busy_disk();
    return next(fd, offset, nbytes, flags);
}

}  // extern "C"
