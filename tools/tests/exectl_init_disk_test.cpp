// The boot-time service on a list directory that is a real disk file system (a small
// ext4 image), which hands the inode number of a removed list to the next list written:
// a list saved during a run, or after a run was cut short in its clean-up, must never
// be taken for the one that was read. Nor may a change of what is said about a list (a
// label, a mode, a hard link, the immutable flag) make it another list: that would
// leave a consumed full list to rebuild the whitelist at the next start. The image holds
// all of /etc/zrexectl, so a list can have a second name outside its directory. On an
// overlay whose upper layer is such an image there is no inode generation at all.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exectl_init_fixture.h"
#include "exectl_wlist.h"
#include "ext4_image.h"
#include "open_gate.h"
#include "scoped_fd.h"
#include "stop_point.h"

namespace {

using namespace exectl_init_test;
using tools_test::open_gate;
using wlist_ops_test::PrintTo;  // parameters print as their names

// Runs the service until it has removed the lists it consumed but not yet dropped its
// record, and kills it there.
void kill_the_service_before_it_drops_its_record()
{
    child_process service = service_stopping_at("unlinkat", 2);
    ASSERT_TRUE(service.wait_stopped());
    ASSERT_EQ(label_test::dir_entries(tmp_dir), std::vector<std::string>{".exectl-init.consumed"});
    service.signal(SIGKILL);
    EXPECT_EQ(service.wait().status, -1);
}

// /etc/zrexectl, the database and the list directory with it, on an ext4 image.
class ExectlInitDisk : public ExectlInit {
protected:
    void SetUp() override
    {
        disk_.emplace("/etc/zrexectl");
        ExectlInit::SetUp();
    }
    void TearDown() override { disk_.reset(); }

    // The row an administrator adds between two starts: a full list that is read again
    // clears it away.
    static fs::path add_administrators_row(const fs::path &file)
    {
        const fs::path added = program(file);
        EXPECT_EQ(exectl_wlist_add(added.c_str()), 0);
        return added;
    }

    static void expect_scanned_and_added_rows(const fs::path &scanned_program, const fs::path &added)
    {
        const std::vector<row> now = rows();
        EXPECT_EQ(now.size(), 2u);
        EXPECT_NE(std::ranges::find(now, scanned(scanned_program, EXECTL_FTYPE_EXEC)), now.end());
        EXPECT_NE(std::ranges::find(now, added.string(), &row::fpath), now.end());
    }

private:
    std::optional<tools_test::ext4_image> disk_;
};

class ExectlInitOnDisk : public ExectlInitDisk, public in_both_modes {};

// Two saves while the service measures what it read: the second one's list takes the
// number of the list that was read. It waits for the next start all the same.
TEST_P(ExectlInitOnDisk, ListsSavedDuringTheRunWaitForTheNextStart)
{
    if (!open_gate::available())
        GTEST_SKIP() << "no fanotify permission events here";
    const auto read = program("/opt/disk/read");
    const auto first = program("/opt/disk/first");
    const auto second = program("/opt/disk/second");
    save_scan_list({read}, update());

    {
        open_gate gate({read}, open_gate::hold_first_open());
        child_process service(EXECTL_INIT_PROGRAM, service_argv({}), service_environment());
        ASSERT_EQ(gate.wait_held(), service.pid());
        save_scan_list({first}, update());
        save_scan_list({second}, update());
        gate.release();
        EXPECT_EQ(service.wait(), (run_result{0, "", ""}));
    }

    const std::string list = update() ? "scan_up_list" : "scan_list";
    EXPECT_EQ(label_test::dir_entries(tmp_dir), std::vector<std::string>{list});
    EXPECT_EQ(label_test::read_lines(tmp_dir / list), std::vector<std::string>{second});
    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));
    const std::vector<row> rows_now = sorted(rows());
    EXPECT_EQ(rows_now, update() ? rows_with({scanned(read, EXECTL_FTYPE_EXEC), scanned(second, EXECTL_FTYPE_EXEC)})
                                 : rows_with({scanned(second, EXECTL_FTYPE_EXEC)}));
}

// Killed after removing its list but before dropping its record; one save follows, and
// its list takes the number the record names. The next start reads it.
TEST_P(ExectlInitOnDisk, AListSavedAfterACrashInTheCleanUpIsRead)
{
    const auto first = program("/opt/disk/first");
    const auto second = program("/opt/disk/second");
    save_scan_list({first}, update());
    ASSERT_NO_FATAL_FAILURE(kill_the_service_before_it_drops_its_record());
    save_scan_list({second}, update());

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    EXPECT_EQ(sorted(rows()), update() ? rows_with({scanned(first, EXECTL_FTYPE_EXEC), scanned(second, EXECTL_FTYPE_EXEC)})
                                       : rows_with({scanned(second, EXECTL_FTYPE_EXEC)}));
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
}

INSTANTIATE_TEST_SUITE_P(Modes, ExectlInitOnDisk, testing::Bool(),
                         [](const auto &info) { return info.param ? "Update" : "Full"; });

// --- a list whose metadata alone changed is still the list that was read -------------

struct metadata_case {
    const char *name;
    std::function<void(const fs::path &list)> before;  // before the service starts
    std::function<void(const fs::path &list)> during;  // while it measures the list's file
};

class ExectlInitMetadataChange : public ExectlInitDisk, public testing::WithParamInterface<metadata_case> {};

// Each change moves the full list's change time while the service measures what it
// read: the list is consumed all the same, so a row an administrator adds before the
// next start stays.
TEST_P(ExectlInitMetadataChange, LeavesTheListConsumed)
{
    if (!open_gate::available())
        GTEST_SKIP() << "no fanotify permission events here";
    const auto prog = program("/opt/meta/prog");
    save_scan_list({prog});
    const fs::path list = tmp_dir / "scan_list";
    GetParam().before(list);

    {
        open_gate gate({prog}, open_gate::hold_first_open());
        child_process service(EXECTL_INIT_PROGRAM, service_argv({}), service_environment());
        ASSERT_EQ(gate.wait_held(), service.pid());
        GetParam().during(list);
        gate.release();
        EXPECT_EQ(service.wait(), (run_result{0, "", ""}));
    }
    EXPECT_EQ(rows(), std::vector{scanned(prog, EXECTL_FTYPE_EXEC)});
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());

    const fs::path added = add_administrators_row("/opt/meta/added");
    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    expect_scanned_and_added_rows(prog, added);
    EXPECT_EQ(log.messages_before_marker(), std::vector<std::string>{});
}

const fs::path outside_link = "/etc/zrexectl/keep";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExectlInitMetadataChange,
    testing::Values(
        metadata_case{"LabelAndMode", [](const fs::path &) {},
                      [](const fs::path &list) {
                          EXPECT_EQ(exectl_xattr_set(list.c_str()), 0);
                          fs::permissions(list, fs::perms::owner_read | fs::perms::owner_write);
                      }},
        metadata_case{"LinkMadeOutsideItsDirectory", [](const fs::path &) {},
                      [](const fs::path &list) { fs::create_hard_link(list, outside_link); }},
        metadata_case{"LinkOutsideItsDirectoryRemoved",
                      [](const fs::path &list) { fs::create_hard_link(list, outside_link); },
                      [](const fs::path &) { fs::remove(outside_link); }},
        // Both names are lists of the set: removing the first moves the second's change
        // time.
        metadata_case{"SecondNameInItsDirectory",
                      [](const fs::path &list) { fs::create_hard_link(list, tmp_dir / "scan_list.bak"); },
                      [](const fs::path &) {}}),
    [](const auto &info) { return std::string(info.param.name); });

void set_immutable(const fs::path &path, bool immutable)
{
    const exectl::scoped_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    int flags = 0;
    ASSERT_EQ(ioctl(fd.get(), FS_IOC_GETFLAGS, &flags), 0) << std::strerror(errno);
    flags = immutable ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ASSERT_EQ(ioctl(fd.get(), FS_IOC_SETFLAGS, &flags), 0) << std::strerror(errno);
}

// A consumed list that is immutable stays, logged and kept in the record. Clearing the
// flag moves its change time, not what it holds: the next start removes it and
// rebuilds nothing from it.
TEST_F(ExectlInitDisk, AnImmutableConsumedListIsRemovedOnceItMayBe)
{
    const auto prog = program("/opt/immutable/prog");
    save_scan_list({prog});
    const fs::path list = tmp_dir / "scan_list";
    set_immutable(list, true);

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    EXPECT_EQ(error_log(1),
              std::vector<std::string>{"cannot remove /etc/zrexectl/tmp/scan_list: Operation not permitted"});
    EXPECT_EQ(rows(), std::vector{scanned(prog, EXECTL_FTYPE_EXEC)});
    EXPECT_EQ(label_test::dir_entries(tmp_dir), (std::vector<std::string>{".exectl-init.consumed", "scan_list"}));
    log.clear();

    set_immutable(list, false);
    const fs::path added = add_administrators_row("/opt/immutable/added");
    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    expect_scanned_and_added_rows(prog, added);
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
    EXPECT_EQ(log.messages_before_marker(), std::vector<std::string>{});
}

// --- an overlay whose upper layer is on the image -------------------------------------

struct statx statx_of(const fs::path &path)
{
    struct statx st {};
    EXPECT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st), 0)
        << path << ": " << std::strerror(errno);
    return st;
}

bool tells_generation(const fs::path &path)
{
    const exectl::scoped_fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    long generation = 0;
    return ioctl(fd.get(), FS_IOC_GETVERSION, &generation) == 0;
}

struct overlay_case {
    const char *name;
    // The new list is given the consumed one's modification time, as a list restored
    // from a copy keeps it: only the birth time tells them apart.
    bool modification_time_kept;
};

// The list directory is an overlay whose layers are all on an ext4 image: ext4 hands a
// freed inode number to the next file at once, and the overlay tells no generation.
class ExectlInitOnOverlay : public ExectlInit, public testing::WithParamInterface<overlay_case> {
protected:
    void SetUp() override
    {
        ExectlInit::SetUp();
        disk_.emplace(layers_);
        for (const char *layer : {"lower", "upper", "work"})
            fs::create_directory(layers_ / layer);
        const std::string options = "lowerdir=" + (layers_ / "lower").string() +
                                    ",upperdir=" + (layers_ / "upper").string() +
                                    ",workdir=" + (layers_ / "work").string();
        ASSERT_EQ(mount("overlay", tmp_dir.c_str(), "overlay", 0, options.c_str()), 0) << std::strerror(errno);
    }
    void TearDown() override
    {
        umount2(tmp_dir.c_str(), MNT_DETACH);
        disk_.reset();
    }

private:
    const fs::path layers_ = "/run/list-layers";
    std::optional<tools_test::ext4_image> disk_;
};

// Killed after removing its list but before dropping its record; a list of the same
// name and size is saved, and takes the number the record names. The next start says
// the name changed since it was read, reads the new list and commits its rows.
TEST_P(ExectlInitOnOverlay, AListSavedAfterACrashInTheCleanUpIsRead)
{
    const auto first = program("/opt/over/first");
    const auto other = program("/opt/over/other");
    save_scan_list({first});
    const fs::path list = tmp_dir / "scan_list";
    const struct statx consumed = statx_of(list);
    ASSERT_NO_FATAL_FAILURE(kill_the_service_before_it_drops_its_record());
    save_scan_list({other});
    if (GetParam().modification_time_kept)
        label_test::set_mtime(list, consumed.stx_mtime.tv_sec, consumed.stx_mtime.tv_nsec);
    const struct statx written = statx_of(list);
    ASSERT_EQ(written.stx_ino, consumed.stx_ino);
    ASSERT_EQ(written.stx_size, consumed.stx_size);
    ASSERT_FALSE(tells_generation(list));
    if (GetParam().modification_time_kept) {
        ASSERT_EQ(std::pair(written.stx_mtime.tv_sec, written.stx_mtime.tv_nsec),
                  std::pair(consumed.stx_mtime.tv_sec, consumed.stx_mtime.tv_nsec));
    }

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    EXPECT_EQ(rows(), std::vector{scanned(other, EXECTL_FTYPE_EXEC)});
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
    const std::vector<std::string> logged = log.messages_before_marker();
    ASSERT_EQ(logged.size(), 1u) << testing::PrintToString(logged);
    EXPECT_TRUE(logged[0].starts_with("<13>")) << logged[0];
    EXPECT_TRUE(logged[0].ends_with(": /etc/zrexectl/tmp/scan_list changed since it was read: it stays for the next "
                                    "run"))
        << logged[0];
}

INSTANTIATE_TEST_SUITE_P(Cases, ExectlInitOnOverlay,
                         testing::Values(overlay_case{"AsWritten", false}, overlay_case{"ModificationTimeKept", true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
