// The list directory of the boot-time service (see the header).
#include "exectl_init_scan_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <syslog.h>

#include <cerrno>
#include <cstring>

#include "exectl_init_tree_removal.h"
#include "ownership.h"
#include "scan_list_lock.h"

namespace exectl_init {

const ScanKind full_kind{exectl::full_scan_list_stem, "scan_list*"};
const ScanKind update_kind{exectl::update_scan_list_stem, "scan_up_list*"};

namespace {

constexpr const char *service_lock_name = ".exectl-init.lock";

// '*' matches any run and letters match in either case.
bool matches(const char *pattern, const std::string &name)
{
    return ::fnmatch(pattern, name.c_str(), FNM_CASEFOLD) == 0;
}

entry_identity identity_of(const struct stat &st, std::uint64_t generation)
{
    return {st.st_dev, st.st_ino, generation, st.st_ctim.tv_sec, st.st_ctim.tv_nsec, st.st_size};
}

// Another user could have held the boot scan off with the file it replaced: worth a line.
exectl::scoped_fd logged_lock(int dir_fd, const std::string &name)
{
    exectl::file_lock lock = exectl::lock_file_at(dir_fd, name.c_str());
    if (lock.replaced)
        syslog(LOG_WARNING, "replaced the lock %s: another user could open it", in_scan_dir(name).c_str());
    return std::move(lock.fd);
}

}  // namespace

std::string in_scan_dir(std::string_view name)
{
    return std::string(scan_dir) + "/" + std::string(name);
}

const ScanKind *kind_of(const std::string &name)
{
    for (const ScanKind *kind : {&full_kind, &update_kind})
        if (matches(kind->pattern, name))
            return kind;
    return nullptr;
}

std::vector<std::string> list_entries(int dir_fd, const char *pattern, bool directories)
{
    std::vector<std::string> names;
    const exectl::dir_ptr directory = exectl::open_dir_stream(dir_fd);
    if (!directory)
        return names;
    while (const dirent *entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name.starts_with('.') || (pattern != nullptr && !matches(pattern, name)))
            continue;
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, 0) != 0)
            continue;
        if (S_ISREG(st.st_mode) || (directories && S_ISDIR(st.st_mode)))
            names.push_back(name);
    }
    return names;
}

bool kind_marked(int dir_fd, const ScanKind &kind)
{
    struct stat st {};
    return ::fstatat(dir_fd, exectl::scan_list_marker_name(kind.stem).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

exectl::scoped_fd try_lock_kind(int dir_fd, const ScanKind &kind)
{
    return logged_lock(dir_fd, exectl::scan_list_lock_name(kind.stem));
}

exectl::scoped_fd lock_kind(int dir_fd, const ScanKind &kind)
{
    exectl::scoped_fd lock = try_lock_kind(dir_fd, kind);
    if (!lock)
        syslog(LOG_ERR, "cannot lock the scan lists %s: %s", kind.pattern, std::strerror(errno));
    return lock;
}

exectl::scoped_fd lock_service(int dir_fd)
{
    exectl::scoped_fd lock = logged_lock(dir_fd, service_lock_name);
    if (!lock)
        syslog(LOG_ERR, "cannot lock %s: %s", in_scan_dir(service_lock_name).c_str(), std::strerror(errno));
    return lock;
}

bool identity_at(int dir_fd, const char *name, entry_identity &identity)
{
    struct stat st {};
    if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    // The generation is read through a descriptor, and only files and directories are
    // opened for it: opening a device or a fifo may act on it.
    std::uint64_t generation = 0;
    if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
        const exectl::scoped_fd fd(
            ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat opened {};
        if (!fd) {
            if (errno == ENOENT)
                return false;
        } else if (::fstat(fd.get(), &opened) == 0 && opened.st_dev == st.st_dev && opened.st_ino == st.st_ino) {
            st = opened;
            long version = 0;
            if (::ioctl(fd.get(), FS_IOC_GETVERSION, &version) == 0)
                generation = static_cast<unsigned long>(version);
        }
    }
    identity = identity_of(st, generation);
    return true;
}

namespace {

// True when the entry is gone or is not the run's own any more.
bool remove_if_unchanged(int dir_fd, const ScanEntry &entry)
{
    entry_identity now;
    if (!identity_at(dir_fd, entry.name.c_str(), now)) {
        if (errno == ENOENT)
            return true;
        syslog(LOG_ERR, "cannot remove %s: %s", in_scan_dir(entry.name).c_str(), std::strerror(errno));
        return false;
    }
    if (now != entry.identity)
        return true;
    return remove_tree(dir_fd, entry.name.c_str(), in_scan_dir(entry.name));
}

}  // namespace

std::vector<ScanEntry> remove_consumed(int dir_fd, const std::vector<ScanEntry> &entries)
{
    std::vector<ScanEntry> stayed;
    for (const ScanKind *kind : {&full_kind, &update_kind, static_cast<const ScanKind *>(nullptr)}) {
        std::vector<const ScanEntry *> own;
        for (const ScanEntry &entry : entries)
            if (kind_of(entry.name) == kind)
                own.push_back(&entry);
        if (own.empty())
            continue;
        exectl::scoped_fd lock;
        if (kind != nullptr)
            lock = lock_kind(dir_fd, *kind);
        for (const ScanEntry *entry : own)
            if ((kind != nullptr && !lock) || !remove_if_unchanged(dir_fd, *entry))
                stayed.push_back(*entry);
    }
    return stayed;
}

}  // namespace exectl_init
