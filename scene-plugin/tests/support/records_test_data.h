// Locating and reading the record tests' data files (golden scenes, policy texts and
// the reader's fuzzing corpus) beside the test sources.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace records_test {

inline std::filesystem::path data_dir() {
    return std::filesystem::path(__FILE__).parent_path().parent_path() / "data";
}

inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read test data " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string read_data(const std::string& name) { return read_bytes(data_dir() / name); }

}  // namespace records_test
