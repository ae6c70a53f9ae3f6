// File and log helpers shared by every scene-half test: the system's scene paths
// inside the sandbox, whole-file writes and reads, and the log-message parts the
// tests compare. Header-only so the library tests can use it without the core.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scene_test {

inline const std::string scene_json = "/etc/tarvo-scene/scene/obx_exectl.json";
inline const std::string policy_text = "/etc/tarvo-scene/policy/obx_exectl.policy";
inline const std::string compiled_policy = "/etc/vext/policy/obx_defender.policy";
inline const std::string vext_status = "/sys/kernel/security/vext/status";

inline void write_file(const std::string& path, std::string_view content) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << path;
}

inline std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// "1" enables the framework, "0" disables it (the sandbox has a tmpfs there).
inline void set_vext_status(std::string_view content) { write_file(vext_status, content); }

// The directories a scene and its policies live in.
inline void make_scene_directories() {
    std::filesystem::create_directories("/etc/tarvo-scene/scene");
    std::filesystem::create_directories("/etc/tarvo-scene/policy");
    std::filesystem::create_directories("/etc/vext/policy");
}

// Every message with its "<pri>timestamp identity[pid]: " prefix cut off.
inline std::vector<std::string> log_texts(const std::vector<std::string>& messages) {
    std::vector<std::string> texts;
    for (const auto& message : messages) {
        auto start = message.find("]: ");
        texts.push_back(start == std::string::npos ? message : message.substr(start + 3));
    }
    return texts;
}

// The priority between "<" and ">" of one message.
inline int log_priority(const std::string& message) {
    return message.size() > 2 && message[0] == '<' ? std::atoi(message.c_str() + 1) : -1;
}

}  // namespace scene_test
