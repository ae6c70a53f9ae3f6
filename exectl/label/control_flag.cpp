// The execution-control on/off flag, a file written outside the system.
//
// Lifecycle: the process-wide cache starts unset (-1). The first read that yields 0
// or 1 stores it and it never changes again, whatever root later calls name; a
// missing file counts as 0 and is cached too. An unreadable file is not cached, so
// the next call tries again. The cache is atomic so that concurrent first readers
// only ever store the same value.
#include "control_flag.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "scoped_fd.h"

namespace exectl_detail {

namespace {

constexpr const char *kFlagPath = "/etc/zrexectl/.control";

std::atomic<int> cached_status{-1};

// Reads up to two bytes; fewer only at end of file or on error.
size_t read_two_bytes(int fd, char *buffer)
{
    size_t done = 0;
    while (done < 2) {
        ssize_t n = read(fd, buffer + done, 2 - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    return done;
}

} // namespace

int check_control_status(const char *root_dir)
{
    int cached = cached_status.load(std::memory_order_relaxed);
    if (cached == kFlagOff || cached == kFlagOn)
        return cached;

    std::string path;
    if (root_dir != nullptr) {
        path = root_dir;
        path += '/';
    }
    path += kFlagPath;
    if (path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return kFlagNameTooLong;
    }

    exectl::scoped_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) {
            cached_status.store(kFlagOff, std::memory_order_relaxed);
            return kFlagOff;
        }
        std::fprintf(stderr, "failed to open '%s': %s\n", path.c_str(), std::strerror(errno));
        return kFlagUnreadable;
    }

    // Only a complete two-byte read counts; a lone "1" reads as off.
    char bytes[3] = {0, 0, 0};
    int value = kFlagOff;
    if (read_two_bytes(fd.get(), bytes) == 2) {
        if (bytes[0] == '0' && (bytes[1] == '\0' || bytes[1] == '\n'))
            value = kFlagOff;
        else if (bytes[0] == '1' && (bytes[1] == '\0' || bytes[1] == '\n'))
            value = kFlagOn;
        else
            value = kFlagUnreadable;
    }
    if (value != kFlagUnreadable)
        cached_status.store(value, std::memory_order_relaxed);
    return value;
}

} // namespace exectl_detail
