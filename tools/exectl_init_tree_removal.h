// Removal of one entry of the boot-time service's list directory, whatever it holds: a
// tree of any depth, walked with a fixed number of descriptors and never beyond the
// file system it starts on, with a system-log line for each thing that stays.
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
// mount). When a directory it is in was moved away meanwhile, it does not follow it:
// it finds its way back from `parent_fd` by name, to the directories that are still
// where they were, and goes on there.
//
// Whatever stays is logged at LOG_ERR, one line each: "cannot remove <path>: <why>",
// <why> being the strerror text, "another file system is mounted there", or "it was
// moved away during the removal". <path> is `shown_path` (the entry's path as a reader
// knows it) followed by the path below the entry, control characters and backslashes
// escaped ("\x0a", "\\") so that a name never makes two lines. A directory that stays
// only because something inside it stays gets no line of its own. The removal goes on
// past anything that stays.
//
// True when the entry is gone and nothing was logged (an entry missing from the start
// counts as gone); false when anything stayed, was moved away, or `name` is not a
// single entry name ("", ".", "..", or holding a '/': EINVAL).
bool remove_tree(int parent_fd, const char *name, const std::string &shown_path) noexcept;

}  // namespace exectl_init
