// Loading the scene plug-in manager for one merge (see thirdlib.h).
#include "thirdlib.h"

#include "log.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <memory>

namespace scene {

namespace {

struct LibraryCloser {
    void operator()(void* handle) const noexcept { ::dlclose(handle); }
};
using LibraryHandle = std::unique_ptr<void, LibraryCloser>;

using MergeEntry = int (*)(const char*);

}  // namespace

std::string plugin_manager_path() {
    struct stat status {};
    if (::stat("/etc/.productinfo", &status) == 0) {
        log_message(LogLevel::Info, "os arch: aarch64 Server");
        return std::string("/usr/lib64/") + plugin_manager_file;
    }
    log_message(LogLevel::Info, "os arch: aarch64 Desktop");
    return std::string("/usr/lib/aarch64-linux-gnu/") + plugin_manager_file;
}

Result<void> merge_third_party_policy(const std::string& scene) {
    std::string path = plugin_manager_path();

    LibraryHandle library(::dlopen(path.c_str(), RTLD_LAZY));
    if (!library) {
        log_message(LogLevel::Info, std::string(plugin_manager_file) + " not exists");
        return std::unexpected(Error::from(SceneError::DlopenError{plugin_manager_file}));
    }

    auto merge = reinterpret_cast<MergeEntry>(::dlsym(library.get(), plugin_manager_merge_entry));
    if (merge == nullptr) {
        log_message(LogLevel::Info, std::string(plugin_manager_merge_entry) + " symbol not exists");
        return std::unexpected(Error::from(
            SceneError::DlsymError{plugin_manager_merge_entry, plugin_manager_file}));
    }

    // A C string would end at the NUL and name another scene; such a name (only a
    // hand-edited scene file can hold one) is refused as a failed merge instead.
    if (scene.find('\0') != std::string::npos) {
        log_message(LogLevel::Error, "scene name holds a NUL character, not merged");
        return std::unexpected(Error::from(SceneError::MergePolicy{}));
    }

    int result = merge(scene.c_str());
    library.reset();
    if (result != 0) return std::unexpected(Error::from(SceneError::MergePolicy{}));
    return {};
}

}  // namespace scene
