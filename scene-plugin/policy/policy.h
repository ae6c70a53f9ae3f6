// The in-memory tree of one scene file: the scene record, its modules, their rules
// and variables. A tree is loaded, changed and written back within one call; records
// are plain values that own everything they hold.
#pragma once

#include "variable_types.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scene {

enum class Interactive : std::uint8_t {
    Disabled = 0,
    Authorize = 1,
    Notice = 2,
};

// "disabled", "authorize", "notice" (exact); anything else gives the message
// failed to convert to Interactive :invalid value "<text>".
[[nodiscard]] std::expected<Interactive, std::string> interactive_from_text(std::string_view text);
[[nodiscard]] std::string_view interactive_to_text(Interactive value) noexcept;
[[nodiscard]] constexpr int interactive_number(Interactive value) noexcept {
    return static_cast<int>(value);
}

struct PolicyRule {
    std::optional<std::string> name;
    std::string operation;
    std::string user;
    std::string subject;
    std::string object;
    std::string object_type;
    std::vector<std::string> permission;
    std::string func;
    std::string eval_func;

    friend bool operator==(const PolicyRule&, const PolicyRule&) = default;
};

struct Variable {
    std::string name;
    VariableTypes value;

    friend bool operator==(const Variable&, const Variable&) = default;
};

struct Module;
// Module names are unique within one map; the order of a map carries no meaning (this
// one iterates by name, which keeps written files and rendered text reproducible).
using ModuleMap = std::map<std::string, Module, std::less<>>;

struct Module {
    std::string type;
    bool enabled = false;
    // Change mark: set by the operation that flipped `enabled`; never written to a file.
    bool enable_dyn_changed = false;
    Interactive interactive = Interactive::Disabled;
    ModuleMap modules;
    std::vector<PolicyRule> rules;
    std::vector<Variable> variables;
    std::string addon;
    // Change mark: rules or variables were changed; never written to a file.
    bool section_changed = false;

    friend bool operator==(const Module&, const Module&) = default;
};

struct Policy {
    std::string scene;
    bool enabled = false;
    std::string addon;
    std::int32_t priority = 0;
    bool audit = false;
    Interactive interactive = Interactive::Disabled;
    bool third_party = false;
    std::int32_t version = 0;
    ModuleMap modules;

    friend bool operator==(const Policy&, const Policy&) = default;
};

// Which part of a dotted module path named no module.
enum class ModuleMiss : std::uint8_t {
    Root,       // the first part, among the scene's root modules
    SubModule,  // a later part, among the sub-modules of the part before it
};

// The module at a dotted path below the scene's root modules ("exectl.scripts" is
// the sub-module "scripts" of the root module "exectl"). Every operation that
// addresses a module by path finds it here; each maps the miss to its own error.
[[nodiscard]] std::expected<Module*, ModuleMiss> find_module(Policy& policy, std::string_view path);
[[nodiscard]] std::expected<const Module*, ModuleMiss> find_module(const Policy& policy, std::string_view path);

// A dotted variable key split at its last dot into the module path and the variable
// name ("exectl.exectl_file_permissive_list": "exectl", "exectl_file_permissive_list").
// A key without a dot is both.
struct VariableKey {
    std::string_view module_path;
    std::string_view variable;
};
[[nodiscard]] VariableKey split_variable_key(std::string_view key) noexcept;

// `text` between double quotes the way diagnostics show a text: a double quote and a
// backslash get a backslash in front, line feed, carriage return and tab read \n, \r,
// \t, NUL reads \0 and the other control characters \u{hex}.
[[nodiscard]] std::string debug_quoted(std::string_view text);

}  // namespace scene
