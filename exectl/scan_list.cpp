// Scan lists: the files the boot-time service measures into the whitelist, one path a
// line in "/etc/zrexectl/tmp" (optionally under an image root). Long lists are split
// into one file per processor because the service reads each file in its own thread.
//
// Every file is written under a hidden temporary name and renamed into place only
// once all files of the call are complete, so the service never reads half a list,
// and a failed call leaves no new file behind.
#include "exectl_xattr.h"

#include <sys/sysinfo.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "atomic_write.h"
#include "control_flag.h"

namespace {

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
    const int processors = get_nprocs();
    const size_t n = processors > 0 ? static_cast<size_t>(processors) : 0;
    const size_t per = n == 0 ? 0 : path_count / n;
    const bool split = per > kSplitAbovePerProcessor;

    try {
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
                if (split)
                    std::fprintf(stderr, "%s: %s\n", name.c_str(), std::strerror(errno));
                return -1;
            }
            files.push_back(std::move(file));
        }
        for (auto &file : files) {
            if (!file->commit()) {
                if (split)
                    std::fprintf(stderr, "%s: %s\n", file->final_path().c_str(), std::strerror(errno));
                return -1;
            }
        }
        return 0;
    } catch (const std::bad_alloc &) {
        errno = ENOMEM;
        return -1;
    }
}

int save_if_enabled(const char *root_dir, char **file_paths, size_t path_count, bool update)
{
    switch (exectl_detail::check_control_status(root_dir)) {
    case exectl_detail::kFlagOn:
        return save_scanlist(root_dir, file_paths, path_count, update);
    case exectl_detail::kFlagNameTooLong:
        return -1;
    default:
        return 0;
    }
}

} // namespace

EXECTL_EXPORT int exectl_save_scanlist(const char *root_dir, char **file_paths, size_t path_count)
{
    return save_if_enabled(root_dir, file_paths, path_count, false);
}

EXECTL_EXPORT int exectl_save_scanlist_for_update(const char *root_dir, char **file_paths,
                                                  size_t path_count)
{
    return save_if_enabled(root_dir, file_paths, path_count, true);
}
