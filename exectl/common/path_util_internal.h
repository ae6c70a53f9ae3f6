// The tree walk behind get_file_list_from_dir, for callers inside the library that
// must tell an unreadable starting directory from an empty one.
#pragma once

#include <string>
#include <vector>

namespace exectl_detail {

// Appends every entry below dir_path (resolved with realpath), each sub-directory
// after its contents. False with errno set when the start cannot be resolved or
// opened, or memory runs out; out and too_long are then left as they were. Entries
// whose path would reach PATH_MAX are not listed (nor walked); too_long, when given,
// receives them so a caller that must act on every entry can report them as failed.
bool list_tree(const char *dir_path, std::vector<std::string> &out,
               std::vector<std::string> *too_long = nullptr);

} // namespace exectl_detail
