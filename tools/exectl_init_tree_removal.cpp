// Removal of one list-directory entry as a whole tree (see the header for the contract).
//
// The walk keeps one descriptor: the directory it is in. Going down opens the child
// by name from it; going up opens ".." from it. Everything else about the walk lives
// in memory: for each directory from the entry down to the current one, its name in
// the directory above, where it is (device, inode, mount) and the names still to
// remove in it, read whole when the walk came in. Going up is the step that could
// leave the tree (a directory moved elsewhere meanwhile has another ".."), so it goes
// up only into the directory recorded one level above, and otherwise finds its way
// back from the caller's directory by the recorded names.
#include "exectl_init_tree_removal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "ownership.h"
#include "scoped_fd.h"

namespace exectl_init {

namespace {

// O_NOFOLLOW and O_DIRECTORY together: a link, or anything that is not a directory,
// fails to open (ELOOP, ENOTDIR), so only a real directory is ever walked into.
constexpr int directory_flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

constexpr const char *mounted_text = "another file system is mounted there";
constexpr const char *moved_text = "it was moved away during the removal";

// Where a directory is: an open descriptor's device, inode and mount.
struct place {
    dev_t device = 0;
    ino_t inode = 0;
    std::optional<std::uint64_t> mount;  // none where the kernel gives no mount id
};

bool on_same_mount(const place &a, const place &b)
{
    // A bind mount of the same file system has the same device: only the mount id
    // tells it apart, so the device decides only where there is none.
    if (a.mount && b.mount)
        return *a.mount == *b.mount;
    return a.device == b.device;
}

bool same_directory(const place &a, const place &b)
{
    return a.device == b.device && a.inode == b.inode && on_same_mount(a, b);
}

// Where `name` below `dir_fd` is (without following a link; "" for `dir_fd` itself).
// False with errno set.
bool locate(int dir_fd, const char *name, place &where)
{
    struct statx status {};
    const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
    if (::statx(dir_fd, name, flags, STATX_INO | STATX_MNT_ID, &status) != 0)
        return false;
    where.device = makedev(status.stx_dev_major, status.stx_dev_minor);
    where.inode = status.stx_ino;
    where.mount.reset();
    if ((status.stx_mask & STATX_MNT_ID) != 0)
        where.mount = status.stx_mnt_id;
    return true;
}

bool is_entry_name(const char *name)
{
    return name != nullptr && *name != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strchr(name, '/') == nullptr;
}

// A name may hold any byte but '/' and NUL: a line feed in it must not make a second
// log line, nor a backslash make an escape look like part of a name.
void append_escaped(std::string &path, std::string_view name)
{
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            path += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            path += escape;
        } else {
            path += c;
        }
    }
}

class tree_removal {
public:
    // `shown_path` escaped already.
    tree_removal(int parent_fd, const std::string &shown_path) : parent_fd_(parent_fd), shown_path_(shown_path) {}

    bool run(const char *name)
    {
        if (!locate(parent_fd_, "", top_)) {
            report(path_below(""), std::strerror(errno));
            return false;
        }
        exectl::scoped_fd entry(::openat(parent_fd_, name, directory_flags));
        if (!entry) {
            if (errno == ENOENT)
                return true;
            if (errno == ENOTDIR || errno == ELOOP)
                unlink_other(parent_fd_, name);
            else
                report(path_below(""), std::strerror(errno));
            return complete_;
        }
        enter(std::move(entry), name);
        while (!levels_.empty()) {
            level &here = levels_.back();
            if (here.names.empty()) {
                leave();
                continue;
            }
            const std::string child = std::move(here.names.back());
            here.names.pop_back();
            remove_child(child);
        }
        return complete_;
    }

private:
    struct level {
        std::string name;  // in the level above (the entry's own name at the top)
        place where;
        std::vector<std::string> names;  // still to remove
        int listing_error = 0;           // why not all names could be read
        bool kept_inside = false;        // something logged stays inside it
    };

    // The path of `name` in the directory the walk is in; "" stands for the directory
    // itself (the entry itself before the walk goes in).
    std::string path_below(std::string_view name) const
    {
        std::string path = shown_path_;
        for (std::size_t depth = 1; depth < levels_.size(); ++depth) {
            path += '/';
            append_escaped(path, levels_[depth].name);
        }
        if (!levels_.empty() && !name.empty()) {
            path += '/';
            append_escaped(path, name);
        }
        return path;
    }

    void report(const std::string &path, const char *why)
    {
        syslog(LOG_ERR, "cannot remove %s: %s", path.c_str(), why);
        complete_ = false;
    }

    // Something below the current directory stays: one line for it, none later for
    // the directory, whose removal then fails only for that reason.
    void keep_inside(std::string_view name, const char *why)
    {
        report(path_below(name), why);
        if (!levels_.empty())
            levels_.back().kept_inside = true;
    }

    // Why `name` below `dir_fd` could not be removed: EBUSY there means a mount, which
    // the line names as such.
    const char *reason(int dir_fd, const char *name, int error) const
    {
        place where;
        if (error == EBUSY && locate(dir_fd, name, where) && !on_same_mount(where, top_))
            return mounted_text;
        return std::strerror(error);
    }

    // A file, link, fifo, socket or device: unlinked, never followed.
    void unlink_other(int dir_fd, const char *name)
    {
        if (::unlinkat(dir_fd, name, 0) != 0 && errno != ENOENT)
            keep_inside(name, reason(dir_fd, name, errno));
    }

    void remove_child(const std::string &name)
    {
        exectl::scoped_fd child(::openat(current_.get(), name.c_str(), directory_flags));
        if (child)
            enter(std::move(child), name);
        else if (errno == ENOTDIR || errno == ELOOP)
            unlink_other(current_.get(), name.c_str());
        else if (errno != ENOENT)
            keep_inside(name, std::strerror(errno));
    }

    // Goes into the directory open at `directory` (`name` in the current one) and
    // reads its names, unless another file system is mounted there.
    void enter(exectl::scoped_fd directory, const std::string &name)
    {
        place where;
        if (!locate(directory.get(), "", where)) {
            keep_inside(name, std::strerror(errno));
            return;
        }
        if (!on_same_mount(where, top_)) {
            keep_inside(name, mounted_text);
            return;
        }
        levels_.push_back(level{name, where, {}, 0, false});
        current_ = std::move(directory);
        read_names(levels_.back());
    }

    // Through a descriptor of its own, as the stream takes over the one it reads.
    void read_names(level &here)
    {
        exectl::scoped_fd listing(::openat(current_.get(), ".", directory_flags));
        exectl::dir_ptr stream(listing ? ::fdopendir(listing.get()) : nullptr);
        if (!stream) {
            here.listing_error = errno;
            return;
        }
        listing.release();
        for (;;) {
            errno = 0;
            const dirent *entry = ::readdir(stream.get());
            if (entry == nullptr) {
                here.listing_error = errno;
                return;
            }
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                here.names.emplace_back(entry->d_name);
        }
    }

    // The current directory has nothing more to remove: up into the directory above,
    // if it is still the one the walk came down from, and the directory removed there.
    void leave()
    {
        const level done = std::move(levels_.back());
        levels_.pop_back();
        const place &above = levels_.empty() ? top_ : levels_.back().where;
        exectl::scoped_fd up(::openat(current_.get(), "..", directory_flags));
        place found;
        const bool located = up && locate(up.get(), "", found);
        const int error = errno;
        current_ = std::move(up);
        if (!located || !same_directory(found, above)) {
            current_.reset();
            // Where it is now is outside the tree, so it stays there. When ".." could
            // not be read it may still be in the tree, and then it keeps its ancestors.
            if (located)
                report(path_below(done.name), moved_text);
            else
                keep_inside(done.name, std::strerror(error));
            return_from_top();
            return;
        }
        const int dir_fd = levels_.empty() ? parent_fd_ : current_.get();
        if (::unlinkat(dir_fd, done.name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
            return;
        const int failure = errno;
        if (failure != ENOTEMPTY && failure != EEXIST) {
            keep_inside(done.name, reason(dir_fd, done.name.c_str(), failure));
        } else if (done.listing_error != 0) {
            keep_inside(done.name, std::strerror(done.listing_error));
        } else if (done.kept_inside) {
            if (!levels_.empty())
                levels_.back().kept_inside = true;
        } else {
            // Nothing inside was logged: its entries came after it was read.
            keep_inside(done.name, std::strerror(failure));
        }
    }

    // Back into the deepest recorded directory that is still where it was, going down
    // by name from the caller's directory; those below it are out of the tree.
    void return_from_top()
    {
        exectl::scoped_fd reached;
        for (std::size_t depth = 0; depth < levels_.size(); ++depth) {
            exectl::scoped_fd next(::openat(depth == 0 ? parent_fd_ : reached.get(), levels_[depth].name.c_str(),
                                            directory_flags));
            place found;
            const bool located = next && locate(next.get(), "", found);
            if (located && same_directory(found, levels_[depth].where)) {
                reached = std::move(next);
                continue;
            }
            const int error = errno;
            const std::string name = std::move(levels_[depth].name);
            levels_.resize(depth);
            if (located || error == ENOENT)
                report(path_below(name), moved_text);
            else
                keep_inside(name, std::strerror(error));
            break;
        }
        current_ = std::move(reached);
    }

    int parent_fd_;
    const std::string &shown_path_;
    place top_;                   // of `parent_fd_`: the mount never left
    std::vector<level> levels_;   // from the entry down to the directory open in current_
    exectl::scoped_fd current_;
    bool complete_ = true;
};

}  // namespace

bool remove_tree(int parent_fd, const char *name, const std::string &shown_path) noexcept
{
    std::string shown;
    bool escaped = false;
    try {
        append_escaped(shown, shown_path);
        escaped = true;
        if (!is_entry_name(name)) {
            syslog(LOG_ERR, "cannot remove %s: %s", shown.c_str(), std::strerror(EINVAL));
            return false;
        }
        return tree_removal(parent_fd, shown).run(name);
    } catch (const std::bad_alloc &) {
        // Unescaped only when there was no memory even for the path.
        syslog(LOG_ERR, "cannot remove %s: %s", (escaped ? shown : shown_path).c_str(), std::strerror(ENOMEM));
        return false;
    }
}

}  // namespace exectl_init
