// Path and string helpers shared by the labelling library, the whitelist library and
// the whitelist programs. Stateless: every function may be called from any thread.
#include "exectl_path_util.h"
#include "path_util_internal.h"

#include <dirent.h>
#include <mntent.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "c_guard.h"
#include "ownership.h"

namespace {

struct MountTableCloser {
    void operator()(FILE *table) const { endmntent(table); }
};

std::optional<struct stat> lstat_of(const char *path)
{
    struct stat st {};
    if (path == nullptr || lstat(path, &st) != 0)
        return std::nullopt;
    return st;
}

struct DirEntry {
    std::string name;
    bool is_dir;
};

// One directory being walked. Its entries are read in full and the stream closed
// before descending, so the walk holds one descriptor at a time however deep it goes.
struct Frame {
    std::string path;
    std::vector<DirEntry> entries;
    size_t next = 0;
};

bool read_entries(const std::string &path, std::vector<DirEntry> &entries)
{
    exectl::dir_ptr dir(opendir(path.c_str()));
    if (!dir)
        return false;
    errno = 0;
    while (const dirent *entry = readdir(dir.get())) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Only the reported type decides: an entry of unknown type is never descended.
        entries.push_back({entry->d_name, entry->d_type == DT_DIR});
    }
    return true;
}

} // namespace

namespace exectl_detail {

bool list_tree(const char *dir_path, std::vector<std::string> &out, std::vector<std::string> *too_long)
{
    if (dir_path == nullptr) {
        errno = EINVAL;
        return false;
    }
    const size_t out_size_on_entry = out.size();
    const size_t too_long_size_on_entry = too_long != nullptr ? too_long->size() : 0;
    try {
        exectl::heap_string canonical(realpath(dir_path, nullptr));
        if (!canonical)
            return false;
        std::vector<Frame> stack(1);
        stack[0].path = canonical.get();
        if (!read_entries(stack[0].path, stack[0].entries))
            return false;
        // Entries of "/" are "/name", not "//name".
        if (stack[0].path == "/")
            stack[0].path.clear();

        while (!stack.empty()) {
            Frame &top = stack.back();
            if (top.next == top.entries.size()) {
                std::string finished = std::move(top.path);
                stack.pop_back();
                if (!stack.empty())
                    out.push_back(std::move(finished));
                continue;
            }
            DirEntry &entry = top.entries[top.next++];
            std::string path = top.path + "/" + entry.name;
            // A path no system call can take would only be cut into another name.
            if (path.size() >= PATH_MAX) {
                if (too_long != nullptr)
                    too_long->push_back(std::move(path));
                continue;
            }
            if (!entry.is_dir) {
                out.push_back(std::move(path));
                continue;
            }
            Frame child;
            child.path = std::move(path);
            // An unreadable sub-directory is still listed, with nothing below it.
            read_entries(child.path, child.entries);
            stack.push_back(std::move(child));
        }
        return true;
    } catch (const std::bad_alloc &) {
        out.resize(out_size_on_entry);
        if (too_long != nullptr)
            too_long->resize(too_long_size_on_entry);
        errno = ENOMEM;
        return false;
    }
}

} // namespace exectl_detail

EXECTL_EXPORT int path_is_exist(const char *file_path) noexcept
{
    return lstat_of(file_path) ? 1 : 0;
}

EXECTL_EXPORT int path_is_dir(const char *file_path) noexcept
{
    auto st = lstat_of(file_path);
    return st && S_ISDIR(st->st_mode) ? 1 : 0;
}

EXECTL_EXPORT int path_is_link(const char *file_path) noexcept
{
    auto st = lstat_of(file_path);
    return st && S_ISLNK(st->st_mode) ? 1 : 0;
}

EXECTL_EXPORT int path_is_reg(const char *file_path) noexcept
{
    auto st = lstat_of(file_path);
    return st && S_ISREG(st->st_mode) ? 1 : 0;
}

EXECTL_EXPORT int path_is_same(const char *path_a, const char *path_b) noexcept
{
    if (path_a == nullptr || path_b == nullptr) {
        errno = EINVAL;
        return -1;
    }
    struct stat a {}, b {};
    if (lstat(path_a, &a) != 0 || lstat(path_b, &b) != 0)
        return -1;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino ? 1 : 0;
}

EXECTL_EXPORT int path_is_mount_bind(const char *dir_a, const char *dir_b) noexcept
{
    return exectl::c_guard(
        [&] {
            if (dir_a == nullptr || dir_b == nullptr || *dir_a == '\0' || *dir_b == '\0') {
                errno = EINVAL;
                return -1;
            }
            std::unique_ptr<FILE, MountTableCloser> table(setmntent("/proc/mounts", "r"));
            if (!table)
                return -1;

            // setmntent adds close-on-exec itself. getmntent_r keeps this thread-safe; the
            // buffer holds far more than the fields compared here, and glibc discards the
            // rest of an over-long option list.
            std::vector<char> buffer(64 * 1024);
            std::optional<std::string> source_a, type_a, source_b, type_b;
            struct mntent entry {};
            while (getmntent_r(table.get(), &entry, buffer.data(), static_cast<int>(buffer.size()))) {
                // The last entry for a directory is the mount currently visible there.
                if (std::strcmp(entry.mnt_dir, dir_a) == 0) {
                    source_a = entry.mnt_fsname;
                    type_a = entry.mnt_type;
                }
                if (std::strcmp(entry.mnt_dir, dir_b) == 0) {
                    source_b = entry.mnt_fsname;
                    type_b = entry.mnt_type;
                }
            }
            return source_a && source_b && *type_a == *type_b && *source_a == *source_b ? 1 : 0;
        },
        -1);
}

EXECTL_EXPORT char **get_file_list_from_dir(const char *dir_path, int32_t *entry_count) noexcept
{
    if (dir_path == nullptr || entry_count == nullptr || *entry_count < 0) {
        errno = EINVAL;
        return nullptr;
    }
    std::vector<std::string> paths;
    if (!exectl_detail::list_tree(dir_path, paths) || paths.empty())
        return nullptr;

    // Entries go from index *entry_count on, as callers expect; the slots before it
    // are NULL, so an array sized by the returned count is never overrun.
    const size_t offset = static_cast<size_t>(*entry_count);
    if (paths.size() > static_cast<size_t>(INT32_MAX) - offset) {
        errno = EOVERFLOW;
        return nullptr;
    }
    auto **list = static_cast<char **>(std::calloc(offset + paths.size(), sizeof(char *)));
    if (list == nullptr)
        return nullptr;
    for (size_t i = 0; i < paths.size(); ++i) {
        list[offset + i] = strdup(paths[i].c_str());
        if (list[offset + i] == nullptr) {
            for (size_t j = 0; j < i; ++j)
                std::free(list[offset + j]);
            std::free(list);
            errno = ENOMEM;
            return nullptr;
        }
    }
    *entry_count = static_cast<int32_t>(offset + paths.size());
    return list;
}

EXECTL_EXPORT size_t zemra_strlen(const char *subject) noexcept
{
    return subject == nullptr ? 0 : std::strlen(subject);
}
