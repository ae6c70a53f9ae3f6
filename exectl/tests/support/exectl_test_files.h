// Whole-file helpers shared by the whitelist half's test fixtures.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace exectl_test {

// The file's bytes; empty when it cannot be read, so a comparison reports the miss.
inline std::string read_file(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Replaces the file (making its directories); throws when the bytes do not all land.
inline void write_file(const std::filesystem::path &path, std::string_view content) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out.flush())
        throw std::runtime_error("cannot write " + path.string());
}

// Makes `base` and a chain of `depth` directories named "d" below it, each made
// through its parent's descriptor, so the chain can go deeper than any path can name.
inline void make_directory_chain(const std::filesystem::path &base, int depth) {
    std::filesystem::create_directories(base);
    int dir_fd = open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int level = 0; dir_fd >= 0 && level < depth; ++level) {
        const int child =
            mkdirat(dir_fd, "d", 0755) == 0 ? openat(dir_fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        close(dir_fd);
        dir_fd = child;
    }
    if (dir_fd < 0)
        throw std::runtime_error("cannot make the directory chain below " + base.string());
    close(dir_fd);
}

}  // namespace exectl_test
