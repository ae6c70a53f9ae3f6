// How a path given by the caller becomes the value a permissive list stores.
#pragma once

#include "error.h"

#include <string>

namespace scene {

// The canonical path (realpath: absolute, links, "." and ".." resolved, relative
// paths taken from the working directory); a directory gets "/*" appended, so it
// stands for everything below it ("/" gives "/*").
//
// Errors: "failed to normalize path" over the OS error when the path cannot be
// resolved, "failed to get path info" over the OS error when its metadata cannot be
// read, and CStrUtf8Error (C code 1) when the resolved path is not UTF-8: a repaired
// path would name another file than the one the list is meant to allow.
[[nodiscard]] Result<std::string> normalize_path(const std::string& path);

// True for the failure of a path that does not exist (any more).
[[nodiscard]] bool is_missing_path_error(const Error& error) noexcept;

// True for the failure of a resolved path that is not UTF-8.
[[nodiscard]] bool is_utf8_error(const Error& error) noexcept;

}  // namespace scene
