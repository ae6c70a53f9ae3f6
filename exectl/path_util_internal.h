// The tree walk behind get_file_list_from_dir, for callers inside the library that
// must tell an unreadable starting directory from an empty one.
#pragma once

#include <string>
#include <vector>

namespace exectl_detail {

// Appends every entry below dir_path (resolved with realpath), each sub-directory
// after its contents. False with errno set when the start cannot be resolved or
// opened, or memory runs out; out is then left as it was.
bool list_tree(const char *dir_path, std::vector<std::string> &out);

} // namespace exectl_detail
