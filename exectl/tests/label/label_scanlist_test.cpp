// Tests of the on/off flag and the scan lists on the real paths under
// "/etc/zrexectl". Every test case is its own process, so the flag cache starts
// unset in each.
#include "exectl_xattr.h"

#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>

#include "child_process.h"
#include "label_test_util.h"
#include "nobody_lock.h"
#include "stop_point.h"

namespace {

using namespace label_test;

const fs::path kFlag = "/etc/zrexectl/.control";
const fs::path kTmp = "/etc/zrexectl/tmp";

class LabelFlagTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(kTmp);
        write_file(file_, "f");
        set_mtime(file_, 500, 5);
    }
    // True when the flag read as on: only then is the initial label written.
    bool flag_reads_on(const char *root = nullptr)
    {
        removexattr(file_.c_str(), "security.exectl");
        EXPECT_EQ(exectl_xattr_set_for_init(root, file_.c_str()), 0);
        return read_label(file_).has_value();
    }
    const fs::path file_ = "/tmp/init-target";
};

struct FlagCase {
    const char *name;
    std::string content;
    int value;  // 1 on, 0 off (cached), -1 unreadable (not cached)
};

void PrintTo(const FlagCase &c, std::ostream *out)
{
    *out << c.name;
}

class LabelFlagContentTest : public LabelFlagTest, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(LabelFlagContentTest, ReadsOnlyTheFirstTwoBytes)
{
    const FlagCase &c = GetParam();
    write_file(kFlag, c.content);
    testing::internal::CaptureStderr();
    EXPECT_EQ(flag_reads_on(), c.value == 1);

    // Turning the flag on shows whether the first answer was kept.
    write_file(kFlag, "1\n");
    EXPECT_EQ(flag_reads_on(), c.value != 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

INSTANTIATE_TEST_SUITE_P(
    LabelFlagContents, LabelFlagContentTest,
    ::testing::Values(FlagCase{"one_newline", "1\n", 1}, FlagCase{"one_newline_more", "1\nrest", 1},
                      FlagCase{"one_nul", std::string("1\0", 2), 1}, FlagCase{"lone_one", "1", 0},
                      FlagCase{"empty", "", 0}, FlagCase{"zero_newline", "0\n", 0},
                      FlagCase{"zero_nul", std::string("0\0", 2), 0}, FlagCase{"ten", "10", -1},
                      FlagCase{"one_blank", "1 ", -1}, FlagCase{"word", "on\n", -1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LabelFlagTest, AMissingFlagReadsOffForTheLifeOfTheProcess)
{
    fs::remove(kFlag);
    EXPECT_FALSE(flag_reads_on());
    write_file(kFlag, "1\n");
    EXPECT_FALSE(flag_reads_on());
    write_file("/mnt/img/etc/zrexectl/.control", "1\n");
    EXPECT_FALSE(flag_reads_on("/mnt/img"));
}

TEST_F(LabelFlagTest, TheFirstRootReadIsCachedForOtherRoots)
{
    write_file("/mnt/img/etc/zrexectl/.control", "1\n");
    write_file(kFlag, "0\n");
    EXPECT_TRUE(flag_reads_on("/mnt/img"));
    EXPECT_TRUE(flag_reads_on(nullptr));
    EXPECT_TRUE(flag_reads_on("/elsewhere"));
}

TEST_F(LabelFlagTest, AnUnopenableFlagIsReportedAndNotCached)
{
    fs::create_directories("/mnt/loop/etc/zrexectl");
    fs::create_symlink(".control", "/mnt/loop/etc/zrexectl/.control");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(flag_reads_on("/mnt/loop"));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "failed to open '/mnt/loop//etc/zrexectl/.control': Too many levels of symbolic links\n");
    write_file(kFlag, "1\n");
    EXPECT_TRUE(flag_reads_on(nullptr));
}

TEST_F(LabelFlagTest, WithTheFlagOffNothingIsWritten)
{
    write_file(kFlag, "0\n");
    PathArray paths({"/usr/bin/ls"});
    EXPECT_EQ(exectl_save_scanlist(nullptr, paths.data(), paths.size()), 0);
    EXPECT_EQ(exectl_save_scanlist_for_update(nullptr, paths.data(), paths.size()), 0);
    EXPECT_FALSE(flag_reads_on());
    EXPECT_TRUE(dir_entries(kTmp).empty());
}

TEST_F(LabelFlagTest, ARootTooLongForTheFlagNameFails)
{
    const std::string root = "/" + std::string(5000, 'r');
    PathArray paths({root + "/usr/bin/ls"});
    errno = 0;
    EXPECT_EQ(exectl_save_scanlist(root.c_str(), paths.data(), paths.size()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
    errno = 0;
    EXPECT_EQ(exectl_xattr_set_for_init(root.c_str(), file_.c_str()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

class LabelScanListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(kTmp);
        write_file(kFlag, "1\n");
    }
    static std::vector<std::string> numbered_paths(size_t count, const std::string &prefix = "")
    {
        std::vector<std::string> paths;
        for (size_t i = 0; i < count; ++i)
            paths.push_back(prefix + "/usr/lib/file" + std::to_string(i));
        return paths;
    }
    static std::vector<std::string> slice(const std::vector<std::string> &all, size_t from, size_t to)
    {
        return {all.begin() + static_cast<long>(from), all.begin() + static_cast<long>(to)};
    }
};

TEST_F(LabelScanListTest, AShortListIsOneFileOfLines)
{
    PathArray paths({"/usr/bin/ls", "/usr/lib/libc.so.6"});
    ASSERT_EQ(exectl_save_scanlist(nullptr, paths.data(), paths.size()), 0);
    EXPECT_EQ(read_file(kTmp / "scan_list"), "/usr/bin/ls\n/usr/lib/libc.so.6\n");
    ASSERT_EQ(exectl_save_scanlist_for_update("/", paths.data(), paths.size()), 0);
    EXPECT_EQ(read_file(kTmp / "scan_up_list"), "/usr/bin/ls\n/usr/lib/libc.so.6\n");
    // The temporaries are gone once the lists are in place.
    EXPECT_EQ(dir_entries(kTmp), (std::vector<std::string>{"scan_list", "scan_up_list"}));
}

TEST_F(LabelScanListTest, ALongListIsSplitIntoOneFilePerProcessor)
{
    fake_processor_count(3);
    const std::vector<std::string> all = numbered_paths(10000);
    PathArray paths(all);
    ASSERT_EQ(exectl_save_scanlist(nullptr, paths.data(), paths.size()), 0);
    EXPECT_EQ(dir_entries(kTmp), (std::vector<std::string>{"scan_list_0", "scan_list_1", "scan_list_2"}));
    EXPECT_EQ(read_lines(kTmp / "scan_list_0"), slice(all, 0, 3333));
    EXPECT_EQ(read_lines(kTmp / "scan_list_1"), slice(all, 3333, 6666));
    EXPECT_EQ(read_lines(kTmp / "scan_list_2"), slice(all, 6666, 10000));
}

TEST_F(LabelScanListTest, UpToThreeThousandThreeHundredThirtyTwoPerProcessorStaysOneFile)
{
    fake_processor_count(3);
    const std::vector<std::string> all = numbered_paths(9998);
    PathArray paths(all);
    ASSERT_EQ(exectl_save_scanlist_for_update(nullptr, paths.data(), paths.size()), 0);
    EXPECT_EQ(dir_entries(kTmp), std::vector<std::string>{"scan_up_list"});
    EXPECT_EQ(read_lines(kTmp / "scan_up_list"), all);
}

TEST_F(LabelScanListTest, PathsAreWrittenRelativeToTheRootAndOthersSkipped)
{
    fs::create_directories("/mnt/sys/etc/zrexectl/tmp");
    write_file("/mnt/sys/etc/zrexectl/.control", "1\n");
    PathArray paths({"/mnt/sys/usr/bin/ls", "/mnt/sysroot/usr/bin/cat", "/mnt", "/usr/bin/sh", "/mnt/sys",
                     "/mnt/sys/var/lib/docker/overlay/x", "/mnt/sys/var/lib/docker", "/mnt/sys/a\nb"});
    for (const char *root : {"/mnt/sys", "/mnt/sys/"}) {
        SCOPED_TRACE(root);
        ASSERT_EQ(exectl_save_scanlist(root, paths.data(), paths.size()), 0);
        EXPECT_EQ(read_file("/mnt/sys/etc/zrexectl/tmp/scan_list"), "/usr/bin/ls\n/\n/var/lib/docker\n");
    }
    EXPECT_FALSE(fs::exists(kTmp / "scan_list"));
}

TEST_F(LabelScanListTest, WithoutARootDockerAndLineFeedPathsAreSkipped)
{
    PathArray paths({"/var/lib/docker/x", "/var/lib/docker", "/bin/a\nb", "/bin/c"});
    ASSERT_EQ(exectl_save_scanlist(nullptr, paths.data(), paths.size()), 0);
    EXPECT_EQ(read_file(kTmp / "scan_list"), "/var/lib/docker\n/bin/c\n");
}

TEST_F(LabelScanListTest, LongRootsKeepSplitFilesApart)
{
    // Far longer than a small fixed name buffer, so the numbered names must stay whole.
    const std::string root = "/tmp/" + std::string(120, 'r');
    fs::create_directories(root + "/etc/zrexectl/tmp");
    write_file(root + "/etc/zrexectl/.control", "1\n");
    fake_processor_count(3);
    const std::vector<std::string> all = numbered_paths(10000, root);
    PathArray paths(all);
    ASSERT_EQ(exectl_save_scanlist(root.c_str(), paths.data(), paths.size()), 0);
    EXPECT_EQ(dir_entries(root + "/etc/zrexectl/tmp"),
              (std::vector<std::string>{"scan_list_0", "scan_list_1", "scan_list_2"}));
    EXPECT_EQ(read_lines(root + "/etc/zrexectl/tmp/scan_list_2").size(), 3334u);
    EXPECT_EQ(read_lines(root + "/etc/zrexectl/tmp/scan_list_0").front(), "/usr/lib/file0");
}

TEST_F(LabelScanListTest, ANameThatDoesNotFitFailsWithNameTooLong)
{
    // The flag is read (and cached) under "/"; the scan-list name under this root
    // cannot be formed.
    PathArray first({"/bin/a"});
    ASSERT_EQ(exectl_save_scanlist(nullptr, first.data(), first.size()), 0);
    const std::string root = "/" + std::string(4080, 'r');
    PathArray paths({root + "/bin/a"});
    errno = 0;
    EXPECT_EQ(exectl_save_scanlist(root.c_str(), paths.data(), paths.size()), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);
}

TEST_F(LabelScanListTest, ArgumentErrorsWhileTheFlagIsOn)
{
    PathArray paths({"/bin/a"});
    errno = 0;
    EXPECT_EQ(exectl_save_scanlist(nullptr, nullptr, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    errno = 0;
    EXPECT_EQ(exectl_save_scanlist_for_update(nullptr, paths.data(), 0), -1);
    EXPECT_EQ(errno, EINVAL);
}

TEST_F(LabelScanListTest, AMissingDirectoryFailsWithAMessageOnlyInTheSplitForm)
{
    fs::remove_all(kTmp);
    PathArray one({"/bin/a"});
    testing::internal::CaptureStderr();
    EXPECT_EQ(exectl_save_scanlist(nullptr, one.data(), one.size()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    fake_processor_count(2);
    PathArray many(numbered_paths(7000));
    testing::internal::CaptureStderr();
    EXPECT_EQ(exectl_save_scanlist(nullptr, many.data(), many.size()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "/etc/zrexectl/tmp/scan_list_0: No such file or directory\n");
}

TEST_F(LabelScanListTest, AFullDiskLeavesNoFileBehind)
{
    // A tiny file system fills up partway through the second split file.
    ASSERT_EQ(mount("label-small", kTmp.c_str(), "tmpfs", 0, "size=128k"), 0);
    fake_processor_count(2);
    PathArray paths(numbered_paths(12000));
    testing::internal::CaptureStderr();
    EXPECT_EQ(exectl_save_scanlist(nullptr, paths.data(), paths.size()), -1);
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(message.ends_with(": No space left on device\n")) << message;
    EXPECT_TRUE(dir_entries(kTmp).empty());
}

TEST_F(LabelScanListTest, APlantedLinkIsReplacedNotWrittenThrough)
{
    write_file("/etc/victim", "keep");
    fs::create_symlink("/etc/victim", kTmp / "scan_list");
    PathArray paths({"/bin/a"});
    ASSERT_EQ(exectl_save_scanlist(nullptr, paths.data(), paths.size()), 0);
    EXPECT_EQ(read_file("/etc/victim"), "keep");
    EXPECT_FALSE(fs::is_symlink(kTmp / "scan_list"));
    EXPECT_EQ(read_file(kTmp / "scan_list"), "/bin/a\n");
}

TEST_F(LabelScanListTest, AnExistingListIsReplacedWhole)
{
    write_file(kTmp / "scan_list", "/old/a\n/old/b\n/old/c\n");
    PathArray paths({"/new"});
    ASSERT_EQ(exectl_save_scanlist(nullptr, paths.data(), paths.size()), 0);
    EXPECT_EQ(read_file(kTmp / "scan_list"), "/new\n");
}

struct StaleCase {
    const char *name;
    std::vector<std::string> before;  // entries of the directory before the call
    int processors;
    size_t paths;
    std::vector<std::string> after;
    std::vector<std::string> written;  // the new set
};

void PrintTo(const StaleCase &c, std::ostream *out)
{
    *out << c.name;
}

class LabelScanListSetTest : public LabelScanListTest, public ::testing::WithParamInterface<StaleCase> {};

// Parts of an older set left beside a new one would be read as part of it.
TEST_P(LabelScanListSetTest, ANewSetLeavesNoPartOfTheOldOne)
{
    const StaleCase &c = GetParam();
    for (const std::string &name : c.before) {
        if (name.ends_with("/"))
            fs::create_directories(kTmp / name);
        else
            write_file(kTmp / name, "/old\n");
    }
    fake_processor_count(c.processors);
    PathArray paths(numbered_paths(c.paths));
    ASSERT_EQ(exectl_save_scanlist(nullptr, paths.data(), paths.size()), 0);
    EXPECT_EQ(dir_entries(kTmp), c.after);
    size_t lines = 0;
    for (const std::string &name : c.written)
        lines += read_lines(kTmp / name).size();
    EXPECT_EQ(lines, c.paths);
}

INSTANTIATE_TEST_SUITE_P(
    LabelScanListSets, LabelScanListSetTest,
    ::testing::Values(
        StaleCase{"fewer_parts", {"scan_list_0", "scan_list_1", "scan_list_2", "scan_list_3", "scan_list_4"}, 3,
                  10000, {"scan_list_0", "scan_list_1", "scan_list_2"}, {"scan_list_0", "scan_list_1", "scan_list_2"}},
        StaleCase{"one_file_to_parts", {"scan_list"}, 2, 7000, {"scan_list_0", "scan_list_1"},
                  {"scan_list_0", "scan_list_1"}},
        StaleCase{"parts_to_one_file", {"scan_list_0", "scan_list_1", "scan_list_2"}, 3, 10, {"scan_list"},
                  {"scan_list"}},
        // Only this kind's own names go; a crashed call's marker is taken over and removed.
        StaleCase{"others_kept",
                  {"scan_up_list", "scan_up_list_0", "scan_list_x", "scan_list_", "scan_list_9/", ".keep",
                   ".scan_list.incomplete", ".scan_up_list.incomplete"},
                  1, 10,
                  {".keep", ".scan_up_list.incomplete", "scan_list", "scan_list_", "scan_list_9", "scan_list_x",
                   "scan_up_list", "scan_up_list_0"},
                  {"scan_list"}}),
    [](const auto &info) { return std::string(info.param.name); });

// The directory's changes as inotify saw them, without the temporaries' own events.
std::vector<std::string> watched_changes(int watch)
{
    std::vector<std::string> changes;
    alignas(inotify_event) char buffer[64 * 1024];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
        for (char *at = buffer; at < buffer + n;) {
            const auto *event = reinterpret_cast<const inotify_event *>(at);
            at += sizeof(inotify_event) + event->len;
            const std::string name = event->len > 0 ? event->name : "";
            const bool marker = name.ends_with(".incomplete");
            if (name.starts_with(".") && !marker)
                continue;
            if (event->mask & IN_CREATE)
                changes.push_back("create " + name);
            else if (event->mask & IN_MOVED_TO)
                changes.push_back("rename " + name);
            else if (event->mask & IN_DELETE)
                changes.push_back("delete " + name);
        }
    }
    return changes;
}

TEST_F(LabelScanListTest, TheMarkerStandsFromBeforeTheFirstRenameToAfterTheLastRemoval)
{
    for (int i = 0; i < 4; ++i)
        write_file(kTmp / ("scan_list_" + std::to_string(i)), "/old\n");
    fake_processor_count(3);
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, kTmp.c_str(), IN_CREATE | IN_MOVED_TO | IN_DELETE), 0);
    PathArray paths(numbered_paths(10000));
    ASSERT_EQ(exectl_save_scanlist(nullptr, paths.data(), paths.size()), 0);
    EXPECT_EQ(watched_changes(watch),
              (std::vector<std::string>{"create .scan_list.incomplete", "rename scan_list_0", "rename scan_list_1",
                                        "rename scan_list_2", "delete scan_list_3",
                                        "delete .scan_list.incomplete"}));
    close(watch);
}

TEST_F(LabelScanListTest, AFailureBetweenRenamesLeavesTheMarker)
{
    for (int i = 0; i < 3; ++i)
        write_file(kTmp / ("scan_up_list_" + std::to_string(i)), "/old\n");
    // The second part cannot be renamed over a directory: the first one is already new.
    fs::remove(kTmp / "scan_up_list_1");
    fs::create_directories(kTmp / "scan_up_list_1");
    fake_processor_count(3);
    PathArray paths(numbered_paths(10000));
    testing::internal::CaptureStderr();
    EXPECT_EQ(exectl_save_scanlist_for_update(nullptr, paths.data(), paths.size()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "/etc/zrexectl/tmp/scan_up_list_1: Is a directory\n");
    EXPECT_EQ(dir_entries(kTmp), (std::vector<std::string>{".scan_up_list.incomplete", "scan_up_list_0",
                                                            "scan_up_list_1", "scan_up_list_2"}));
    EXPECT_NE(read_file(kTmp / "scan_up_list_0"), "/old\n");
    EXPECT_EQ(read_file(kTmp / "scan_up_list_2"), "/old\n");

    // Once the way is clear, a complete call replaces the set and takes the marker down.
    fs::remove(kTmp / "scan_up_list_1");
    ASSERT_EQ(exectl_save_scanlist_for_update(nullptr, paths.data(), paths.size()), 0);
    EXPECT_EQ(dir_entries(kTmp), (std::vector<std::string>{"scan_up_list_0", "scan_up_list_1", "scan_up_list_2"}));
}

// A lock file that cannot be opened (here a link planted at its name) fails the call
// before any part is replaced, as a marker that cannot be raised does.
TEST_F(LabelScanListTest, ALockThatCannotBeTakenFailsBeforeAnyPartIsReplaced)
{
    struct Case {
        int processors;
        size_t paths;
        std::vector<std::string> old_parts;
        std::string message;
    };
    const Case cases[] = {
        {2, 7000, {"scan_list_0", "scan_list_1"}, "/etc/zrexectl/tmp/scan_list_0: Too many levels of symbolic links\n"},
        {1, 10, {"scan_list"}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.paths);
        fs::remove_all(kTmp);
        for (const std::string &name : c.old_parts)
            write_file(kTmp / name, "/old\n");
        fs::create_symlink("/etc/zrexectl/through-the-lock", kTmp / ".scan_list.lock");
        fake_processor_count(c.processors);
        PathArray paths(numbered_paths(c.paths));
        testing::internal::CaptureStderr();
        EXPECT_EQ(exectl_save_scanlist(nullptr, paths.data(), paths.size()), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
        std::vector<std::string> expected = c.old_parts;
        expected.insert(expected.begin(), ".scan_list.lock");
        EXPECT_EQ(all_dir_entries(kTmp), expected);
        for (const std::string &name : c.old_parts)
            EXPECT_EQ(read_file(kTmp / name), "/old\n") << name;
        EXPECT_FALSE(fs::exists("/etc/zrexectl/through-the-lock"));
    }
}

// A scan-list writer in a child process (the writer program), killed at the end of the
// test unless it was waited for.
exectl_test::child_process writer_process(const std::string &prefix, size_t count,
                                          const std::vector<std::string> &extra_environment = {})
{
    return exectl_test::child_process(SCANLIST_WRITER_PROG, {SCANLIST_WRITER_PROG, prefix, std::to_string(count)},
                                      exectl_test::test_environment(extra_environment));
}

// Two writers of one kind take turns: a second writer that comes while the first is
// between its renames waits until the first set is whole and its marker down, then
// replaces that set whole in its turn.
TEST_F(LabelScanListTest, ASecondWriterWaitsUntilTheFirstSetIsWhole)
{
    fake_processor_count(4);
    constexpr size_t count = 14000;  // 3,500 a processor: four parts
    for (int i = 0; i < 4; ++i)
        write_file(kTmp / ("scan_list_" + std::to_string(i)), "/old\n");

    // Stopped before its second rename: one part of the first set is in place.
    exectl_test::child_process first =
        writer_process("/first", count, {tarvo_test::stop_point_preload(), tarvo_test::stop_point_at("rename", 2)});
    ASSERT_TRUE(first.wait_stopped()) << first.wait();
    EXPECT_EQ(read_lines(kTmp / "scan_list_0").front(), "/first/0");
    EXPECT_EQ(read_file(kTmp / "scan_list_1"), "/old\n");

    exectl_test::child_process second = writer_process("/second", count);
    const bool second_waits = second.wait_blocked_on_flock();
    first.signal(SIGCONT);
    EXPECT_EQ(first.wait().status, 0);
    EXPECT_EQ(second.wait().status, 0);
    EXPECT_TRUE(second_waits);

    EXPECT_EQ(all_dir_entries(kTmp), (std::vector<std::string>{".scan_list.lock", "scan_list_0", "scan_list_1",
                                                                "scan_list_2", "scan_list_3"}));
    std::vector<std::string> lines;
    for (int i = 0; i < 4; ++i)
        for (std::string &line : read_lines(kTmp / ("scan_list_" + std::to_string(i))))
            lines.push_back(std::move(line));
    std::vector<std::string> expected;
    for (size_t i = 0; i < count; ++i)
        expected.push_back("/second/" + std::to_string(i));
    EXPECT_TRUE(lines == expected) << "the set is not the second writer's alone";
}

std::vector<std::string> writer_paths(const std::string &prefix, size_t count)
{
    std::vector<std::string> paths;
    for (size_t i = 0; i < count; ++i)
        paths.push_back(prefix + "/" + std::to_string(i));
    return paths;
}

class LabelScanListLooseLockTest : public LabelScanListTest,
                                   public ::testing::WithParamInterface<exectl_test::loose_owner> {};

// A lock file that user nobody can open, and holds a shared flock on, would hold every
// writer off: a writer replaces it with one only root can open and writes its list.
TEST_P(LabelScanListLooseLockTest, IsReplacedAndTheListWritten)
{
    const fs::path lock = kTmp / ".scan_list.lock";
    exectl_test::make_loose_lock_file(lock, GetParam());
    exectl_test::nobody_lock_holder holder({lock});
    ASSERT_TRUE(holder.holding());
    ASSERT_TRUE(exectl_test::locked_by_another_process(lock));

    exectl_test::child_process writer = writer_process("/loose", 3);
    const bool waited = writer.wait_blocked_on_flock();
    holder.let_go();  // a writer that waits for the lock goes on, so the rest shows too

    EXPECT_FALSE(waited) << "the writer waits for the lock that user nobody holds";
    EXPECT_EQ(writer.wait(), (exectl_test::run_result{0, "", ""}));
    EXPECT_EQ(read_lines(kTmp / "scan_list"), writer_paths("/loose", 3));
    // Neither the loose file nor the fresh one stays behind under another name.
    EXPECT_EQ(all_dir_entries(kTmp), (std::vector<std::string>{".scan_list.lock", "scan_list"}));
    EXPECT_EQ(exectl_test::owner_type_and_mode(lock), "0 file 0600");
}

INSTANTIATE_TEST_SUITE_P(LooseLocks, LabelScanListLooseLockTest,
                         ::testing::Values(exectl_test::loose_owner::root_readable, exectl_test::loose_owner::nobody),
                         [](const auto &info) { return testing::PrintToString(info.param); });

// Two writers find the same loose lock file and replace it at once. The second to
// exchange its fresh file with the name gets the first one's file out, which the first
// one holds and writes under: it puts that back and waits for it like any later writer.
TEST_F(LabelScanListTest, TwoWritersReplacingALooseLockTakeTurns)
{
    const fs::path lock = kTmp / ".scan_list.lock";
    exectl_test::make_loose_lock_file(lock, exectl_test::loose_owner::root_readable);

    // Has found the loose file, and stands before it exchanges its fresh one for it.
    exectl_test::child_process late = writer_process(
        "/late", 3, {tarvo_test::stop_point_preload(), tarvo_test::stop_point_at("renameat2", 1)});
    ASSERT_TRUE(late.wait_stopped()) << late.wait();
    // Has replaced the loose file in its turn and holds its own, before its list's rename.
    exectl_test::child_process early =
        writer_process("/early", 3, {tarvo_test::stop_point_preload(), tarvo_test::stop_point_at("rename", 1)});
    ASSERT_TRUE(early.wait_stopped()) << early.wait();
    EXPECT_EQ(exectl_test::owner_type_and_mode(lock), "0 file 0600");

    late.signal(SIGCONT);
    const bool late_waits = late.wait_blocked_on_flock();
    EXPECT_FALSE(fs::exists(kTmp / "scan_list")) << "the late writer wrote while the early one held the lock";
    early.signal(SIGCONT);
    EXPECT_EQ(early.wait(), (exectl_test::run_result{0, "", ""}));
    EXPECT_EQ(late.wait(), (exectl_test::run_result{0, "", ""}));
    EXPECT_TRUE(late_waits);

    EXPECT_EQ(all_dir_entries(kTmp), (std::vector<std::string>{".scan_list.lock", "scan_list"}));
    EXPECT_EQ(read_lines(kTmp / "scan_list"), writer_paths("/late", 3));
    EXPECT_EQ(exectl_test::owner_type_and_mode(lock), "0 file 0600");
}

} // namespace
