// SM3 over an open descriptor, shared by the digest export and by the whitelist
// operations, which measure and later label through the same file identity.
#pragma once

#include <sys/types.h>

#include <cstddef>

namespace exectl {

inline constexpr std::size_t sm3_hex_size = 64;

// Digests the whole file open at `fd`, from its first byte to the end of file (read
// with pread: the descriptor's offset is neither used nor moved), into 64 lower-case
// hexadecimal characters and a NUL. `size` is the size last seen; it only sizes the
// reads. False with errno ENOTSUP when the digest engine fails (SM3 unavailable, after
// the "Failed to get sm3 algo" line, or a failed update or finish), with the read's
// errno when a read fails. ENOTSUP is no errno a read gives, so callers can tell an
// engine that cannot digest anything from a file that cannot be read.
bool sm3_digest_fd(int fd, off_t size, char (&hex)[sm3_hex_size + 1]);

// True when the digest engine can compute SM3 at all (a configuration without the
// provider, or no memory, makes every digest fail): asked before work that must not
// start unless files can be measured. Prints and logs nothing.
bool sm3_usable();

}  // namespace exectl
