// The 16 bytes of the security.exectl label: the file's modification time (as lstat
// or fstat report it) as two int64 in machine byte order, seconds then nanoseconds;
// all 0xFF when cleared. Every reader and writer of labels goes through these.
#pragma once

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ctime>  // timespec

#include "exectl_xattr.h"

namespace exectl {

using label_bytes = std::array<unsigned char, EXECTL_XATTR_SIZE>;

inline label_bytes encode_label(const struct timespec &mtime) {
    const std::int64_t value[2] = {static_cast<std::int64_t>(mtime.tv_sec),
                                   static_cast<std::int64_t>(mtime.tv_nsec)};
    static_assert(sizeof value == EXECTL_XATTR_SIZE);
    label_bytes bytes;
    std::memcpy(bytes.data(), value, sizeof value);
    return bytes;
}

inline label_bytes cleared_label() {
    label_bytes bytes;
    bytes.fill(0xFF);
    return bytes;
}

// "verified": the stored bytes (a shorter stored value zero-filled by the reader)
// equal the file's modification time now.
inline bool label_is_current(const label_bytes &stored, const struct stat &now) {
    return stored == encode_label(now.st_mtim);
}

}  // namespace exectl
