// SM3 over an open descriptor, shared by the digest export and by the whitelist
// operations, which measure and later label through the same file identity.
#pragma once

#include <cstddef>

namespace exectl {

inline constexpr std::size_t sm3_hex_size = 64;

// Digests everything `fd` reads from its current offset to the end of file into
// 64 lower-case hexadecimal characters and a NUL. False when SM3 is unavailable
// (after the "Failed to get sm3 algo" line) or a read fails.
bool sm3_digest_fd(int fd, char (&hex)[sm3_hex_size + 1]);

}  // namespace exectl
