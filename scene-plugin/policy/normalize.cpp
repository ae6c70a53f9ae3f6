// Path normalisation for the permissive file and exclude lists.
#include "normalize.h"

#include "utf8.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

namespace scene {

namespace {

// Shared by the error context below and by is_missing_path_error, which matches on this exact
// text.
constexpr std::string_view resolve_failed = "failed to normalize path";

// realpath with a NULL buffer returns memory from malloc, which must be released with free.
struct FreeDeleter {
    void operator()(char* pointer) const noexcept { std::free(pointer); }
};

}  // namespace

Result<std::string> normalize_path(const std::string& path) {
    std::unique_ptr<char, FreeDeleter> resolved(::realpath(path.c_str(), nullptr));
    if (!resolved) return std::unexpected(Error::io(errno).context(std::string(resolve_failed)));

    struct stat status {};
    if (::stat(resolved.get(), &status) != 0)
        return std::unexpected(Error::io(errno).context("failed to get path info"));

    std::string normalized(resolved.get());
    if (S_ISDIR(status.st_mode)) {
        if (normalized.back() != '/') normalized += '/';
        normalized += '*';
    }
    if (auto fault = utf8_fault(normalized))
        return std::unexpected(Error::from(SceneError::CStrUtf8Error{std::move(*fault)}));
    return normalized;
}

bool is_missing_path_error(const Error& error) noexcept {
    // Both tests are needed: only a realpath failure with ENOENT counts, not a stat failure or any
    // other errno.
    return error.text() == resolve_failed && error.root().os_errno == ENOENT;
}

bool is_utf8_error(const Error& error) noexcept {
    const auto& outer = error.outermost().scene_error;
    return outer && outer->is<SceneError::CStrUtf8Error>();
}

}  // namespace scene
