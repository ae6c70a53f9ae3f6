// The execution-control plug-in functions against a recording fake of the scene
// library: order of the request tests, the arguments each scene function receives,
// raw or clamped codes, messages and data, and who owns which GVariant.
#include "tarvo_plugin/exectl_plugin.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fake_scene_exectl.h"
#include "gvariant_test_util.h"
#include "tarvo_plugin/plugin_response.h"

namespace {

using plugin_test::Owned;
using plugin_test::parse;
using plugin_test::print;

using PluginFunction = GVariant* (*)(GVariant*, GVariant*);

// A non-empty scene and a uint32 sync: the addon form every plug-in addon test accepts.
const char* const good_addon = "{'scene': <'obx_defender'>, 'sync': <uint32 1>}";

// Passes the variants exactly as given, so a test controls their floating state; the caller keeps
// its references.
std::string call(PluginFunction function, GVariant* params, GVariant* addon)
{
    return print(plugin_test::response(function(params, addon)).get());
}

// Null text becomes a null pointer, which is how a test sends a missing request or a missing
// addon.
std::string call(PluginFunction function, const char* params, const char* addon = good_addon)
{
    Owned request = params != nullptr ? parse(params) : nullptr;
    Owned addon_value = addon != nullptr ? parse(addon) : nullptr;
    return call(function, request.get(), addon_value.get());
}

std::string answer(int code, const char* message)
{
    return "{'code': <" + std::to_string(code) + ">, 'message': <'" + message + "'>}";
}

// Resetting before and after each test keeps the log, the configured result and the configured
// list from leaking into another test, across parameterised instances too.
class PluginExectlFixture : public testing::Test {
protected:
    void SetUp() override { fake_scene_exectl::reset(); }
    void TearDown() override { fake_scene_exectl::reset(); }
    // Scene calls in the order made; each entry holds the scene function's name, the addon it
    // received and the parameter of its kind.
    static const std::vector<fake_scene_exectl::Call>& calls() { return fake_scene_exectl::calls(); }
};

// --- change functions --------------------------------------------------------------

enum class Param { Int, Text, List };

// raw says scene results pass to the host unchanged; otherwise a result the plug-in has no message
// for becomes -100. missing is the message given for an absent or ill-typed param1.
struct ChangeCase {
    const char* name;
    PluginFunction function;
    const char* scene_function;
    Param param;
    const char* missing;
    bool raw;
};
// gtest prints a failing parameter by its name instead of its raw bytes.
void PrintTo(const ChangeCase& c, std::ostream* out) { *out << c.name; }

// One valid request per kind. The extra param2 shows other keys are ignored, and '/b c' shows a
// list entry is passed whole, space included.
const char* good_request(Param param)
{
    switch (param) {
    case Param::Int:
        return "{'param1': <1>, 'param2': <'ignored'>}";
    case Param::Text:
        return "{'param1': <'/opt/app'>}";
    case Param::List:
        return "{'param1': <['/a', '/b c']>}";
    }
    // The switch covers every kind, so this return is never reached.
    return nullptr;
}

// Dictionaries the plug-in rejects at param1: wrong value types, an empty string or an empty list,
// a missing param1 key, and an empty dictionary. The first entry of each kind also serves as the
// bad request in AddonIsTestedBeforeTheParameter.
std::vector<const char*> bad_requests(Param param)
{
    switch (param) {
    case Param::Int:
        return {"@a{sv} {}", "{'param1': <uint32 1>}", "{'param1': <'1'>}", "{'param2': <1>}"};
    case Param::Text:
        return {"{'param1': <''>}", "{'param1': <['/x']>}", "{'param1': <5>}", "{'param2': <'/x'>}"};
    case Param::List:
        return {"{'param1': <@as []>}", "{'param1': <'/x'>}", "{'param1': <[1]>}", "@a{sv} {}"};
    }
    return {};
}

class PluginExectlChange : public PluginExectlFixture,
                           public testing::WithParamInterface<ChangeCase> {};

// A null request, a bare string and an a{ss} dictionary whose values are not variants all answer
// 'invalid data format', even when the addon is null too: the format test comes before the addon
// test.
TEST_P(PluginExectlChange, RequestThatIsNoDictionaryComesFirst)
{
    for (const char* request : {static_cast<const char*>(nullptr), "'param1'", "{'param1': '1'}"}) {
        for (const char* addon : {good_addon, static_cast<const char*>(nullptr)}) {
            EXPECT_EQ(call(GetParam().function, request, addon), answer(-1, "invalid data format"))
                << (request ? request : "NULL");
        }
    }
    EXPECT_TRUE(calls().empty());
}

// The bad addons are null, an empty scene, an int32 rather than uint32 sync, and a missing sync;
// each answers -14 whether the request is good or bad.
TEST_P(PluginExectlChange, AddonIsTestedBeforeTheParameter)
{
    const char* bad_addons[] = {nullptr, "{'scene': <''>, 'sync': <uint32 0>}",
                                "{'scene': <'obx_defender'>, 'sync': <0>}", "{'scene': <'x'>}"};
    for (const char* addon : bad_addons) {
        const std::string expected = answer(-14, "invalid addon info data");
        EXPECT_EQ(call(GetParam().function, good_request(GetParam().param), addon), expected);
        EXPECT_EQ(call(GetParam().function, bad_requests(GetParam().param)[0], addon), expected);
    }
    EXPECT_TRUE(calls().empty());
}

// Every bad request answers the function's own message, and the library is never called.
TEST_P(PluginExectlChange, MissingParameterHasTheFunctionsMessage)
{
    for (const char* request : bad_requests(GetParam().param)) {
        EXPECT_EQ(call(GetParam().function, request), answer(-1, GetParam().missing)) << request;
    }
    EXPECT_TRUE(calls().empty());
}

TEST_P(PluginExectlChange, PassesTheParameterAndAddonOn)
{
    // A floating request, as a careless host might pass it: it must stay the host's.
    for (const bool serialised : {false, true}) {
        fake_scene_exectl::reset();
        const char* text = good_request(GetParam().param);
        // Both a tree-built and a serialised floating request are tried, so both forms of GVariant
        // are covered.
        GVariant* request = serialised ? plugin_test::serialised_floating(text)
                                       : plugin_test::parse_floating(text);
        Owned addon = parse("{'scene': <'obx_defender'>, 'sync': <uint32 2>}");
        EXPECT_EQ(call(GetParam().function, request, addon.get()), answer(0, "success"));
        // Had the plug-in sunk the floating reference, this flag would be cleared and the unref
        // below would release a reference the plug-in counts as its own.
        EXPECT_TRUE(g_variant_is_floating(request));
        g_variant_unref(request);

        // Exactly one scene call per request; only the field for the function's parameter kind is
        // checked.
        ASSERT_EQ(calls().size(), 1U);
        const auto& made = calls()[0];
        EXPECT_EQ(made.function, GetParam().scene_function);
        EXPECT_STREQ(made.addon.scene, "obx_defender");
        EXPECT_EQ(made.addon.sync, 2U);
        switch (GetParam().param) {
        case Param::Int:
            EXPECT_EQ(made.number, 1);
            break;
        case Param::Text:
            EXPECT_EQ(made.text, "/opt/app");
            break;
        case Param::List:
            EXPECT_EQ(made.list, (std::vector<std::string>{"/a", "/b c"}));
            // count is the number of entries passed next to the list.
            EXPECT_EQ(made.count, 2U);
            break;
        }
    }
}

// Example: result 1 answers code 1 from a raw function and -100 from a clamping one, with 'unknow
// error' either way; results the plug-in has a message for keep their code in both.
TEST_P(PluginExectlChange, SceneResultBecomesCodeAndMessage)
{
    struct Case {
        int result;
        int raw_code;
        int clamped_code;
        const char* message;
    };
    const Case cases[] = {
        {0, 0, 0, "success"},
        {-2, -2, -2, "policy already exists"},
        {-3, -3, -3, "policy not exists"},
        {-4, -4, -4, "permission denied"},
        {-14, -14, -14, "invalid addon info data"},
        {-17, -17, -17, "merge policy failed"},
        {1, 1, -100, "unknow error"},
        {-18, -18, -100, "unknow error"},
        {-100, -100, -100, "unknow error"},
    };
    for (const Case& c : cases) {
        // The next scene call returns this result.
        fake_scene_exectl::set_result(c.result);
        EXPECT_EQ(call(GetParam().function, good_request(GetParam().param)),
                  answer(GetParam().raw ? c.raw_code : c.clamped_code, c.message))
            << "scene result " << c.result;
    }
}

// Raw functions: set_status, set_scripts_status, add and remove file, add and remove exclude. The
// file and package batch functions, the single package functions and set_temporaryctl_strategy
// clamp. The last lambda turns each case's name into the test-name suffix.
INSTANTIATE_TEST_SUITE_P(
    Functions, PluginExectlChange,
    testing::Values(
        ChangeCase{"set_status", tarvo_scene_plugin_exectl_set_status,
                   "tarvo_scene_exectl_set_status", Param::Int, "invalid data parameter", true},
        ChangeCase{"set_scripts_status", tarvo_scene_plugin_exectl_set_scripts_status,
                   "tarvo_scene_exectl_set_scripts_status", Param::Int, "invalid data parameter", true},
        ChangeCase{"add_file", tarvo_scene_plugin_exectl_add_file_in_permissive,
                   "tarvo_scene_exectl_add_file_in_permissive", Param::Text, "invalid data parameter",
                   true},
        ChangeCase{"remove_file", tarvo_scene_plugin_exectl_remove_file_from_permissive,
                   "tarvo_scene_exectl_remove_file_from_permissive", Param::Text,
                   "invalid data parameter", true},
        ChangeCase{"multi_add_file", tarvo_scene_plugin_exectl_multi_add_file_in_permissive,
                   "tarvo_scene_exectl_multi_add_file_in_permissive", Param::List,
                   "invalid data parameter", false},
        ChangeCase{"multi_remove_file", tarvo_scene_plugin_exectl_multi_remove_file_from_permissive,
                   "tarvo_scene_exectl_multi_remove_file_from_permissive", Param::List,
                   "invalid data parameter", false},
        ChangeCase{"add_package", tarvo_scene_plugin_exectl_add_package_in_permissive,
                   "tarvo_scene_exectl_add_package_in_permissive", Param::Text,
                   "invalid data parameter", false},
        ChangeCase{"remove_package", tarvo_scene_plugin_exectl_remove_package_from_permissive,
                   "tarvo_scene_exectl_remove_package_from_permissive", Param::Text,
                   "invalid data parameter", false},
        ChangeCase{"multi_add_package", tarvo_scene_plugin_exectl_multi_add_package_in_permissive,
                   "tarvo_scene_exectl_multi_add_package_in_permissive", Param::List,
                   "invalid parameter", false},
        ChangeCase{"multi_remove_package",
                   tarvo_scene_plugin_exectl_multi_remove_package_from_permissive,
                   "tarvo_scene_exectl_multi_remove_package_from_permissive", Param::List,
                   "invalid parameter", false},
        ChangeCase{"add_exclude", tarvo_scene_plugin_exectl_add_exclude_file_for_permissive,
                   "tarvo_scene_exectl_add_exclude_file_for_permissive", Param::Text,
                   "invalid data parameter", true},
        ChangeCase{"remove_exclude", tarvo_scene_plugin_exectl_remove_exclude_file_from_permissive,
                   "tarvo_scene_exectl_remove_exclude_file_from_permissive", Param::Text,
                   "invalid data parameter", true},
        ChangeCase{"set_temporaryctl_strategy",
                   tarvo_scene_plugin_exectl_set_temporaryctl_strategy,
                   "tarvo_scene_exectl_set_temporaryctl_strategy", Param::Int, "invalid parameter",
                   false}),
    [](const testing::TestParamInfo<ChangeCase>& info) { return std::string(info.param.name); });

TEST_F(PluginExectlFixture, StatusSettersReadANegativeValueAsUnsigned)
{
    // An int32 -1 read as an unsigned 32-bit number is 2^32 - 1 = 4294967295, and -2 gives
    // 4294967294.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_status, "{'param1': <-1>}"), answer(0, "success"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_scripts_status, "{'param1': <-2>}"),
              answer(0, "success"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_temporaryctl_strategy, "{'param1': <-1>}"),
              answer(0, "success"));
    ASSERT_EQ(calls().size(), 3U);
    EXPECT_EQ(calls()[0].number, 4294967295LL);
    EXPECT_EQ(calls()[1].number, 4294967294LL);
    // set_temporaryctl_strategy passes -1 on as it is.
    EXPECT_EQ(calls()[2].number, -1);
}

// A change function, a value getter and a list getter each pass only the first 63 of the 70 bytes
// of the scene name.
TEST_F(PluginExectlFixture, AddonSceneReachesTheLibraryCutTo63Bytes)
{
    const std::string long_name(70, 's');
    // %s inserts the C string as a GVariant string value; sink takes the floating result so Owned
    // holds a full reference.
    Owned addon = plugin_test::sink(
        g_variant_new_parsed("{'scene': <%s>, 'sync': <uint32 3>}", long_name.c_str()));
    Owned request = parse("{'param1': <'pkg'>}");
    call(tarvo_scene_plugin_exectl_add_package_in_permissive, request.get(), addon.get());
    call(tarvo_scene_plugin_exectl_get_status, nullptr, addon.get());
    call(tarvo_scene_plugin_exectl_get_policy_for_file_permissive, nullptr, addon.get());
    ASSERT_EQ(calls().size(), 3U);
    for (const auto& made : calls()) {
        EXPECT_EQ(std::string(made.addon.scene), long_name.substr(0, 63)) << made.function;
        EXPECT_EQ(made.addon.sync, 3U) << made.function;  // range is the library's to check
    }
}

// --- set_strategy echoes its request -----------------------------------------------

TEST_F(PluginExectlFixture, SetStrategyAnswersWithTheRequestAsData)
{
    // Known results keep their code and message; result 1 is clamped to -100. Each answer still
    // carries the request as data.
    struct Case {
        int result;
        const char* code_and_message;
    };
    const Case cases[] = {
        {0, "'code': <0>, 'message': <'success'>"},
        {-1, "'code': <-1>, 'message': <'invalid parameter'>"},
        {-10, "'code': <-10>, 'message': <'sync policy failed'>"},
        {1, "'code': <-100>, 'message': <'unknow error'>"},
    };
    for (const Case& c : cases) {
        fake_scene_exectl::set_result(c.result);
        EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_strategy, "{'param1': <2>}"),
                  std::string("{") + c.code_and_message + ", 'data': <<{'param1': <2>}>>}");
    }
    // One scene call per case, each receiving param1's value 2.
    ASSERT_EQ(calls().size(), 4U);
    EXPECT_EQ(calls()[0].function, "tarvo_scene_exectl_set_strategy");
    EXPECT_EQ(calls()[0].number, 2);
}

// Faults found before the scene call (a non-dictionary request, an addon without a scene, a uint32
// param1) answer without data, and nothing reaches the library.
TEST_F(PluginExectlFixture, SetStrategyFaultsBeforeTheCallCarryNoData)
{
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_strategy, "'x'"), answer(-1, "invalid data format"));
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_strategy, "{'param1': <1>}", "{'sync': <uint32 0>}"),
              answer(-14, "invalid addon info data"));
    // set_strategy's message for a bad param1 is 'invalid parameter'.
    EXPECT_EQ(call(tarvo_scene_plugin_exectl_set_strategy, "{'param1': <uint32 1>}"),
              answer(-1, "invalid parameter"));
    EXPECT_TRUE(calls().empty());
}

// The response holds a reference of its own to the very request; the host's own
// reference, floating or not, is still the host's to drop.
TEST_F(PluginExectlFixture, SetStrategyNeverTakesTheHostsReference)
{
    Owned addon = parse(good_addon);
    // The loop covers a floating request and one the host already owns.
    for (const bool floating : {true, false}) {
        GVariant* request = plugin_test::parse_floating("{'param1': <1>}");
        if (!floating) {
            // Sinking turns the floating reference into a full one held by the host, as a careful
            // host would hold it.
            g_variant_ref_sink(request);
        }
        Owned response = plugin_test::response(tarvo_scene_plugin_exectl_set_strategy(request, addon.get()));

        PluginResponse* decoded = decode_plugin_response(response.get());
        ASSERT_NE(decoded, nullptr);
        // Pointer equality: the data is the request variant itself, not a copy of it.
        EXPECT_EQ(decoded->data, request) << "the data is the request itself";
        free_plugin_response(decoded);

        // The printout after this unref works only because the response holds a reference of its
        // own.
        g_variant_unref(request);  // the host is done with its request
        EXPECT_EQ(print(response.get()),
                  "{'code': <0>, 'message': <'success'>, 'data': <<{'param1': <1>}>>}");
        // Releasing the response frees the request too: valgrind sees neither a leak
        // nor a use after free.
    }
}

// --- value getters -----------------------------------------------------------------

struct GetterCase {
    // raw as for change functions; boxed means the value sits in a variant inside a variant
    // (<<2>>) rather than plain (<2>).
    const char* name;
    PluginFunction function;
    const char* scene_function;
    bool raw;
    bool boxed;
};
void PrintTo(const GetterCase& c, std::ostream* out) { *out << c.name; }

class PluginExectlValue : public PluginExectlFixture,
                          public testing::WithParamInterface<GetterCase> {};

// A null request, a bare string and a dictionary all get the same answer, because value getters
// ignore their request.
TEST_P(PluginExectlValue, AnswersTheValueWhateverTheParams)
{
    const std::string data = GetParam().boxed ? "<<2>>" : "<2>";
    fake_scene_exectl::set_result(2);
    for (const char* params : {static_cast<const char*>(nullptr), "'junk'", "{'param1': <5>}"}) {
        EXPECT_EQ(call(GetParam().function, params),
                  "{'code': <0>, 'message': <'success'>, 'data': " + data + "}");
    }
    // A result of 0 is a value too, answered as success with data 0.
    fake_scene_exectl::set_result(0);
    EXPECT_EQ(call(GetParam().function, nullptr),
              std::string("{'code': <0>, 'message': <'success'>, 'data': ") +
                  (GetParam().boxed ? "<<0>>" : "<0>") + "}");
    // Four calls: three with result 2 and one with result 0.
    ASSERT_EQ(calls().size(), 4U);
    EXPECT_EQ(calls()[0].function, GetParam().scene_function);
}

// Negative results become code and message with no data; -18 stays -18 from raw getters and
// becomes -100 from clamping ones.
TEST_P(PluginExectlValue, NegativeResultsCarryNoData)
{
    struct Case {
        int result;
        int raw_code;
        int clamped_code;
        const char* message;
    };
    const Case cases[] = {
        {-1, -1, -1, "invalid parameter"},
        {-4, -4, -4, "permission denied"},
        {-14, -14, -14, "invalid addon info data"},
        {-18, -18, -100, "unknow error"},
        {-100, -100, -100, "unknow error"},
    };
    for (const Case& c : cases) {
        fake_scene_exectl::set_result(c.result);
        EXPECT_EQ(call(GetParam().function, nullptr),
                  answer(GetParam().raw ? c.raw_code : c.clamped_code, c.message))
            << "scene result " << c.result;
    }
}

TEST_P(PluginExectlValue, BadAddonIsNotPassedOn)
{
    // An int64 sync is rejected like any non-uint32 sync.
    EXPECT_EQ(call(GetParam().function, nullptr, "{'scene': <'x'>, 'sync': <int64 0>}"),
              answer(-14, "invalid addon info data"));
    EXPECT_TRUE(calls().empty());
}

// The four status getters are raw; the two strategy getters clamp, and only get_strategy boxes its
// value.
INSTANTIATE_TEST_SUITE_P(
    Functions, PluginExectlValue,
    testing::Values(
        GetterCase{"get_status", tarvo_scene_plugin_exectl_get_status,
                   "tarvo_scene_exectl_get_status", true, false},
        GetterCase{"get_status_from_conf", tarvo_scene_plugin_exectl_get_status_from_conf,
                   "tarvo_scene_exectl_get_status_from_conf", true, false},
        GetterCase{"get_scripts_status", tarvo_scene_plugin_exectl_get_scripts_status,
                   "tarvo_scene_exectl_get_scripts_status", true, false},
        GetterCase{"get_scripts_status_from_conf",
                   tarvo_scene_plugin_exectl_get_scripts_status_from_conf,
                   "tarvo_scene_exectl_get_scripts_status_from_conf", true, false},
        GetterCase{"get_strategy", tarvo_scene_plugin_exectl_get_strategy,
                   "tarvo_scene_exectl_get_strategy", false, true},
        GetterCase{"get_temporaryctl_strategy", tarvo_scene_plugin_exectl_get_temporaryctl_strategy,
                   "tarvo_scene_exectl_get_temporaryctl_strategy", false, false}),
    [](const testing::TestParamInfo<GetterCase>& info) { return std::string(info.param.name); });

// --- list getters ------------------------------------------------------------------

struct ListCase {
    const char* name;
    PluginFunction function;
    const char* scene_function;
};
void PrintTo(const ListCase& c, std::ostream* out) { *out << c.name; }

class PluginExectlList : public PluginExectlFixture,
                         public testing::WithParamInterface<ListCase> {};

// When the library fills in no list, the answer is 'no more data'.
TEST_P(PluginExectlList, NoListMeansNoMoreData)
{
    EXPECT_EQ(call(GetParam().function, nullptr), answer(0, "no more data"));
    ASSERT_EQ(calls().size(), 1U);
    EXPECT_EQ(calls()[0].function, GetParam().scene_function);
    // The count the plug-in hands in is 0 on entry, so a library that writes nothing leaves an
    // empty result.
    EXPECT_EQ(calls()[0].count_on_entry, 0);
}

TEST_P(PluginExectlList, ListComesBackInOrderAndIsReleased)
{
    fake_scene_exectl::set_list(std::vector<std::string>{"/usr/bin/b", "/opt/a/*", "pkg"});
    // The list comes back in the library's order, even with a request present, since list getters
    // ignore it.
    EXPECT_EQ(call(GetParam().function, "{'param1': <'ignored'>}"),
              "{'code': <0>, 'message': <'get policy success'>,"
              " 'data': <['/usr/bin/b', '/opt/a/*', 'pkg']>}");
}

TEST_P(PluginExectlList, BadAddonIsNotPassedOn)
{
    fake_scene_exectl::set_list(std::vector<std::string>{"x"});
    // An empty dictionary addon is rejected before the library is asked, though a list is ready.
    EXPECT_EQ(call(GetParam().function, nullptr, "@a{sv} {}"), answer(-14, "invalid addon info data"));
    EXPECT_TRUE(calls().empty());
}

// One instance per list getter: files, packages and excludes.
INSTANTIATE_TEST_SUITE_P(
    Functions, PluginExectlList,
    testing::Values(
        ListCase{"files", tarvo_scene_plugin_exectl_get_policy_for_file_permissive,
                 "tarvo_scene_exectl_get_policy_for_file_permissive"},
        ListCase{"packages", tarvo_scene_plugin_exectl_get_policy_for_package_permissive,
                 "tarvo_scene_exectl_get_policy_for_package_permissive"},
        ListCase{"excludes", tarvo_scene_plugin_exectl_get_exclude_file_policy_from_permissive,
                 "tarvo_scene_exectl_get_exclude_file_policy_from_permissive"}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

}  // namespace
