// The scene file reader and writer: golden documents, what the reader tolerates, and
// the exact message and position of every refusal.
#include "json_tokens.h"
#include "policy_json.h"

#include <records_test_data.h>

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using records_test::read_data;
using scene::Interactive;
using scene::parse_policy;
using scene::serialize_policy;
using scene::VariableKind;

// A valid scene on one line, so that a position is a plain byte index.
constexpr std::string_view kPolicy =
    R"({"scene":"s","enabled":true,"addon":"","priority":1,"audit":false,"interactive":"disabled",)"
    R"("third_party":false,"version":1,"modules":{}})";

// The smallest valid module object, on one line; with_module_member swaps out one of its values.
constexpr std::string_view kModule =
    R"({"type":"t","enabled":true,"interactive":"disabled","modules":{},"rules":[],"variables":[],"addon":""})";

// Only the first occurrence is replaced, and a missing needle throws, so a typo in a fixture fails
// loudly instead of quietly testing the unchanged text.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
    std::string out(text);
    const auto at = out.find(from);
    if (at == std::string::npos) {
        throw std::logic_error("fixture lacks " + std::string(from));
    }
    return out.replace(at, from.size(), to);
}

// kPolicy with one module "m" whose member `member` is replaced.
std::string with_module_member(std::string_view member, std::string_view value_json) {
    std::string module(kModule);
    // The key includes the colon, so the value starts right after it.
    const std::string key = "\"" + std::string(member) + "\":";
    const auto at = module.find(key);
    const auto value_start = at + key.size();
    auto value_end = module.find_first_of(",}", value_start);
    // An empty {} needs this override: find_first_of would stop at its own closing brace and leave
    // a stray '}'; the value "{}" of "modules" would give a length of 1 instead of 2.
    if (module.compare(value_start, 2, "{}") == 0 || module.compare(value_start, 2, "[]") == 0) {
        value_end = value_start + 2;
    }
    module.replace(value_start, value_end - value_start, value_json);
    // The edited module goes into kPolicy under the name "m".
    return replaced(kPolicy, R"("modules":{})", R"("modules":{"m":)" + module + "}");
}

std::string with_variable(std::string_view variable_json) {
    return with_module_member("variables", "[" + std::string(variable_json) + "]");
}

// On a one-line document the column counts the bytes read so far, so the end of a token's text is
// the column expected for a fault found on reading it.
std::size_t end_of(std::string_view doc, std::string_view needle) { return doc.find(needle) + needle.size(); }
// Used for containers, which are refused at their opening bracket before it is read, so the column
// is the number of bytes in front of it.
std::size_t start_of(std::string_view doc, std::string_view needle) { return doc.find(needle); }

TEST(PolicyJson, ExampleSceneRoundTripsToTheSameBytes) {
    const std::string original = read_data("records/example-scene.json");
    const auto policy = parse_policy(original);
    ASSERT_TRUE(policy) << policy.error().message;

    EXPECT_EQ(policy->scene, "obx_defender");
    EXPECT_EQ(policy->priority, 1);
    ASSERT_EQ(policy->modules.count("exectl"), 1u);
    const auto& exectl = policy->modules.at("exectl");
    EXPECT_EQ(exectl.interactive, Interactive::Notice);
    ASSERT_EQ(exectl.variables.size(), 1u);
    // str_list returns a pointer that is null when the value is not a list of that kind, which is
    // why it is checked before being dereferenced.
    const auto* paths = exectl.variables[0].value.str_list(scene::StrListKind::Path);
    ASSERT_NE(paths, nullptr);
    EXPECT_EQ(*paths, std::vector<std::string>{"/usr/bin/python3"});

    // The bytes must match exactly, so any change in layout, order or escaping breaks this test.
    EXPECT_EQ(serialize_policy(*policy), original);
}

// Change marks, unknown members at every level, a numeric list tag, array forms, a
// null rule name, escapes and trailing white space all come out in canonical form.
TEST(PolicyJson, TolerantInputSerialisesToCanonicalBytes) {
    // Writing the parsed canonical output again must give the same bytes, which makes the
    // canonical form a fixed point of read then write.
    const auto policy = parse_policy(read_data("records/canonical-input.json"));
    ASSERT_TRUE(policy) << policy.error().message;
    const std::string canonical = read_data("records/canonical-output.json");
    EXPECT_EQ(serialize_policy(*policy), canonical);

    const auto again = parse_policy(canonical);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(serialize_policy(*again), canonical);
}

// zeta's object carries both marks, its child's array form can carry only enable_dyn_changed, and
// alpha has none; the writer drops them all.
TEST(PolicyJson, ChangeMarksAreReadButNeverWritten) {
    const auto policy = parse_policy(read_data("records/canonical-input.json"));
    ASSERT_TRUE(policy) << policy.error().message;
    const auto& zeta = policy->modules.at("zeta");
    EXPECT_TRUE(zeta.enable_dyn_changed);
    EXPECT_TRUE(zeta.section_changed);
    const auto& child = zeta.modules.at("child");  // array form without section_changed
    EXPECT_TRUE(child.enable_dyn_changed);
    EXPECT_FALSE(child.section_changed);
    const auto& alpha = policy->modules.at("alpha");  // object without either mark
    EXPECT_FALSE(alpha.enable_dyn_changed);
    EXPECT_FALSE(alpha.section_changed);

    const std::string written = serialize_policy(*policy);
    EXPECT_EQ(written.find("enable_dyn_changed"), std::string::npos);
    EXPECT_EQ(written.find("section_changed"), std::string::npos);
}

TEST(PolicyJson, RuleNames) {
    const auto policy = parse_policy(read_data("records/canonical-input.json"));
    ASSERT_TRUE(policy) << policy.error().message;
    const auto& rules = policy->modules.at("zeta").rules;
    ASSERT_EQ(rules.size(), 3u);
    // Both an explicit null and a missing name member read back as no name.
    EXPECT_FALSE(rules[0].name.has_value());  // null
    EXPECT_EQ(rules[1].name, "checkpoint");
    EXPECT_FALSE(rules[2].name.has_value());  // null in the array form

    const auto unnamed = parse_policy(with_module_member(
        "rules", R"([{"operation":"o","user":"u","subject":"*","object":"*","object_type":"f",)"
                 R"("permission":[],"func":"","eval_func":""}])"));
    ASSERT_TRUE(unnamed) << unnamed.error().message;
    EXPECT_FALSE(unnamed->modules.at("m").rules.at(0).name.has_value());
}

// A repeated module key is accepted and the last one wins, unlike a repeated struct field, which
// the refusal table rejects.
TEST(PolicyJson, RepeatedModuleNameKeepsTheLaterModule) {
    const std::string later = replaced(kModule, R"("type":"t")", R"("type":"later")");
    const std::string doc = replaced(kPolicy, R"("modules":{})",
                                     R"("modules":{"m":)" + std::string(kModule) + R"(,"m":)" + later + "}");
    const auto policy = parse_policy(doc);
    ASSERT_TRUE(policy) << policy.error().message;
    ASSERT_EQ(policy->modules.size(), 1u);
    EXPECT_EQ(policy->modules.at("m").type, "later");
}

// Both ends of the i32 range are accepted; one past them is in the refusal table.
TEST(PolicyJson, IntegerBoundsAndNestingLimitAreInclusive) {
    for (const char* priority : {"-1", "-2147483648", "2147483647", "0"}) {
        const auto policy = parse_policy(replaced(kPolicy, R"("priority":1)", std::string(R"("priority":)") + priority));
        ASSERT_TRUE(policy) << priority << ": " << policy.error().message;
        EXPECT_EQ(policy->priority, std::stoi(priority));
    }
    // The scene object is level 1, so 127 brackets inside it reach exactly 128.
    const std::string deep = R"("extra":)" + std::string(127, '[') + std::string(127, ']') + ",";
    const auto policy = parse_policy(replaced(kPolicy, R"("scene")", deep + R"("scene")"));
    ASSERT_TRUE(policy) << policy.error().message;
}

TEST(PolicyJson, WriterLayout) {
    scene::Policy policy;
    policy.scene = "s";
    scene::Module module;
    module.type = "t";
    module.rules.push_back(scene::PolicyRule{});
    policy.modules.emplace("m", module);
    const std::string text = serialize_policy(policy);
    // The member indents show the layout: module members sit 6 spaces deep and rule members 10;
    // empty containers are written as {} and [], and no newline follows the final brace.
    EXPECT_NE(text.find("\n      \"modules\": {},\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n          \"permission\": [],\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n      \"variables\": [],\n"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.find("\"name\""), std::string::npos) << "an unnamed rule has no name member";
}

// A tree built in memory may hold bytes that are not UTF-8; the written file must
// still be readable.
TEST(PolicyJson, WriterRepairsBytesThatAreNotUtf8) {
    scene::Policy policy;
    // A stray 0xFF and a lead byte cut off at the end each come back as one replacement sequence
    // after writing and reading again.
    policy.scene = std::string("a\xff") + "b\xc3";
    const auto again = parse_policy(serialize_policy(policy));
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->scene, "a\xef\xbf\xbd" "b\xef\xbf\xbd");
}

// message holds the expected text without its position suffix, and line and column are checked
// against the error fields as well.
struct Refusal {
    const char* what;
    std::string doc;
    std::string message;
    std::size_t line;
    std::size_t column;
};

// Only the label is printed for a failing parameter, instead of the whole document.
void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.what; }

class PolicyJsonRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(PolicyJsonRefusal, MessageAndPosition) {
    const Refusal& refusal = GetParam();
    const auto policy = parse_policy(refusal.doc);
    ASSERT_FALSE(policy) << refusal.what;
    // The full message must be the base text followed by " at line L column C", built from the
    // same numbers as the fields.
    EXPECT_EQ(policy.error().message, refusal.message + " at line " + std::to_string(refusal.line) + " column " +
                                          std::to_string(refusal.column))
        << refusal.what << "\n" << refusal.doc;
    EXPECT_EQ(policy.error().line, refusal.line);
    EXPECT_EQ(policy.error().column, refusal.column);
}

std::vector<Refusal> refusals() {
    std::vector<Refusal> cases;
    // Every case added through this lambda is a one-line document, so its line is 1.
    const auto add = [&](const char* what, std::string doc, std::string message, std::size_t column) {
        cases.push_back({what, std::move(doc), std::move(message), 1, column});
    };
    // A repeated field is refused right after its name (and the blanks before the colon).
    add("duplicate", R"({"scene":"a", "scene" :"b"})", "duplicate field `scene`", 22);
    {
        const std::string doc = replaced(kModule, R"("rules":[])", R"("rules":[],"rules":[])");
        const std::string full = replaced(kPolicy, R"("modules":{})", R"("modules":{"m":)" + doc + "}");
        add("duplicate module field", full, "duplicate field `rules`", end_of(full, R"("rules":[],"rules")"));
    }
    // A missing field is named after the closing brace; the first missing in declared order wins.
    {
        // With both priority and version removed, priority is reported because it comes first in
        // declared order, and the column is the full length, just past the closing brace.
        const std::string doc = replaced(replaced(kPolicy, R"("priority":1,)", ""), R"("version":1,)", "");
        add("missing priority and version", doc, "missing field `priority`", doc.size());
    }
    {
        const std::string doc = with_module_member("variables", R"([{"name":"v"}])");
        add("missing variable value", doc, "missing field `value`", end_of(doc, R"({"name":"v"})"));
    }
    // Integers.
    for (const auto& [value, message] : std::initializer_list<std::pair<const char*, const char*>>{
             {"2147483648", "invalid value: integer `2147483648`, expected i32"},
             {"-2147483649", "invalid value: integer `-2147483649`, expected i32"},
             {"99999999999999999999", "invalid value: integer `99999999999999999999`, expected i32"},
             {"1.5", "invalid type: floating point `1.5`, expected i32"},
             {"1e3", "invalid type: floating point `1000.0`, expected i32"},
             {"-2.5E-7", "invalid type: floating point `-2.5e-7`, expected i32"},
             {"true", "invalid type: boolean `true`, expected i32"},
             {"\"1\"", "invalid type: string \"1\", expected i32"},
         }) {
        const std::string doc = replaced(kPolicy, R"("priority":1)", std::string(R"("priority":)") + value);
        // The column falls just past the value; floats are quoted in normalised form, so 1e3
        // becomes `1000.0` and -2.5E-7 becomes `-2.5e-7`.
        add("priority", doc, message, end_of(doc, std::string(R"("priority":)") + value));
    }
    // Interactive texts.
    {
        // Interactive texts are case-sensitive: "notice" is accepted, but "Notice" is refused
        // here.
        const std::string doc = replaced(kPolicy, R"("disabled")", R"("Notice")");
        add("interactive capital", doc,
            "invalid interactive value Notice: failed to convert to Interactive :invalid value \"Notice\"",
            end_of(doc, R"("Notice")"));
    }
    {
        const std::string doc = replaced(kPolicy, R"("disabled")", "1");
        add("interactive number", doc,
            "invalid type: integer `1`, expected string representation of interactive enum",
            end_of(doc, R"("interactive":1)"));
    }
    {
        const std::string doc = replaced(kPolicy, R"("disabled")", "null");
        add("interactive null", doc, "invalid type: null, expected string representation of interactive enum",
            end_of(doc, "null"));
    }
    // Kinds of plain fields; a container is named without being consumed.
    {
        const std::string doc = replaced(kPolicy, R"("enabled":true)", R"("enabled":"y\"es")");
        // The escaped quote stays escaped inside the message, exactly as it was in the source.
        add("bool", doc, R"(invalid type: string "y\"es", expected a boolean)", end_of(doc, R"("y\"es")"));
    }
    {
        const std::string doc = replaced(kPolicy, R"("scene":"s")", R"("scene":null)");
        add("string null", doc, "invalid type: null, expected a string", end_of(doc, "null"));
    }
    {
        const std::string doc = replaced(kPolicy, R"("scene":"s")", R"("scene": ["s"])");
        // The blank before "[" is counted, but the bracket itself is not.
        add("string array", doc, "invalid type: sequence, expected a string", start_of(doc, "["));
    }
    {
        const std::string doc = replaced(kPolicy, R"("modules":{})", R"("modules":[])");
        add("map array", doc, "invalid type: sequence, expected a map", start_of(doc, "[]"));
    }
    {
        const std::string doc = with_module_member("rules", R"({})");
        // The prefix `"rules":` is 8 bytes long, so adding 8 gives the index of the opening brace.
        add("rules object", doc, "invalid type: map, expected a sequence", start_of(doc, R"("rules":{)") + 8);
    }
    {
        const std::string doc = with_module_member("rules", R"(["r"])");
        add("rule string", doc, R"(invalid type: string "r", expected struct PolicyRule)", end_of(doc, R"(["r")"));
    }
    {
        const std::string doc = with_module_member(
            "rules", R"([{"name":5,"operation":"o"}])");
        add("rule name", doc, "invalid type: integer `5`, expected a string", end_of(doc, R"("name":5)"));
    }
    add("document string", R"("x")", R"(invalid type: string "x", expected struct Policy)", 3);
    // Array forms.
    add("document empty array", "[]", "invalid length 0, expected struct Policy with 9 elements", 2);
    {
        // The module's array form holds only 7 of its 9 elements; the fault is found after the
        // closing bracket has been read.
        const std::string doc = replaced(kPolicy, R"("modules":{})",
                                         R"("modules":{"m":["t",true,false,"disabled",{},[],[]] })");
        add("module array short", doc, "invalid length 7, expected struct Module with 9 elements",
            end_of(doc, "[],[]]"));
    }
    {
        const std::string doc = with_variable(R"(["v", true, 1])");
        // The third element is read before it is refused, so the column lies one past the "1".
        add("variable array long", doc, "trailing characters", start_of(doc, "1]") + 1);
    }
    // Variable values fit no form: reported where the record around them closed.
    {
        const std::string doc = with_variable(R"({"name":"v","value":null})");
        // A null value fits no variable form, and the fault is placed after the record's closing
        // brace.
        add("variable null", doc, "data did not match any variant of untagged enum VariableTypes",
            end_of(doc, "null}"));
    }
    {
        const std::string doc = with_variable(R"({"value":1.5 ,"name":"v"})");
        // With the value first, the column comes after 1.5 and the blank that follows it, before
        // the comma.
        add("variable float first", doc, "data did not match any variant of untagged enum VariableTypes",
            end_of(doc, "1.5 "));
    }
    // Trailing text after the document.
    add("second object", std::string(kPolicy) + " {}", "trailing characters", kPolicy.size() + 2);
    // Nesting: 128 brackets inside the scene object is level 129.
    {
        const std::string doc = R"({"x":)" + std::string(128, '[') + std::string(128, ']') + "}";
        // The 5 bytes of {"x": plus 128 brackets: the fault is found on reading the 128th bracket,
        // which is level 129.
        add("nesting", doc, "recursion limit exceeded", 5 + 128);
    }
    // A typed fault before a syntax fault is the one reported.
    add("type before syntax", R"({"scene":1, garbage)", "invalid type: integer `1`, expected a string", 10);
    cases.push_back({"line counting", "{\n  \"scene\": 7\n}", "invalid type: integer `7`, expected a string", 2, 12});
    // The tab, the blank and the x make column 3 on the second line.
    cases.push_back({"trailing on a later line", std::string(kPolicy) + "\n\t x", "trailing characters", 2, 3});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, PolicyJsonRefusal, testing::ValuesIn(refusals()),
                         [](const testing::TestParamInfo<Refusal>& info) {
                             std::string name;
                             for (const char c : std::string(info.param.what)) {
                                 // Every byte that is not alphanumeric becomes '_', and the index
                                 // is appended so that repeated labels such as the eight
                                 // "priority" cases get distinct names.
                                 name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
                             }
                             return name + "_" + std::to_string(info.index);
                         });

// Faults of the JSON text itself: the wording is the tokenizer's, the position ours.
TEST(PolicyJson, SyntaxFaultsCarryTheirPosition) {
    struct Case {
        std::string doc;
        std::size_t line;
        std::size_t column;
    };
    const Case cases[] = {
        {"", 1, 0},
        {"\n\n", 3, 0},
        {R"({"scene":tru})", 1, 13},
        {"{\"scene\":\"a\xff\"}", 1, 12},
        {"{\"x\": [1,]}", 1, 10},
        {"{\"scene\":\"a\nb\"}", 2, 0},  // the control character itself was read
        {"\xef\xbb\xbf{}", 1, 1},
    };
    for (const auto& [doc, line, column] : cases) {
        const auto policy = parse_policy(doc);
        ASSERT_FALSE(policy) << doc;
        EXPECT_EQ(policy.error().line, line) << doc << ": " << policy.error().message;
        EXPECT_EQ(policy.error().column, column) << doc << ": " << policy.error().message;
        const std::string suffix = " at line " + std::to_string(line) + " column " + std::to_string(column);
        EXPECT_TRUE(policy.error().message.ends_with(suffix)) << policy.error().message;
        // The message must carry more than the position suffix, so the tokenizer's own wording has
        // to be present.
        EXPECT_GT(policy.error().message.size(), suffix.size()) << "a syntax fault says what is wrong";
    }
}

// Every reader takes positions from the tokens' spans, so each span must be exactly
// the text the token came from, whatever stands between tokens.
TEST(PolicyJsonTokens, EachTokenSpansItsOwnText) {
    using scene::json_detail::Kind;
    // The input has a leading tab, blanks on both sides of tokens, CR LF and trailing blanks;
    // commas and colons yield no tokens, so texts lists only values and brackets.
    const std::string doc = "\t{ \"k\" :[-0.5e+3 ,\"a\\\"b\\\\\",\r\ntrue,false , null,{},18446744073709551615,-7,0]}  ";
    const std::vector<std::string> texts = {"{", "\"k\"", "[", "-0.5e+3", "\"a\\\"b\\\\\"", "true", "false", "null",
                                            "{", "}", "18446744073709551615", "-7", "0", "]", "}"};
    const auto tokens = scene::json_detail::tokenize(doc);
    // The one extra token is the stop that follows the last real token.
    ASSERT_EQ(tokens.size(), texts.size() + 1);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(doc.substr(tokens[i].offset, tokens[i].end - tokens[i].offset), texts[i]) << "token " << i;
    }
    // The closing stop that keeps look-aheads in bounds sits at the end of the input.
    EXPECT_EQ(tokens.back().kind, Kind::SyntaxError);
    EXPECT_EQ(tokens.back().offset, doc.size());
}

TEST(PolicyJsonTokens, StopsWhereTheParserStoppedOrPassedOverNonJson) {
    using scene::json_detail::Kind;
    struct Case {
        std::string doc;
        std::size_t tokens;  // including the stop
        Kind stop;
        std::size_t offset;
    };
    // For the nested case, 129 opening brackets yield 128 tokens and then a NestingError at offset
    // 128, the 129th bracket; for "tru", only "{" and "a" come out before the stop at the end of
    // the input.
    const Case cases[] = {
        {R"({"a": tru})", 3, Kind::SyntaxError, 10},
        {"\xef\xbb\xbf{}", 1, Kind::SyntaxError, 1},
        {"[" + std::string(128, '[') + std::string(129, ']'), 129, Kind::NestingError, 128},
    };
    for (const Case& c : cases) {
        const auto tokens = scene::json_detail::tokenize(c.doc);
        ASSERT_EQ(tokens.size(), c.tokens) << c.doc;
        EXPECT_EQ(tokens.back().kind, c.stop) << c.doc;
        EXPECT_EQ(tokens.back().offset, c.offset) << c.doc;
    }
}

TEST(PolicyJson, InteractiveTexts) {
    EXPECT_EQ(scene::interactive_from_text("authorize"), Interactive::Authorize);
    EXPECT_EQ(scene::interactive_from_text("notice"), Interactive::Notice);
    EXPECT_EQ(scene::interactive_from_text("disabled"), Interactive::Disabled);
    // This is the same wording the refusal table expects after "invalid interactive value Notice:
    // ".
    EXPECT_EQ(scene::interactive_from_text("Disabled").error(),
              "failed to convert to Interactive :invalid value \"Disabled\"");
    EXPECT_EQ(scene::interactive_to_text(Interactive::Notice), "notice");
}

}  // namespace
