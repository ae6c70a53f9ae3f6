// Typed variable values: which JSON forms give which alternative, which fit none, how
// each alternative is written back, and how list operations select a string list.
#include "policy_json.h"
#include "variable_types.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using scene::StrListKind;
using scene::VariableKind;
using scene::VariableTypes;

// Wraps one JSON value as the "value" of the single variable "v" of module "m" in an otherwise
// complete one-line policy document, so each case is read through the full policy parser. The
// value is pasted in unescaped, so a syntax fault in it becomes a fault of the whole document,
// which the syntax test below relies on.
std::string document_with_value(const std::string& value_json) {
    return R"({"scene":"s","enabled":true,"addon":"","priority":1,"audit":false,"interactive":"disabled",)"
           R"("third_party":false,"version":1,"modules":{"m":{"type":"t","enabled":true,)"
           R"("interactive":"disabled","modules":{},"rules":[],"variables":[{"name":"v","value":)" +
           value_json + R"(}],"addon":""}}})";
}

// Returns the variable's parsed value, or the parser's error message. The two at() calls find
// their targets because document_with_value always lays out module "m" with one variable.
std::expected<VariableTypes, std::string> read_value(const std::string& value_json) {
    auto policy = scene::parse_policy(document_with_value(value_json));
    if (!policy) {
        return std::unexpected(policy.error().message);
    }
    return policy->modules.at("m").variables.at(0).value;
}

// One table row: the JSON text of a value and the alternative it must read as.
struct ValueCase {
    std::string json;
    std::optional<VariableTypes> expected;  // none: fits no form
};

// gtest finds this overload by argument-dependent lookup and uses it to print a failing case as
// its JSON text instead of its raw bytes.
void PrintTo(const ValueCase& value_case, std::ostream* out) { *out << value_case.json; }

using List = VariableTypes::StrList;

// The rows pin these rules. uid entries must be integers within 32-bit signed range, so
// 4294967295, 1.0 and "0" fit nothing. A numeric tag must be an integer from 0 to 6: 0 reads as
// uid, 3 as path, 5 as func and 6 as path_package, while 7, -1 and 3.0 fail. Name tags match only
// in lower case. Unknown keys are ignored however deeply nested, but a repeated key fails. A
// two-element array takes the tag first. An untagged string, even "path", stays a plain string.
// Floats, 1e2 and null fail.
const ValueCase value_cases[] = {
    // Tagged objects.
    {R"({"type": "uid", "value": [0, -1, 2147483647]})", VariableTypes::uid({0, -1, 2147483647})},
    {R"({"type": "uid", "value": [-2147483648]})", VariableTypes::uid({-2147483648})},
    {R"({"type": "uid", "value": [0, 4294967295]})", std::nullopt},
    {R"({"type": "uid", "value": [1.0]})", std::nullopt},
    {R"({"type": "uid", "value": ["0"]})", std::nullopt},
    {R"({"value": ["/usr/bin/python3"], "type": "path"})",
     VariableTypes::str_list(StrListKind::Path, {"/usr/bin/python3"})},
    {R"({"type": "username", "value": ["root"]})", VariableTypes::str_list(StrListKind::Username, {"root"})},
    {R"({"type": "kmod", "value": ["m"]})", VariableTypes::str_list(StrListKind::Kmod, {"m"})},
    {R"({"type": "package", "value": ["p", "p"]})", VariableTypes::str_list(StrListKind::Package, {"p", "p"})},
    {R"({"type": "func", "value": ["f"]})", VariableTypes::str_list(StrListKind::Func, {"f"})},
    {R"({"type": "path_package", "value": ["x"]})", VariableTypes::str_list(StrListKind::PathPackage, {"x"})},
    {R"({"type": "path", "value": []})", VariableTypes::str_list(StrListKind::Path, {})},
    {R"({"type": 3, "value": ["/x"]})", VariableTypes::str_list(StrListKind::Path, {"/x"})},
    {R"({"type": 0, "value": [5]})", VariableTypes::uid({5})},
    {R"({"type": 6, "value": []})", VariableTypes::str_list(StrListKind::PathPackage, {})},
    {R"({"type": "username", "value": ["root"], "extra": {"deep": [1, {}]}})",
     VariableTypes::str_list(StrListKind::Username, {"root"})},
    {R"({"type": 7, "value": []})", std::nullopt},
    {R"({"type": -1, "value": []})", std::nullopt},
    {R"({"type": 3.0, "value": []})", std::nullopt},
    {R"({"type": "Path", "value": []})", std::nullopt},
    {R"({"type": "str", "value": []})", std::nullopt},
    {R"({"type": "path"})", std::nullopt},
    {R"({"value": []})", std::nullopt},
    {R"({"type": "path", "value": "/usr/bin/python3"})", std::nullopt},
    {R"({"type": "path", "value": [1]})", std::nullopt},
    {R"({"type": "path", "value": [["a"]]})", std::nullopt},
    {R"({"type": "path", "value": [null]})", std::nullopt},
    {R"({"type": "path", "type": "path", "value": []})", std::nullopt},
    {R"({"type": "path", "value": [], "value": []})", std::nullopt},
    {R"({})", std::nullopt},
    // Tag and list as a two-element array.
    {R"(["func", ["a", "b"]])", VariableTypes::str_list(StrListKind::Func, {"a", "b"})},
    {R"([5, ["a"]])", VariableTypes::str_list(StrListKind::Func, {"a"})},
    {R"(["uid", [7]])", VariableTypes::uid({7})},
    {R"(["func", ["a"], 1])", std::nullopt},
    {R"(["func"])", std::nullopt},
    {R"([["a"], "func"])", std::nullopt},
    {R"([])", std::nullopt},
    // Untagged.
    {R"("text")", VariableTypes::str("text")},
    {R"("")", VariableTypes::str("")},
    {R"("path")", VariableTypes::str("path")},
    {R"(42)", VariableTypes::integer(42)},
    {R"(-2147483648)", VariableTypes::integer(-2147483648)},
    {R"(2147483647)", VariableTypes::integer(2147483647)},
    {R"(true)", VariableTypes::boolean(true)},
    {R"(false)", VariableTypes::boolean(false)},
    {R"(2147483648)", std::nullopt},
    {R"(3000000000)", std::nullopt},
    {R"(-2147483649)", std::nullopt},
    {R"(1.5)", std::nullopt},
    {R"(1e2)", std::nullopt},
    {R"(null)", std::nullopt},
};

// Parameterised fixture: each row of value_cases runs as its own test.
class VariableValueForms : public testing::TestWithParam<ValueCase> {};

TEST_P(VariableValueForms, Read) {
    const auto& [json, expected] = GetParam();
    const auto value = read_value(json);
    // The kind is compared before full equality so that a mismatch reports which alternative was
    // read.
    if (expected) {
        ASSERT_TRUE(value) << value.error();
        EXPECT_EQ(value->kind(), expected->kind());
        EXPECT_EQ(*value, *expected);
    } else {
        // The streamed text is built only when the assertion fails, that is when a value was read,
        // so value->kind() is never called on an error.
        ASSERT_FALSE(value) << "read as alternative " << static_cast<int>(value->kind());
        EXPECT_TRUE(value.error().starts_with("data did not match any variant of untagged enum VariableTypes at line 1 "))
            << value.error();
    }
}

// Names the tests form_<index> after the row's position, so inserting a row renames every later
// test.
INSTANTIATE_TEST_SUITE_P(Table, VariableValueForms, testing::ValuesIn(value_cases),
                         [](const testing::TestParamInfo<ValueCase>& info) {
                             return "form_" + std::to_string(info.index);
                         });

// A lexical fault inside a tagged list is reported as a syntax error with line and column, not as
// the no-fit message, even though the list also fits no form.
TEST(VariableValue, SyntaxFaultInsideTheValueWinsOverNoFit) {
    const auto value = read_value(R"({"type": "path", "value": [tru]})");
    ASSERT_FALSE(value);
    EXPECT_EQ(value.error().find("data did not match"), std::string::npos) << value.error();
    EXPECT_NE(value.error().find("at line 1 column"), std::string::npos) << value.error();
}

// The member "value" of the one variable, as the writer lays it out at that depth.
std::string written_value(const std::string& value_json) {
    // The writer's output is searched for the variable's member, so these tests depend on the
    // writer's exact indentation.
    const auto policy = scene::parse_policy(document_with_value(value_json));
    EXPECT_TRUE(policy) << policy.error().message;
    const std::string text = scene::serialize_policy(*policy);
    // The slice runs from the first "value": key to the newline before the eight-space-indented
    // brace that closes the variable object, so the result excludes that brace. For -42 it is
    // "value": -42.
    const auto start = text.find("\"value\": ");
    const auto end = text.find("\n        }", start);
    return text.substr(start, end - start);
}

// A tagged value is always written as an object with "type" before "value", using the tag's name
// whatever form was read. Unknown keys such as "x" are dropped.
TEST(VariableValue, WrittenForms) {
    EXPECT_EQ(written_value(R"({"value": ["/usr/bin/python3"], "type": "path", "x": 1})"),
              "\"value\": {\n"
              "            \"type\": \"path\",\n"
              "            \"value\": [\n"
              "              \"/usr/bin/python3\"\n"
              "            ]\n"
              "          }");
    // The array form with numeric tag 5 comes back as an object tagged "func".
    EXPECT_EQ(written_value(R"([5, ["a", "b"]])"),
              "\"value\": {\n"
              "            \"type\": \"func\",\n"
              "            \"value\": [\n"
              "              \"a\",\n"
              "              \"b\"\n"
              "            ]\n"
              "          }");
    // Numeric tag 0 is written by name as "uid", with the numbers kept signed.
    EXPECT_EQ(written_value(R"({"type": 0, "value": [-5, 0]})"),
              "\"value\": {\n"
              "            \"type\": \"uid\",\n"
              "            \"value\": [\n"
              "              -5,\n"
              "              0\n"
              "            ]\n"
              "          }");
    // An empty list is written on one line as [].
    EXPECT_EQ(written_value(R"({"type": "path_package", "value": []})"),
              "\"value\": {\n"
              "            \"type\": \"path_package\",\n"
              "            \"value\": []\n"
              "          }");
    // Untagged values are written bare, with the string's escape kept.
    EXPECT_EQ(written_value(R"("a\"b")"), R"("value": "a\"b")");
    EXPECT_EQ(written_value("-42"), R"("value": -42)");
    EXPECT_EQ(written_value("false"), R"("value": false)");
}

// str_list(kind) yields a pointer into the value only when the kind matches, and nullptr
// otherwise. The pointer allows mutation, so push_back changes the stored list in place, as
// any_str_list then shows.
TEST(VariableValue, StringListSelection) {
    auto path = VariableTypes::str_list(StrListKind::Path, {"/a"});
    ASSERT_NE(path.str_list(StrListKind::Path), nullptr);
    EXPECT_EQ(path.str_list(StrListKind::Package), nullptr);
    EXPECT_EQ(path.uid_list(), nullptr);
    path.str_list(StrListKind::Path)->push_back("/b");
    EXPECT_EQ(*path.any_str_list(), (List{"/a", "/b"}));

    const auto text = VariableTypes::str("/a");
    // For each of the six string-list kinds: a plain string never yields a list, an empty list
    // selects under its own kind, and its VariableKind number is the StrListKind number plus one.
    for (const auto kind : {StrListKind::Username, StrListKind::Kmod, StrListKind::Path, StrListKind::Package,
                            StrListKind::Func, StrListKind::PathPackage}) {
        EXPECT_EQ(text.str_list(kind), nullptr);
        const auto list = VariableTypes::str_list(kind, {});
        EXPECT_EQ(list.kind(), scene::variable_kind_of(kind));
        EXPECT_NE(list.str_list(kind), nullptr);
        EXPECT_EQ(static_cast<int>(list.kind()), static_cast<int>(kind) + 1);
    }
    // A uid list is not a string list, so any_str_list gives nullptr.
    EXPECT_EQ(VariableTypes::uid({}).any_str_list(), nullptr);
    EXPECT_EQ(scene::variable_kind_tag(VariableKind::PathPackage), "path_package");
    // The plain-string kind has an empty tag.
    EXPECT_EQ(scene::variable_kind_tag(VariableKind::Str), "");
    EXPECT_EQ(scene::variable_kind_from_tag("kmod"), VariableKind::Kmod);
    // Tag lookup is case-sensitive, matching the table's rejection of "Path".
    EXPECT_EQ(scene::variable_kind_from_tag("Kmod"), std::nullopt);
}

}  // namespace
