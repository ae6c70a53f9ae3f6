// Rendering scenes into policy text: golden texts, the rule and list line forms, and
// the order of the change records.
#include "render.h"

#include <records_test_data.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using scene::DynVar;
using scene::Interactive;
using scene::Module;
using scene::Policy;
using scene::PolicyRule;
using scene::SectionChanged;
using scene::StrListKind;
using scene::Variable;
using scene::VariableTypes;

// Every test scene starts enabled at priority 1, so header lines differ between tests only where a
// test sets a field itself.
Policy scene_named(std::string name) {
    Policy policy;
    policy.scene = std::move(name);
    policy.enabled = true;
    policy.priority = 1;
    return policy;
}

Module module_of_type(std::string type, bool enabled = true) {
    Module module;
    module.type = std::move(type);
    module.enabled = enabled;
    return module;
}

// Operation, user and object type are fixed, so rendered rule lines read "run any <subject>
// <object> file {<permissions>} <func>"; eval_func and name hold marker texts that would show up
// in an expected line if the renderer ever wrote them.
PolicyRule rule(std::string subject, std::string object, std::vector<std::string> permission, std::string func) {
    PolicyRule r;
    r.operation = "run";
    r.user = "any";
    r.subject = std::move(subject);
    r.object = std::move(object);
    r.object_type = "file";
    r.permission = std::move(permission);
    r.func = std::move(func);
    r.eval_func = "never rendered";
    r.name = "never rendered either";
    return r;
}

// An enabled exectl module with a changed section holds a disabled scripts sub-module whose enable
// flag changed, plus a Path list, a Func list and one rule that uses the Func list as a
// placeholder.
Policy example_scene() {
    Policy policy = scene_named("obx_defender");
    Module exectl = module_of_type("exectl");
    exectl.interactive = Interactive::Notice;
    exectl.section_changed = true;
    Module scripts = module_of_type("scripts", false);
    scripts.enable_dyn_changed = true;
    exectl.modules.emplace("scripts", scripts);
    exectl.variables.push_back(Variable{"exectl_file_permissive_list",
                                        VariableTypes::str_list(StrListKind::Path, {"/usr/bin/python3", "/usr/bin/bash"})});
    exectl.variables.push_back(
        Variable{"exectl_file_permissive_exclude_list", VariableTypes::str_list(StrListKind::Func, {"/usr/bin/dash"})});
    exectl.rules.push_back(rule("*", "target", {"p1", "p2"}, "fn(@@exectl_file_permissive_exclude_list@@)"));
    policy.modules.emplace("exectl", exectl);
    return policy;
}

TEST(Render, ExampleSceneGolden) {
    const auto rendered = scene::render_policy(example_scene());
    EXPECT_EQ(rendered.text, records_test::read_data("records/example-render.policy"));
    // One section record is expected, for exectl only, since the scripts module has no changed
    // section; its name is the scene name joined to the module key.
    EXPECT_EQ(rendered.sections, (std::vector<SectionChanged>{{"obx_defender", "obx_defender_exectl"}}));
    // The dynamic-variable record carries the module's enabled flag, so the disabled scripts
    // module gives false.
    EXPECT_EQ(rendered.dyn_vars, (std::vector<DynVar>{{"obx_defender", "scripts", false}}));
}

TEST(Render, BuilderStepsMatchTheOneCallForm) {
    const Policy policy = example_scene();
    scene::PolicyTextBuilder builder(policy.scene);
    // After the header alone, every scope the header opened has been closed again, which is what
    // lets finish pick up from here.
    scene::render_policy_header(policy, builder);
    EXPECT_TRUE(builder.rules_started);
    EXPECT_TRUE(builder.namespaces.empty());
    EXPECT_TRUE(builder.marks.empty());
    // Copied before the builder is moved into policy_text_finish below.
    const auto sections = builder.sections;
    EXPECT_EQ(scene::policy_text_finish(std::move(builder)), scene::render_policy(policy).text);
    EXPECT_EQ(sections.size(), 1u);
}

// The scene's addon is not rendered, interactive Authorize is written as 1, and module_name falls
// back to the scene name; with no modules there is no "#@RULES" block.
TEST(Render, SceneWithoutModulesIsTheHeaderOnly) {
    Policy policy = scene_named("obx_admctl");
    policy.addon = "ignored addon";
    policy.priority = -3;
    policy.audit = true;
    policy.interactive = Interactive::Authorize;
    EXPECT_EQ(scene::render_policy(policy).text,
              "#@NAMESPACE\n"
              "string name = obx_admctl\n"
              "int priority = -3\n"
              "bool audit = true\n"
              "int interactive = 1\n"
              "string module_name = obx_admctl\n"
              "#@VARIABLES\n");
}

// Section lines: the interactive line only with rules, the addon as module name, and no
// rule line for a rule without permissions.
TEST(Render, SectionLines) {
    // The section name comes from the map key ("a"), while the start and end comments use the
    // module type ("kind_a").
    Policy policy = scene_named("s");
    Module with_addon = module_of_type("kind_a");
    with_addon.addon = "custom_name";
    with_addon.interactive = Interactive::Authorize;
    // A rule with an empty permission list, so the section below has no rule line.
    with_addon.rules.push_back(rule("a", "b", {}, "f"));
    policy.modules.emplace("a", with_addon);
    // A disabled module is declared as "dynamic bool b = false" and, having no rules, gets no
    // interactive line despite Notice.
    Module plain = module_of_type("kind_b", false);
    plain.interactive = Interactive::Notice;
    policy.modules.emplace("b", plain);

    const std::string text = scene::render_policy(policy).text;
    EXPECT_EQ(text.substr(text.find("#@VARIABLES")),
              "#@VARIABLES\n"
              "dynamic bool a = true\n"
              "dynamic bool b = false\n"
              "#@RULES\n"
              "\n# rules start: kind_a\n"
              "\n%SECTION s_a\n"
              "interactive = 1\n"
              "module_name = custom_name\n"
              "\n%ENDSEC\n"
              "# rules end: kind_a\n"
              "\n"
              "\n# rules start: kind_b\n"
              "\n%SECTION s_b\n"
              "module_name = s\n"
              "\n%ENDSEC\n"
              "# rules end: kind_b\n");
}

// Only Path, Username, Kmod and Package string lists and uid lists get a declaration line; Func
// and PathPackage lists, the plain string, integer and boolean are absent from the expected text.
TEST(Render, ListVariableLines) {
    Policy policy = scene_named("s");
    Module module = module_of_type("t");
    // An empty list is written as NULL, and string values are quoted as they are, so "b\"c"
    // becomes "b"c" with no escaping.
    module.variables = {
        {"files", VariableTypes::str_list(StrListKind::Path, {})},
        {"ids", VariableTypes::uid({})},
        {"uids", VariableTypes::uid({0, 1000, -1})},
        {"users", VariableTypes::str_list(StrListKind::Username, {"root"})},
        {"mods", VariableTypes::str_list(StrListKind::Kmod, {"a.ko", "b\"c"})},
        {"pkgs", VariableTypes::str_list(StrListKind::Package, {"bash"})},
        {"funcs", VariableTypes::str_list(StrListKind::Func, {"x"})},
        {"pairs", VariableTypes::str_list(StrListKind::PathPackage, {"y"})},
        {"text", VariableTypes::str("z")},
        {"number", VariableTypes::integer(1)},
        {"flag", VariableTypes::boolean(true)},
    };
    policy.modules.emplace("m", module);
    const std::string text = scene::render_policy(policy).text;
    // The slice runs from the module's enable line up to "#@RULES", leaving out the header and the
    // rules.
    EXPECT_EQ(text.substr(text.find("dynamic bool m"), text.find("#@RULES") - text.find("dynamic bool m")),
              "dynamic bool m = true\n"
              "strlist files = NULL\n"
              "intlist ids = NULL\n"
              "intlist uids = 0, 1000, -1\n"
              "strlist users = \"root\"\n"
              "strlist mods = \"a.ko\", \"b\"c\"\n"
              "strlist pkgs = \"bash\"\n");
}

// A term that is exactly "*" stays bare; any other term, even an empty one, "**" or " *", gets a
// "$" in front.
TEST(Render, RuleLineTerms) {
    struct Case {
        std::string subject;
        std::string object;
        std::string expected;
    };
    const Case cases[] = {
        {"*", "*", "run any * * file {r,w} f"},
        {"**", " *", "run any $** $ * file {r,w} f"},
        {"", "obj", "run any $ $obj file {r,w} f"},
        {"subj", "*", "run any $subj * file {r,w} f"},
    };
    // A default Module has no variables, so no func placeholder can be replaced.
    const Module empty;
    for (const auto& [subject, object, expected] : cases) {
        EXPECT_EQ(scene::render_rule(rule(subject, object, {"r", "w"}, "f"), empty), expected);
    }
}

// A "@@name@@" placeholder is replaced only by a Func list of the same module, written as one
// quoted, comma-joined string; other list kinds and unknown names are left as written.
TEST(Render, FuncPlaceholders) {
    Module module = module_of_type("t");
    module.variables = {
        {"a", VariableTypes::str_list(StrListKind::Func, {"/x", "/y"})},
        {"none", VariableTypes::str_list(StrListKind::Func, {})},
        {"paths", VariableTypes::str_list(StrListKind::Path, {"/p"})},
        {"chain", VariableTypes::str_list(StrListKind::Func, {"@@late@@"})},
        {"late", VariableTypes::str_list(StrListKind::Func, {"L"})},
        {"back", VariableTypes::str_list(StrListKind::Func, {"@@a@@"})},
    };
    struct Case {
        std::string func;
        std::string term;
    };
    // In "@@a@@a@@" only the first whole placeholder matches, so the trailing "a@@" stays. "back"
    // comes after "a" in the variable order, so the "@@a@@" it brings in is never replaced.
    const Case cases[] = {
        {"fn(@@a@@) or @@a@@", R"(fn("/x,/y") or "/x,/y")"},
        {"@@none@@", R"("")"},
        {"@@paths@@ @@other_module@@", "@@paths@@ @@other_module@@"},
        {"@@a@@a@@", R"("/x,/y"a@@)"},
        // A replacement works on the result of the earlier ones, in variable order.
        {"@@chain@@", R"(""L"")"},
        {"@@late@@ @@chain@@", R"("L" ""L"")"},
        {"@@back@@", R"("@@a@@")"},
        {"", ""},
    };
    for (const auto& [func, term] : cases) {
        // Streaming the func names the failing case in the test output.
        EXPECT_EQ(scene::render_rule(rule("*", "*", {"x"}, func), module), "run any * * file {x} " + term) << func;
    }
}

// Records are taken in the order the walk meets the modules: a module before its
// sub-modules, siblings in map order.
TEST(Render, ChangeRecordsInTheOrderMet) {
    // Map order puts "other" before "top" before "zz". Only top, other and both leaves set
    // enable_dyn_changed, which gives four dynamic records; middle adds a section record but no
    // dynamic one.
    Policy policy = scene_named("s");
    Module leaf = module_of_type("leaf", false);
    leaf.section_changed = true;
    leaf.enable_dyn_changed = true;
    Module middle = module_of_type("middle");
    middle.section_changed = true;
    middle.modules.emplace("leaf", leaf);
    Module top = module_of_type("top");
    top.enable_dyn_changed = true;
    top.section_changed = true;
    top.modules.emplace("middle", middle);
    Module other = module_of_type("other");
    other.enable_dyn_changed = true;
    policy.modules.emplace("top", top);
    policy.modules.emplace("other", other);
    // The same key in another branch gives a second record of the same name.
    policy.modules.emplace("zz", Module{});
    policy.modules.at("zz").modules.emplace("leaf", leaf);

    const auto rendered = scene::render_policy(policy);
    // Each value is that module's enabled flag: false for the disabled leaf in both branches.
    EXPECT_EQ(rendered.dyn_vars, (std::vector<DynVar>{
                                     {"s", "other", true}, {"s", "top", true}, {"s", "leaf", false}, {"s", "leaf", false}}));
    // A section name uses the module's own key, not its path, so both leaves give "s_leaf". The zz
    // module itself adds no section record.
    EXPECT_EQ(rendered.sections,
              (std::vector<SectionChanged>{{"s", "s_top"}, {"s", "s_middle"}, {"s", "s_leaf"}, {"s", "s_leaf"}}));

    // Declarations follow the walk; each rule section closes after its sub-modules'.
    const std::string& text = rendered.text;
    const auto pos = [&](const std::string& line) { return text.find(line); };
    EXPECT_LT(pos("dynamic bool top"), pos("dynamic bool middle"));
    EXPECT_LT(pos("%SECTION s_leaf"), pos("%SECTION s_middle"));
    EXPECT_LT(pos("%SECTION s_middle"), pos("%SECTION s_top"));
    // A second "dynamic bool leaf" line follows the first, one for each branch.
    EXPECT_NE(text.find("dynamic bool leaf", pos("dynamic bool leaf") + 1), std::string::npos);
}

// Both the debug-string function and the fmt formatter give this form, with strings quoted and a
// quote, backslash, newline, carriage return or tab escaped.
TEST(Render, DebuggingForm) {
    EXPECT_EQ(scene::to_debug_string(DynVar{"obx_defender", "scripts", false}),
              R"(DynVar { scene: "obx_defender", name: "scripts", value: false })");
    EXPECT_EQ(fmt::format("{}", SectionChanged{"s", "a\"b\\c\nd\re\tf"}),
              R"(SectionChanged { scene: "s", name: "a\"b\\c\nd\re\tf" })");
    EXPECT_EQ(fmt::format("{}", DynVar{"", "x", true}), R"(DynVar { scene: "", name: "x", value: true })");
}

TEST(Render, ScopesAndSectionNames) {
    scene::PolicyTextBuilder builder("s");
    // With no scope open, the section name is the scene name and "_" with nothing after it.
    EXPECT_EQ(scene::policy_text_section_name(builder), "s_");
    builder.leave_scope();  // nothing open: no effect
    EXPECT_TRUE(builder.namespaces.empty());
    builder.enter_scope("a");
    builder.enter_scope("b");
    // Only the innermost scope is used, so "a" does not appear in the name.
    EXPECT_EQ(scene::policy_text_section_name(builder), "s_b");
    scene::policy_text_push_section(builder, "other");
    // The record takes the scene given to the push and the current section name.
    EXPECT_EQ(builder.sections.back(), (SectionChanged{"other", "s_b"}));
    // Leaving closes the innermost scope first, so "a" remains.
    builder.leave_scope();
    EXPECT_EQ(builder.namespaces, std::vector<std::string>{"a"});
    builder.leave_scope();
    EXPECT_TRUE(builder.namespaces.empty());
    EXPECT_TRUE(builder.marks.empty());
}

// The first string variable opens the "#@NAMESPACE" block.
TEST(Render, StringHeaderVariable) {
    scene::PolicyTextBuilder builder("s");
    scene::render_string_var("v", builder, "other");
    // For the module_name key the passed value is not written; the builder's scene name is written
    // instead.
    scene::render_string_var("not used", builder, "module_name");
    EXPECT_EQ(builder.declarations,
              (std::vector<std::string>{"#@NAMESPACE", "string other = v", "string module_name = s", "#@VARIABLES"}));
}

}  // namespace
