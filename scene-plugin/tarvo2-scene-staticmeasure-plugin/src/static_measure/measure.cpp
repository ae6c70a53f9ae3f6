// Checkpoint edits and the checkpoint list of the static-measurement scene.
#include "measure.h"

#include "c_string_array.h"
#include "log.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace scene::static_measure {

namespace {

// Holds the module and rule names from a dotted variable key. Both views point into the key, so
// the key must outlive them.
struct RuleKey {
    std::string_view module;
    std::string_view rule;
};

// The first and last parts of the key; parts between them are not used.
RuleKey split_rule_key(std::string_view key) noexcept {
    // For the key a.b.c this gives module a and rule c. A key without a dot gives the whole key
    // for both, because rfind's npos plus 1 wraps to 0 and substr(0, npos) takes everything.
    return {key.substr(0, key.find('.')), key.substr(key.rfind('.') + 1)};
}

// The first rule carrying that name; rules without a name never match.
PolicyRule* find_rule(Module& module, std::string_view name) {
    auto found = std::find_if(module.rules.begin(), module.rules.end(),
                              [&](const PolicyRule& rule) { return rule.name && *rule.name == name; });
    return found == module.rules.end() ? nullptr : &*found;
}

}  // namespace

// Maps checkpoint 1, 2 and 3 to read, write and exec, and gives nullopt for 0 and anything above
// 3. The views refer to string literals, so they stay valid.
std::optional<std::string_view> checkpoint_operation(std::uint32_t checkpoint) noexcept {
    static constexpr std::array<std::string_view, 3> operations{"read", "write", "exec"};
    if (checkpoint < 1 || checkpoint > operations.size()) return std::nullopt;
    return operations[checkpoint - 1];
}

Result<void> update_checkpoint_rule(const SceneContext& ctx, std::uint32_t checkpoint, bool remove) {
    auto operation = checkpoint_operation(checkpoint);
    // The checkpoint is checked before the scene is touched, so an invalid one fails without
    // loading anything.
    if (!operation) return std::unexpected(Error::from(SceneError::InvalidParam{"check point invalid"}));

    const RuleKey key = split_rule_key(ctx.variable_key);
    // Edits the policy that change_scene passes in. It fails when the module or the named rule is
    // missing, or when add_or_remove_value reports an error.
    auto edit = [&](Policy& policy) -> Result<void> {
        auto module = find_module(policy, key.module);
        if (!module) return std::unexpected(Error::from(SceneError::General{"Root module not found"}));
        PolicyRule* rule = find_rule(**module, key.rule);
        if (rule == nullptr)
            return std::unexpected(Error::from(SceneError::ValueNotExists{
                "rule name " + std::string(key.rule) + " not found", std::string(*operation)}));
        // The operation is added to or removed from the rule's permission list, depending on
        // remove, and any error result is returned unchanged.
        if (auto edited = add_or_remove_value(rule->permission, "check point", *operation, remove); !edited)
            return edited;
        (*module)->section_changed = true;
        return {};
    };
    return change_scene(ctx, edit, "when updating str list data");
}

// Returns the rule's permission entries as a C string array built by to_c_string_array. Any
// failure, including an exception, returns nullptr, and a missing rule does so without a log line.
char** get_checkpoint_list(const SceneContext& ctx, int* count) noexcept {
    try {
        auto policy = load_policy(ctx.json_path);
        if (!policy) {
            log_message(LogLevel::Error, policy.error().report_text());
            return nullptr;
        }
        const RuleKey key = split_rule_key(ctx.variable_key);
        auto module = find_module(*policy, key.module);
        if (!module) {
            log_message(LogLevel::Error, "ERROR: root module get failed");
            return nullptr;
        }
        const PolicyRule* rule = find_rule(**module, key.rule);
        if (rule == nullptr) return nullptr;

        std::vector<std::string> operations;
        operations.reserve(rule->permission.size());
        std::copy_if(rule->permission.begin(), rule->permission.end(), std::back_inserter(operations),
                     [](const std::string& operation) { return operation.find('\0') == std::string::npos; });
        return to_c_string_array(operations, count);
    } catch (...) {
        return nullptr;
    }
}

}  // namespace scene::static_measure
