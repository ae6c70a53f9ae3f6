// Files the program tests work on: a copy of the test ELF program and text files, each
// with a fixed modification time so label bytes are exact.
#pragma once

#include <string_view>

#include "wlist_ops_fixtures.h"

namespace tools_test {

namespace fs = std::filesystem;

inline fs::path program_file(const fs::path &path) {
    fs::create_directories(path.parent_path());
    fs::copy_file(FIXTURE_PROGRAM, path, fs::copy_options::overwrite_existing);
    wlist_ops_test::set_mtime(path, 1700000000, 123456789);
    return path;
}

inline fs::path text_file(const fs::path &path, std::string_view content) {
    wlist_ops_test::write_file(path, content);
    wlist_ops_test::set_mtime(path, 1600000000, 5);
    return path;
}

}  // namespace tools_test
