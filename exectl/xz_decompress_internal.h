// Unpacking into an already open output, for the classifier, which must decode into a
// private file it created itself rather than into a name that can be replaced.
#pragma once

#include <cstdio>

namespace exectl_xz {

// Decodes `in_path` into `output` (written from its current position, flushed, left
// open). 0, or -1 after a system-log line.
int decompress_into(const char *in_path, std::FILE *output);

}  // namespace exectl_xz
