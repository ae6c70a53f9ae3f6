// The boot-time service's removal of a list-directory entry, on real trees in the list
// directory: links, a fifo, mounts (a tmpfs, bind mounts of the same file system), a
// chain deeper than the process may hold descriptors, a directory moved away while the
// removal is inside it, and names moved or swapped after the removal read them. What
// stays is checked as the whole listing of the service's directory, what was said as
// the system log received it.
#include "exectl_init_tree_removal.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "child_process.h"
#include "exectl_test_files.h"
#include "open_gate.h"
#include "scoped_fd.h"
#include "stop_point.h"
#include "syslog_listener.h"

namespace {

namespace fs = std::filesystem;

const fs::path service_dir = "/etc/zrexectl";
const fs::path list_dir = service_dir / "tmp";
// On the same file system as the list directory: link targets and bind-mount sources.
const fs::path outside = service_dir / "outside";
const fs::path entry = list_dir / "entry";

// Every entry below the service's directory, relative to it, sorted; a tree deeper
// than a few levels is shown only to that depth, which the fixtures never exceed.
std::vector<std::string> service_tree()
{
    constexpr int shown_depth = 6;
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(service_dir); it != fs::recursive_directory_iterator(); ++it) {
        names.push_back(it->path().lexically_relative(service_dir).string());
        if (it.depth() >= shown_depth)
            it.disable_recursion_pending();
    }
    std::ranges::sort(names);
    return names;
}

// What is always there besides the case's own leftovers.
const std::vector<std::string> untouched{"outside", "outside/dir", "outside/dir/file", "outside/file", "tmp"};

std::vector<std::string> untouched_and(std::vector<std::string> more)
{
    more.insert(more.end(), untouched.begin(), untouched.end());
    std::ranges::sort(more);
    return more;
}

std::size_t open_descriptors()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
}

// Mounts made by the running case, detached after it, so that cases run one after the
// other in one sandbox start from the same tree.
std::vector<fs::path> case_mounts;

void mount_tmpfs(const fs::path &where)
{
    fs::create_directories(where);
    if (mount("removal-test", where.c_str(), "tmpfs", 0, nullptr) != 0)
        throw std::runtime_error("mount tmpfs on " + where.string() + ": " + std::strerror(errno));
    case_mounts.push_back(where);
}

void bind_mount(const fs::path &source, const fs::path &where)
{
    if (mount(source.c_str(), where.c_str(), nullptr, MS_BIND, nullptr) != 0)
        throw std::runtime_error("bind " + source.string() + " on " + where.string() + ": " + std::strerror(errno));
    case_mounts.push_back(where);
}

// The same device on both sides, so only the mount tells them apart.
void expect_same_device(const fs::path &a, const fs::path &b)
{
    struct stat sa {}, sb {};
    ASSERT_EQ(lstat(a.c_str(), &sa), 0);
    ASSERT_EQ(lstat(b.c_str(), &sb), 0);
    ASSERT_EQ(sa.st_dev, sb.st_dev) << a << " and " << b;
}

struct removal_case {
    const char *name;
    std::function<void()> make;        // builds `entry` (or not) and what it needs
    bool removed;                      // the result
    std::vector<std::string> staying;  // below the service's directory, besides `untouched`
    std::vector<std::string> lines;    // logged, in any order
    rlim_t descriptor_limit = 0;       // the soft limit during the call; 0 leaves it
};

void PrintTo(const removal_case &c, std::ostream *os) { *os << c.name; }

const char *const mounted = "another file system is mounted there";

const removal_case removal_cases[] = {
    {"AFile", [] { exectl_test::write_file(entry, "data\n"); }, true, {}, {}},
    {"ALinkToADirectoryGoesAndItsTargetStays",
     [] { fs::create_directory_symlink(outside / "dir", entry); }, true, {}, {}},
    {"ADirectoryOfEveryKindOfEntry",
     [] {
         exectl_test::write_file(entry / "file", "data\n");
         exectl_test::write_file(entry / "deeper/more/file", "data\n");
         exectl_test::write_file(entry / "line\nfeed", "data\n");
         fs::create_directory(entry / "empty");
         fs::create_directory_symlink(outside / "dir", entry / "dir-link");
         fs::create_symlink(outside / "file", entry / "file-link");
         fs::create_symlink(outside / "missing", entry / "dangling");
         ASSERT_EQ(mkfifo((entry / "fifo").c_str(), 0600), 0);
     },
     true, {}, {}},
    {"AnEntryAlreadyGone", [] {}, true, {}, {}},
    // Far deeper than the descriptors the process may hold.
    {"AChainDeeperThanTheDescriptorLimit", [] { exectl_test::make_directory_chain(entry, 1500); }, true, {}, {},
     32},
    {"ATmpfsBelowStaysWithItsAncestorsAndNothingElse",
     [] {
         exectl_test::write_file(entry / "file", "data\n");
         exectl_test::write_file(entry / "a/file", "data\n");
         exectl_test::write_file(entry / "b/file", "data\n");
         mount_tmpfs(entry / "a/mnt");
         exectl_test::write_file(entry / "a/mnt/inside", "data\n");
     },
     false, {"tmp/entry", "tmp/entry/a", "tmp/entry/a/mnt", "tmp/entry/a/mnt/inside"},
     {"cannot remove /etc/zrexectl/tmp/entry/a/mnt: " + std::string(mounted)}},
    {"ABindMountOfTheSameFileSystemBelowStays",
     [] {
         exectl_test::write_file(entry / "file", "data\n");
         fs::create_directories(entry / "bound");
         bind_mount(outside / "dir", entry / "bound");
         expect_same_device(entry, entry / "bound");
     },
     false, {"tmp/entry", "tmp/entry/bound", "tmp/entry/bound/file"},
     {"cannot remove /etc/zrexectl/tmp/entry/bound: " + std::string(mounted)}},
    // A name is any bytes: its line feed must not split the line.
    {"AFileWithAFileBoundOnItStaysUnderItsEscapedName",
     [] {
         exectl_test::write_file(entry / "file", "data\n");
         exectl_test::write_file(entry / "odd\nname", "");
         bind_mount(outside / "file", entry / "odd\nname");
     },
     false, {"tmp/entry", "tmp/entry/odd\nname"},
     {"cannot remove /etc/zrexectl/tmp/entry/odd\\x0aname: " + std::string(mounted)}},
    {"AnEntryThatIsItselfAMountStaysWhole",
     [] {
         mount_tmpfs(entry);
         exectl_test::write_file(entry / "inside", "data\n");
     },
     false, {"tmp/entry", "tmp/entry/inside"}, {"cannot remove /etc/zrexectl/tmp/entry: " + std::string(mounted)}},
};

class TreeRemoval : public testing::Test {
protected:
    void SetUp() override
    {
        fs::remove_all(service_dir);
        fs::create_directories(list_dir);
        exectl_test::write_file(outside / "dir/file", "kept\n");
        exectl_test::write_file(outside / "file", "kept\n");
        // Connected now, so a descriptor count taken before the first line is true.
        openlog(nullptr, LOG_NDELAY, LOG_USER);
    }
    void TearDown() override
    {
        closelog();
        for (auto mount = case_mounts.rbegin(); mount != case_mounts.rend(); ++mount)
            umount2(mount->c_str(), MNT_DETACH);
        case_mounts.clear();
    }

    static exectl::scoped_fd open_list_dir()
    {
        return exectl::scoped_fd(open(list_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }

    // The texts logged so far, each checked to be of error priority.
    std::vector<std::string> logged()
    {
        std::vector<std::string> lines;
        for (const std::string &message : log.messages_before_marker()) {
            EXPECT_TRUE(message.starts_with("<11>")) << message;
            lines.push_back(message.substr(message.find(": ") + 2));
        }
        std::ranges::sort(lines);
        return lines;
    }

    tarvo_test::SyslogListener log{"/dev/log"};
};

class TreeRemovalCases : public TreeRemoval, public testing::WithParamInterface<removal_case> {};

TEST_P(TreeRemovalCases, RemovesAllItMayAndLogsWhatStays)
{
    const removal_case &c = GetParam();
    ASSERT_NO_FATAL_FAILURE(c.make());
    const exectl::scoped_fd dir = open_list_dir();
    ASSERT_TRUE(dir);
    const std::size_t descriptors = open_descriptors();

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (c.descriptor_limit != 0) {
        const rlimit lowered{c.descriptor_limit, saved.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    const bool removed = exectl_init::remove_tree(dir.get(), "entry", entry.string());
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);

    EXPECT_EQ(removed, c.removed);
    EXPECT_EQ(service_tree(), untouched_and(c.staying));
    std::vector<std::string> lines = c.lines;
    std::ranges::sort(lines);
    EXPECT_EQ(logged(), lines);
    EXPECT_EQ(open_descriptors(), descriptors);
    EXPECT_EQ(exectl_test::read_file(outside / "dir/file"), "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Entries, TreeRemovalCases, testing::ValuesIn(removal_cases),
                         [](const testing::TestParamInfo<removal_case> &info) { return info.param.name; });

// A directory moved out of the tree while the removal is below it is not followed: the
// removal never goes up into where it went, finds the rest of the tree from the list
// directory and removes that.
TEST_F(TreeRemoval, ADirectoryMovedAwayMeanwhileIsLeftWhereItWent)
{
    if (!tools_test::open_gate::available())
        GTEST_SKIP() << "no fanotify permission events here";
    exectl_test::write_file(entry / "a/b/c/file", "data\n");
    exectl_test::write_file(entry / "a/file", "data\n");
    exectl_test::write_file(outside / "keep", "kept\n");

    // The removal runs in a child, since the gate holds only other processes' opens;
    // it is held as it opens "c", while it is in "b".
    tools_test::open_gate gate({entry / "a/b/c"}, tools_test::open_gate::hold_first_open());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const exectl::scoped_fd dir = open_list_dir();
        _exit(exectl_init::remove_tree(dir.get(), "entry", entry.string()) ? 10 : 11);
    }
    const pid_t held = gate.wait_held();
    if (held == child)
        fs::rename(entry / "a/b", outside / "b");
    gate.release();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(held, child);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 11) << status;
    // "c" was removed before the removal came up to "b"; "b" stays where it went.
    EXPECT_EQ(service_tree(), untouched_and({"outside/b", "outside/keep"}));
    EXPECT_EQ(logged(), std::vector<std::string>{"cannot remove /etc/zrexectl/tmp/entry/a/b: it was moved away during "
                                                 "the removal"});
}

// The walk holds the names of a directory it read and acts on them one by one; what
// happens to the tree meanwhile is the case's change, made while the removal is stopped
// at the end of a listing (in a process of its own: the stop point is preloaded).
struct stopped_case {
    const char *name;
    int listing;                       // the removal stops at the end of its n-th listing
    std::function<void()> change;      // made there
    std::vector<std::string> staying;  // below the service's directory, besides `untouched`
    std::vector<std::string> lines;    // logged, sorted
};

void PrintTo(const stopped_case &c, std::ostream *os) { *os << c.name; }

const fs::path junk = list_dir / "junk";
// Where a directory moved out of the tree goes: the service's, not the list, directory.
const fs::path keep = service_dir / "keep";
// The listings: 1 is "junk", 2 is "junk/a", which holds f01, f02 and d/file.
constexpr int junk_listing = 1;
constexpr int a_listing = 2;

void move_to(const fs::path &from, const fs::path &to)
{
    fs::create_directories(to.parent_path());
    fs::rename(from, to);
}

// Swapped in one step, so that neither name is ever missing.
void exchange(const fs::path &a, const fs::path &b)
{
    if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        throw std::runtime_error("exchange " + a.string() + " and " + b.string() + ": " + std::strerror(errno));
}

const std::string moved_line = ": it was moved away during the removal";
const std::string replaced_line = ": it was replaced during the removal";

const stopped_case stopped_cases[] = {
    // Its descriptor follows the moved directory; the names it read there are no longer
    // the tree's, whether one of them now holds a stranger's directory or the entry read.
    {"ItsDirectoryMovedAndANameReplaced", a_listing,
     [] {
         move_to(junk / "a", keep / "a");
         fs::remove(keep / "a/f01");
         exectl_test::write_file(keep / "a/f01/precious", "precious\n");
     },
     {"keep", "keep/a", "keep/a/d", "keep/a/d/file", "keep/a/f01", "keep/a/f01/precious", "keep/a/f02"},
     {"cannot remove /etc/zrexectl/tmp/junk/a" + moved_line}},
    // The entry itself is measured against the caller's directory.
    {"TheEntryMovedWithNothingReplaced", junk_listing, [] { move_to(junk, keep / "junk"); },
     {"keep", "keep/junk", "keep/junk/a", "keep/junk/a/d", "keep/junk/a/d/file", "keep/junk/a/f01",
      "keep/junk/a/f02"},
     {"cannot remove /etc/zrexectl/tmp/junk" + moved_line}},
    // The directory stays where it was: only the name's own identity tells.
    {"AFileSwappedForADirectory", a_listing,
     [] {
         exectl_test::write_file(outside / "decoy/precious", "precious\n");
         exchange(junk / "a/f01", outside / "decoy");
     },
     {"outside/decoy", "tmp/junk", "tmp/junk/a", "tmp/junk/a/f01", "tmp/junk/a/f01/precious"},
     {"cannot remove /etc/zrexectl/tmp/junk/a/f01" + replaced_line}},
    {"AFileSwappedForAnother", a_listing,
     [] {
         exectl_test::write_file(outside / "precious", "precious\n");
         exchange(junk / "a/f01", outside / "precious");
     },
     {"outside/precious", "tmp/junk", "tmp/junk/a", "tmp/junk/a/f01"},
     {"cannot remove /etc/zrexectl/tmp/junk/a/f01" + replaced_line}},
    {"ADirectorySwappedForAnother", a_listing,
     [] {
         exectl_test::write_file(outside / "decoy/precious", "precious\n");
         exchange(junk / "a/d", outside / "decoy");
     },
     {"outside/decoy", "outside/decoy/file", "tmp/junk", "tmp/junk/a", "tmp/junk/a/d", "tmp/junk/a/d/precious"},
     {"cannot remove /etc/zrexectl/tmp/junk/a/d" + replaced_line}},
};

class TreeRemovalChangedMeanwhile : public TreeRemoval, public testing::WithParamInterface<stopped_case> {};

TEST_P(TreeRemovalChangedMeanwhile, LeavesWhatIsNoLongerTheTreesOwn)
{
    const stopped_case &c = GetParam();
    exectl_test::write_file(junk / "a/f01", "data\n");
    exectl_test::write_file(junk / "a/f02", "data\n");
    exectl_test::write_file(junk / "a/d/file", "data\n");

    exectl_test::child_process removal(
        TREE_REMOVAL_PROG, {TREE_REMOVAL_PROG, list_dir.string(), "junk"},
        exectl_test::test_environment(
            {tarvo_test::stop_point_preload(), tarvo_test::stop_point_at("closedir", c.listing)}));
    ASSERT_TRUE(removal.wait_stopped()) << removal.wait();
    ASSERT_NO_FATAL_FAILURE(c.change());
    removal.signal(SIGCONT);

    EXPECT_EQ(removal.wait(), (exectl_test::run_result{1, "", ""}));
    EXPECT_EQ(service_tree(), untouched_and(c.staying));
    EXPECT_EQ(logged(), c.lines);
}

INSTANTIATE_TEST_SUITE_P(Changes, TreeRemovalChangedMeanwhile, testing::ValuesIn(stopped_cases),
                         [](const testing::TestParamInfo<stopped_case> &info) { return info.param.name; });

}  // namespace
