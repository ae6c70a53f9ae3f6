// The list directory of the boot-time service (see the header).
#include "exectl_init_scan_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

constexpr unsigned identity_fields = STATX_TYPE | STATX_INO | STATX_MTIME | STATX_SIZE | STATX_BTIME;

entry_identity identity_of(const struct statx &st, std::uint64_t generation)
{
    const bool born = (st.stx_mask & STATX_BTIME) != 0;
    return {makedev(st.stx_dev_major, st.stx_dev_minor),
            st.stx_ino,
            generation,
            born ? st.stx_btime.tv_sec : 0,
            born ? st.stx_btime.tv_nsec : 0,
            st.stx_mtime.tv_sec,
            st.stx_mtime.tv_nsec,
            static_cast<std::int64_t>(st.stx_size),
            static_cast<std::uint32_t>(st.stx_mode & S_IFMT)};
}

bool opened_for_generation(const struct statx &st)
{
    return S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode);
}

// False with errno set when the generation could not be read; 0 where the file system
// keeps none, as overlayfs and tmpfs answer.
bool generation_of(int fd, std::uint64_t &generation)
{
    long version = 0;
    if (::ioctl(fd, FS_IOC_GETVERSION, &version) == 0) {
        generation = static_cast<unsigned long>(version);
        return true;
    }
    if (errno != ENOTTY && errno != EOPNOTSUPP && errno != EINVAL)
        return false;
    generation = 0;
    return true;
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

namespace {

// Every name of the directory but "." and ".." that `keep` keeps, unsorted.
template <class Keep>
std::vector<std::string> names_kept(int dir_fd, Keep keep)
{
    std::vector<std::string> names;
    const exectl::dir_ptr directory = exectl::open_dir_stream(dir_fd);
    if (!directory)
        return names;
    while (const dirent *entry = ::readdir(directory.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != ".." && keep(std::string(name)))
            names.emplace_back(name);
    }
    return names;
}

}  // namespace

std::vector<std::string> list_entries(int dir_fd, const char *pattern, bool directories)
{
    return names_kept(dir_fd, [&](const std::string &name) {
        if (name.starts_with('.') || (pattern != nullptr && !matches(pattern, name)))
            return false;
        struct stat st {};
        return ::fstatat(dir_fd, name.c_str(), &st, 0) == 0 &&
               (S_ISREG(st.st_mode) || (directories && S_ISDIR(st.st_mode)));
    });
}

std::vector<std::string> hidden_entries(int dir_fd)
{
    return names_kept(dir_fd, [](const std::string &name) { return name.starts_with('.'); });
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
    struct statx st {};
    if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, identity_fields, &st) != 0)
        return false;
    // The generation is read through a descriptor, and only files and directories are
    // opened for it: opening a device or a fifo may act on it. Every number is taken
    // through that descriptor, so all of them are of the one inode it holds.
    std::uint64_t generation = 0;
    if (opened_for_generation(st)) {
        const exectl::scoped_fd fd(
            ::openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!fd || ::statx(fd.get(), "", AT_EMPTY_PATH, identity_fields, &st) != 0)
            return false;
        // A name replaced meanwhile may hold anything now: no file-system request goes
        // to a device's driver.
        if (opened_for_generation(st) && !generation_of(fd.get(), generation))
            return false;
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
    if (now != entry.identity) {
        syslog(LOG_NOTICE, "%s changed since it was read: it stays for the next run",
               in_scan_dir(entry.name).c_str());
        return true;
    }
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
