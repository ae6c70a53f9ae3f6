// The boot-time service's tests share these: fixture files of each type, the rows the
// service writes for them, scan lists written by the labelling library, and a test
// case with a fresh database, list directory and system log.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exectl_init_test_util.h"
#include "exectl_xattr.h"
#include "label_test_util.h"
#include "syslog_listener.h"
#include "wlist_data_test_util.h"
#include "wlist_ops_fixtures.h"

namespace exectl_init_test {

using wlist_test::row;

const fs::path tmp_dir = "/etc/zrexectl/tmp";
const fs::path db_path = "/etc/zrexectl/db/exectl.db";

inline fs::path copy_of(const fs::path &source, const fs::path &target)
{
    fs::create_directories(target.parent_path());
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    return target;
}
// A position-independent program: type 1 unless its name holds ".so".
inline fs::path program(const fs::path &target) { return copy_of(ELF_FIXTURE_DIR "/prog_pie", target); }
inline fs::path shared_library(const fs::path &target) { return copy_of(ELF_FIXTURE_DIR "/libfixture.so", target); }
// A relocatable object: type 4 when named ".ko".
inline fs::path kernel_module(const fs::path &target) { return copy_of(ELF_FIXTURE_DIR "/object.o", target); }
inline fs::path text(const fs::path &target, std::string_view content)
{
    exectl_test::write_file(target, content);
    return target;
}
inline fs::path packed(const fs::path &target, const fs::path &content_of)
{
    return text(target, wlist_test::xz_encode(wlist_test::read_file(content_of)));
}

// The row the service writes for a scanned file: the digest of its own bytes.
inline row scanned(const fs::path &path, int ftype)
{
    return {path, wlist_ops_test::sm3_of(exectl_test::read_file(path)), ftype, EXECTL_DTYPE_SCAN,
            EXECTL_STATUS_NORMAL};
}
const char *const kept_line = "the scan lists stay in /etc/zrexectl/tmp for the next start";
// The update list of the paths a run could not measure.
const std::string unmeasured = "scan_up_list.unmeasured";
const row seeded{"/old/row", std::string(64, 'a'), EXECTL_FTYPE_EXEC, EXECTL_DTYPE_WLIST, EXECTL_STATUS_NORMAL};

inline std::vector<row> sorted(std::vector<row> rows)
{
    std::ranges::sort(rows, {}, &row::fpath);
    return rows;
}

inline void save_scan_list(std::vector<std::string> paths, bool update = false)
{
    label_test::PathArray array(std::move(paths));
    const int result = update ? exectl_save_scanlist_for_update(nullptr, array.data(), array.size())
                              : exectl_save_scanlist(nullptr, array.data(), array.size());
    ASSERT_EQ(result, 0);
}

// A list of the paths "/opt/<tag>/<i>" that the labelling library splits into `parts`
// files (with as many processors): the first `real` of each part are scripts, the
// rest are missing.
struct scan_set {
    std::vector<std::string> paths;
    std::vector<row> rows;
};

inline scan_set make_set(const std::string &tag, int parts, int real)
{
    constexpr int smallest_split_share = 3333;
    scan_set set;
    for (int i = 0; i < parts * smallest_split_share; ++i) {
        const fs::path path = "/opt/" + tag + "/" + std::to_string(i);
        set.paths.push_back(path);
        if (i % smallest_split_share < real) {
            exectl_test::write_file(path, "#!/bin/sh\necho " + path.string() + "\n");
            set.rows.push_back(scanned(path, EXECTL_FTYPE_SCRIPT));
        }
    }
    return set;
}

// A test run in both modes, the parameter telling which: true for update lists.
class in_both_modes : public testing::WithParamInterface<bool> {
protected:
    bool update() const { return GetParam(); }

    // What the whitelist holds after a run that wrote `scanned_rows`: an update run
    // keeps the rows that were there.
    std::vector<row> rows_with(const std::vector<row> &scanned_rows) const
    {
        std::vector<row> expected = scanned_rows;
        if (update())
            expected.push_back(seeded);
        return sorted(expected);
    }
};

class ExectlInit : public testing::Test {
protected:
    void SetUp() override
    {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");  // no bus at all unless a test starts one
        wlist_test::create_database(db_path);
        wlist_test::exec_sql(db_path, "INSERT INTO exectl_whitelist_view (hash, ftype, fpath, dtype, status) "
                                      "VALUES ('" + seeded.hash + "', 1, '/old/row', 1, 0);");
        fs::create_directories(tmp_dir);
        // The labelling library writes scan lists only while the flag is on.
        exectl_test::write_file("/etc/zrexectl/.control", "1\n");
    }

    static std::vector<row> rows() { return wlist_test::table_rows(db_path); }

    // What reached the system log, each line checked to be of error priority.
    std::vector<std::string> error_log(std::size_t expected)
    {
        std::vector<std::string> lines;
        for (const std::string &message : log.wait_for(expected, std::chrono::seconds(2))) {
            EXPECT_TRUE(message.starts_with("<11>")) << message;
            lines.push_back(message.substr(message.find(": ") + 2));
        }
        return lines;
    }

    tarvo_test::SyslogListener log{"/dev/log"};
};

inline void make_list(const fs::path &name) { text(tmp_dir / name, ""); }

// The first entry of every record the service writes: the format it is in.
const std::string record_header = std::string("exectl-init consumed 2") + '\0';

// The identity a record holds for the entry at `path`, in the record's own words.
inline std::string recorded_identity(const fs::path &path)
{
    struct statx st {};
    EXPECT_EQ(statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW,
                    STATX_TYPE | STATX_INO | STATX_MTIME | STATX_SIZE | STATX_BTIME, &st),
              0)
        << path;
    long generation = 0;
    if (S_ISREG(st.stx_mode) || S_ISDIR(st.stx_mode)) {
        const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (ioctl(fd, FS_IOC_GETVERSION, &generation) != 0)
            generation = 0;
        close(fd);
    }
    const bool born = (st.stx_mask & STATX_BTIME) != 0;
    return std::to_string(makedev(st.stx_dev_major, st.stx_dev_minor)) + " " + std::to_string(st.stx_ino) + " " +
           std::to_string(static_cast<unsigned long>(generation)) + " " +
           std::to_string(born ? st.stx_btime.tv_sec : 0) + " " + std::to_string(born ? st.stx_btime.tv_nsec : 0) +
           " " + std::to_string(st.stx_mtime.tv_sec) + " " + std::to_string(st.stx_mtime.tv_nsec) + " " +
           std::to_string(st.stx_size) + " " + std::to_string(st.stx_mode & S_IFMT);
}

}  // namespace exectl_init_test
