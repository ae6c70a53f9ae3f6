// SM3 file digests: known answers, multi-block files, and the paths that must give no
// digest at all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "exectl_wlist.h"
#include "wlist_ops_fixtures.h"

namespace {

using namespace wlist_ops_test;
using wlist_ops_test::PrintTo;  // parameters print as their names

// One known-answer case: name becomes the test's suffix, content is written to the file as is, and
// hex is the expected digest as lowercase hex text, compared character for character.
struct known_answer {
    const char *name;
    std::string content;
    const char *hex;
};

class Sm3KnownAnswer : public testing::TestWithParam<known_answer> {};

// Every case reuses one path; write_file replaces its content, so an earlier case's bytes cannot
// leak into the next digest. ASSERT_NE stops the test before EXPECT_STREQ would read a null
// result.
TEST_P(Sm3KnownAnswer, FileDigestIsTheStandardValue) {
    const fs::path file = "/tmp/sm3/known";
    write_file(file, GetParam().content);
    heap_text hex(get_hash_value_for_sm3(file.c_str()));
    ASSERT_NE(hex, nullptr);
    EXPECT_STREQ(hex.get(), GetParam().hex);
}

INSTANTIATE_TEST_SUITE_P(
    Vectors, Sm3KnownAnswer,
    testing::Values(
        known_answer{"empty", "", "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
        known_answer{"abc", "abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
        known_answer{"abcd_x16",
                     "abcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcdabcd",
                     "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732"}),
    [](const auto &info) { return std::string(info.param.name); });

// Sizes around the read-block boundaries: a lost or repeated block changes the digest.
class Sm3Sizes : public testing::TestWithParam<std::size_t> {};

// Fills the file with deterministic pseudo-random bytes: each byte is the top 8 bits of a 32-bit
// multiply-add state, seeded from the size, so each size gets its own content and a digest that
// skipped or repeated a block would not match.
TEST_P(Sm3Sizes, MatchesOneShotDigestOfTheSameBytes) {
    std::string content(GetParam(), '\0');
    std::uint32_t state = 0x9e3779b9u ^ static_cast<std::uint32_t>(GetParam());
    for (char &c : content) {
        state = state * 1664525u + 1013904223u;
        c = static_cast<char>(state >> 24);
    }
    const fs::path file = "/tmp/sm3/sized";
    write_file(file, content);
    heap_text hex(get_hash_value_for_sm3(file.c_str()));
    ASSERT_NE(hex, nullptr);
    // sm3_of digests the same bytes in one pass from memory, so only the file reading path of
    // get_hash_value_for_sm3 is under test.
    EXPECT_EQ(hex.get(), sm3_of(content));
}

// Each boundary (4096 and 1 MiB) is tried one byte below, at and above; 3 MiB + 123 ends with a
// partial tail after several full megabytes.
INSTANTIATE_TEST_SUITE_P(Boundaries, Sm3Sizes,
                         testing::Values(1, 4095, 4096, 4097, (1u << 20) - 1, 1u << 20, (1u << 20) + 1,
                                         3u * (1u << 20) + 123));

struct refused_path {
    const char *name;
    const char *path;
};

class Sm3Refused : public testing::TestWithParam<refused_path> {
protected:
    // The symlink's target is a regular file with content "abc", which has a digest of its own, so
    // refusing "symlink_to_file" shows the link itself is refused.
    void SetUp() override {
        write_file("/tmp/sm3/target", "abc");
        fs::create_directories("/tmp/sm3/dir");
        fs::create_symlink("/tmp/sm3/target", "/tmp/sm3/link");
        ASSERT_EQ(mkfifo("/tmp/sm3/fifo", 0600), 0);
    }
};

TEST_P(Sm3Refused, GivesNoDigest) {
    // A fifo must neither block the caller nor be read.
    EXPECT_EQ(get_hash_value_for_sm3(GetParam().path), nullptr);
}

// "/dev/null" serves as the device case.
INSTANTIATE_TEST_SUITE_P(
    Paths, Sm3Refused,
    testing::Values(refused_path{"null", nullptr}, refused_path{"missing", "/tmp/sm3/none"},
                    refused_path{"symlink_to_file", "/tmp/sm3/link"},
                    refused_path{"directory", "/tmp/sm3/dir"}, refused_path{"fifo", "/tmp/sm3/fifo"},
                    refused_path{"device", "/dev/null"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
