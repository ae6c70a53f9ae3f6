// Whole-file reading (see file_text.h).
#include "file_text.h"

#include "unique_fd.h"
#include "utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tool {

scene::Result<std::string> read_text_file(const std::string& path) {
    scene::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return std::unexpected(scene::Error::io(errno));
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(scene::Error::io(errno));
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    if (scene::utf8_fault(content)) return std::unexpected(scene::Error::message("stream did not contain valid UTF-8"));
    return content;
}

}  // namespace tool
