// Reading a whole file into memory: the scene store's loads, the framework status
// file, the /proc files of the caller check, and the scene policy tool's reads.
#pragma once

#include <expected>
#include <string>
#include <system_error>

namespace scene {

// The whole content of the file at `path`, or the OS error of the open or a read.
// A regular file is read into a buffer sized from its length up front, so a
// multi-megabyte scene costs one allocation, not a series of regrowths; files that
// report no length (/proc, /sys) are read to their end.
[[nodiscard]] std::expected<std::string, std::error_code> read_whole_file(const std::string& path) noexcept;

}  // namespace scene
