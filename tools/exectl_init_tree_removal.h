// Removal of one entry of the boot-time service's list directory, whatever it holds: a
// tree of any depth, walked with a fixed number of descriptors, never beyond the file
// system it starts on nor into what was moved there or away meanwhile, with a
// system-log line for each thing that stays.
#pragma once

#include <string>

namespace exectl_init {

// Removes the entry `name` of the directory open at `parent_fd`, whatever it is:
// anything but a real directory (a link included, never followed) is unlinked; a
// directory is emptied, depth first, and removed.
//
// It never leaves the mount `parent_fd` is on: a directory with another file system
// mounted on it (another device, or the same device bind-mounted; told apart by the
// mount id, or by the device where the kernel gives no mount id) is left with all it
// holds, and so are its ancestors.
//
// It holds at most two descriptors of its own at once, whatever the depth (besides
// the system log's socket once it logs): it goes down by name and back up through
// "..", and goes up only into the directory it came down from (same device, inode and
// mount).
//
// It acts only on what it read there. It reads a directory's names whole as it goes
// in, with what each one held then (device, inode and type, looked up by name). Before
// it goes into a name, unlinks it, or removes under it a directory it emptied, it
// checks that the name still holds that entry (going in, on the directory it opened,
// so that step has no gap); a name that now holds another is left as it is. Before it
// acts on any name of the directory it is in, it checks that this directory is still
// in the one it came down from (for the entry: `parent_fd`), by its ".." (device,
// inode, mount). A directory moved away meanwhile is not followed: it stays, with all
// it still holds, and the removal finds its way back from `parent_fd` by name, to the
// directories that are still where they were, and goes on there.
//
// What that leaves, since no call removes a name only while it holds a given entry:
// - Between the check of a name and its unlinkat, a rename can put another entry under
//   the name, or move the directory holding it, out of the tree too. The unlinkat then
//   takes that one name, in that directory wherever it now is: one link of a
//   non-directory, or an empty directory where the walk emptied one; never anything
//   below it. Either change takes write access to that directory (moving a directory
//   to another parent takes it too), which is all that unlinking the name takes: such
//   a process gains nothing it could not do itself, but for the sticky bit, which the
//   root user's unlinkat passes by.
// - A directory it emptied is removed under its name in the directory above wherever
//   that directory now is, as long as the name still holds it.
// - Only the directory it is in is checked for a move, not those above it: when a
//   directory higher up is moved away, the walk goes on in its new place with the
//   entries it read there, the tree's own, until it comes back up to the moved one,
//   which then stays.
// - An entry is known by its device and inode: one made under a name with an inode
//   number just freed there (ext4 hands them out again at once) passes for the entry
//   read, and one whose inode number the file system changes (an overlay copying a
//   lower file up) counts as replaced and stays.
//
// Whatever stays is logged at LOG_ERR, one line each: "cannot remove <path>: <why>",
// <why> being the strerror text, "another file system is mounted there", "it was
// moved away during the removal", or "it was replaced during the removal". <path> is
// `shown_path` (the entry's path as a reader knows it) followed by the path below the
// entry, control characters and backslashes escaped ("\x0a", "\\") so that a name
// never makes two lines. A directory that stays only because something inside it
// stays gets no line of its own. The removal goes on past anything that stays.
//
// True when the entry is gone and nothing was logged (an entry missing from the start
// counts as gone); false when anything stayed, was moved away, or `name` is not a
// single entry name ("", ".", "..", or holding a '/': EINVAL).
bool remove_tree(int parent_fd, const char *name, const std::string &shown_path) noexcept;

}  // namespace exectl_init
