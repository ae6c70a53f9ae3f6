// An owned file descriptor for the whitelist operations: closed on every path out.
#pragma once

#include <unistd.h>

#include <utility>

namespace exectl {

// Owns at most one descriptor, with any negative value meaning empty; a move hands the descriptor
// over and leaves the source at -1, so exactly one object closes it.
class scoped_fd {
public:
    scoped_fd() = default;
    explicit scoped_fd(int fd) : fd_(fd) {}
    scoped_fd(scoped_fd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    scoped_fd &operator=(scoped_fd &&other) noexcept {
        if (this != &other)
            reset(std::exchange(other.fd_, -1));
        return *this;
    }
    scoped_fd(const scoped_fd &) = delete;
    scoped_fd &operator=(const scoped_fd &) = delete;
    ~scoped_fd() { reset(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Closes the descriptor held so far, if any, before taking `fd`; with no argument it just
    // empties the object.
    void reset(int fd = -1) {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_ = -1;
};

}  // namespace exectl
