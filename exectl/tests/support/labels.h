// The security.exectl label as the kernel side reads it, made and read back by the
// tests on their own: two little-endian int64, the modification time's seconds then
// nanoseconds; all 0xFF when cleared.
#pragma once

#include <sys/stat.h>
#include <sys/xattr.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>

namespace exectl_test {

using label_value = std::array<unsigned char, 16>;

inline label_value label_bytes(std::int64_t seconds, std::int64_t nanoseconds) {
    label_value value{};
    for (int i = 0; i < 8; ++i) {
        value[i] = static_cast<unsigned char>(static_cast<std::uint64_t>(seconds) >> (8 * i));
        value[8 + i] = static_cast<unsigned char>(static_cast<std::uint64_t>(nanoseconds) >> (8 * i));
    }
    return value;
}

inline label_value cleared_label() {
    label_value value;
    value.fill(0xff);
    return value;
}

// The label stored on exactly this path (a link's own), or nothing when there is none.
// A stored value of any other size than a label's throws: the library never writes one.
inline std::optional<label_value> read_label(const std::filesystem::path &path) {
    label_value value{};
    const ssize_t got = lgetxattr(path.c_str(), "security.exectl", value.data(), value.size());
    if (got < 0)
        return std::nullopt;
    if (got != static_cast<ssize_t>(value.size()))
        throw std::runtime_error("label of unexpected size on " + path.string());
    return value;
}

// The label the path would carry if it were labelled now.
inline label_value current_label(const std::filesystem::path &path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        throw std::runtime_error("lstat " + path.string());
    return label_bytes(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
}

inline void write_label(const std::filesystem::path &path, const label_value &value) {
    if (lsetxattr(path.c_str(), "security.exectl", value.data(), value.size(), 0) != 0)
        throw std::runtime_error("lsetxattr " + path.string());
}

}  // namespace exectl_test
