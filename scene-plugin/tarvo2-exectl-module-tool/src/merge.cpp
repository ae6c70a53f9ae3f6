// Scene file merge (see merge.h).
#include "merge.h"

#include "atomic_file.h"
#include "log.h"
#include "paths.h"
#include "policy_file.h"
#include "policy_json.h"
#include "scene_lock.h"
#include "variable_types.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <tuple>

namespace tool {
namespace {

using scene::Error;
using scene::Result;

// A file that cannot be read comes back as the plain cause; a document that is no
// scene is wrapped in "failed to deserialize policy" and then, when given, in
// `parse_context`.
Result<scene::Policy> load_policy_file(const std::string& path, const std::string& parse_context = {}) {
    auto policy = scene::read_policy_file(path);
    if (policy) return std::move(*policy);
    Error error = policy.error().error("failed to deserialize policy");
    if (!parse_context.empty() && !policy.error().text_fault()) error.context(parse_context);
    return std::unexpected(std::move(error));
}

// Appends, then keeps one of each: the sorted set of both lists' elements.
template <typename T, typename Less, typename Equal>
void merge_list(std::vector<T>& base, const std::vector<T>& added, Less less, Equal equal) {
    base.insert(base.end(), added.begin(), added.end());
    if (base.size() < 2) return;
    std::sort(base.begin(), base.end(), less);
    base.erase(std::unique(base.begin(), base.end(), equal), base.end());
}

template <typename T>
void merge_list(std::vector<T>& base, const std::vector<T>& added) {
    merge_list(base, added, std::less<T>{}, std::equal_to<T>{});
}

class ScopedPosition {
public:
    ScopedPosition(MergePosition& position, std::string entry) : position_(position) {
        position_.push_back(std::move(entry));
    }
    ~ScopedPosition() { position_.pop_back(); }
    ScopedPosition(const ScopedPosition&) = delete;
    ScopedPosition& operator=(const ScopedPosition&) = delete;

private:
    MergePosition& position_;
};

void merge_variable_value(scene::VariableTypes& base, const scene::VariableTypes& added,
                          const MergePosition& position) {
    using scene::VariableKind;
    if (base.kind() != added.kind()) {
        scene::log_message(scene::LogLevel::Warning, fmt::format("skip merging variables differ in type at {}",
                                                                 fmt::join(position, ".")));
        return;
    }
    switch (base.kind()) {
    case VariableKind::Uid: merge_list(*base.uid_list(), *added.uid_list()); break;
    case VariableKind::Str:
    case VariableKind::Int:
    case VariableKind::Bool: base = added; break;
    default: {
        auto kind = static_cast<scene::StrListKind>(static_cast<std::uint8_t>(base.kind()) - 1);
        merge_list(*base.str_list(kind), *added.str_list(kind));
        break;
    }
    }
}

void merge_modules(scene::ModuleMap& base, const scene::ModuleMap& added, MergePosition& position) {
    for (auto& [name, module] : base) {
        if (auto match = added.find(name); match != added.end()) merge_module(module, match->second, position);
    }
}

auto rule_fields(const scene::PolicyRule& rule) {
    return std::tie(rule.name, rule.operation, rule.user, rule.subject, rule.object, rule.object_type,
                    rule.permission, rule.func, rule.eval_func);
}

Result<void> merge_policy_files(const std::string& base_on, const std::vector<std::string>& to_add,
                                const std::string& output) {
    // The output is a scene file the libraries edit under this lock. Holding it from
    // before any input is read keeps a library edit made meanwhile when the output is
    // also the base, and never lets the two writers interleave. A lock that cannot be
    // had (no scene directory, say) means the output cannot be saved: that is reported
    // as the save's failure, after the inputs, whose own faults come first.
    auto lock = scene::SceneLock::acquire(output);
    auto base = load_policy_file(base_on, "failed to load base_on policy from " + base_on);
    if (!base) return std::unexpected(std::move(base.error()));
    std::vector<scene::Policy> added;
    added.reserve(to_add.size());
    for (const std::string& path : to_add) {
        auto policy = load_policy_file(path);
        if (!policy) return std::unexpected(std::move(policy.error()).context("failed to load to_add policy"));
        added.push_back(std::move(*policy));
    }

    for (const scene::Policy& policy : added) {
        MergePosition position;
        merge_policy(*base, policy, position);
    }

    if (!lock) return std::unexpected(Error::io(lock.error().value()).context("failed to save merged policy"));
    // Every input was read whole above, so an output that is also the base (or an
    // added file) is replaced only now, and atomically.
    if (auto written = scene::replace_file_atomically(output, scene::serialize_policy(*base)); !written)
        return std::unexpected(Error::io(written.error().value()).context("failed to save merged policy"));
    return {};
}

}  // namespace

std::string merge_command_line(const std::string& base_on, const std::vector<std::string>& to_add,
                               const std::string& output) {
    std::string list = "[";
    for (std::size_t i = 0; i < to_add.size(); ++i) {
        if (i > 0) list += ", ";
        list += scene::debug_quoted(to_add[i]);
    }
    list += "]";
    return fmt::format("running merge command: {} + {} => {}", base_on, list, output);
}

Result<void> merge_scene_policy(const std::string& base_on, const std::vector<std::string>& to_add,
                                const std::string& output) {
    if (to_add.empty()) return {};
    // Only the three scene files, spelled exactly as the table spells them.
    if (std::none_of(scene::scenes.begin(), scene::scenes.end(),
                     [&](const scene::SceneInfo& scene) { return scene.json_path == output; }))
        return {};
    return merge_policy_files(base_on, to_add, output);
}

void merge_policy(scene::Policy& base, const scene::Policy& added, MergePosition& position) {
    ScopedPosition scope(position, base.scene);
    base.scene = added.scene;
    base.enabled = added.enabled;
    base.addon = added.addon;
    base.priority = added.priority;
    base.audit = added.audit;
    base.interactive = added.interactive;
    base.third_party = added.third_party;
    base.version = added.version;
    merge_modules(base.modules, added.modules, position);
}

void merge_module(scene::Module& base, const scene::Module& added, MergePosition& position) {
    ScopedPosition scope(position, base.type);
    base.type = added.type;
    base.enabled = added.enabled;
    base.interactive = added.interactive;
    base.addon = added.addon;
    merge_list(
        base.rules, added.rules,
        [](const scene::PolicyRule& a, const scene::PolicyRule& b) { return rule_cmp(a, b) < 0; },
        [](const scene::PolicyRule& a, const scene::PolicyRule& b) { return rule_cmp(a, b) == 0; });
    for (scene::Variable& variable : base.variables) {
        auto match = std::find_if(added.variables.begin(), added.variables.end(),
                                  [&](const scene::Variable& candidate) { return candidate.name == variable.name; });
        if (match == added.variables.end()) continue;
        ScopedPosition variable_scope(position, variable.name);
        merge_variable_value(variable.value, match->value, position);
    }
    merge_modules(base.modules, added.modules, position);
}

std::strong_ordering rule_cmp(const scene::PolicyRule& a, const scene::PolicyRule& b) {
    return rule_fields(a) <=> rule_fields(b);
}

}  // namespace tool
