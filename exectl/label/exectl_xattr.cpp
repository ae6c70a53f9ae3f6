// The security.exectl label: the file's modification time at the moment it was
// admitted, so any later change of the file makes the label stale.
#include "exectl_xattr.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "c_guard.h"
#include "control_flag.h"
#include "exectl_path_util.h"
#include "label_format.h"
#include "ownership.h"
#include "path_util_internal.h"

namespace {

constexpr const char *kVerified = "verified";
constexpr const char *kUnknown = "unknown";

// Writes the label (set) or the cleared label on exactly this path; a link is
// labelled itself, with its own time.
int write_label(const char *path, bool set)
{
    exectl::label_bytes value = exectl::cleared_label();
    if (set) {
        struct stat st {};
        if (lstat(path, &st) != 0) {
            std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
            return -1;
        }
        value = exectl::encode_label(st.st_mtim);
    }
    if (lsetxattr(path, EXECTL_XATTR_NAME, value.data(), value.size(), 0) != 0) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        return -1;
    }
    return 0;
}

int write_label_canonical(const char *file_path, bool set)
{
    exectl::heap_string canonical = exectl::canonical_path(file_path);
    if (!canonical)
        return -1;
    return write_label(canonical.get(), set);
}

int write_labels(char **file_paths, size_t path_count, bool set)
{
    if (file_paths == nullptr || path_count == 0) {
        errno = EINVAL;
        return -1;
    }
    int written = 0;
    for (size_t i = 0; i < path_count; ++i) {
        if (write_label_canonical(file_paths[i], set) == 0)
            ++written;
    }
    return written;
}

int write_labels_for_dir(const char *file_path, bool set)
{
    exectl::heap_string canonical = exectl::canonical_path(file_path);
    if (!canonical)
        return -1;
    if (!path_is_dir(canonical.get()))
        return write_label(canonical.get(), set);

    std::vector<std::string> entries, too_long;
    if (!exectl_detail::list_tree(canonical.get(), entries, &too_long))
        return -1;
    // Entries are labelled as listed, unresolved, so a link in the tree keeps its own
    // label; every entry is tried and any failure makes the whole call fail.
    int result = 0;
    for (const std::string &entry : entries) {
        if (write_label(entry.c_str(), set) != 0)
            result = -1;
    }
    // An entry too deep for any path to name cannot be labelled: it is a failed entry,
    // reported as the label write on it would have been, not silently passed over.
    for (const std::string &entry : too_long) {
        std::fprintf(stderr, "%s: %s\n", entry.c_str(), std::strerror(ENAMETOOLONG));
        errno = ENAMETOOLONG;
        result = -1;
    }
    return result;
}

} // namespace

EXECTL_EXPORT int exectl_xattr_set(const char *file_path) noexcept
{
    return write_label_canonical(file_path, true);
}

EXECTL_EXPORT int exectl_xattr_clear(const char *file_path) noexcept
{
    return write_label_canonical(file_path, false);
}

EXECTL_EXPORT int exectl_xattr_get(const char *file_path, char **label_out) noexcept
{
    if (label_out == nullptr) {
        errno = EINVAL;
        return -1;
    }
    exectl::heap_string canonical = exectl::canonical_path(file_path);
    if (!canonical)
        return -1;

    // A shorter stored value compares with its missing bytes as zeros.
    exectl::label_bytes value{};
    const char *answer = kUnknown;
    if (lgetxattr(canonical.get(), EXECTL_XATTR_NAME, value.data(), value.size()) < 0) {
        if (errno != ENODATA)
            return -1;
    } else {
        struct stat st {};
        if (lstat(canonical.get(), &st) != 0)
            return -1;
        if (exectl::label_is_current(value, st))
            answer = kVerified;
    }
    char *copy = strdup(answer);
    if (copy == nullptr)
        return -1;
    *label_out = copy;
    return static_cast<int>(std::strlen(copy));
}

EXECTL_EXPORT int exectl_xattr_multi_set(char **file_paths, size_t path_count) noexcept
{
    return write_labels(file_paths, path_count, true);
}

EXECTL_EXPORT int exectl_xattr_multi_clear(char **file_paths, size_t path_count) noexcept
{
    return write_labels(file_paths, path_count, false);
}

EXECTL_EXPORT int exectl_xattr_set_for_dir(const char *file_path) noexcept
{
    return exectl::c_guard([&] { return write_labels_for_dir(file_path, true); }, -1);
}

EXECTL_EXPORT int exectl_xattr_clear_for_dir(const char *file_path) noexcept
{
    return exectl::c_guard([&] { return write_labels_for_dir(file_path, false); }, -1);
}

EXECTL_EXPORT int exectl_xattr_set_for_init(const char *root_dir, const char *file_path) noexcept
{
    // The path is the caller's own, not joined to the root.
    return exectl_detail::when_enabled(root_dir, [&] { return write_label_canonical(file_path, true); });
}
