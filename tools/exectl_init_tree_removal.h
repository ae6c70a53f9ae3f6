#pragma once
#include <string>
namespace exectl_init {
bool remove_tree(int parent_fd, const char *name, const std::string &shown_path);
}
