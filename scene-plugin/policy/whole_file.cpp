// Whole-file reads (see whole_file.h).
#include "whole_file.h"

#include "unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>

namespace scene {

namespace {

std::unexpected<std::error_code> os_failure(int error) {
    return std::unexpected(std::error_code(error, std::generic_category()));
}

std::expected<std::string, std::error_code> read_all(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return os_failure(errno);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return os_failure(errno);

    // One byte beyond the reported length, so a file read whole is seen to end
    // without a regrowth; a file that grew meanwhile still grows the buffer.
    std::string content;
    std::size_t expected = S_ISREG(status.st_mode) ? static_cast<std::size_t>(status.st_size) : 0;
    content.resize(expected + 1 < 4096 ? 4096 : expected + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) content.resize(content.size() * 2);
        ssize_t n = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_failure(errno);
        }
        if (n == 0) break;
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    return content;
}

}  // namespace

std::expected<std::string, std::error_code> read_whole_file(const std::string& path) noexcept {
    try {
        return read_all(path);
    } catch (const std::bad_alloc&) {
        return os_failure(ENOMEM);
    }
}

}  // namespace scene
