// Tests of the security.exectl label on real files and links.
#include "exectl_xattr.h"

#include <sys/mount.h>

#include <climits>
#include <cstdlib>

#include "label_test_util.h"

namespace {

using namespace label_test;

// Fixed modification time given to the file by SetUp, so every expected label can be built with
// label_bytes(kSeconds, kNanoseconds).
constexpr int64_t kSeconds = 1700000000;
// A nonzero nanosecond part lets a one-nanosecond change alter the label comparison.
constexpr long kNanoseconds = 123456789;

// Each test starts with /tmp/labels holding "file" with known content and the fixed time above.
class LabelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // create_directories does not fail when the directory already exists.
        dir_ = "/tmp/labels";
        fs::create_directories(dir_);
        file_ = dir_ / "file";
        write_file(file_, "content");
        // The time is set after writing, since the write itself would update it.
        set_mtime(file_, kSeconds, kNanoseconds);
    }

    struct Answer {
        int rc;
        std::string text;
    };
    // Returns the call's result together with its text, an empty string when none was given.
    static Answer get(const fs::path &path)
    {
        char *text = nullptr;
        int rc = exectl_xattr_get(path.c_str(), &text);
        // The text is copied into the std::string before std::free releases it, so the library's
        // string must be one that free accepts.
        Answer answer{rc, text ? text : ""};
        std::free(text);
        return answer;
    }

    fs::path dir_;
    fs::path file_;
};

// The set call builds the label from the file's modification time, so the bytes can be predicted
// from the fixed time SetUp gave the file; clear writes cleared_label() over it instead of
// removing the attribute.
TEST_F(LabelTest, SetWritesTheModificationTimeAndClearWritesAllOnes)
{
    ASSERT_EQ(exectl_xattr_set(file_.c_str()), 0);
    EXPECT_EQ(read_label(file_), label_bytes(kSeconds, kNanoseconds));
    ASSERT_EQ(exectl_xattr_clear(file_.c_str()), 0);
    EXPECT_EQ(read_label(file_), cleared_label());
    // Relabelling replaces the cleared value.
    ASSERT_EQ(exectl_xattr_set(file_.c_str()), 0);
    EXPECT_EQ(read_label(file_), label_bytes(kSeconds, kNanoseconds));
}

// The result code 7 goes with "unknown" and 8 with "verified"; each step below changes the time or
// the label and checks the answer again.
TEST_F(LabelTest, GetTellsVerifiedOnlyWhileTheTimeIsUnchanged)
{
    EXPECT_EQ(get(file_).rc, 7);
    EXPECT_EQ(get(file_).text, "unknown");

    ASSERT_EQ(exectl_xattr_set(file_.c_str()), 0);
    EXPECT_EQ(get(file_).rc, 8);
    EXPECT_EQ(get(file_).text, "verified");

    // Only the nanosecond part moves, so the comparison must cover nanoseconds too.
    set_mtime(file_, kSeconds, kNanoseconds + 1);
    EXPECT_EQ(get(file_).text, "unknown");

    ASSERT_EQ(exectl_xattr_set(file_.c_str()), 0);
    // Writing updates the modification time, so the label written just before no longer matches.
    write_file(file_, "changed");
    EXPECT_EQ(get(file_).rc, 7);

    ASSERT_EQ(exectl_xattr_set(file_.c_str()), 0);
    ASSERT_EQ(exectl_xattr_clear(file_.c_str()), 0);
    EXPECT_EQ(get(file_).text, "unknown");
}

// The two stored bytes, least significant first, give 0x0102, the seconds set here; the missing
// bytes count as zeros, which matches the zero nanoseconds.
TEST_F(LabelTest, GetComparesAShortStoredValuePaddedWithZeros)
{
    set_mtime(file_, 0x0102, 0);
    const unsigned char short_value[2] = {0x02, 0x01};
    ASSERT_EQ(lsetxattr(file_.c_str(), "security.exectl", short_value, sizeof short_value, 0), 0);
    EXPECT_EQ(get(file_).text, "verified");

    // A 17-byte value is refused outright: -1, and the out pointer is left null.
    const std::vector<unsigned char> long_value(17, 0);
    ASSERT_EQ(lsetxattr(file_.c_str(), "security.exectl", long_value.data(), long_value.size(), 0), 0);
    char *text = nullptr;
    EXPECT_EQ(exectl_xattr_get(file_.c_str(), &text), -1);
    EXPECT_EQ(text, nullptr);
}

// The link gets its own time (1000 s, 1 ns), yet the label is built from the target's fixed time
// and written on the target alone.
TEST_F(LabelTest, SingleFormsLabelTheTargetOfALink)
{
    const fs::path link = dir_ / "link";
    fs::create_symlink(file_, link);
    set_mtime(link, 1000, 1);

    ASSERT_EQ(exectl_xattr_set(link.c_str()), 0);
    EXPECT_EQ(read_label(file_), label_bytes(kSeconds, kNanoseconds));
    EXPECT_EQ(read_label(link), std::nullopt);
    EXPECT_EQ(get(link).text, "verified");
}

// Each call must return -1 with the given errno; a count of 0 is refused even with a valid array.
TEST_F(LabelTest, ArgumentErrors)
{
    struct Case {
        const char *name;
        int (*call)();
        int expected_errno;
    };
    // The lambdas capture nothing, so each converts to the plain function pointer that Case holds.
    const Case cases[] = {
        {"set NULL", [] { return exectl_xattr_set(nullptr); }, EINVAL},
        {"clear NULL", [] { return exectl_xattr_clear(nullptr); }, EINVAL},
        {"get NULL path", [] { char *t = nullptr; return exectl_xattr_get(nullptr, &t); }, EINVAL},
        {"get NULL out", [] { return exectl_xattr_get("/tmp", nullptr); }, EINVAL},
        {"multi set NULL", [] { return exectl_xattr_multi_set(nullptr, 3); }, EINVAL},
        {"multi clear none", [] { char *p[] = {nullptr}; return exectl_xattr_multi_clear(p, 0); }, EINVAL},
        {"dir set NULL", [] { return exectl_xattr_set_for_dir(nullptr); }, EINVAL},
        {"dir clear NULL", [] { return exectl_xattr_clear_for_dir(nullptr); }, EINVAL},
        {"set missing", [] { return exectl_xattr_set("/tmp/labels/missing"); }, ENOENT},
        {"get missing", [] { char *t = nullptr; return exectl_xattr_get("/tmp/labels/missing", &t); }, ENOENT},
        {"dir missing", [] { return exectl_xattr_set_for_dir("/tmp/labels/missing"); }, ENOENT},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // errno is reset so that a value left by an earlier case cannot pass the check.
        errno = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(errno, c.expected_errno);
        // A path that cannot be resolved fails without a message.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// The read-only tmpfs needs the right to mount; the message is the path, ": ", then the system's
// error text.
TEST_F(LabelTest, AFailedWriteIsReportedWithThePathAndTheSystemText)
{
    const fs::path ro = dir_ / "ro";
    fs::create_directories(ro);
    ASSERT_EQ(mount("label-ro", ro.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(exectl_xattr_set(ro.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ro.string() + ": Read-only file system\n");
}

// The missing path is skipped rather than failing the call, which returns the number written: 2 of
// 3.
TEST_F(LabelTest, ManyPathFormsCountTheLabelsWritten)
{
    write_file(dir_ / "second", "2");
    PathArray paths({file_.string(), (dir_ / "missing").string(), (dir_ / "second").string()});
    EXPECT_EQ(exectl_xattr_multi_set(paths.data(), paths.size()), 2);
    EXPECT_EQ(get(file_).text, "verified");
    EXPECT_EQ(get(dir_ / "second").text, "verified");

    EXPECT_EQ(exectl_xattr_multi_clear(paths.data(), paths.size()), 2);
    EXPECT_EQ(read_label(file_), cleared_label());
    EXPECT_EQ(read_label(dir_ / "second"), cleared_label());
}

// Each entry is labelled with its own time, a link as itself rather than through it.
TEST_F(LabelTest, PerDirectoryFormsLabelEveryEntryUnresolved)
{
    const fs::path tree = dir_ / "tree";
    write_file(tree / "sub/inner", "i");
    write_file(tree / "top", "t");
    fs::create_symlink(file_, tree / "link");
    set_mtime(tree / "sub/inner", 10, 1);
    set_mtime(tree / "top", 20, 2);
    set_mtime(tree / "link", 30, 3);
    // The time of sub is set last, because creating inner changes it.
    set_mtime(tree / "sub", 40, 4);

    ASSERT_EQ(exectl_xattr_set_for_dir(tree.c_str()), 0);
    EXPECT_EQ(read_label(tree / "sub/inner"), label_bytes(10, 1));
    EXPECT_EQ(read_label(tree / "top"), label_bytes(20, 2));
    EXPECT_EQ(read_label(tree / "link"), label_bytes(30, 3));
    EXPECT_EQ(read_label(tree / "sub"), label_bytes(40, 4));
    // The link's target and the starting directory keep what they had.
    EXPECT_EQ(read_label(file_), std::nullopt);
    EXPECT_EQ(read_label(tree), std::nullopt);

    ASSERT_EQ(exectl_xattr_clear_for_dir(tree.c_str()), 0);
    for (const char *entry : {"sub/inner", "top", "link", "sub"})
        EXPECT_EQ(read_label(tree / entry), cleared_label()) << entry;
}

// A file given in place of a directory is labelled itself; an empty directory leaves nothing
// labelled and still returns 0.
TEST_F(LabelTest, PerDirectoryFormsOnAFileOrAnEmptyDirectory)
{
    EXPECT_EQ(exectl_xattr_set_for_dir(file_.c_str()), 0);
    EXPECT_EQ(read_label(file_), label_bytes(kSeconds, kNanoseconds));

    const fs::path empty = dir_ / "empty";
    fs::create_directories(empty);
    EXPECT_EQ(exectl_xattr_set_for_dir(empty.c_str()), 0);
    EXPECT_EQ(read_label(empty), std::nullopt);
}

TEST_F(LabelTest, PerDirectoryFormsFailWhenAnyEntryFailedNotOnlyTheLast)
{
    // sub/ro cannot be labelled; sub itself, listed after it, can.
    const fs::path tree = dir_ / "tree";
    const fs::path ro = tree / "sub/ro";
    fs::create_directories(ro);
    write_file(tree / "ok", "ok");
    ASSERT_EQ(mount("label-ro", ro.c_str(), "tmpfs", MS_RDONLY, nullptr), 0);

    // Both functions share one signature, so they can be run from one list; a cleared label still
    // counts as a value.
    for (auto call : {exectl_xattr_set_for_dir, exectl_xattr_clear_for_dir}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(tree.c_str()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), ro.string() + ": Read-only file system\n");
        EXPECT_TRUE(read_label(tree / "sub").has_value());
        EXPECT_TRUE(read_label(tree / "ok").has_value());
    }
}

TEST_F(LabelTest, PerDirectoryFormsFailOnEntriesTooDeepToName)
{
    // A chain of directories deeper than any path can name: the unreachable level is a
    // failed entry, reported like any other, while every nameable level is labelled.
    const fs::path tree = dir_ / "deep";
    exectl_test::make_directory_chain(tree, 2100);  // "/d" per level: past 4096 characters
    std::string deepest = tree.string();
    // With "/tmp/labels/deep" (16 characters) and PATH_MAX 4096, the loop stops at 4094
    // characters, so unnameable has 4096 characters and, with its terminator, exceeds PATH_MAX;
    // the chain's 2100 levels go deeper than that.
    while (deepest.size() + 2 < PATH_MAX)
        deepest += "/d";
    const std::string unnameable = deepest + "/d";

    for (auto call : {exectl_xattr_set_for_dir, exectl_xattr_clear_for_dir}) {
        errno = 0;
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(tree.c_str()), -1);
        // The errno left is the one from the failing entry.
        EXPECT_EQ(errno, ENAMETOOLONG);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), unnameable + ": File name too long\n");
        EXPECT_TRUE(read_label(deepest).has_value());
        EXPECT_TRUE(read_label(tree / "d").has_value());
    }
}

} // namespace
