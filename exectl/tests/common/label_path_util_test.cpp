// Tests of the path helpers on real files, links and mounts.
#include "exectl_path_util.h"

#include <sys/mount.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include "label_test_util.h"

namespace {

using namespace label_test;

// Each test gets a tree under /tmp/path-util: a file, a directory, a link to each, a link to a
// name never created, and a hard link to the file; p() names an entry of that tree.
class LabelPathUtilTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = "/tmp/path-util";
        fs::create_directories(root_);
        write_file(root_ / "file", "x");
        fs::create_directory(root_ / "dir");
        fs::create_symlink(root_ / "file", root_ / "link-to-file");
        fs::create_symlink(root_ / "dir", root_ / "link-to-dir");
        fs::create_symlink(root_ / "missing", root_ / "dangling");
        fs::create_hard_link(root_ / "file", root_ / "hard");
    }
    std::string p(const char *name) const { return (root_ / name).string(); }
    fs::path root_;
};

TEST_F(LabelPathUtilTest, KindTestsLookAtThePathItselfNotALinkTarget)
{
    struct Case {
        const char *name;
        int exist, dir, link, reg;
    };
    // The four columns are the expected answers of path_is_exist, path_is_dir, path_is_link and
    // path_is_reg. Every link, the dangling one included, exists and is a link and nothing else,
    // so none of the helpers follows a link.
    const Case cases[] = {
        {"file", 1, 0, 0, 1},         {"dir", 1, 1, 0, 0},
        {"link-to-file", 1, 0, 1, 0}, {"link-to-dir", 1, 0, 1, 0},
        {"dangling", 1, 0, 1, 0},     {"missing", 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = p(c.name);
        EXPECT_EQ(path_is_exist(path.c_str()), c.exist);
        EXPECT_EQ(path_is_dir(path.c_str()), c.dir);
        EXPECT_EQ(path_is_link(path.c_str()), c.link);
        EXPECT_EQ(path_is_reg(path.c_str()), c.reg);
    }
    // A null path answers 0 from each kind test rather than failing.
    EXPECT_EQ(path_is_exist(nullptr), 0);
    EXPECT_EQ(path_is_dir(nullptr), 0);
    EXPECT_EQ(path_is_link(nullptr), 0);
    EXPECT_EQ(path_is_reg(nullptr), 0);
}

TEST_F(LabelPathUtilTest, SameComparesDeviceAndInodeOfThePathsThemselves)
{
    // A hard link shares device and inode with the file, so it is the same; the symbolic link has
    // an inode of its own, so it is not.
    EXPECT_EQ(path_is_same(p("file").c_str(), p("file").c_str()), 1);
    EXPECT_EQ(path_is_same(p("file").c_str(), p("hard").c_str()), 1);
    EXPECT_EQ(path_is_same(p("link-to-file").c_str(), p("file").c_str()), 0);
    EXPECT_EQ(path_is_same(p("file").c_str(), p("dir").c_str()), 0);

    errno = 0;
    // A path that cannot be looked at gives -1 with the lookup's errno, and a null path gives -1
    // with EINVAL, so a caller can tell "different" (0) from "unknown" (-1).
    EXPECT_EQ(path_is_same(p("missing").c_str(), p("file").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(path_is_same(nullptr, p("file").c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(path_is_same(p("file").c_str(), nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST(LabelPathUtilMountTest, MountBindComparesSourceAndTypeOfTheLastEntries)
{
    const fs::path base = "/run/mount-bind";
    for (const char *name : {"a", "b", "other", "plain"})
        fs::create_directories(base / name);
    // a and other are separate tmpfs mounts with different sources, b is a bind of a, and plain is
    // no mount point at all. Mounting needs the privileges of root.
    ASSERT_EQ(mount("label-src", (base / "a").c_str(), "tmpfs", 0, nullptr), 0);
    ASSERT_EQ(mount((base / "a").c_str(), (base / "b").c_str(), nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(mount("label-other", (base / "other").c_str(), "tmpfs", 0, nullptr), 0);
    const std::string a = (base / "a").string(), b = (base / "b").string(),
                      other = (base / "other").string(), plain = (base / "plain").string();

    EXPECT_EQ(path_is_mount_bind(a.c_str(), b.c_str()), 1);
    EXPECT_EQ(path_is_mount_bind(a.c_str(), a.c_str()), 1);
    EXPECT_EQ(path_is_mount_bind(a.c_str(), other.c_str()), 0);
    // A directory with no entry in the mount table is not a bind, not even of itself.
    EXPECT_EQ(path_is_mount_bind(plain.c_str(), plain.c_str()), 0);
    // Directory names are compared as written, without resolving.
    EXPECT_EQ(path_is_mount_bind((a + "/").c_str(), b.c_str()), 0);

    // A later mount over b hides the bind: the last entry of a directory counts.
    ASSERT_EQ(mount("label-over", b.c_str(), "tmpfs", 0, nullptr), 0);
    EXPECT_EQ(path_is_mount_bind(a.c_str(), b.c_str()), 0);
}

TEST(LabelPathUtilMountTest, MountBindRefusesBadArgumentsEvenWithoutAMountTable)
{
    // Hide the mount table: bad arguments must still be reported as such.
    ASSERT_EQ(mount("none", "/proc", "tmpfs", 0, nullptr), 0);
    struct Case {
        const char *a, *b;
    };
    for (const Case c : {Case{nullptr, "/tmp"}, Case{"/tmp", nullptr}, Case{"", "/tmp"}, Case{"/tmp", ""}}) {
        errno = 0;
        EXPECT_EQ(path_is_mount_bind(c.a, c.b), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    errno = 0;
    // With the arguments well formed but the table hidden by the tmpfs over /proc, the failure is
    // ENOENT rather than EINVAL.
    EXPECT_EQ(path_is_mount_bind("/tmp", "/tmp"), -1);
    EXPECT_EQ(errno, ENOENT);
    // Restores the real /proc for the tests that follow.
    ASSERT_EQ(umount("/proc"), 0);
}

// Takes over the array the function returns.
struct FileList {
    // The returned array and each string in it are released with std::free; a null list frees
    // nothing, so a failed call is fine to wrap.
    FileList(char **list, int32_t count) : list(list), count(count) {}
    ~FileList()
    {
        for (int32_t i = 0; list && i < count; ++i)
            std::free(list[i]);
        std::free(list);
    }
    // `from` skips the leading slots that a non-zero starting count asked for.
    std::vector<std::string> entries(int32_t from = 0) const
    {
        std::vector<std::string> out;
        for (int32_t i = from; i < count; ++i)
            out.push_back(list[i]);
        return out;
    }
    char **list;
    int32_t count;
};

FileList list_dir(const std::string &dir, int32_t start_count = 0)
{
    // The count is read as well as written by get_file_list_from_dir, so the starting value is
    // passed in.
    int32_t count = start_count;
    char **list = get_file_list_from_dir(dir.c_str(), &count);
    return FileList(list, count);
}

// An absent path yields entries.size(), which sorts after every present one.
size_t position(const std::vector<std::string> &entries, const std::string &path)
{
    return static_cast<size_t>(std::find(entries.begin(), entries.end(), path) - entries.begin());
}

TEST(LabelFileListTest, ListsEverythingBelowWithSubDirectoriesAfterTheirContents)
{
    const fs::path d = "/tmp/tree";
    write_file(d / "a/x", "x");
    write_file(d / "a/deeper/y", "y");
    write_file(d / "b", "b");
    fs::create_directories(d / "empty");
    fs::create_symlink("/etc", d / "link-to-etc");

    // The link to /etc is listed as an entry of its own and is not walked into: nothing below /etc
    // is expected.
    FileList got = list_dir(d);
    std::vector<std::string> entries = got.entries();
    const std::set<std::string> expected = {
        "/tmp/tree/a/x", "/tmp/tree/a/deeper/y", "/tmp/tree/a/deeper", "/tmp/tree/a",
        "/tmp/tree/b",   "/tmp/tree/empty",      "/tmp/tree/link-to-etc"};
    EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), expected);
    EXPECT_EQ(entries.size(), expected.size()) << "an entry is listed twice";
    EXPECT_LT(position(entries, "/tmp/tree/a/x"), position(entries, "/tmp/tree/a"));
    EXPECT_LT(position(entries, "/tmp/tree/a/deeper/y"), position(entries, "/tmp/tree/a/deeper"));
    EXPECT_LT(position(entries, "/tmp/tree/a/deeper"), position(entries, "/tmp/tree/a"));
}

TEST(LabelFileListTest, ALinkToADirectoryIsWalkedUnderTheTargetsCanonicalPath)
{
    write_file("/tmp/real/dir/f", "f");
    fs::create_symlink("/tmp/real/dir", "/tmp/alias");
    // The start is resolved first, trailing slash and link included, so entries are named under
    // /tmp/real/dir; the starting directory itself is not listed.
    FileList got = list_dir("/tmp/alias/");
    EXPECT_EQ(got.entries(), std::vector<std::string>{"/tmp/real/dir/f"});
}

TEST(LabelFileListTest, EmptyDirectoryMissingPathAndNullArguments)
{
    fs::create_directories("/tmp/empty-dir");
    int32_t count = 0;
    // Both an empty directory and a missing one give a null list with the count left at 0; only
    // null arguments set EINVAL.
    EXPECT_EQ(get_file_list_from_dir("/tmp/empty-dir", &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(get_file_list_from_dir("/tmp/does-not-exist", &count), nullptr);
    EXPECT_EQ(count, 0);
    errno = 0;
    EXPECT_EQ(get_file_list_from_dir(nullptr, &count), nullptr);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(get_file_list_from_dir("/tmp", nullptr), nullptr);
    EXPECT_EQ(errno, EINVAL);
}

TEST(LabelFileListTest, AnEntryOfTheRootDirectoryHasOneSlash)
{
    // A small root of its own keeps the walk short; the test is its own process.
    write_file("/tmp/small-root/etc/conf", "c");
    fs::create_directories("/tmp/small-root/bin");
    // After chroot the tree holds only bin and etc; entries must read "/bin", never "//bin".
    // chroot needs the privileges of root.
    ASSERT_EQ(chroot("/tmp/small-root"), 0) << std::strerror(errno);
    ASSERT_EQ(chdir("/"), 0);
    FileList got = list_dir("/");
    std::vector<std::string> entries = got.entries();
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"/bin", "/etc", "/etc/conf"}));
}

TEST(LabelFileListTest, ANonZeroCountOnEntryNeverOverrunsTheArray)
{
    write_file("/tmp/offset/one", "1");
    write_file("/tmp/offset/two", "2");
    // With 3 on entry the array grows to 5 slots: the first three stay null and the two entries
    // follow them.
    FileList got = list_dir("/tmp/offset", 3);
    ASSERT_NE(got.list, nullptr);
    ASSERT_EQ(got.count, 5);
    // Every slot up to the returned count can be read (and freed) safely.
    for (int32_t i = 0; i < 3; ++i)
        EXPECT_EQ(got.list[i], nullptr);
    std::vector<std::string> entries = got.entries(3);
    std::sort(entries.begin(), entries.end());
    EXPECT_EQ(entries, (std::vector<std::string>{"/tmp/offset/one", "/tmp/offset/two"}));
}

TEST(LabelFileListTest, DeepTreesAreWalkedAndOverlongPathsSkippedNotCut)
{
    // Thousands of levels, the innermost ones deeper than any path can name.
    const fs::path base = "/tmp/deep";
    exectl_test::make_directory_chain(base, 2500);  // "/d" per level: 5000+ characters at the bottom

    FileList got = list_dir(base);
    std::vector<std::string> entries = got.entries();
    ASSERT_FALSE(entries.empty());
    std::string expected = base.string();
    std::vector<std::string> chain;
    // Each step adds "/d" while the result still leaves room for the NUL; with PATH_MAX at 4096
    // and the 9 characters of "/tmp/deep", that keeps 2043 levels, the deepest 4095 characters
    // long.
    while (expected.size() + 2 < PATH_MAX) {
        expected += "/d";
        chain.push_back(expected);
    }
    // Exactly the reachable levels, deepest first, each one a real directory.
    std::reverse(chain.begin(), chain.end());
    // Equality, not a subset: the levels too long to name are left out entirely rather than listed
    // under a shortened path.
    EXPECT_EQ(entries, chain);
    EXPECT_TRUE(path_is_dir(entries.front().c_str()));
}

TEST(LabelZemraStrlenTest, CountsCharactersBeforeTheNul)
{
    // A null pointer counts as length 0.
    EXPECT_EQ(zemra_strlen(nullptr), 0u);
    EXPECT_EQ(zemra_strlen(""), 0u);
    EXPECT_EQ(zemra_strlen("/usr/bin/ls"), 11u);
}

} // namespace
