// Unpacking from an already open input into an already open output, for the
// classifier, which reads the file through the descriptor it checked and decodes into
// a private file it created itself rather than into a name that can be replaced.
//
// The classifier bounds what it unpacks: a file of a few hundred KiB can hold
// gigabytes of zeros, and every whitelist add and the boot scan classify what they
// are given.
#pragma once

#include <cstdint>
#include <cstdio>

namespace exectl_xz {

// The most the classifier unpacks of one file, all its streams together. Real
// compressed kernel modules and programs unpack to tens of MiB.
inline constexpr std::uint64_t classify_unpack_limit = std::uint64_t{256} << 20;

// Decodes the regular file open at `in_fd` (from its first byte; `in_name` names it in
// messages) into `output` (written from its current position, flushed, left open).
// `in_fd` stays open. A file that would unpack to more than `unpacked_limit` bytes is
// refused: before anything is decoded when its indexes state such a size, else (no
// index can be read, or one states less than its blocks hold) once the output would
// pass the limit, so no more than the limit is ever written.
// 0, or -1 after a system-log line with errno EINVAL when the content is at fault (not
// a regular file, not xz, corrupt, unsupported, past the limit), else the errno of
// what failed or ran out (a read: EIO; memory: ENOMEM; descriptors: EMFILE, ENFILE;
// room for the output: ENOSPC).
int decompress_into(int in_fd, const char *in_name, std::FILE *output, std::uint64_t unpacked_limit);

}  // namespace exectl_xz
