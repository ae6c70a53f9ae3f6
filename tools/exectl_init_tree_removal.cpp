// Removal of one list-directory entry as a whole tree (see the header for the contract).
//
// The walk keeps one descriptor: the directory it is in. Going down opens the child
// by name from it; going up opens ".." from it. Everything else about the walk lives
// in memory: for each directory from the entry down to the current one, its name in
// the directory above, where it is (device, inode, mount) and the names still to
// remove in it, read whole when the walk came in, each with the entry it held then.
//
// A descriptor follows its directory wherever it is moved, and a name can come to hold
// another entry, so neither the names nor the descriptor are trusted by themselves:
// before a name that was read is acted on, the current directory's ".." must still be
// the directory recorded above it, and the name must still hold the entry read there.
// A directory that fails the first is out of the tree: the walk leaves it as it is and
// finds its way back from the caller's directory by the recorded names.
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
constexpr const char *replaced_text = "it was replaced during the removal";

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

// What a name held when it was read: the walk acts on the name only while it still
// holds that entry. Taken with fstatat, not from the listing's d_ino, which an overlay
// may give otherwise than stat does.
struct entry_identity {
    dev_t device = 0;
    ino_t inode = 0;
    mode_t type = 0;  // the S_IFMT bits
};

// What `name` below `dir_fd` holds now, without following a link. False with errno set.
bool identify(int dir_fd, const char *name, entry_identity &identity)
{
    struct stat status {};
    if (::fstatat(dir_fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    identity = {status.st_dev, status.st_ino, status.st_mode & S_IFMT};
    return true;
}

bool same_entry(const entry_identity &a, const entry_identity &b)
{
    return a.device == b.device && a.inode == b.inode && a.type == b.type;
}

bool holds_directory(const entry_identity &identity, const place &where)
{
    return S_ISDIR(identity.type) && identity.device == where.device && identity.inode == where.inode;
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
        enter(std::move(entry), name, nullptr);
        while (!levels_.empty()) {
            level &here = levels_.back();
            if (here.names.empty()) {
                leave();
                continue;
            }
            if (!current_in_place())
                continue;
            const name_read child = std::move(here.names.back());
            here.names.pop_back();
            remove_child(child);
        }
        return complete_;
    }

private:
    struct name_read {
        std::string name;
        entry_identity entry;
    };

    struct level {
        std::string name;  // in the level above (the entry's own name at the top)
        place where;
        std::vector<name_read> names;  // still to remove
        int listing_error = 0;         // why not all names could be read
        bool kept_inside = false;      // something logged stays inside it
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

    // Whether `name` below `dir_fd` still holds what `holds` expects: when it does not,
    // what it holds now is another's and stays, with its line. A name that is gone
    // needs nothing more.
    template <typename expectation>
    bool still_holds(int dir_fd, const std::string &name, expectation holds)
    {
        entry_identity now;
        if (!identify(dir_fd, name.c_str(), now)) {
            if (errno != ENOENT)
                keep_inside(name, std::strerror(errno));
            return false;
        }
        if (!holds(now)) {
            keep_inside(name, replaced_text);
            return false;
        }
        return true;
    }

    void remove_child(const name_read &child)
    {
        const char *name = child.name.c_str();
        if (!S_ISDIR(child.entry.type)) {
            // The check and the unlink are two calls: see the header for what that leaves.
            const auto read = [&](const entry_identity &now) { return same_entry(now, child.entry); };
            if (still_holds(current_.get(), child.name, read))
                unlink_other(current_.get(), name);
            return;
        }
        exectl::scoped_fd directory(::openat(current_.get(), name, directory_flags));
        if (directory)
            enter(std::move(directory), child.name, &child.entry);
        else if (errno == ENOTDIR || errno == ELOOP)
            keep_inside(child.name, replaced_text);
        else if (errno != ENOENT)
            keep_inside(child.name, std::strerror(errno));
    }

    // Goes into the directory open at `directory` (`name` in the current one) and
    // reads its names, unless another file system is mounted there or it is not the
    // directory read under that name (`read_as`; none for the entry itself).
    void enter(exectl::scoped_fd directory, const std::string &name, const entry_identity *read_as)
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
        if (read_as != nullptr && !holds_directory(*read_as, where)) {
            keep_inside(name, replaced_text);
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
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            name_read child{entry->d_name, {}};
            if (identify(current_.get(), entry->d_name, child.entry))
                here.names.push_back(std::move(child));
            else if (errno != ENOENT)
                keep_inside(child.name, std::strerror(errno));
        }
    }

    const place &above_current() const { return levels_.size() < 2 ? top_ : levels_[levels_.size() - 2].where; }

    // Whether the current directory is still in the directory recorded above it (the
    // caller's, for the entry); when not, the walk leaves it as it is. Its own mount
    // is its descriptor's and never changes (a rename does not cross mounts, and the
    // walk never stands on a mount's root), so the mount its ".." is found on is its
    // own: one call checks both.
    bool current_in_place()
    {
        place found;
        const bool located = locate(current_.get(), "..", found);
        const int error = errno;
        if (located && same_directory(found, above_current()))
            return true;
        abandon_current(located, error);
        return false;
    }

    // The current directory is not where the walk came down from (`located`), or its
    // ".." could not be read (`error`): it stays with all it still holds.
    void abandon_current(bool located, int error)
    {
        const level done = std::move(levels_.back());
        levels_.pop_back();
        current_.reset();
        // Where it is now is outside the tree, so it stays there. When ".." could not
        // be read it may still be in the tree, and then it keeps its ancestors.
        if (located)
            report(path_below(done.name), moved_text);
        else
            keep_inside(done.name, std::strerror(error));
        return_from_top();
    }

    // The current directory has nothing more to remove: up into the directory above,
    // if it is still the one the walk came down from, and the directory removed there.
    void leave()
    {
        exectl::scoped_fd up(::openat(current_.get(), "..", directory_flags));
        place found;
        const bool located = up && locate(up.get(), "", found);
        const int error = errno;
        if (!located || !same_directory(found, above_current())) {
            up.reset();  // the way back from the top takes two descriptors of its own
            abandon_current(located, error);
            return;
        }
        const level done = std::move(levels_.back());
        levels_.pop_back();
        current_ = std::move(up);
        const int dir_fd = levels_.empty() ? parent_fd_ : current_.get();
        // Only the name is checked here, not the directory above for a move of its own:
        // what goes is the walk's own directory, emptied, wherever it now is.
        const auto emptied = [&](const entry_identity &now) { return holds_directory(now, done.where); };
        if (!still_holds(dir_fd, done.name, emptied))
            return;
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
