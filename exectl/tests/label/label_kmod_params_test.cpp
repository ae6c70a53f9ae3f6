// Tests of the kernel-module parameter file at its real path.
#include "exectl_kmod_params.h"

#include <sys/mount.h>

#include "label_test_util.h"

namespace {

using namespace label_test;

// The library reads and writes this fixed path, so every test works on the real file; SetUp
// recreates its directory because one test removes it.
const fs::path kParams = "/etc/vext/mod_conf/tarvo_exectl.conf";

int set_params(const std::string &pcr, const std::string &algo)
{
    // The lengths are passed explicitly, so values with embedded newlines or blanks reach the
    // library whole.
    return exectl_set_kmod_params(pcr.c_str(), pcr.size(), algo.c_str(), algo.size());
}

class LabelKmodParamsTest : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(kParams.parent_path()); }
};

TEST_F(LabelKmodParamsTest, WrittenParametersReadBack)
{
    ASSERT_EQ(set_params("8", "sm3"), 0);
    EXPECT_EQ(read_file(kParams), "tarvo_exectl_pcr=8 tarvo_exectl_hash=sm3\n");

    // The buffers are preset to "x", so the asserts show that parsing overwrote them; a return of
    // 1 means a value was stored.
    char pcr[8] = "x", algo[16] = "x";
    EXPECT_EQ(exectl_parse_kmod_params(pcr, sizeof pcr, algo, sizeof algo), 1);
    EXPECT_STREQ(pcr, "8");
    EXPECT_STREQ(algo, "sm3");

    // The longest valid line still fits whole.
    ASSERT_EQ(set_params("15", "streebog512"), 0);
    EXPECT_EQ(read_file(kParams), "tarvo_exectl_pcr=15 tarvo_exectl_hash=streebog512\n");
    // 17 bytes for "tarvo_exectl_pcr=", 2 for "15", 1 blank, 18 for "tarvo_exectl_hash=", 11 for
    // "streebog512" and 1 newline make 50.
    EXPECT_EQ(read_file(kParams).size(), 50u);
}

TEST_F(LabelKmodParamsTest, ThePcrIsAWholeNumberFromEightToFifteenWrittenAsANumber)
{
    struct Case {
        std::string pcr;
        const char *written;  // nullptr: refused
    };
    // Leading zeros are accepted and dropped, so "09" is written as 9 and "0015" as 15. A sign, a
    // blank, trailing text, a second line or overflow is refused.
    const Case cases[] = {
        {"8", "8"},       {"15", "15"},  {"09", "9"},     {"0015", "15"}, {"7", nullptr},
        {"16", nullptr},  {"9abc", nullptr}, {"9 tarvo_exectl_hash=md5", nullptr},
        {"8\ntarvo_exectl_x=1", nullptr},    {" 9", nullptr}, {"+9", nullptr},
        {"-8", nullptr},  {"99999999999999999999", nullptr}, {"x", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pcr);
        // The sentinel content shows that a refused value leaves the file untouched, and resetting
        // errno shows that EINVAL comes from this call.
        write_file(kParams, "before\n");
        errno = 0;
        testing::internal::CaptureStderr();
        const int rc = set_params(c.pcr, "sha256");
        const std::string message = testing::internal::GetCapturedStderr();
        if (c.written) {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(message, "");
            EXPECT_EQ(read_file(kParams), std::string("tarvo_exectl_pcr=") + c.written +
                                              " tarvo_exectl_hash=sha256\n");
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(errno, EINVAL);
            EXPECT_EQ(message, "invalid pcr value \"" + c.pcr + "\", must 8-15\n");
            EXPECT_EQ(read_file(kParams), "before\n");
        }
    }
}

TEST_F(LabelKmodParamsTest, OnlyKnownAlgorithmNamesAreAccepted)
{
    for (const char *name : {"md4", "sha256", "sm3", "streebog512"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(set_params("10", name), 0);
    }
    // Names are matched exactly and case-sensitively, so "SHA256", a prefix and a trailing blank
    // are all refused.
    for (const char *name : {"SHA256", "sha3-256", "sm", "sm3 ", ""}) {
        SCOPED_TRACE(name);
        errno = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(exectl_set_kmod_params("10", 2, name, 8), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("invalid hash algorithm \"") + name + "\"\n");
    }
    // These pin the exported name table at three positions, so its order cannot change unnoticed.
    EXPECT_STREQ(hash_algo_name[0], "md4");
    EXPECT_STREQ(hash_algo_name[17], "sm3");
    EXPECT_STREQ(hash_algo_name[19], "streebog512");
}

TEST_F(LabelKmodParamsTest, SetArgumentErrors)
{
    struct Case {
        const char *pcr;
        size_t pcr_len;
        const char *algo;
        size_t algo_len;
    };
    // A null pointer or a zero length on either side gives EINVAL, and no file is created.
    for (const Case &c : {Case{nullptr, 1, "sm3", 3}, Case{"8", 0, "sm3", 3}, Case{"8", 1, nullptr, 3},
                          Case{"8", 1, "sm3", 0}}) {
        errno = 0;
        EXPECT_EQ(exectl_set_kmod_params(c.pcr, c.pcr_len, c.algo, c.algo_len), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_FALSE(fs::exists(kParams));
}

TEST_F(LabelKmodParamsTest, AMissingDirectoryOrAFullDiskFailsAndKeepsTheOldFile)
{
    fs::remove_all(kParams.parent_path());
    // The directory is missing here, so the call fails.
    EXPECT_EQ(set_params("8", "sm3"), -1);

    fs::create_directories(kParams.parent_path());
    // An 8k tmpfs keeps the new content from being stored, yet the old file survives whole and no
    // partial new file is left beside it.
    ASSERT_EQ(mount("label-small", kParams.parent_path().c_str(), "tmpfs", 0, "size=8k"), 0);
    // One page for the current file, one for the filler: nothing left for a new file.
    write_file(kParams, "tarvo_exectl_pcr=9 tarvo_exectl_hash=md5\n");
    write_file(kParams.parent_path() / "filler", std::string(4096, 'f'));
    errno = 0;
    EXPECT_EQ(set_params("8", "sm3"), -1);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(read_file(kParams), "tarvo_exectl_pcr=9 tarvo_exectl_hash=md5\n");
    EXPECT_EQ(dir_entries(kParams.parent_path()), (std::vector<std::string>{"filler", "tarvo_exectl.conf"}));
}

TEST_F(LabelKmodParamsTest, APlantedLinkIsReplacedNotWrittenThrough)
{
    write_file("/etc/victim", "keep");
    fs::create_symlink("/etc/victim", kParams);
    // The link is replaced by a regular file, and its target keeps its content.
    ASSERT_EQ(set_params("12", "sha1"), 0);
    EXPECT_EQ(read_file("/etc/victim"), "keep");
    EXPECT_FALSE(fs::is_symlink(kParams));
    EXPECT_EQ(read_file(kParams), "tarvo_exectl_pcr=12 tarvo_exectl_hash=sha1\n");
}

TEST_F(LabelKmodParamsTest, ParsingTakesValuesByTheirFormFromTheFirstUsefulLine)
{
    struct Case {
        const char *name;
        std::string content;
        int rc;
        const char *pcr, *algo;
        int invalid_pcr_lines, invalid_algo_lines;
    };
    // rc is 1 when any value was stored and 0 when none was; a field still reading "old" was left
    // untouched. The counts tally stderr messages, so "blanks around =" stores 8 and sm3 yet
    // reports four invalid pcr values.
    const Case cases[] = {
        {"plain", "tarvo_exectl_pcr=8 tarvo_exectl_hash=sm3\n", 1, "8", "sm3", 0, 0},
        {"no newline", "tarvo_exectl_pcr=14 tarvo_exectl_hash=sha1", 1, "14", "sha1", 0, 0},
        {"blanks around =", "tarvo_exectl_pcr = 8 tarvo_exectl_hash = sm3\n", 1, "8", "sm3", 4, 0},
        {"value kind by form", "tarvo_exectl_hash=10\n", 1, "10", "old", 0, 0},
        {"later value wins", "tarvo_exectl_pcr=8 tarvo_exectl_pcr=9 md5 sha1\n", 1, "9", "sha1", 0, 0},
        {"comments and blank lines", "# tarvo_exectl_pcr=9\n\ntarvo_exectl_pcr=11\n", 1, "11", "old", 0, 0},
        {"first useful line only", "bogus\ntarvo_exectl_hash=md5\ntarvo_exectl_hash=sm3\n", 1, "old", "md5", 0, 1},
        {"out of range", "tarvo_exectl_pcr=7 tarvo_exectl_hash=SM3\n", 0, "old", "old", 1, 1},
        {"only comments", "# one\n# two\n", 0, "old", "old", 0, 0},
        {"empty", "", 0, "old", "old", 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(kParams, c.content);
        char pcr[8] = "old", algo[16] = "old";
        testing::internal::CaptureStderr();
        EXPECT_EQ(exectl_parse_kmod_params(pcr, sizeof pcr, algo, sizeof algo), c.rc);
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_STREQ(pcr, c.pcr);
        EXPECT_STREQ(algo, c.algo);
        size_t pcr_lines = 0, algo_lines = 0;
        // Each search resumes one past the last match, counting every occurrence of the message.
        for (size_t at = 0; (at = message.find("invalid pcr value", at)) != std::string::npos; ++at)
            ++pcr_lines;
        for (size_t at = 0; (at = message.find("invalid hash algorithm", at)) != std::string::npos; ++at)
            ++algo_lines;
        EXPECT_EQ(pcr_lines, static_cast<size_t>(c.invalid_pcr_lines)) << message;
        EXPECT_EQ(algo_lines, static_cast<size_t>(c.invalid_algo_lines)) << message;
    }
}

TEST_F(LabelKmodParamsTest, ParsedValuesAreCutToTheCallersBuffers)
{
    write_file(kParams, "tarvo_exectl_pcr=12 tarvo_exectl_hash=streebog512\n");
    // Values are cut to size minus one and terminated: "12" becomes "1" and "streebog512" becomes
    // "stre", and the return is still 1.
    char pcr[2], algo[5];
    EXPECT_EQ(exectl_parse_kmod_params(pcr, sizeof pcr, algo, sizeof algo), 1);
    EXPECT_STREQ(pcr, "1");
    EXPECT_STREQ(algo, "stre");
}

TEST_F(LabelKmodParamsTest, ParseErrors)
{
    char pcr[8], algo[16];
    errno = 0;
    // With no parameter file, parsing fails with ENOENT.
    EXPECT_EQ(exectl_parse_kmod_params(pcr, sizeof pcr, algo, sizeof algo), -1);
    EXPECT_EQ(errno, ENOENT);
    // The file is written first, so the EINVAL errors below come from the arguments alone.
    write_file(kParams, "tarvo_exectl_pcr=8\n");
    struct Case {
        char *pcr;
        size_t pcr_size;
        char *algo;
        size_t algo_size;
    };
    for (const Case &c : {Case{nullptr, 8, algo, 16}, Case{pcr, 0, algo, 16}, Case{pcr, 8, nullptr, 16},
                          Case{pcr, 8, algo, 0}}) {
        errno = 0;
        EXPECT_EQ(exectl_parse_kmod_params(c.pcr, c.pcr_size, c.algo, c.algo_size), -1);
        EXPECT_EQ(errno, EINVAL);
    }
}

} // namespace
