// Scene error chains: messages, C codes, and what result_to_code writes to the log.
#include "error.h"
#include "log.h"
#include "utf8.h"

#include <syslog_listener.h>

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

using scene::Error;
using scene::Result;
using scene::SceneError;
using tarvo_test::SyslogListener;

// One row per SceneError variant, with its display message and C code.
struct VariantCase {
    SceneError error;
    const char* message;
    std::int32_t code;  // the table's code for the variant
};

// Rows follow the variant declaration order, since the test checks kind() against the row index.
// Several variants share the generic -100.
const VariantCase variant_cases[] = {
    {SceneError::General{"bad state"}, "Error: bad state", -100},
    {SceneError::InvalidParam{"path"}, "invalid parameter path", -1},
    {SceneError::LoadJsonFailed{"/a.json", "eof"}, "failed to load json from /a.json: eof", -100},
    {SceneError::WriteJsonFailed{"/a.json", "full"}, "failed to write json to /a.json: full", -8},
    {SceneError::WritePolicyFailed{"/a.policy", "full"}, "failed to write policy to /a.policy: full", -8},
    {SceneError::ModuleNotFound{"exectl.scripts"}, "Module exectl.scripts not found", -100},
    {SceneError::VariableNotFound{"exectl_pkg_list"}, "Variable exectl_pkg_list not found", -3},
    {SceneError::ValueAreadyExists{"list", "/usr/bin/foo"}, "value /usr/bin/foo already exists in list", -2},
    {SceneError::PolicyPathNotFound{"/p"}, "Policy path /p not found", -100},
    {SceneError::ValueNotExists{"list", "/usr/bin/foo"}, "value /usr/bin/foo not exists in list", -3},
    {SceneError::CStrUtf8Error{"bad byte"}, "invalid utf-8 cstr", -100},
    {SceneError::IoError{ENOENT}, "io error", -100},
    {SceneError::PermissionDenied{}, "not authorized, permission denied", -4},
    {SceneError::NotSupportVext{}, "vext is disable or not support vext", -5},
    {SceneError::ReadonlyFilesystem{}, "readonly filesystem", -6},
    {SceneError::CompileInitPolicy{}, "failed to compile policy", -13},
    {SceneError::SyncPolicy{}, "failed to sync policy", -10},
    {SceneError::MergePolicy{}, "failed to merge policy", -17},
    {SceneError::DlopenError{"/usr/lib64/x.so"}, "failed to dlopen /usr/lib64/x.so", -15},
    {SceneError::DlsymError{"merge", "/usr/lib64/x.so"}, "failed to dlsym merge from /usr/lib64/x.so", -16},
    {SceneError::UnknownError{}, "unknown error", -100},
};

TEST(SceneError, EveryVariantHasItsMessageAndCode) {
    // A variant added without a row fails to compile here.
    static_assert(std::size(variant_cases) == std::variant_size_v<SceneError::Variant>);
    for (std::size_t i = 0; i < std::size(variant_cases); ++i) {
        const VariantCase& c = variant_cases[i];
        SCOPED_TRACE(c.error.variant_name());
        EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i) << "declaration order is the variant number";
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.code(), c.code);
    }
}

// Wrapping a variant in one context keeps the variant's code. IoError and CStrUtf8Error also add
// their cause as a third entry, and such a chain answers 1 instead.
TEST(SceneError, ChainRootedInAVariantReturnsItsCodeExceptTheTwoThatCarryACause) {
    for (const VariantCase& c : variant_cases) {
        SCOPED_TRACE(c.error.variant_name());
        Error error = Error::from(c.error).context("when doing something");
        bool carries_cause = c.error.is<SceneError::IoError>() || c.error.is<SceneError::CStrUtf8Error>();
        EXPECT_EQ(error.code(), carries_cause ? 1 : c.code);
        EXPECT_EQ(error.entries().size(), carries_cause ? 3u : 2u);
    }
}

TEST(SceneError, DebugFormNamesTheFields) {
    EXPECT_EQ(SceneError(SceneError::DlsymError{"m", "/p"}).debug_text(), R"(DlsymError { method: "m", path: "/p" })");
    EXPECT_EQ(SceneError(SceneError::PermissionDenied{}).debug_text(), "PermissionDenied");
}

// Error::io text is the system message plus "(os error N)", and an io chain's code is 1.
TEST(SceneErrorChain, IoErrorReadsAsSystemTextAndErrno) {
    Error error = Error::io(ENOENT);
    EXPECT_EQ(error.text(), "No such file or directory (os error 2)");
    EXPECT_EQ(error.root().os_errno, ENOENT);
    EXPECT_EQ(error.code(), 1);

    // From IoError, the chain holds the variant and its errno cause, joined by ": ".
    Error wrapped = Error::from(SceneError::IoError{EACCES});
    ASSERT_EQ(wrapped.entries().size(), 2u);
    EXPECT_EQ(wrapped.chain_text(), "io error: Permission denied (os error 13)");
    EXPECT_EQ(wrapped.code(), 1);
}

// context() on an lvalue stacks in place; on an rvalue it returns the chain. text() is the
// outermost entry, and chain_text joins from outer to inner. The code still comes from the root
// variant.
TEST(SceneErrorChain, ContextsStackOutermostFirst) {
    Error error = Error::from(SceneError::ModuleNotFound{"kidctl"});
    error.context("inner");
    Error moved = std::move(error).context("outer");
    EXPECT_EQ(moved.text(), "outer");
    EXPECT_EQ(moved.chain_text(), "outer: inner: Module kidctl not found");
    ASSERT_NE(moved.root_scene_error(), nullptr);
    EXPECT_TRUE(moved.root_scene_error()->is<SceneError::ModuleNotFound>());
    EXPECT_EQ(moved.code(), -100);
}

// with_context passes a success through untouched and prefixes only a failure's chain.
TEST(SceneErrorChain, WithContextLeavesSuccessAlone) {
    Result<int> ok = 5;
    EXPECT_EQ(scene::with_context(std::move(ok), "never shown").value(), 5);
    Result<void> failed = std::unexpected(Error::message("failed to deploy policy: ret=3"));
    Result<void> wrapped = scene::with_context(std::move(failed), "when syncing");
    ASSERT_FALSE(wrapped);
    EXPECT_EQ(wrapped.error().chain_text(), "when syncing: failed to deploy policy: ret=3");
}

// One entry prints alone. Two entries print the cause under "Caused by:" with a four-space indent.
// Three or more number the causes from 0.
TEST(SceneErrorChain, ReportTextListsCausesBelowTheOutermostEntry) {
    struct Case {
        Error error;
        const char* report;
    };
    const Case cases[] = {
        {Error::from(SceneError::SyncPolicy{}), "failed to sync policy"},
        {Error::message("expected value at line 1 column 1").context("when deserializing loaded json bytes to policy"),
         "when deserializing loaded json bytes to policy\n\nCaused by:\n    expected value at line 1 column 1"},
        {Error::io(2).context("failed to read").context("when loading"),
         "when loading\n\nCaused by:\n    0: failed to read\n    1: No such file or directory (os error 2)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.error.report_text(), c.report);
}

// result_to_code's line and code for typical chains, received on a real /dev/log.
TEST(SceneResultToCode, LogsTheJoinedChainAtErrorLevelAndReturnsTheRootsCode) {
    // result_to_code logs the joined chain once at error level (43). It returns the root variant's
    // code, or 1 for a chain rooted in a plain message.
    struct Case {
        Error error;
        const char* line_message;
        std::int32_t code;
    };
    Case cases[] = {
        {Error::from(SceneError::ValueAreadyExists{"exectl_file_permissive_list", "/usr/bin/foo"})
             .context("when updating str list data"),
         "when updating str list data: value /usr/bin/foo already exists in exectl_file_permissive_list", -2},
        {Error::from(SceneError::ValueNotExists{"exectl_pkg_list", "bash"}), "value bash not exists in exectl_pkg_list",
         -3},
        {Error::from(SceneError::WriteJsonFailed{"/etc/a.json", "No space left on device (os error 28)"})
             .context("when saving policy"),
         "when saving policy: failed to write json to /etc/a.json: No space left on device (os error 28)", -8},
        {Error::message("expected value at line 1 column 1").context("when loading policy"),
         "when loading policy: expected value at line 1 column 1", 1},
        {Error::message("status invalid"), "status invalid", 1},
        {Error::from(SceneError::PermissionDenied{}), "not authorized, permission denied", -4},
    };
    SyslogListener listener;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].line_message);
        EXPECT_EQ(scene::result_to_code(std::move(cases[i].error)), cases[i].code);
        auto lines = listener.wait_for(i + 1);
        ASSERT_EQ(lines.size(), i + 1);
        // The log tag is scene-exectl-plugin with this process's pid.
        std::string tail = "scene-exectl-plugin[" + std::to_string(::getpid()) + "]: " + cases[i].line_message;
        EXPECT_TRUE(lines[i].starts_with("<43>")) << lines[i];
        EXPECT_TRUE(lines[i].ends_with(tail)) << lines[i];
    }
}

TEST(SceneResultToCode, SuccessIsZeroAndLogsNothing) {
    SyslogListener listener;
    EXPECT_EQ(scene::result_to_code(Result<void>{}), 0);
    EXPECT_EQ(scene::result_to_code(Result<std::string>{"value"}), 0);
    scene::log_message(scene::LogLevel::Info, "marker");
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].ends_with("marker")) << "something was logged before the marker: " << lines[0];
}

TEST(SceneResultToCode, NonUtf8CStringLogsTheDecoderFaultAndGivesOne) {
    SyslogListener listener;
    // "/usr/bin/" is 9 bytes, so the 0xFF byte sits at offset 9, which the logged decoder fault
    // must name.
    Result<std::string> text = scene::text_from_cstr("/usr/bin/\xff" "foo");
    ASSERT_FALSE(text);
    EXPECT_EQ(scene::result_to_code(std::move(text)), 1);
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("]: invalid utf-8 cstr: "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("offset 9"), std::string::npos) << lines[0];
}

TEST(SceneLogErrorWithCauses, OneEntryIsItsTextAlone) {
    SyslogListener listener;
    // A single-entry chain logs just its text, with no "Caused by:" block.
    scene::log_error_with_causes(Error::from(SceneError::SyncPolicy{}));
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("<43>"));
    EXPECT_TRUE(lines[0].ends_with("]: failed to sync policy")) << lines[0];
}

TEST(SceneUtf8, FaultsAreFoundWhereTheyAre) {
    struct Case { std::string bytes; bool valid; };
    // Rejected: an overlong encoding, a surrogate, a code point above U+10FFFF, a truncated
    // sequence and a lone continuation byte. An embedded NUL is valid UTF-8.
    const Case cases[] = {
        {"", true},
        {"/usr/bin/foo", true},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true},
        {"\xC0\xAF", false},          // overlong "/"
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"abc\xE2\x82", false},       // cut short
        {"\x80", false},
        {std::string("a\0b", 3), true},
    };
    for (const Case& c : cases) EXPECT_EQ(!scene::utf8_fault(c.bytes).has_value(), c.valid) << testing::PrintToString(c.bytes);
}

TEST(SceneUtf8, LossyReplacesEachMaximalSubpartWithOneReplacementCharacter) {
    const std::string r = "\xEF\xBF\xBD";
    struct Case { std::string bytes; std::string text; };
    // A truncated but well-started sequence such as E2 82 is one maximal subpart and gets one
    // replacement. C0 can never start a sequence, so C0 and the following AF each get their own.
    const Case cases[] = {
        {"plain", "plain"},
        {"a\xFF" "b", "a" + r + "b"},
        {"\xE2\x82" "x", r + "x"},           // one truncated sequence, one replacement
        {"\xC0\xAF", r + r},                 // an impossible lead byte stands alone
        {"\xF0\x9F\x98", r},                 // truncated at the end
        {"\xE2\x82\xAC", "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) EXPECT_EQ(scene::to_utf8_lossy(c.bytes), c.text) << testing::PrintToString(c.bytes);
}

}  // namespace
