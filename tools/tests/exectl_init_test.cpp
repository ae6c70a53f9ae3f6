// The boot-time whitelist service run as a program, end to end: scan lists written by
// the labelling library (by hand only for lines the library never writes), real ELF,
// script and xz files, a whitelist database made from the shipped schema, a local
// system log, and for the inhibitor a private system bus with logind's mock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exectl_init_test_util.h"
#include "exectl_xattr.h"
#include "label_test_util.h"
#include "syslog_listener.h"
#include "wlist_data_test_util.h"
#include "wlist_ops_fixtures.h"

namespace {

using namespace exectl_init_test;
using wlist_ops_test::PrintTo;  // parameters print as their names
using wlist_test::row;

const fs::path tmp_dir = "/etc/zrexectl/tmp";
const fs::path db_path = "/etc/zrexectl/db/exectl.db";

fs::path copy_of(const fs::path &source, const fs::path &target)
{
    fs::create_directories(target.parent_path());
    fs::copy_file(source, target, fs::copy_options::overwrite_existing);
    return target;
}
// A position-independent program: type 1 unless its name holds ".so".
fs::path program(const fs::path &target) { return copy_of(ELF_FIXTURE_DIR "/prog_pie", target); }
fs::path shared_library(const fs::path &target) { return copy_of(ELF_FIXTURE_DIR "/libfixture.so", target); }
// A relocatable object: type 4 when named ".ko".
fs::path kernel_module(const fs::path &target) { return copy_of(ELF_FIXTURE_DIR "/object.o", target); }
fs::path text(const fs::path &target, std::string_view content)
{
    exectl_test::write_file(target, content);
    return target;
}
fs::path packed(const fs::path &target, const fs::path &content_of)
{
    return text(target, wlist_test::xz_encode(wlist_test::read_file(content_of)));
}

// The row the service writes for a scanned file: the digest of its own bytes.
row scanned(const fs::path &path, int ftype)
{
    return {path, wlist_ops_test::sm3_of(exectl_test::read_file(path)), ftype, EXECTL_DTYPE_SCAN,
            EXECTL_STATUS_NORMAL};
}
const row seeded{"/old/row", std::string(64, 'a'), EXECTL_FTYPE_EXEC, EXECTL_DTYPE_WLIST, EXECTL_STATUS_NORMAL};

std::vector<row> sorted(std::vector<row> rows)
{
    std::ranges::sort(rows, {}, &row::fpath);
    return rows;
}

void save_scan_list(std::vector<std::string> paths, bool update = false)
{
    label_test::PathArray array(std::move(paths));
    const int result = update ? exectl_save_scanlist_for_update(nullptr, array.data(), array.size())
                              : exectl_save_scanlist(nullptr, array.data(), array.size());
    ASSERT_EQ(result, 0);
}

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

// --- the main paths -----------------------------------------------------------------

TEST_F(ExectlInit, FullModeRebuildsTheWhitelistAndRemovesTheDirectoryEntries)
{
    const auto prog = program("/opt/scan/bin/prog");
    const auto lib = shared_library("/opt/scan/lib/libdemo.so.1");
    const auto py = text("/opt/scan/bin/run.py", "print(1)\n");
    const auto shebang = text("/opt/scan/bin/tool", "\n#! /bin/sh\necho\n");
    const auto module = kernel_module("/opt/scan/mod/demo.ko");
    const auto packed_module = packed("/opt/scan/mod/packed.ko.xz", module);
    fs::create_symlink(prog, "/opt/scan/bin/prog-link");
    text("/opt/scan/empty.sh", "");
    text("/opt/scan/notes", "just text\n");
    save_scan_list({prog, "/opt/scan/bin/prog-link", lib, "", py, "/opt/scan/notes", shebang, "/opt/scan/missing",
                    module, prog.string() + " ", "/opt/scan/empty.sh", packed_module});
    // Waiting update lists are removed unread in full mode.
    save_scan_list({program("/opt/scan/bin/later")}, true);

    // Everything but hidden entries goes; links go themselves, never what they name.
    text(tmp_dir / ".keep", "kept\n");
    text("/opt/precious/data", "data\n");
    text("/opt/precious/sub/file", "file\n");
    text(tmp_dir / "old/file", "old\n");
    fs::create_directory_symlink("/opt/precious", tmp_dir / "old/inner-link");
    fs::create_directory_symlink("/opt/precious", tmp_dir / "dir-link");
    fs::create_symlink("/opt/precious/data", tmp_dir / "file-link");

    const auto result = run_service({});
    EXPECT_EQ(result, (run_result{0, "", ""}));

    // One batch per list, its rows from the last line to the first.
    EXPECT_EQ(rows(), (std::vector<row>{scanned(packed_module, 4), scanned(module, 4), scanned(shebang, 3),
                                        scanned(py, 3), scanned(lib, 2), scanned(prog, 1)}));
    EXPECT_EQ(label_test::dir_entries(tmp_dir), std::vector<std::string>{".keep"});
    EXPECT_EQ(exectl_test::read_file("/opt/precious/data"), "data\n");
    EXPECT_EQ(exectl_test::read_file("/opt/precious/sub/file"), "file\n");
    EXPECT_TRUE(log.wait_for(1, std::chrono::milliseconds(100)).empty());
}

TEST_F(ExectlInit, RecordsAreTheLinesAsRead)
{
    program("/opt/rec/prog");
    text("/opt/rec/cr\r", "#!/bin/sh\n");
    text("/opt/rec/last.sh", "echo\n");
    fs::create_directories("/opt/rec/sub");
    fs::create_directory_symlink("/opt/rec", "/opt/rec-link");
    // Not canonical, a blank line, a carriage return, a last line without a newline.
    text(tmp_dir / "scan_up_list", "/opt/rec/./prog\n\n/opt/rec/sub/../cr\r\n/opt/rec-link/prog\n/opt/rec/last.sh");

    EXPECT_EQ(run_service({}).status, 0);

    auto as_listed = [](const fs::path &listed, const fs::path &file, int ftype) {
        row expected = scanned(file, ftype);
        expected.fpath = listed;
        return expected;
    };
    // Update mode: the rows are added, nothing is cleared.
    EXPECT_EQ(rows(), (std::vector<row>{seeded, scanned("/opt/rec/last.sh", 3),
                                        as_listed("/opt/rec-link/prog", "/opt/rec/prog", 1),
                                        as_listed("/opt/rec/sub/../cr\r", "/opt/rec/cr\r", 3),
                                        as_listed("/opt/rec/./prog", "/opt/rec/prog", 1)}));
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
}

TEST_F(ExectlInit, UpdateModeAddsTheRowsOfEveryNumberedList)
{
    // 6,666 paths on two processors: the labelling library splits them in two files.
    label_test::fake_processor_count(2);
    std::vector<std::string> paths;
    for (int i = 0; i < 6666; ++i)
        paths.push_back("/opt/none/" + std::to_string(i));
    paths[0] = program("/opt/up/first");
    paths[3332] = shared_library("/opt/up/libend.so");
    paths[3333] = text("/opt/up/second.sh", "echo\n");
    paths[6665] = kernel_module("/opt/up/end.ko");
    save_scan_list(paths, true);
    ASSERT_EQ(label_test::dir_entries(tmp_dir), (std::vector<std::string>{"scan_up_list_0", "scan_up_list_1"}));

    EXPECT_EQ(run_service({}).status, 0);

    EXPECT_EQ(sorted(rows()), sorted({seeded, scanned(paths[0], 1), scanned(paths[3332], 2),
                                      scanned(paths[3333], 3), scanned(paths[6665], 4)}));
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
}

// Each xz file is unpacked into a copy of its own: same-named files measured side by
// side, in one list and across lists, each keep the type of their own content.
TEST_F(ExectlInit, SameNamedXzFilesKeepTheTypeOfTheirOwnContent)
{
    label_test::fake_processor_count(4);
    const auto module = kernel_module("/opt/xz/src/object.ko");
    const auto prog = program("/opt/xz/src/prog");
    const auto script = text("/opt/xz/src/script", "#!/bin/sh\necho\n");
    std::vector<std::string> paths(4 * 3333);
    std::vector<row> expected{};
    for (std::size_t i = 0; i < paths.size(); ++i)
        paths[i] = "/opt/none/" + std::to_string(i);
    for (int k = 0; k < 20; ++k) {
        const std::string name = "m" + std::to_string(k) + ".ko.xz";
        // The end of the first list and the start of the second.
        paths[3333 - 40 + 2 * k] = packed("/opt/xz/a/" + name, module);
        paths[3333 - 40 + 2 * k + 1] = packed("/opt/xz/b/" + name, prog);
        paths[3333 + k] = packed("/opt/xz/c/" + name, script);
        expected.push_back(scanned("/opt/xz/a/" + name, EXECTL_FTYPE_KO));
        expected.push_back(scanned("/opt/xz/b/" + name, EXECTL_FTYPE_EXEC));
        expected.push_back(scanned("/opt/xz/c/" + name, EXECTL_FTYPE_SCRIPT));
    }
    save_scan_list(paths);

    EXPECT_EQ(run_service({}).status, 0);

    EXPECT_EQ(sorted(rows()), sorted(expected));
}

// --- command line and mode choice ----------------------------------------------------

struct command_line_case {
    const char *name;
    std::vector<std::string> arguments;
    bool update;
    std::string out;
    std::string error_fragment;
    bool lists_stay;
};

class ExectlInitCommandLine : public ExectlInit, public testing::WithParamInterface<command_line_case> {};

TEST_P(ExectlInitCommandLine, PrintsDebugLinesIgnoresUnknownOptionsAndAlwaysExitsZero)
{
    const auto prog = program("/opt/cli/prog");
    save_scan_list({prog}, GetParam().update);
    const auto before = label_test::dir_entries(tmp_dir);

    const auto result = run_service(GetParam().arguments);

    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, GetParam().out);
    if (GetParam().error_fragment.empty())
        EXPECT_EQ(result.err, "");
    else
        EXPECT_NE(result.err.find(GetParam().error_fragment), std::string::npos) << result.err;
    EXPECT_EQ(sorted(rows()), GetParam().update ? sorted({seeded, scanned(prog, 1)}) : std::vector{scanned(prog, 1)});
    EXPECT_EQ(label_test::dir_entries(tmp_dir), GetParam().lists_stay ? before : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExectlInitCommandLine,
    testing::Values(
        command_line_case{"DebugTwiceWithOtherArguments", {"--debug", "-x", "--debug", "-h", "extra"}, false,
                          "debug enabled\ndebug enabled\n_update is false\n", "invalid option -- 'x'", true},
        command_line_case{"DebugInUpdateMode", {"--debug"}, true, "debug enabled\n_update is true\n", "", true},
        command_line_case{"HelpAndUnknownLongOption", {"-h", "--nope"}, false, "", "unrecognized option '--nope'",
                          false}),
    [](const auto &info) { return std::string(info.param.name); });

struct mode_case {
    const char *name;
    std::function<void()> make;
    std::string out;  // after the "debug enabled" line
};

class ExectlInitMode : public ExectlInit, public testing::WithParamInterface<mode_case> {};

// Runs with --debug (the lists stay) to read the mode chosen; with none chosen the
// database is not touched.
TEST_P(ExectlInitMode, IsChosenFromTheListedFiles)
{
    GetParam().make();

    const auto result = run_service({"--debug"});

    EXPECT_EQ(result.out, "debug enabled\n" + GetParam().out);
    EXPECT_EQ(rows(), GetParam().out == "_update is false\n" ? std::vector<row>{} : std::vector{seeded});
}

void make_list(const fs::path &name) { text(tmp_dir / name, ""); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ExectlInitMode,
    testing::Values(
        mode_case{"NoDirectory", [] { fs::remove_all(tmp_dir); }, ""},
        mode_case{"NothingThatCounts",
                  [] {
                      make_list("notes");
                      make_list(".scan_list");
                      fs::create_directories(tmp_dir / "scan_list_dir");
                      fs::create_symlink("/opt/none", tmp_dir / "scan_list_broken");
                      ASSERT_EQ(mkfifo((tmp_dir / "scan_up_list_fifo").c_str(), 0600), 0);
                  },
                  ""},
        mode_case{"UpperCaseUpdateList", [] { make_list("SCAN_UP_LIST"); }, "_update is true\n"},
        mode_case{"FullBeforeUpdate",
                  [] {
                      make_list("scan_up_list");
                      make_list("Scan_List_7");
                  },
                  "_update is false\n"},
        mode_case{"LinkToAFullList",
                  [] {
                      make_list("../list-elsewhere");
                      fs::create_symlink(tmp_dir / "../list-elsewhere", tmp_dir / "scan_list");
                  },
                  "_update is false\n"},
        mode_case{"MarkedFullKind",
                  [] {
                      make_list("scan_list");
                      make_list(".scan_list.incomplete");
                      make_list("scan_up_list_0");
                  },
                  "_update is true\n"},
        mode_case{"BothKindsMarked",
                  [] {
                      for (const char *name : {"scan_list", ".scan_list.incomplete", "scan_up_list",
                                               ".scan_up_list.incomplete"})
                          make_list(name);
                  },
                  ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A kind that the labelling library had not finished renaming into place is left
// alone: neither read nor removed, while the other kind is processed.
TEST_F(ExectlInit, MarkedKindIsNeitherReadNorRemoved)
{
    const auto full = program("/opt/mark/full");
    const auto update = program("/opt/mark/update");
    save_scan_list({full});
    make_list(".scan_list.incomplete");
    save_scan_list({update}, true);

    EXPECT_EQ(run_service({}).status, 0);

    EXPECT_EQ(sorted(rows()), sorted({seeded, scanned(update, 1)}));
    EXPECT_EQ(label_test::dir_entries(tmp_dir), (std::vector<std::string>{".scan_list.incomplete", "scan_list"}));
}

// --- failures keep the lists for the next start ---------------------------------------

struct failure_case {
    const char *name;
    std::function<void()> make;
    std::function<std::vector<row>()> rows;  // empty: the database is missing
    std::vector<std::string> log;
};

class ExectlInitFailure : public ExectlInit, public testing::WithParamInterface<failure_case> {};

TEST_P(ExectlInitFailure, KeepsEveryListAndLogsAtErrorLevel)
{
    GetParam().make();
    const auto before = label_test::dir_entries(tmp_dir);

    EXPECT_EQ(run_service({}).status, 0);

    EXPECT_EQ(label_test::dir_entries(tmp_dir), before);
    EXPECT_EQ(error_log(GetParam().log.size()), GetParam().log);
    if (GetParam().rows)
        EXPECT_EQ(sorted(rows()), sorted(GetParam().rows()));
    else
        EXPECT_FALSE(fs::exists(db_path));
}

const char *const kept_line = "the scan lists stay in /etc/zrexectl/tmp for the next start";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExectlInitFailure,
    testing::Values(
        failure_case{"DatabaseMissing",
                     [] {
                         fs::remove(db_path);
                         save_scan_list({program("/opt/fail/prog")});
                     },
                     nullptr,
                     {"clearing the whitelist failed (-1)", "writing the rows of /etc/zrexectl/tmp/scan_list failed",
                      kept_line}},
        failure_case{"InsertRefused",
                     [] {
                         wlist_test::exec_sql(db_path, "CREATE TRIGGER refuse BEFORE INSERT ON exectl_list "
                                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
                         save_scan_list({program("/opt/fail/prog")});
                     },
                     [] { return std::vector<row>{}; },
                     {"writing the rows of /etc/zrexectl/tmp/scan_list failed", kept_line}},
        failure_case{"ListUnreadable",
                     [] {
                         save_scan_list({program("/opt/fail/prog")}, true);
                         // Reading the process's own memory at offset 0 fails with EIO.
                         fs::create_symlink("/proc/self/mem", tmp_dir / "scan_up_list_9");
                     },
                     [] { return std::vector{seeded, scanned("/opt/fail/prog", 1)}; },
                     {"cannot read the scan list /etc/zrexectl/tmp/scan_up_list_9: Input/output error", kept_line}}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
