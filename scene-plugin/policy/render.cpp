// Rendering of a scene tree into policy text. One walk fills the declaration block,
// the rule block and both change-record lists; the text is joined once at the end.
// Values are written byte for byte: the policy language has no escapes, so the scene
// libraries refuse dangerous values before they reach a scene file.
#include "render.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace scene {
namespace {

std::string_view bool_text(bool value) { return value ? "true" : "false"; }

// A bare "*" stays as it is; any other name becomes a variable reference: "root" becomes "$root".
std::string subject_term(const std::string& value) {
    return value == "*" ? value : "$" + value;
}

// Replaces every "@@name@@" in `text`, left to right and without overlaps.
void replace_placeholder(std::string& text, std::string_view placeholder, std::string_view with) {
    // The search resumes after each replacement, so inserted text is never searched again. For
    // example, "f(@@x@@)" with "\"a\"" becomes "f(\"a\")".
    std::string out;
    std::size_t from = 0;
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, from)) {
        out.append(text, from, at - from);
        out.append(with);
        from = at + placeholder.size();
    }
    // from stays 0 only when nothing matched, because the placeholder is never empty; the text is
    // then left untouched without a copy.
    if (from == 0) {
        return;
    }
    out.append(text, from, std::string::npos);
    text = std::move(out);
}

// Only Uid and the four string-list kinds produce a declaration. Func values are spent inside rule
// lines by render_rule, and the remaining kinds write nothing.
void append_list_variable(const Variable& variable, std::vector<std::string>& declarations) {
    switch (variable.value.kind()) {
    case VariableKind::Uid:
        declarations.push_back(render_intlist(variable.name, *variable.value.uid_list()));
        break;
    case VariableKind::Username:
    case VariableKind::Kmod:
    case VariableKind::Path:
    case VariableKind::Package:
        declarations.push_back(render_strlist(variable.name, *variable.value.any_str_list()));
        break;
    case VariableKind::Func:
    case VariableKind::PathPackage:
    case VariableKind::Str:
    case VariableKind::Int:
    case VariableKind::Bool:
        break;
    }
}

}  // namespace

// debug_quoted escapes quotes and control bytes, so a scene or module name cannot break the log
// line.
std::string to_debug_string(const DynVar& record) {
    return fmt::format("DynVar {{ scene: {}, name: {}, value: {} }}", debug_quoted(record.scene),
                       debug_quoted(record.name), bool_text(record.value));
}

std::string to_debug_string(const SectionChanged& record) {
    return fmt::format("SectionChanged {{ scene: {}, name: {} }}", debug_quoted(record.scene),
                       debug_quoted(record.name));
}

// The mark is the length before the push, so leave_scope trims back to before this name and drops
// anything pushed after it.
void PolicyTextBuilder::enter_scope(std::string_view name) {
    marks.push_back(namespaces.size());
    namespaces.emplace_back(name);
}

void PolicyTextBuilder::leave_scope() {
    // An unbalanced leave is ignored instead of failing.
    if (marks.empty()) {
        return;
    }
    namespaces.resize(std::min(namespaces.size(), marks.back()));
    marks.pop_back();
}

// For "module_name", both value and name are ignored: it writes the scene name and then the
// "#@VARIABLES" marker. Any other name is preceded by the "#@NAMESPACE" marker.
void render_string_var(std::string_view value, PolicyTextBuilder& builder, std::string_view name) {
    if (name == "module_name") {
        // The header's module name is always the scene's own name, whatever was passed.
        builder.declarations.push_back(fmt::format("string module_name = {}", builder.scene));
        builder.declarations.emplace_back("#@VARIABLES");
        return;
    }
    builder.declarations.emplace_back("#@NAMESPACE");
    builder.declarations.push_back(fmt::format("string {} = {}", name, value));
}

// For scene "s", priority 5, audit false and Notice, the lines are: #@NAMESPACE, "string name =
// s", "int priority = 5", "bool audit = false", "int interactive = 2", "string module_name = s",
// #@VARIABLES, then the modules. The tree's enabled, addon, third_party and version are not
// rendered.
void render_policy_header(const Policy& policy, PolicyTextBuilder& builder) {
    render_string_var(policy.scene, builder, "name");
    builder.declarations.push_back(fmt::format("int priority = {}", policy.priority));
    builder.declarations.push_back(fmt::format("bool audit = {}", bool_text(policy.audit)));
    builder.declarations.push_back(
        fmt::format("int interactive = {}", interactive_number(policy.interactive)));
    render_string_var(policy.scene, builder, "module_name");
    render_modules(policy.modules, builder);
}

// ModuleMap iterates by name, so sibling order is sorted. The scope keeps each module's key on top
// of namespaces while render_module runs.
void render_modules(const ModuleMap& modules, PolicyTextBuilder& builder) {
    for (const auto& [name, module] : modules) {
        builder.enter_scope(name);
        render_module(module, builder);
        builder.leave_scope();
    }
}

void render_module(const Module& module, PolicyTextBuilder& builder) {
    const std::size_t saved = builder.namespaces.size();
    builder.marks.push_back(saved);
    const std::string own_name = builder.namespaces.empty() ? std::string() : builder.namespaces.back();
    // Taken before the descent, while namespaces.back() is still this module's key.
    const std::string section = policy_text_section_name(builder);

    // Change records are taken before descending, so a parent's record always precedes
    // those of its sub-modules.
    if (module.section_changed) {
        // The section name holds only the module's own key: "scripts" under "exectl" in scene "s"
        // records "s_scripts", not the path.
        policy_text_push_section(builder, builder.scene);
    }
    // Written before the recursion, so declarations come out parent-first, whereas rule sections
    // come out children-first.
    builder.declarations.push_back(fmt::format("dynamic bool {} = {}", own_name, bool_text(module.enabled)));
    if (module.enable_dyn_changed) {
        builder.dyn_vars.push_back(DynVar{builder.scene, own_name, module.enabled});
    }

    render_modules(module.modules, builder);

    // The "#@RULES" marker is written once, ahead of the first section. A tree without modules
    // gets an empty rule block.
    if (!builder.rules_started) {
        builder.rule_lines.emplace_back("#@RULES");
        builder.rules_started = true;
    }
    builder.rule_lines.push_back(fmt::format("\n# rules start: {}", module.type));
    builder.rule_lines.push_back(fmt::format("\n%SECTION {}", section));
    // The interactive line depends on the rules list being non-empty, even when every rule is
    // skipped below for having no permission.
    if (!module.rules.empty()) {
        builder.rule_lines.push_back(fmt::format("interactive = {}", interactive_number(module.interactive)));
    }
    // An empty addon falls back to the scene name.
    builder.rule_lines.push_back(
        fmt::format("module_name = {}", module.addon.empty() ? builder.scene : module.addon));
    // List variables land after the sub-modules' declarations, since those were pushed during the
    // recursion above.
    for (const auto& variable : module.variables) {
        append_list_variable(variable, builder.declarations);
    }
    for (const auto& rule : module.rules) {
        // A rule with no permission produces no line at all.
        if (!rule.permission.empty()) {
            builder.rule_lines.push_back(render_rule(rule, module));
        }
    }
    // Entries beginning with "\n", like "# rules end: ...\n", become blank lines once the lines
    // are joined with line feeds, setting each section apart.
    builder.rule_lines.emplace_back("\n%ENDSEC");
    builder.rule_lines.push_back(fmt::format("# rules end: {}\n", module.type));

    // Restores namespaces to its length at entry, undoing anything a sub-module left, just as
    // leave_scope does.
    builder.namespaces.resize(std::min(builder.namespaces.size(), builder.marks.back()));
    builder.marks.pop_back();
}

// Each Func variable replaces "@@name@@" with all its values inside one pair of quotes, joined by
// commas: f = ["a","b"] gives "\"a,b\"". Variables are applied in module order, so a later one can
// replace a placeholder that an earlier value inserted.
std::string render_rule(const PolicyRule& rule, const Module& module) {
    std::string func = rule.func;
    for (const auto& variable : module.variables) {
        if (variable.value.kind() != VariableKind::Func) {
            continue;
        }
        const auto& values = *variable.value.str_list(StrListKind::Func);
        replace_placeholder(func, fmt::format("@@{}@@", variable.name),
                            fmt::format("\"{}\"", fmt::join(values, ",")));
    }
    return fmt::format("{} {} {} {} {} {{{}}} {}", rule.operation, rule.user, subject_term(rule.subject),
                       subject_term(rule.object), rule.object_type, fmt::join(rule.permission, ","), func);
}

std::vector<std::string> quote_policy_string(std::span<const std::string> values) {
    std::vector<std::string> quoted;
    quoted.reserve(values.size());
    std::transform(values.begin(), values.end(), std::back_inserter(quoted),
                   [](const std::string& value) { return fmt::format("\"{}\"", value); });
    return quoted;
}

// An empty list is written as NULL rather than as an empty list.
std::string render_strlist(std::string_view name, std::span<const std::string> values) {
    if (values.empty()) {
        return fmt::format("strlist {} = NULL", name);
    }
    // Laid out in one buffer of the final size: with a hundred thousand values,
    // growing it step by step costs more than the values themselves.
    const std::vector<std::string> quoted = quote_policy_string(values);
    // The 16 covers "strlist " and " = " plus slack, and each value adds 2 for ", ". For name "p"
    // with ["a","bc"], 28 bytes are reserved for the 21-byte line strlist p = "a", "bc".
    std::size_t size = name.size() + 16;
    for (const auto& value : quoted) {
        size += value.size() + 2;
    }
    std::string line;
    line.reserve(size);
    line.append("strlist ").append(name).append(" = ");
    for (const auto& value : quoted) {
        // Comparing addresses with the first element leaves out the separator before the first
        // value.
        if (&value != quoted.data()) {
            line.append(", ");
        }
        line.append(value);
    }
    return line;
}

std::string render_intlist(std::string_view name, std::span<const std::int32_t> values) {
    if (values.empty()) {
        return fmt::format("intlist {} = NULL", name);
    }
    return fmt::format("intlist {} = {}", name, fmt::join(values, ", "));
}

// Scene "s" with "exectl" on top gives "s_exectl"; with no names it gives "s_".
std::string policy_text_section_name(const PolicyTextBuilder& builder) {
    const std::string_view own = builder.namespaces.empty() ? std::string_view{} : builder.namespaces.back();
    return fmt::format("{}_{}", builder.scene, own);
}

void policy_text_push_section(PolicyTextBuilder& builder, std::string_view scene) {
    builder.sections.push_back(SectionChanged{std::string(scene), policy_text_section_name(builder)});
}

// Empty lines are dropped, not joined, so blank lines in the output come only from entries that
// contain "\n". The reserve counts one separator per line.
std::string policy_text_finish(PolicyTextBuilder&& builder) {
    const auto joined = [](const std::vector<std::string>& lines) {
        std::size_t size = 0;
        for (const auto& line : lines) {
            size += line.size() + 1;
        }
        std::string out;
        out.reserve(size);
        for (const auto& line : lines) {
            if (line.empty()) {
                continue;
            }
            if (!out.empty()) {
                out.push_back('\n');
            }
            out += line;
        }
        return out;
    };
    // Moving into a local frees the builder's vectors when the function returns.
    PolicyTextBuilder consumed = std::move(builder);
    std::string text = joined(consumed.declarations);
    std::string rules = joined(consumed.rule_lines);
    // One line feed separates the two blocks; with no rule lines the text ends in that line feed.
    text.reserve(text.size() + 1 + rules.size());
    text.push_back('\n');
    text += rules;
    return text;
}

RenderedPolicy render_policy(const Policy& policy) {
    PolicyTextBuilder builder(policy.scene);
    render_policy_header(policy, builder);
    RenderedPolicy rendered;
    // policy_text_finish reads only the two blocks of lines.
    rendered.dyn_vars = std::move(builder.dyn_vars);
    rendered.sections = std::move(builder.sections);
    rendered.text = policy_text_finish(std::move(builder));
    return rendered;
}

}  // namespace scene
