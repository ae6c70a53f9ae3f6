// Scan lists: the files the boot-time service measures into the whitelist, one path a
// line in "/etc/zrexectl/tmp" (optionally under an image root). Long lists are split
// into one file per processor because the service reads each file in its own thread.
//
// Every file is written under a hidden temporary name and renamed into place only
// once all files of the call are complete, so the service never reads half a list,
// and a failed call leaves no new file behind.
//
// The parts of one list are a set: one rename each cannot replace them together. So
// the hidden marker ".<stem>.incomplete" ("/etc/zrexectl/tmp/.scan_list.incomplete",
// ".scan_up_list.incomplete") is made durable before the first rename and removed
// only once every part is in place, stale parts of an older, larger set are gone and
// the renames are durable. While it exists the visible parts of that kind may mix two
// sets, and the boot-time service leaves that kind alone; the next complete call
// replaces the set and removes the marker.
//
// Writers of one kind take turns: each holds the kind's lock (scan_list_lock.h) from
// before it raises the marker until it has lowered it. Without it a second writer
// would take over the first one's marker and the first would remove it while the
// second was still renaming, leaving a mixed set unmarked. The temporaries are written
// before the lock is taken, so a writer holds it only for its renames.
#include "exectl_xattr.h"

#include <fcntl.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "c_guard.h"
#include "atomic_write.h"
#include "control_flag.h"
#include "scan_list_lock.h"
#include "scoped_fd.h"

namespace {

using exectl::scoped_fd;
using exectl_detail::PendingFile;

constexpr const char *kFullBase = "/etc/zrexectl/tmp/scan_list";
constexpr const char *kUpdateBase = "/etc/zrexectl/tmp/scan_up_list";
constexpr size_t kSplitAbovePerProcessor = 3332;
constexpr std::string_view kDockerPrefix = "/var/lib/docker/";

// The text a path is written as, or nothing when it does not belong in the list.
bool line_for(std::string_view root, const char *path, std::string_view &line)
{
    if (path == nullptr)
        return false;
    std::string_view text(path);
    if (!root.empty()) {
        // Only a path inside the root can be named relative to it.
        if (!text.starts_with(root) || (text.size() > root.size() && text[root.size()] != '/'))
            return false;
        text.remove_prefix(root.size());
        if (text.empty())
            text = "/";
    }
    // A line feed would turn one path into two lines.
    if (text.find('\n') != std::string_view::npos)
        return false;
    if (text.starts_with(kDockerPrefix))
        return false;
    line = text;
    return true;
}

// The directory of a set of scan-list parts, and the file-name stem they share.
struct ListDirectory {
    std::string path;
    scoped_fd fd;
    std::string stem;
};

bool open_list_directory(const std::string &base, ListDirectory &dir)
{
    const size_t slash = base.rfind('/');
    dir.path = base.substr(0, slash + 1);
    dir.stem = base.substr(slash + 1);
    dir.fd.reset(open(dir.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return static_cast<bool>(dir.fd);
}

// The marker must be on disk before any part is replaced, or a crash could leave a
// mixed set without it.
bool raise_marker(const ListDirectory &dir)
{
    // An existing marker is a crashed call's (a live writer would hold the lock): this
    // call takes it over.
    scoped_fd marker(openat(dir.fd.get(), exectl::scan_list_marker_name(dir.stem).c_str(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!marker || fsync(marker.get()) != 0 || marker.close() != 0)
        return false;
    return fsync(dir.fd.get()) == 0;
}

bool lower_marker(const ListDirectory &dir)
{
    // The renames and removals must be durable before the marker goes.
    const std::string marker = exectl::scan_list_marker_name(dir.stem);
    if (fsync(dir.fd.get()) != 0 || unlinkat(dir.fd.get(), marker.c_str(), 0) != 0)
        return false;
    return fsync(dir.fd.get()) == 0;
}

// stem itself or stem, '_' and a number: a name a part of this kind could have.
bool is_part_name(std::string_view name, std::string_view stem)
{
    if (!name.starts_with(stem))
        return false;
    name.remove_prefix(stem.size());
    if (name.empty())
        return true;
    if (name.front() != '_' || name.size() == 1)
        return false;
    return name.substr(1).find_first_not_of("0123456789") == std::string_view::npos;
}

// Removes the parts of an older set that this set does not replace (an older split
// into more files, or the other form), so the service never reads them beside it.
bool remove_stale_parts(const ListDirectory &dir, const std::vector<std::string> &current)
{
    std::vector<std::string> stale;
    std::error_code error;
    for (std::filesystem::directory_iterator it(dir.path, error), end; !error && it != end; it.increment(error)) {
        std::string name = it->path().filename().string();
        if (is_part_name(name, dir.stem) && std::find(current.begin(), current.end(), name) == current.end())
            stale.push_back(std::move(name));
    }
    if (error) {
        errno = error.value();
        return false;
    }
    for (const std::string &name : stale) {
        // A directory is never read as a list, so it is no part to remove.
        if (unlinkat(dir.fd.get(), name.c_str(), 0) != 0 && errno != ENOENT && errno != EISDIR)
            return false;
    }
    return true;
}

void report(bool split, const std::string &name)
{
    if (split)
        std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(errno));
}

int save_scanlist(const char *root_dir, char **file_paths, size_t path_count, bool update)
{
    if (file_paths == nullptr || path_count == 0) {
        errno = EINVAL;
        return -1;
    }
    // "/" (or a root of slashes only) is no root; trailing slashes are not part of the
    // prefix, so "/mnt/sys/" strips like "/mnt/sys".
    std::string_view root = root_dir == nullptr ? std::string_view() : std::string_view(root_dir);
    while (!root.empty() && root.back() == '/')
        root.remove_suffix(1);

    const std::string base = std::string(root) + (root.empty() ? "" : "/") + (update ? kUpdateBase : kFullBase);
    // Every processor online, not usable_processors(): the list format fixes the part count.
    const int processors = get_nprocs();
    const size_t n = processors > 0 ? static_cast<size_t>(processors) : 0;
    const size_t per = n == 0 ? 0 : path_count / n;
    const bool split = per > kSplitAbovePerProcessor;

    const size_t file_count = split ? n : 1;
    std::vector<std::unique_ptr<PendingFile>> files;
    files.reserve(file_count);
    for (size_t i = 0; i < file_count; ++i) {
        const std::string name = split ? base + "_" + std::to_string(i) : base;
        const size_t first = split ? i * per : 0;
        const size_t last = !split || i + 1 == n ? path_count : (i + 1) * per;

        auto file = std::make_unique<PendingFile>();
        bool ok = file->create(name);
        for (size_t k = first; ok && k < last; ++k) {
            std::string_view line;
            if (line_for(root, file_paths[k], line))
                ok = file->write(line) && file->write("\n");
        }
        ok = ok && file->finish();
        if (!ok) {
            report(split, name);
            return -1;
        }
        files.push_back(std::move(file));
    }
    ListDirectory dir;
    if (!open_list_directory(base, dir)) {
        report(split, files.front()->final_path());
        return -1;
    }
    // Held until this function returns: the marker is down by then, or it stays up
    // for a failed call, which the next writer (or a crash's reader) deals with.
    // A lock file that other users could open is replaced on the way, and that is no
    // failure: nothing is reported.
    const scoped_fd lock = exectl::lock_scan_lists(dir.fd.get(), dir.stem).fd;
    if (!lock || !raise_marker(dir)) {
        report(split, files.front()->final_path());
        return -1;
    }
    std::vector<std::string> names;
    for (auto &file : files) {
        if (!file->commit()) {
            report(split, file->final_path());
            return -1;
        }
        names.push_back(file->final_path().substr(file->final_path().rfind('/') + 1));
    }
    if (!remove_stale_parts(dir, names) || !lower_marker(dir)) {
        report(split, base);
        return -1;
    }
    return 0;
}

int save_if_enabled(const char *root_dir, char **file_paths, size_t path_count, bool update)
{
    return exectl_detail::when_enabled(root_dir,
                                       [&] { return save_scanlist(root_dir, file_paths, path_count, update); });
}

} // namespace

EXECTL_EXPORT int exectl_save_scanlist(const char *root_dir, char **file_paths, size_t path_count) noexcept
{
    return exectl::c_guard([&] { return save_if_enabled(root_dir, file_paths, path_count, false); }, -1);
}

EXECTL_EXPORT int exectl_save_scanlist_for_update(const char *root_dir, char **file_paths,
                                                  size_t path_count) noexcept
{
    return exectl::c_guard([&] { return save_if_enabled(root_dir, file_paths, path_count, true); }, -1);
}
