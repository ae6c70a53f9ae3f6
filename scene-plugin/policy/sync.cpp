// Policy synchronisation (see sync.h). The interpreter library and the plug-in
// manager only ever receive names and on/off values, never policy text.
#include "sync.h"

#include "atomic_file.h"
#include "interpreter.h"
#include "log.h"
#include "thirdlib.h"

#include <fmt/format.h>

#include <sys/stat.h>

namespace scene {

namespace {

// Metadata readable, following links; a directory counts as existing.
bool file_exists(const std::string& path) {
    if (path.find('\0') != std::string::npos) return false;
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

Result<void> init_or_deploy_policy() {
    if (vext_enabled() != 0) {
        int result = deployPolicy();
        if (result == 0) {
            log_message(LogLevel::Info, "deploy policy ok");
            return {};
        }
        log_message(LogLevel::Info, fmt::format("deploy policy ret:{}", result));
        return std::unexpected(Error::from(SceneError::SyncPolicy{}));
    }
    int result = compileInitPolicy();
    if (result == 0) {
        log_message(LogLevel::Info, "only compile policy");
        return {};
    }
    log_message(LogLevel::Error, fmt::format("init policy compile policy failed ret:{}", result));
    return std::unexpected(Error::from(SceneError::CompileInitPolicy{}));
}

Result<void> incremental_update(std::span<const DynVar> dyn_vars,
                                std::span<const SectionChanged> sections) {
    bool lost_change = false;

    for (const DynVar& record : dyn_vars) {
        log_message(LogLevel::Info, fmt::format("change dyn_var: {} {} {}", record.scene, record.name,
                                                record.value ? 1 : 0));
        // Names cut short at a NUL would address another variable; such a record
        // (only a hand-edited scene file can hold one) is not sent at all.
        if (holds_nul(record.scene) || holds_nul(record.name)) {
            log_message(LogLevel::Error,
                        fmt::format("failed to save dynamic variable value: {}, name holds a NUL character",
                                    record));
            lost_change = true;
            continue;
        }
        int result = modifyDynamicVariable(record.scene.c_str(), record.name.c_str(), record.value ? 1 : 0);
        if (result != 0) {
            log_message(LogLevel::Error,
                        fmt::format("failed to save dynamic variable value: {}, ret={}", record, result));
            lost_change = true;
        }
    }

    if (sections.empty()) {
        if (lost_change) return std::unexpected(Error::from(SceneError::SyncPolicy{}));
        return {};
    }

    for (const SectionChanged& record : sections) {
        log_message(LogLevel::Info, fmt::format("change section: scene:{} name:{}", record.scene, record.name));
        if (holds_nul(record.scene) || holds_nul(record.name)) {
            log_message(LogLevel::Error,
                        fmt::format("failed to compile section policy: {}, name holds a NUL character", record));
            lost_change = true;
            continue;
        }
        int result = compileSectionPolicy(record.scene.c_str(), record.name.c_str());
        if (result != 0) {
            log_message(LogLevel::Error, fmt::format("failed to compile section policy: {}, ret={}", record, result));
            lost_change = true;
        }
    }

    // Deployed even after a failed section: the sections that did compile must
    // reach the kernel either way.
    int result = deployPolicy();
    if (result != 0) return std::unexpected(Error::message(fmt::format("failed to deploy policy: ret={}", result)));
    log_message(LogLevel::Info, "deploy policy ok");
    if (lost_change) return std::unexpected(Error::from(SceneError::SyncPolicy{}));
    return {};
}

Result<void> sync_policy(const std::string& policy_path, const Policy& policy, SyncMode sync) {
    RenderedPolicy rendered = render_policy(policy);

    // Tested before the write: a policy text file that did not exist until now was
    // never compiled, so only a whole activation can bring it in.
    bool incremental_possible = file_exists(vext_policy_file(policy.scene)) && file_exists(policy_path);

    if (auto written = replace_file_atomically(policy_path, rendered.text); !written) {
        log_message(LogLevel::Error, "failed to save converted policy: " + os_error_text(written.error().value()));
        return std::unexpected(Error::from(SceneError::WriteJsonFailed{policy_path, "write failed"}));
    }

    if (auto merged = merge_third_party_policy(policy.scene); !merged) return merged;

    switch (sync) {
    case SyncMode::Full:
        return init_or_deploy_policy();
    case SyncMode::FilesOnly:
        return {};
    default:
        if (incremental_possible && vext_enabled() != 0) return incremental_update(rendered.dyn_vars, rendered.sections);
        return init_or_deploy_policy();
    }
}

}  // namespace scene
