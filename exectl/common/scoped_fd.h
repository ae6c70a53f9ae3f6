// An owned file descriptor for the whitelist half: closed on every path out.
#pragma once

#include <unistd.h>

#include <utility>

namespace exectl {

class scoped_fd {
public:
    scoped_fd() = default;
    explicit scoped_fd(int fd) : fd_(fd) {}
    scoped_fd(scoped_fd &&other) noexcept : fd_(other.release()) {}
    scoped_fd &operator=(scoped_fd &&other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    scoped_fd(const scoped_fd &) = delete;
    scoped_fd &operator=(const scoped_fd &) = delete;
    ~scoped_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        close();
        fd_ = fd;
    }
    // Closes now and reports the close's own failure (a deferred write error).
    // Linux releases the descriptor even when close fails, so it is never retried.
    int close() {
        if (fd_ < 0)
            return 0;
        return ::close(release());
    }

private:
    int fd_ = -1;
};

}  // namespace exectl
