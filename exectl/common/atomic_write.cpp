// Whole-file replacement through a hidden temporary file and rename.
#include "atomic_write.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace exectl_detail {

namespace {

// write flushes once the buffer holds at least this many bytes; smaller writes only accumulate
// until finish.
constexpr size_t kFlushThreshold = 64 * 1024;

std::string random_suffix()
{
    uint64_t value = 0;
    // When getrandom cannot fill all eight bytes without blocking, the suffix is built from the
    // pid and a stack address instead; O_EXCL in create still rejects a colliding name.
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value))
        value = static_cast<uint64_t>(getpid()) << 32 ^ reinterpret_cast<uintptr_t>(&value);
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

} // namespace

bool PendingFile::create(const std::string &final_path)
{
    // dir keeps its trailing slash, so "/a/b" gives "/a/" and "b"; a bare name gives an empty dir,
    // putting the temporary in the current directory.
    const size_t slash = final_path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : final_path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? final_path : final_path.substr(slash + 1);
    if (final_path.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return false;
    }
    final_path_ = final_path;
    // A leading dot keeps the temporary out of every reader's and cleaner's sight.
    for (int attempt = 0; attempt < 16; ++attempt) {
        // For example "/a/b" becomes "/a/.b." followed by sixteen hex digits.
        std::string temp = dir + "." + name + "." + random_suffix();
        if (temp.size() >= PATH_MAX) {
            errno = ENAMETOOLONG;
            return false;
        }
        // 0666 so the umask gives the mode an ordinary fopen would.
        int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_.reset(fd);
            temp_path_ = std::move(temp);
            return true;
        }
        // Only a name clash is retried; after sixteen clashes the call fails with errno left at
        // EEXIST.
        if (errno != EEXIST)
            return false;
    }
    return false;
}

bool PendingFile::flush()
{
    size_t done = 0;
    while (done < buffer_.size()) {
        // A short write only advances done, and EINTR repeats the same write.
        ssize_t n = ::write(fd_.get(), buffer_.data() + done, buffer_.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    // Reached only once every byte is written; a failed flush keeps the buffer.
    buffer_.clear();
    return true;
}

bool PendingFile::write(std::string_view text)
{
    if (!fd_) {
        errno = EBADF;
        return false;
    }
    buffer_.append(text);
    return buffer_.size() < kFlushThreshold || flush();
}

bool PendingFile::finish()
{
    if (!fd_) {
        errno = EBADF;
        return false;
    }
    // The data is synced before close so that commit's rename never exposes a file whose contents
    // are not yet on disk.
    if (!flush() || fdatasync(fd_.get()) != 0)
        return false;
    return fd_.close() == 0;
}

bool PendingFile::commit()
{
    // Requires a successful create followed by finish, which closed the descriptor.
    if (fd_ || temp_path_.empty()) {
        errno = EBADF;
        return false;
    }
    // rename replaces a link at the final name rather than writing through it.
    if (rename(temp_path_.c_str(), final_path_.c_str()) != 0)
        return false;
    committed_ = true;
    return true;
}

PendingFile::~PendingFile()
{
    fd_.close();
    if (!committed_ && !temp_path_.empty()) {
        // Keeps unlink from overwriting the errno of the failure that led here.
        int saved = errno;
        unlink(temp_path_.c_str());
        errno = saved;
    }
}

} // namespace exectl_detail
