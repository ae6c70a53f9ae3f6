// Rendering a scene tree into the framework's text policy language, collecting in the
// same walk the change records (changed on/off variables and changed sections) that an
// incremental update applies.
#pragma once

#include "policy.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace scene {

// A module whose on/off flag changed: `name` is the module's own key, not its path.
struct DynVar {
    std::string scene;
    std::string name;
    bool value = false;

    friend bool operator==(const DynVar&, const DynVar&) = default;
};

// A module whose section changed: `name` is the scene name, "_" and the module's key.
struct SectionChanged {
    std::string scene;
    std::string name;

    friend bool operator==(const SectionChanged&, const SectionChanged&) = default;
};

// Debugging form used in log lines, e.g. DynVar { scene: "s", name: "m", value: false }.
[[nodiscard]] std::string to_debug_string(const DynVar& record);
[[nodiscard]] std::string to_debug_string(const SectionChanged& record);

// State of one rendering. Made for one scene, filled by render_policy_header and
// consumed by policy_text_finish.
struct PolicyTextBuilder {
    explicit PolicyTextBuilder(std::string scene_name) : scene(std::move(scene_name)) {}

    std::string scene;
    // Keys from the root module down to the module being rendered.
    std::vector<std::string> namespaces;
    // Saved lengths of `namespaces`, one per open scope.
    std::vector<std::size_t> marks;
    std::vector<std::string> declarations;
    std::vector<std::string> rule_lines;
    std::vector<DynVar> dyn_vars;
    std::vector<SectionChanged> sections;
    bool rules_started = false;

    void enter_scope(std::string_view name);
    void leave_scope();
};

void render_policy_header(const Policy& policy, PolicyTextBuilder& builder);
void render_modules(const ModuleMap& modules, PolicyTextBuilder& builder);
void render_module(const Module& module, PolicyTextBuilder& builder);
void render_string_var(std::string_view value, PolicyTextBuilder& builder, std::string_view name);

[[nodiscard]] std::string render_strlist(std::string_view name, std::span<const std::string> values);
[[nodiscard]] std::string render_intlist(std::string_view name, std::span<const std::int32_t> values);
[[nodiscard]] std::vector<std::string> quote_policy_string(std::span<const std::string> values);

// The rule line of one rule; `module` supplies the Func variables its func term names.
[[nodiscard]] std::string render_rule(const PolicyRule& rule, const Module& module);

[[nodiscard]] std::string policy_text_section_name(const PolicyTextBuilder& builder);
void policy_text_push_section(PolicyTextBuilder& builder, std::string_view scene);
[[nodiscard]] std::string policy_text_finish(PolicyTextBuilder&& builder);

// One whole rendering: the text and the change records. The single entry point for
// every producer of policy text (the synchronisation of the scene libraries and the
// scene policy tool), so the texts they write are byte for byte the same.
struct RenderedPolicy {
    std::string text;
    std::vector<DynVar> dyn_vars;
    std::vector<SectionChanged> sections;
};
[[nodiscard]] RenderedPolicy render_policy(const Policy& policy);

}  // namespace scene

template <>
struct fmt::formatter<scene::DynVar> : fmt::formatter<std::string_view> {
    auto format(const scene::DynVar& record, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(scene::to_debug_string(record), ctx);
    }
};

template <>
struct fmt::formatter<scene::SectionChanged> : fmt::formatter<std::string_view> {
    auto format(const scene::SectionChanged& record, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(scene::to_debug_string(record), ctx);
    }
};
