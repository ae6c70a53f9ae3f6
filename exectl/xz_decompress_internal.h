// Unpacking from an already open input into an already open output, for the
// classifier, which reads the file through the descriptor it checked and decodes into
// a private file it created itself rather than into a name that can be replaced.
#pragma once

#include <cstdio>

namespace exectl_xz {

// Decodes the regular file open at `in_fd` (from its first byte; `in_name` names it in
// messages) into `output` (written from its current position, flushed, left open).
// `in_fd` stays open. 0, or -1 after a system-log line (a file that is not regular
// answers as content that is not xz).
int decompress_into(int in_fd, const char *in_name, std::FILE *output);

}  // namespace exectl_xz
