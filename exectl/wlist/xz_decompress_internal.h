// Unpacking from an already open input into an already open output, for the
// classifier, which reads the file through the descriptor it checked and decodes into
// a private file it created itself rather than into a name that can be replaced.
//
// The classifier bounds what it unpacks, for each file and for the process: a file of a
// few hundred KiB can hold gigabytes of zeros or ask for a decoder of gigabytes, every
// whitelist add and the boot scan classify what they are given, and their workers
// unpack side by side.
#pragma once

#include <cstdint>
#include <cstdio>

#include "unpack_budget.h"

namespace exectl_xz {

// The most the classifier unpacks of one file, all its streams together. Real
// compressed kernel modules and programs unpack to tens of MiB.
inline constexpr std::uint64_t classify_unpack_limit = std::uint64_t{256} << 20;
// The most decoder memory the classifier grants one file: decoding xz -9 output (a
// 64 MiB dictionary) needs a little over 64 MiB; kernel modules use a 1 MiB dictionary.
inline constexpr std::uint64_t classify_decoder_memory_limit = std::uint64_t{65} << 20;

// Decodes the regular file open at `in_fd` (from its first byte; `in_name` names it in
// messages) into `output`, an empty file open for writing (flushed, left open).
// `in_fd` stays open. A file that would unpack to more than the unpacking limit is
// refused: before anything is decoded when its indexes state such a size, else (no
// index can be read, or one states less than its blocks hold) once the output would
// pass the limit, so no more than the limit is ever written. A file whose decoder would
// need more than the decoder memory limit is refused before that memory is taken.
//
// What reading the indexes and then the decoding hold is reserved in the process's
// unpacking budget (see unpack_budget.h), waiting for room when other threads hold it;
// `held` must hold nothing on entry and holds the decoding's reservation on return,
// whatever the result (the indexes' is given back before the decoding reserves). The
// caller keeps it until the output is closed, so the bytes it wrote stay counted.
//
// 0, or -1 after a system-log line with errno EINVAL when the content is at fault (not
// a regular file, not xz, corrupt, unsupported, past a limit), else the errno of what
// failed or ran out (a read: EIO; memory: ENOMEM; descriptors: EMFILE, ENFILE; room
// for the output: ENOSPC).
int decompress_into(int in_fd, const char *in_name, std::FILE *output, exectl::unpack_budget::reservation &held);

// The budget every unpacking of the classifier in this process draws on.
exectl::unpack_budget &process_budget();

}  // namespace exectl_xz
