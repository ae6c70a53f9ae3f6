// DictBuilder, DictView and VariantArray against real GLib values.
#include "tarvo_plugin/glib_helper.h"

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "gvariant_test_util.h"

namespace {

using glib_helper::DictBuilder;
using glib_helper::DictView;
using glib_helper::VariantArray;
using plugin_test::Owned;
using plugin_test::parse;
using plugin_test::print;
using plugin_test::sink;

// Three strings and then a nullptr terminator, so a count of -1 can read up to the terminator
// while a count of 2 stops before "c".
const char* const three_strings[] = {"a", "b", "c", nullptr};

// One parameterised case: a label that names the test, a callback that fills a fresh builder, and
// the text GLib prints for the finished dictionary.
struct BuilderCase {
    const char* name;
    std::function<void(DictBuilder&)> add;
    const char* printed;
};
// gtest calls this to show a parameter, so failure output names the case by its label instead of
// dumping the struct's bytes.
void PrintTo(const BuilderCase& c, std::ostream* out) { *out << c.name; }

class PluginDictBuilderAdd : public testing::TestWithParam<BuilderCase> {};

TEST_P(PluginDictBuilderAdd, AddsOneEntryOfItsType)
{
    // Each case starts from an empty builder, so the printed dictionary holds only what its
    // callback added.
    DictBuilder builder;
    GetParam().add(builder);
    // build() hands out a floating dictionary, and sink takes it into an Owned handle that
    // releases it at the end of the test.
    Owned built = sink(builder.build());
    EXPECT_EQ(print(built.get()), GetParam().printed);
}

// Entries show the builder's rules. Int32 prints bare, while other integer types carry their type
// name in GLib's printed form. A nullptr string, a nullptr variant or a nullptr key adds nothing,
// so the dictionary prints as "@a{sv} {}". addVariant boxes its value inside the entry's own
// variant, giving <<5>>. addStringArray takes a count: 2 takes the first two of three_strings, -1
// reads up to the nullptr, and 0 gives an empty "as".
INSTANTIATE_TEST_SUITE_P(
    Entries, PluginDictBuilderAdd,
    testing::Values(
        BuilderCase{"int32", [](DictBuilder& b) { b.addInt32("k", -7); }, "{'k': <-7>}"},
        BuilderCase{"int64", [](DictBuilder& b) { b.addInt64("k", -7); }, "{'k': <int64 -7>}"},
        BuilderCase{"uint32", [](DictBuilder& b) { b.addUint32("k", 4000000000U); },
                    "{'k': <uint32 4000000000>}"},
        BuilderCase{"uint64", [](DictBuilder& b) { b.addUint64("k", 7); }, "{'k': <uint64 7>}"},
        BuilderCase{"string", [](DictBuilder& b) { b.addString("k", "it's"); },
                    "{'k': <\"it's\">}"},
        BuilderCase{"null_string", [](DictBuilder& b) { b.addString("k", nullptr); }, "@a{sv} {}"},
        BuilderCase{"bool", [](DictBuilder& b) { b.addBool("k", true); }, "{'k': <true>}"},
        BuilderCase{"variant_boxed_twice",
                    [](DictBuilder& b) { b.addVariant("k", g_variant_new_int32(5)); },
                    "{'k': <<5>>}"},
        BuilderCase{"null_variant", [](DictBuilder& b) { b.addVariant("k", nullptr); }, "@a{sv} {}"},
        BuilderCase{"first_strings",
                    [](DictBuilder& b) { b.addStringArray("k", three_strings, 2); },
                    "{'k': <['a', 'b']>}"},
        BuilderCase{"null_terminated_strings",
                    [](DictBuilder& b) { b.addStringArray("k", three_strings, -1); },
                    "{'k': <['a', 'b', 'c']>}"},
        BuilderCase{"no_strings",
                    [](DictBuilder& b) { b.addStringArray("k", three_strings, 0); },
                    "{'k': <@as []>}"},
        BuilderCase{"strings_without_key",
                    [](DictBuilder& b) { b.addStringArray(nullptr, three_strings, 2); },
                    "@a{sv} {}"},
        BuilderCase{"chained_in_call_order",
                    [](DictBuilder& b) {
                        // Each add returns the builder, which makes chaining possible. The
                        // expected text lists keys in call order, so entries are kept in insertion
                        // order and not sorted.
                        b.addInt32("code", 0).addString("message", "success").addBool("data", false);
                    },
                    "{'code': <0>, 'message': <'success'>, 'data': <false>}"}),
    [](const testing::TestParamInfo<BuilderCase>& info) { return std::string(info.param.name); });

TEST(PluginDictBuilder, BuildHandsOutAFloatingDictionaryOnce)
{
    DictBuilder builder;
    builder.addInt32("code", 1);
    GVariant* built = builder.build();
    ASSERT_NE(built, nullptr);
    // A floating result obliges the caller to sink it or pass it on, which is why the next line
    // takes it into an Owned handle.
    EXPECT_TRUE(g_variant_is_floating(built));
    Owned owned = sink(built);

    // Spent: further calls neither crash nor produce a second dictionary.
    builder.addInt32("code", 2);
    EXPECT_EQ(builder.build(), nullptr);
}

TEST(PluginDictBuilder, MovesTakeTheBuilderAlong)
{
    DictBuilder first;
    first.addInt32("a", 1);
    // Move construction takes the entries along and leaves first empty, so first.build() yields
    // nullptr while second goes on to add "b".
    DictBuilder second(std::move(first));
    second.addInt32("b", 2);
    EXPECT_EQ(first.build(), nullptr);  // NOLINT(bugprone-use-after-move): moved-from owns none

    DictBuilder third;
    third.addInt32("dropped", 0);
    // Move assignment drops third's own "dropped" entry; the final print shows only "a" and "b".
    third = std::move(second);
    EXPECT_EQ(second.build(), nullptr);  // NOLINT(bugprone-use-after-move)
    // The self-move goes through a reference, so the final print can show that both entries
    // survive it.
    DictBuilder& alias = third;
    third = std::move(alias);  // self-assignment keeps the entries
    Owned built = sink(third.build());
    EXPECT_EQ(print(built.get()), "{'a': <1>, 'b': <2>}");
}

TEST(PluginDictBuilder, AddVariantReferencesAValueTheCallerOwns)
{
    // The test holds this non-floating value, so addVariant must take a reference of its own and
    // not consume the caller's.
    Owned value = parse("['x', 'y']");
    {
        DictBuilder builder;
        builder.addVariant("k", value.get());
        Owned built = sink(builder.build());
        EXPECT_EQ(print(built.get()), "{'k': <<['x', 'y']>>}");
    }
    // Still the caller's after the dictionary is gone (valgrind checks the count).
    EXPECT_EQ(print(value.get()), "['x', 'y']");
    // The builder must also leave the caller's value non-floating.
    EXPECT_FALSE(g_variant_is_floating(value.get()));
}

TEST(PluginDictBuilder, UnbuiltBuilderReleasesWhatItHolds)
{
    DictBuilder builder;
    // A floating string goes to addVariant, and the builder must release it even though build() is
    // never called.
    builder.addVariant("k", g_variant_new_string("floating, taken over")).addString("s", "x");
    // Destroyed without build(): leak checking under valgrind is the assertion.
}

// Each getter has a key of its own type, plus decoys: 'empty' is an empty string, 'v' a boxed
// variant, 'as' and 'none' string arrays. The cases below ask each getter for keys of other types.
const char* const request_text =
    "{'i': <-3>, 'x': <int64 4>, 'u': <uint32 5>, 't': <uint64 6>, 's': <'text'>,"
    " 'empty': <''>, 'b': <true>, 'v': <<7>>, 'as': <['a', 'b']>, 'none': <@as []>}";

// Renders an optional as text so all getter cases compare strings. An empty optional gives
// "missing", a string gives itself, and a number goes through std::to_string, so bool true shows
// as "1".
template <class T>
std::string shown(const std::optional<T>& value)
{
    if (!value) {
        return "missing";
    }
    if constexpr (std::is_same_v<T, std::string>) {
        return *value;
    } else {
        return std::to_string(*value);
    }
}

// Same shape as BuilderCase: a label, a lookup on a view that returns its result as text, and the
// expected text.
struct GetterCase {
    const char* name;
    std::function<std::string(const DictView&)> get;
    const char* expected;
};
void PrintTo(const GetterCase& c, std::ostream* out) { *out << c.name; }

class PluginDictViewGet : public testing::TestWithParam<GetterCase> {};

TEST_P(PluginDictViewGet, FindsOnlyTheNamedType)
{
    // Each lookup runs on the parser's tree form and on a serialised form of the same text, so
    // every getter is checked against both representations.
    for (const bool serialised : {false, true}) {
        Owned request = serialised ? plugin_test::serialised(request_text) : parse(request_text);
        // init yields an optional view; it is present only when the value is an a{sv} dictionary.
        auto view = DictView::init(request.get());
        ASSERT_TRUE(view.has_value());
        EXPECT_EQ(GetParam().get(*view), GetParam().expected) << (serialised ? "serialised" : "tree");
    }
}

// Matching is by exact type. An int32 key is missing to getInt64, and a uint32 key is missing to
// getInt32. An empty string counts as missing. A string array is missing to getString. getVariant
// unwraps a boxed variant and yields nullptr for a plain int32, which print shows as "NULL".
INSTANTIATE_TEST_SUITE_P(
    Lookups, PluginDictViewGet,
    testing::Values(
        GetterCase{"int32", [](const DictView& v) { return shown(v.getInt32("i")); }, "-3"},
        GetterCase{"int32_from_uint32", [](const DictView& v) { return shown(v.getInt32("u")); },
                   "missing"},
        GetterCase{"int32_absent", [](const DictView& v) { return shown(v.getInt32("nope")); },
                   "missing"},
        GetterCase{"int64", [](const DictView& v) { return shown(v.getInt64("x")); }, "4"},
        GetterCase{"int64_from_int32", [](const DictView& v) { return shown(v.getInt64("i")); },
                   "missing"},
        GetterCase{"uint32", [](const DictView& v) { return shown(v.getUint32("u")); }, "5"},
        GetterCase{"uint32_from_int32", [](const DictView& v) { return shown(v.getUint32("i")); },
                   "missing"},
        GetterCase{"uint64", [](const DictView& v) { return shown(v.getUint64("t")); }, "6"},
        GetterCase{"uint64_from_uint32", [](const DictView& v) { return shown(v.getUint64("u")); },
                   "missing"},
        GetterCase{"string", [](const DictView& v) { return shown(v.getString("s")); }, "text"},
        GetterCase{"empty_string", [](const DictView& v) { return shown(v.getString("empty")); },
                   "missing"},
        GetterCase{"string_from_array", [](const DictView& v) { return shown(v.getString("as")); },
                   "missing"},
        GetterCase{"bool", [](const DictView& v) { return shown(v.getBool("b")); }, "1"},
        GetterCase{"bool_from_int32", [](const DictView& v) { return shown(v.getBool("i")); },
                   "missing"},
        GetterCase{"variant",
                   [](const DictView& v) {
                       // getVariant's result is adopted by Owned without a sink, so the caller
                       // holds that reference and must release it.
                       Owned inner(v.getVariant("v"));
                       return print(inner.get());
                   },
                   "7"},
        GetterCase{"variant_from_int32",
                   [](const DictView& v) {
                       Owned inner(v.getVariant("i"));
                       return print(inner.get());
                   },
                   "NULL"}),
    [](const testing::TestParamInfo<GetterCase>& info) { return std::string(info.param.name); });

TEST(PluginDictView, InitAcceptsOnlyStringToVariantDictionaries)
{
    EXPECT_FALSE(DictView::init(nullptr).has_value());
    // These are rejected in turn: a number, a string spelling the type, a dictionary of plain
    // strings and an array holding a dictionary.
    for (const char* text : {"5", "'a{sv}'", "{'k': 'v'}", "[{'k': <1>}]"}) {
        Owned value = parse(text);
        EXPECT_FALSE(DictView::init(value.get()).has_value()) << text;
    }
    // An empty a{sv} is still accepted, and lookups on it return empty optionals.
    Owned empty = parse("@a{sv} {}");
    auto view = DictView::init(empty.get());
    ASSERT_TRUE(view.has_value());
    EXPECT_FALSE(view->getInt32("code").has_value());
}

TEST(PluginDictView, StringArrayOutlivesTheCallersRequest)
{
    for (const bool serialised : {false, true}) {
        Owned request = serialised ? plugin_test::serialised("{'p': <['/a', '/b/c']>}")
                                   : parse("{'p': <['/a', '/b/c']>}");
        auto view = DictView::init(request.get());
        ASSERT_TRUE(view.has_value());
        request.reset();  // the view's dictionary keeps what it needs

        uint64_t count = 0;
        // Only the returned array is freed with g_free below; the strings themselves stay with the
        // view's dictionary.
        const char** strings = view->getStringArray("p", &count);
        ASSERT_NE(strings, nullptr);
        ASSERT_EQ(count, 2U);
        EXPECT_STREQ(strings[0], "/a");
        EXPECT_STREQ(strings[1], "/b/c");
        // The array carries a nullptr one past count, so it can also be walked without count.
        EXPECT_EQ(strings[2], nullptr);
        g_free(strings);
    }
}

TEST(PluginDictView, StringArrayEmptyAndMissing)
{
    Owned request = parse("{'none': <@as []>, 's': <'x'>}");
    auto view = DictView::init(request.get());
    ASSERT_TRUE(view.has_value());

    // 99 is a sentinel that shows whether the call wrote count.
    uint64_t count = 99;
    const char** strings = view->getStringArray("none", &count);
    ASSERT_NE(strings, nullptr);
    EXPECT_EQ(count, 0U);
    // An empty array still comes back non-null, holding just the terminator, with count set to 0.
    EXPECT_EQ(strings[0], nullptr);
    g_free(strings);

    // A non-array value and an absent key both yield nullptr and leave count untouched.
    for (const char* key : {"s", "absent"}) {
        count = 99;
        EXPECT_EQ(view->getStringArray(key, &count), nullptr) << key;
        EXPECT_EQ(count, 99U) << key;
    }
}

TEST(PluginDictView, MovesTakeTheDictionaryAlong)
{
    Owned request = parse("{'i': <1>}");
    auto first = DictView::init(request.get());
    ASSERT_TRUE(first.has_value());
    DictView second(std::move(*first));
    // The moved-from view holds no dictionary, so its lookups come back empty and do not crash.
    EXPECT_FALSE(first->getInt32("i").has_value());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(second.getInt32("i"), 1);

    Owned other = parse("{'i': <2>}");
    auto third = DictView::init(other.get());
    ASSERT_TRUE(third.has_value());
    *third = std::move(second);
    EXPECT_EQ(third->getInt32("i"), 1);
    DictView& alias = *third;
    *third = std::move(alias);
    EXPECT_EQ(third->getInt32("i"), 1);
}

// Records each callback as "index=printed element" and answers false at stop_at, so a test can see
// how far loopWhile walked.
struct Visit {
    std::vector<std::string> seen;
    int64_t stop_at = -1;  // index at which fn answers false; -1 never

    std::function<bool(int64_t, GVariant*)> fn()
    {
        return [this](int64_t index, GVariant* element) {
            seen.push_back(std::to_string(index) + "=" + print(element));
            // True means keep going; with stop_at -1 no index matches, so the whole array is
            // walked.
            return index != stop_at;
        };
    }
};

TEST(PluginVariantArray, LoopWhileWalksUntilFnSaysStop)
{
    struct Case {
        const char* array;
        int64_t stop_at;
        int64_t calls;
        std::vector<std::string> seen;
    };
    // The return value counts calls, including the one that said stop. For example, with stop_at 1
    // on [10, 20, 30], fn sees 0 and 1 and the result is 2. An empty array gives 0, and an array
    // of dictionaries passes each dictionary whole.
    const Case cases[] = {
        {"@as []", -1, 0, {}},
        {"[10, 20, 30]", -1, 3, {"0=10", "1=20", "2=30"}},
        {"[10, 20, 30]", 0, 1, {"0=10"}},
        {"[10, 20, 30]", 1, 2, {"0=10", "1=20"}},
        {"[{'k': <1>}]", -1, 1, {"0={'k': <1>}"}},
    };
    for (const Case& c : cases) {
        Owned array = parse(c.array);
        Visit visit{.seen = {}, .stop_at = c.stop_at};
        EXPECT_EQ(VariantArray::loopWhile(array.get(), visit.fn()), c.calls) << c.array;
        EXPECT_EQ(visit.seen, c.seen) << c.array;
    }
}

TEST(PluginVariantArray, LoopWhileRefusesWhatIsNoArray)
{
    Visit visit;
    // A nullptr array returns -1, and a value that is not an array returns -2; fn is never called
    // in either case.
    EXPECT_EQ(VariantArray::loopWhile(nullptr, visit.fn()), -1);
    // A string, a tuple and a maybe value are all refused with -2.
    for (const char* text : {"'abc'", "(1, 2)", "@mi 5"}) {
        Owned value = parse(text);
        EXPECT_EQ(VariantArray::loopWhile(value.get(), visit.fn()), -2) << text;
    }
    EXPECT_TRUE(visit.seen.empty());
}

TEST(PluginVariantArray, EmptyCallableFailsAtTheFirstElement)
{
    Owned empty = parse("@ai []");
    // An empty std::function causes no error on an empty array, because nothing is called; on [1,
    // 2] calling it throws std::bad_function_call.
    EXPECT_EQ(VariantArray::loopWhile(empty.get(), {}), 0);
    Owned array = parse("[1, 2]");
    EXPECT_THROW(VariantArray::loopWhile(array.get(), {}), std::bad_function_call);
}

}  // namespace
