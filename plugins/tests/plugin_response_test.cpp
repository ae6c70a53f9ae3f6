// Response encoding and decoding, compared by GLib's printed form.
#include "tarvo_plugin/plugin_response.h"

#include <functional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "gvariant_test_util.h"

namespace {

using plugin_test::Owned;
using plugin_test::parse;
using plugin_test::print;

// Three paths and a terminator; the encoders take an explicit count, so 1 or 0 take a prefix of
// the list.
const char* const strings[] = {"/usr/bin/a", "/opt/b/*", "c", nullptr};

// A label, an encoder call and the text GLib prints for the response it returns.
struct EncodeCase {
    const char* name;
    std::function<GVariant*()> encode;
    const char* printed;
};
void PrintTo(const EncodeCase& c, std::ostream* out) { *out << c.name; }

class PluginResponseEncode : public testing::TestWithParam<EncodeCase> {};

TEST_P(PluginResponseEncode, AnswersAFloatingDictionary)
{
    // plugin_test::response takes the encoder's result into an Owned handle before it is printed.
    Owned response = plugin_test::response(GetParam().encode());
    EXPECT_EQ(print(response.get()), GetParam().printed);
}

// A nullptr GVariant* omits 'data', while a given variant is boxed again as <<1>>. An int32 is
// stored directly, and a string list becomes an "as". A nullptr message omits 'message'.
// encode_plugin_response_for_code fills in "success" only for code 0 with no message; a failure
// code without a message gets none, and a given message is kept.
INSTANTIATE_TEST_SUITE_P(
    Overloads, PluginResponseEncode,
    testing::Values(
        EncodeCase{"variant_null",
                   [] { return encode_plugin_response(0, "success", static_cast<GVariant*>(nullptr)); },
                   "{'code': <0>, 'message': <'success'>}"},
        EncodeCase{"variant_boxed_twice",
                   [] { return encode_plugin_response(0, "success", g_variant_new_int32(1)); },
                   "{'code': <0>, 'message': <'success'>, 'data': <<1>>}"},
        EncodeCase{"variant_dictionary",
                   [] {
                       // parse_floating yields a floating dictionary for the encoder to take over,
                       // as with g_variant_new_int32 above.
                       return encode_plugin_response(
                           -1, "invalid parameter", plugin_test::parse_floating("{'param1': <2>}"));
                   },
                   "{'code': <-1>, 'message': <'invalid parameter'>, 'data': <<{'param1': <2>}>>}"},
        EncodeCase{"int32", [] { return encode_plugin_response(0, "success", int32_t{2}); },
                   "{'code': <0>, 'message': <'success'>, 'data': <2>}"},
        EncodeCase{"int32_without_message",
                   [] { return encode_plugin_response(-3, nullptr, int32_t{-1}); },
                   "{'code': <-3>, 'data': <-1>}"},
        EncodeCase{"strings",
                   [] { return encode_plugin_response(0, "get policy success", strings, 3); },
                   "{'code': <0>, 'message': <'get policy success'>,"
                   " 'data': <['/usr/bin/a', '/opt/b/*', 'c']>}"},
        EncodeCase{"first_string_only",
                   [] { return encode_plugin_response(0, "x", strings, 1); },
                   "{'code': <0>, 'message': <'x'>, 'data': <['/usr/bin/a']>}"},
        EncodeCase{"no_strings", [] { return encode_plugin_response(0, "x", strings, 0); },
                   "{'code': <0>, 'message': <'x'>, 'data': <@as []>}"},
        EncodeCase{"plain", [] { return encode_plugin_response(-2, "policy already exists"); },
                   "{'code': <-2>, 'message': <'policy already exists'>}"},
        EncodeCase{"plain_without_message", [] { return encode_plugin_response(1, nullptr); },
                   "{'code': <1>}"},
        EncodeCase{"for_code_success_default",
                   [] { return encode_plugin_response_for_code(0, nullptr); },
                   "{'code': <0>, 'message': <'success'>}"},
        EncodeCase{"for_code_failure_without_message",
                   [] { return encode_plugin_response_for_code(-3, nullptr); }, "{'code': <-3>}"},
        EncodeCase{"for_code_own_message",
                   [] { return encode_plugin_response_for_code(0, "no more data"); },
                   "{'code': <0>, 'message': <'no more data'>}"},
        EncodeCase{"for_code_failure",
                   [] { return encode_plugin_response_for_code(-100, "unknow error"); },
                   "{'code': <-100>, 'message': <'unknow error'>}"}),
    [](const testing::TestParamInfo<EncodeCase>& info) { return std::string(info.param.name); });

// Frees the decoded record on scope exit, even when an ASSERT returns early; free_plugin_response
// accepts nullptr, as the last line of RefusesWhatIsNoResponse shows.
struct Decoded {
    PluginResponse* response;
    ~Decoded() { free_plugin_response(response); }
};

TEST(PluginResponseDecode, ReadsCodeMessageAndBoxedData)
{
    struct Case {
        const char* response;
        int32_t code;
        const char* message;  // nullptr: none expected
        const char* data;     // printed; "NULL" for none
    };
    // 'data' decodes only when its variant holds another variant (<<7>>); <7> or an array gives no
    // data. An empty or non-string message decodes as nullptr. Extra keys and key order do not
    // matter.
    const Case cases[] = {
        {"{'code': <0>, 'message': <'success'>, 'data': <<7>>}", 0, "success", "7"},
        {"{'code': <0>, 'message': <'success'>, 'data': <7>}", 0, "success", "NULL"},
        {"{'code': <0>, 'message': <'x'>, 'data': <['a']>}", 0, "x", "NULL"},
        {"{'code': <-1>, 'data': <<{'param1': <2>}>>}", -1, nullptr, "{'param1': <2>}"},
        {"{'code': <-3>, 'message': <''>}", -3, nullptr, "NULL"},
        {"{'code': <5>, 'message': <3>}", 5, nullptr, "NULL"},
        {"{'data': <<1>>, 'extra': <true>, 'code': <-17>}", -17, nullptr, "1"},
    };
    for (const Case& c : cases) {
        for (const bool serialised : {false, true}) {
            Owned value = serialised ? plugin_test::serialised(c.response) : parse(c.response);
            Decoded decoded{decode_plugin_response(value.get())};
            value.reset();  // the decoded record owns what it holds
            ASSERT_NE(decoded.response, nullptr) << c.response;
            EXPECT_EQ(decoded.response->code, c.code) << c.response;
            if (c.message == nullptr) {
                EXPECT_EQ(decoded.response->message, nullptr) << c.response;
            } else {
                EXPECT_STREQ(decoded.response->message, c.message) << c.response;
            }
            // print shows "NULL" when the record has no data.
            EXPECT_EQ(print(decoded.response->data), c.data) << c.response;
        }
    }
}

TEST(PluginResponseDecode, RefusesWhatIsNoResponse)
{
    EXPECT_EQ(decode_plugin_response(nullptr), nullptr);
    // Each text is refused: a missing code, a code of the wrong integer type, an empty dictionary,
    // a dictionary of plain values and a bare number.
    for (const char* text : {"{'message': <'success'>}", "{'code': <uint32 0>}",
                             "{'code': <int64 0>}", "@a{sv} {}", "{'code': 0}", "0"}) {
        Owned value = parse(text);
        EXPECT_EQ(decode_plugin_response(value.get()), nullptr) << text;
    }
    // Freeing nullptr must be harmless.
    free_plugin_response(nullptr);
}

TEST(PluginResponseDecode, RoundTripsEveryEncoder)
{
    Owned with_variant = plugin_test::response(
        encode_plugin_response(-1, "invalid parameter", plugin_test::parse_floating("{'param1': <9>}")));
    Decoded decoded{decode_plugin_response(with_variant.get())};
    ASSERT_NE(decoded.response, nullptr);
    EXPECT_EQ(decoded.response->code, -1);
    EXPECT_STREQ(decoded.response->message, "invalid parameter");
    EXPECT_EQ(print(decoded.response->data), "{'param1': <9>}");

    Owned with_list = plugin_test::response(encode_plugin_response(0, "get policy success", strings, 2));
    Decoded list{decode_plugin_response(with_list.get())};
    ASSERT_NE(list.response, nullptr);
    EXPECT_EQ(list.response->data, nullptr);  // only "v" data is decoded

    // A bare failure code encoded without a message decodes with no message.
    Owned bare = plugin_test::response(encode_plugin_response_for_code(-4, nullptr));
    Decoded plain{decode_plugin_response(bare.get())};
    ASSERT_NE(plain.response, nullptr);
    EXPECT_EQ(plain.response->code, -4);
    EXPECT_EQ(plain.response->message, nullptr);
}

TEST(PluginResponseDecode, LeavesAFloatingResponseTheCallers)
{
    GVariant* floating = encode_plugin_response(0, "success", g_variant_new_int32(3));
    Decoded decoded{decode_plugin_response(floating)};
    // Decoding neither sinks nor consumes a floating response; the caller still has to take it
    // over, as the next line does.
    EXPECT_TRUE(g_variant_is_floating(floating));
    Owned owned = plugin_test::sink(floating);
    ASSERT_NE(decoded.response, nullptr);
    EXPECT_EQ(print(decoded.response->data), "3");
}

}  // namespace
