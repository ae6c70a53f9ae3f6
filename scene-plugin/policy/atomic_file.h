// Crash-safe replacement of a whole file: readers and a crash (or a full disk)
// only ever see the old content or the complete new content, never a mix.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

namespace scene {

// Replaces the file at `path` with exactly `content`.
//
// The text goes to a fresh temporary file in the same directory (created with
// O_EXCL|O_NOFOLLOW, so nothing planted there is followed), is flushed to disk and
// then renamed over the target, so the switch is atomic. A file that already exists
// keeps its mode and owner; a new one gets 0666 less the umask, as an ordinary
// create would. When `path` is a symbolic link its target is replaced, since the
// in-place write this stands in for went through the link. On any failure the
// temporary file is removed and the target is left as it was.
[[nodiscard]] std::expected<void, std::error_code> replace_file_atomically(
    const std::string& path, std::string_view content) noexcept;

}  // namespace scene
