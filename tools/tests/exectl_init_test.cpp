// The boot-time whitelist service run as a program, end to end: scan lists written by
// the labelling library (by hand only for lines the library never writes), real ELF,
// script and xz files, a whitelist database made from the shipped schema, a local
// system log, and for the inhibitor a private system bus with logind's mock. Crashes
// and races are placed exactly: the preloaded stop point halts the service (or a
// writer of lists) before a chosen call, a fanotify gate holds it in an open.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "exectl_init_fixture.h"
#include "exectl_wlist.h"
#include "exectl_wlist_db.h"
#include "ext4_image.h"
#include "nobody_lock.h"
#include "open_gate.h"
#include "record_list.h"
#include "small_tmp.h"
#include "stop_point.h"

namespace {

using namespace exectl_init_test;
using tools_test::open_gate;
using wlist_ops_test::PrintTo;  // parameters print as their names
using wlist_test::row;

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

// An update run writes each list in one transaction whose rows run from its last line
// to its first, the lists following each other in listing order: a refused row loses
// its own list only, and a list whose every line is dropped writes nothing.
TEST_F(ExectlInit, EachListIsOneBatchFromItsLastLineToItsFirst)
{
    // 13,336 paths on four processors: four lists of 3,334 lines.
    label_test::fake_processor_count(4);
    std::vector<std::string> paths(4 * 3334);
    for (std::size_t i = 0; i < paths.size(); ++i)
        paths[i] = "/opt/none/" + std::to_string(i);
    const std::vector<std::size_t> written_lines[4] = {{0, 100, 3333}, {}, {6668, 8000, 10001}, {10002, 13335}};
    for (const auto &lines : written_lines)
        for (std::size_t line : lines)
            paths[line] = program("/opt/lists/" + std::to_string(line));
    // The second list: a link, a text file and missing paths only.
    fs::create_symlink(paths[0], "/opt/lists/link");
    paths[3334] = "/opt/lists/link";
    paths[3335] = text("/opt/lists/notes", "text\n");
    wlist_test::exec_sql(db_path, "CREATE TRIGGER refuse BEFORE INSERT ON exectl_list "
                                  "WHEN NEW.fpath = '/opt/lists/8000' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    save_scan_list(paths, true);

    const auto result = run_service({});
    EXPECT_EQ(result, (run_result{0, "", ""}));

    std::vector<row> expected{seeded};
    std::vector<std::string> listed;
    for (const auto &entry : fs::directory_iterator(tmp_dir))  // the listing's own order
        if (!entry.path().filename().string().starts_with("."))
            listed.push_back(entry.path().filename());
    ASSERT_EQ(listed.size(), 4u);
    for (const std::string &name : listed) {
        const std::size_t part = std::stoul(name.substr(name.rfind('_') + 1));
        if (part == 2)
            continue;
        for (auto line = written_lines[part].rbegin(); line != written_lines[part].rend(); ++line)
            expected.push_back(scanned(paths[*line], EXECTL_FTYPE_EXEC));
    }
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(error_log(2), (std::vector<std::string>{"writing the rows of /etc/zrexectl/tmp/scan_up_list_2 failed: "
                                                      "refused",
                                                      kept_line}));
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

void bind_socket(const fs::path &path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.string().copy(address.sun_path, sizeof address.sun_path - 1);
    EXPECT_EQ(bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address), 0);
    close(fd);
}

// A full list waits, and what `make` puts at a lock file's name is no file to lock: the
// run ends there, after `line`.
failure_case unlockable(const char *name, const char *lock, std::function<void(const fs::path &)> make,
                        std::string line)
{
    return {name,
            [lock, make] {
                save_scan_list({program("/opt/fail/prog")});
                fs::remove(tmp_dir / lock);
                make(tmp_dir / lock);
            },
            [] { return std::vector{seeded}; },
            {std::move(line)}};
}

const char *const cannot_lock_service = "cannot lock /etc/zrexectl/tmp/.exectl-init.lock: ";
const char *const cannot_lock_full_lists = "cannot lock the scan lists scan_list*: ";

INSTANTIATE_TEST_SUITE_P(
    Cases, ExectlInitFailure,
    testing::Values(
        failure_case{"DatabaseMissing",
                     [] {
                         fs::remove(db_path);
                         save_scan_list({program("/opt/fail/prog")});
                     },
                     nullptr,
                     {"cannot open the whitelist: unable to open database file", kept_line}},
        failure_case{"InsertRefused",
                     [] {
                         wlist_test::exec_sql(db_path, "CREATE TRIGGER refuse BEFORE INSERT ON exectl_list "
                                                       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
                         save_scan_list({program("/opt/fail/prog")});
                     },
                     // The old whitelist stays whole.
                     [] { return std::vector<row>{seeded}; },
                     {"rebuilding the whitelist failed: refused", kept_line}},
        failure_case{"ListUnreadable",
                     [] {
                         save_scan_list({program("/opt/fail/prog")}, true);
                         // Reading the process's own memory at offset 0 fails with EIO.
                         fs::create_symlink("/proc/self/mem", tmp_dir / "scan_up_list_9");
                     },
                     [] { return std::vector{seeded, scanned("/opt/fail/prog", 1)}; },
                     {"cannot read the scan list /etc/zrexectl/tmp/scan_up_list_9: Input/output error", kept_line}},
        unlockable(
            "ServiceLockIsALink", ".exectl-init.lock",
            [](const fs::path &at) { fs::create_symlink("/etc/zrexectl/through-the-lock", at); },
            std::string(cannot_lock_service) + "Too many levels of symbolic links"),
        unlockable(
            "ServiceLockIsADirectory", ".exectl-init.lock", [](const fs::path &at) { fs::create_directory(at); },
            std::string(cannot_lock_service) + "Is a directory"),
        unlockable(
            "ServiceLockIsAFifo", ".exectl-init.lock",
            [](const fs::path &at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
            std::string(cannot_lock_service) + "No such device or address"),
        unlockable("ServiceLockIsASocket", ".exectl-init.lock", bind_socket,
                   std::string(cannot_lock_service) + "No such device or address"),
        unlockable(
            "FullListLockIsAFifo", ".scan_list.lock",
            [](const fs::path &at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); },
            std::string(cannot_lock_full_lists) + "No such device or address"),
        unlockable(
            "FullListLockIsADevice", ".scan_list.lock",
            [](const fs::path &at) { ASSERT_EQ(mknod(at.c_str(), S_IFCHR | 0600, makedev(1, 3)), 0); },
            std::string(cannot_lock_full_lists) + "No such device or address")),
    [](const auto &info) { return std::string(info.param.name); });

// --- a marked kind waits, and says why --------------------------------------------------

struct marked_case {
    const char *name;
    std::vector<std::string> arguments;
    std::vector<std::string> marked;  // stems whose lists wait behind their marker
};

class ExectlInitMarked : public ExectlInit, public testing::WithParamInterface<marked_case> {};

TEST_P(ExectlInitMarked, EachSkippedKindIsLoggedOnceAtWarningLevelNamingItsMarker)
{
    for (const std::string &stem : GetParam().marked) {
        make_list(stem);
        make_list("." + stem + ".incomplete");
    }
    make_list("scan_up_list_3");  // processed unless its kind is marked too

    EXPECT_EQ(run_service(GetParam().arguments).status, 0);

    const auto messages = log.wait_for(GetParam().marked.size() + 1, std::chrono::milliseconds(300));
    ASSERT_EQ(messages.size(), GetParam().marked.size()) << testing::PrintToString(messages);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        EXPECT_TRUE(messages[i].starts_with("<12>")) << messages[i];
        const std::string marker = (tmp_dir / ("." + GetParam().marked[i] + ".incomplete")).string();
        EXPECT_NE(messages[i].find(marker), std::string::npos) << messages[i];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExectlInitMarked,
    testing::Values(marked_case{"FullKind", {}, {"scan_list"}},
                    marked_case{"FullKindWithDebug", {"--debug"}, {"scan_list"}},
                    marked_case{"BothKinds", {}, {"scan_list", "scan_up_list"}},
                    marked_case{"BothKindsWithDebug", {"--debug"}, {"scan_list", "scan_up_list"}}),
    [](const auto &info) { return std::string(info.param.name); });

// --- a digest engine that cannot measure ----------------------------------------------

// An engine configuration that loads only the provider without digests: SM3 cannot be
// fetched, so not one file could be measured. Nothing may be cleared for that.
TEST_F(ExectlInit, DigestEngineWithoutSm3LeavesTheWhitelistAndTheListsAlone)
{
    save_scan_list({program("/opt/nosm3/prog")});
    save_scan_list({program("/opt/nosm3/update")}, true);
    const auto config = text("/opt/nosm3/openssl.cnf", "openssl_conf = openssl_init\n"
                                                       "[openssl_init]\nproviders = provider_sect\n"
                                                       "[provider_sect]\nbase = base_sect\n"
                                                       "[base_sect]\nactivate = 1\n");
    const auto before = label_test::dir_entries(tmp_dir);

    EXPECT_EQ(run_service({}, {"OPENSSL_CONF=" + config.string()}), (run_result{0, "", ""}));

    EXPECT_EQ(rows(), std::vector{seeded});
    EXPECT_EQ(label_test::dir_entries(tmp_dir), before);
    EXPECT_EQ(error_log(1), std::vector<std::string>{"the digest engine cannot compute SM3: the whitelist and the "
                                                     "scan lists stay as they are"});
}

// --- the record of what a run consumed ------------------------------------------------

// A record left by a run that crashed in its clean-up is finished at the next start,
// and read as hostile: it removes only the single, visible names it lists, and only
// while each still holds the file it held then. Each record below is a header (the
// current one unless the case gives another), an entry naming "a" with the identity it
// has, then the case's entries.
struct record_case {
    const char *name;
    // The case's entries, given the recorded identity of a fixture entry by name.
    std::function<std::string(const std::function<std::string(const std::string &)> &identity)> entries;
    std::vector<std::string> left;  // the directory's entries after the run
    std::string logged;             // the one line logged, after its priority; none when empty
    std::string header = record_header;
};

const std::string malformed_line = "<11>the record /etc/zrexectl/tmp/.exectl-init.consumed is malformed: it is "
                                   "removed, and nothing that it names";

class ExectlInitRecord : public ExectlInit, public testing::WithParamInterface<record_case> {};

std::string entry(const std::string &identity, const std::string &name)
{
    return identity + " " + name + std::string(1, '\0');
}

TEST_P(ExectlInitRecord, IsFinishedExactlyOrRejectedWhole)
{
    text(tmp_dir / "a", "a\n");
    text(tmp_dir / "b", "b\n");
    text(tmp_dir / "line\nbreak", "c\n");
    text(tmp_dir / "sub/inner", "d\n");
    text(tmp_dir / ".hidden", "e\n");
    text("/opt/outside", "f\n");
    auto identity = [](const std::string &name) {
        return recorded_identity(name.starts_with("/") ? fs::path(name) : tmp_dir / name);
    };
    text(tmp_dir / ".exectl-init.consumed",
         GetParam().header + entry(identity("a"), "a") + GetParam().entries(identity));

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    EXPECT_EQ(label_test::dir_entries(tmp_dir), GetParam().left);
    EXPECT_TRUE(fs::exists("/opt/outside"));
    std::vector<std::string> logged;
    for (const std::string &message : log.messages_before_marker())
        logged.push_back(message.substr(0, 4) + message.substr(message.find(": ") + 2));
    EXPECT_EQ(logged, GetParam().logged.empty() ? std::vector<std::string>{} : std::vector{GetParam().logged});
}

const std::vector<std::string> all_fixtures{".hidden", "a", "b", "line\nbreak", "sub"};
const std::vector<std::string> all_but_a{".hidden", "b", "line\nbreak", "sub"};

INSTANTIATE_TEST_SUITE_P(
    Cases, ExectlInitRecord,
    testing::Values(
        record_case{"NamesStillHoldingTheirEntriesGo",
                    [](auto identity) {
                        return entry(identity("line\nbreak"), "line\nbreak") + entry(identity("sub"), "sub");
                    },
                    {".hidden", "b"}, ""},
        record_case{"ANameHoldingAnotherFileStays", [](auto identity) { return entry(identity("a"), "b"); },
                    all_but_a, "<13>/etc/zrexectl/tmp/b changed since it was read: it stays for the next run"},
        record_case{"NamesAlreadyGoneAreNoFailure", [](auto identity) { return entry(identity("b"), "gone"); },
                    all_but_a, ""},
        record_case{"ParentComponent",
                    [](auto identity) { return entry(identity("/opt/outside"), "../../../opt/outside"); },
                    all_fixtures, malformed_line},
        record_case{"NameWithASlash", [](auto identity) { return entry(identity("sub/inner"), "sub/inner"); },
                    all_fixtures, malformed_line},
        record_case{"HiddenName", [](auto identity) { return entry(identity(".hidden"), ".hidden"); }, all_fixtures,
                    malformed_line},
        record_case{"TheDirectoryItself", [](auto identity) { return entry(identity("."), "."); }, all_fixtures,
                    malformed_line},
        record_case{"EmptyName", [](auto identity) { return entry(identity("b"), ""); }, all_fixtures,
                    malformed_line},
        record_case{"NameLongerThanAnyFileName",
                    [](auto identity) { return entry(identity("b"), std::string(NAME_MAX + 1, 'n')); }, all_fixtures,
                    malformed_line},
        record_case{"LastEntryCutShort",
                    [](auto identity) {
                        const std::string cut = entry(identity("b"), "b");
                        return cut.substr(0, cut.size() - 1);
                    },
                    all_fixtures, malformed_line},
        record_case{"IdentityNotANumber", [](auto) { return entry("x 1", "b"); }, all_fixtures, malformed_line},
        record_case{"IdentityMissing", [](auto) { return std::string("b") + '\0'; }, all_fixtures, malformed_line},
        record_case{"NoHeader", [](auto) { return std::string(); }, all_fixtures, malformed_line, ""},
        record_case{"HeaderOfAnotherFormat", [](auto) { return std::string(); }, all_fixtures, malformed_line,
                    std::string("exectl-init consumed 3") + '\0'}),
    [](const auto &info) { return std::string(info.param.name); });

// A record of the former format, whose identities held the change time, is never
// finished: its names are all well formed and "a" still holds the very file it names,
// yet it is rejected whole.
TEST_F(ExectlInit, ARecordOfTheFormerFormatIsMalformedWhateverItNames)
{
    text(tmp_dir / "a", "a\n");
    struct stat st {};
    ASSERT_EQ(lstat((tmp_dir / "a").c_str(), &st), 0);
    const std::string former_identity = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " 0 " +
                                        std::to_string(st.st_ctim.tv_sec) + " " +
                                        std::to_string(st.st_ctim.tv_nsec) + " " + std::to_string(st.st_size);
    text(tmp_dir / ".exectl-init.consumed", entry(former_identity, "a"));

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    EXPECT_EQ(label_test::dir_entries(tmp_dir), std::vector<std::string>{"a"});
    EXPECT_EQ(error_log(1), std::vector<std::string>{"the record /etc/zrexectl/tmp/.exectl-init.consumed is "
                                                     "malformed: it is removed, and nothing that it names"});
}

// --- crashes in the clean-up -----------------------------------------------------------

struct stop_at {
    std::string function;
    int call;
};

struct crash_case {
    const char *name;
    std::vector<stop_at> stops;  // one run killed at each, in turn
    std::size_t lists_at_first_stop;
};

class ExectlInitCrash : public ExectlInit, public testing::WithParamInterface<crash_case> {};

// Killed anywhere in its clean-up, and started again: the set's rows are all in the
// whitelist and its lists all gone, whether the next start finishes the clean-up or
// rebuilds the whole set.
TEST_P(ExectlInitCrash, NextStartEndsWithEveryRowOfTheSet)
{
    label_test::fake_processor_count(4);
    const scan_set set = make_set("crash", 4, 40);
    save_scan_list(set.paths);
    ASSERT_EQ(label_test::dir_entries(tmp_dir), (std::vector<std::string>{"scan_list_0", "scan_list_1", "scan_list_2",
                                                             "scan_list_3"}));

    for (std::size_t i = 0; i < GetParam().stops.size(); ++i) {
        const stop_at &stop = GetParam().stops[i];
        SCOPED_TRACE(stop.function + ":" + std::to_string(stop.call));
        child_process service = service_stopping_at(stop.function, stop.call);
        ASSERT_TRUE(service.wait_stopped());
        if (i == 0) {
            auto listed = label_test::dir_entries(tmp_dir);
            std::erase_if(listed, [](const std::string &name) { return name.starts_with("."); });
            EXPECT_EQ(listed.size(), GetParam().lists_at_first_stop);
        }
        service.signal(SIGKILL);
        EXPECT_EQ(service.wait().status, -1);
    }

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    EXPECT_EQ(sorted(rows()), sorted(set.rows));
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExectlInitCrash,
    testing::Values(crash_case{"RecordWrittenNotYetInPlace", {{"renameat", 1}}, 4},
                    crash_case{"RecordInPlaceNothingRemoved", {{"unlinkat", 1}}, 4},
                    crash_case{"BeforeTheSecondRemoval", {{"unlinkat", 2}}, 3},
                    crash_case{"BeforeTheFourthRemoval", {{"unlinkat", 4}}, 1},
                    crash_case{"EveryListRemovedRecordLeft", {{"unlinkat", 5}}, 0},
                    crash_case{"AgainWhileFinishingTheCleanUp", {{"unlinkat", 2}, {"unlinkat", 2}}, 3}),
    [](const auto &info) { return std::string(info.param.name); });

// --- races: held in an open by the fanotify gate ----------------------------------------

class ExectlInitGated : public ExectlInit {
protected:
    void SetUp() override
    {
        if (!open_gate::available())
            GTEST_SKIP() << "no fanotify permission events here";
        ExectlInit::SetUp();
    }
};

// Lists written while the service works were not read: they wait for the next start.
TEST_F(ExectlInitGated, ListsWrittenDuringTheRunStayForTheNextStart)
{
    const auto read_before = program("/opt/late/before");
    save_scan_list({read_before});

    open_gate gate({db_path}, open_gate::hold_first_open());
    child_process service(EXECTL_INIT_PROGRAM, service_argv({}), service_environment());
    ASSERT_EQ(gate.wait_held(), service.pid());
    const auto replacing = program("/opt/late/replacing");
    const auto added = program("/opt/late/added");
    save_scan_list({replacing});
    save_scan_list({added}, true);
    gate.release();

    EXPECT_EQ(service.wait(), (run_result{0, "", ""}));
    EXPECT_EQ(rows(), std::vector{scanned(read_before, EXECTL_FTYPE_EXEC)});
    EXPECT_EQ(label_test::dir_entries(tmp_dir), (std::vector<std::string>{"scan_list", "scan_up_list"}));
    EXPECT_EQ(label_test::read_lines(tmp_dir / "scan_list"), std::vector<std::string>{replacing});
    EXPECT_EQ(label_test::read_lines(tmp_dir / "scan_up_list"), std::vector<std::string>{added});
}

// A second service started while the first one works (as a slow inhibitor call holds
// it) waits for it, then finds the work done.
TEST_F(ExectlInitGated, ASecondServiceWaitsForTheFirstAndKeepsItsRows)
{
    const auto prog = program("/opt/two/prog");
    const auto lib = shared_library("/opt/two/libtwo.so");
    save_scan_list({prog, lib});

    open_gate gate({db_path}, open_gate::hold_first_open());
    child_process first(EXECTL_INIT_PROGRAM, service_argv({}), service_environment());
    ASSERT_EQ(gate.wait_held(), first.pid());
    child_process second(EXECTL_INIT_PROGRAM, service_argv({}), service_environment());
    EXPECT_TRUE(second.wait_blocked_on_flock());
    gate.release();

    EXPECT_EQ(first.wait(), (run_result{0, "", ""}));
    EXPECT_EQ(second.wait(), (run_result{0, "", ""}));
    EXPECT_EQ(rows(), (std::vector{scanned(lib, EXECTL_FTYPE_SO), scanned(prog, EXECTL_FTYPE_EXEC)}));
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
}

// A file the service may not open is no settled file, nor does it hold the set back:
// the rows of the rest are committed, the lists consumed, and its path waits in an
// update list of its own for the next start.
TEST_F(ExectlInitGated, AFileThatCannotBeOpenedWaitsForTheNextStartAlone)
{
    const auto other = program("/opt/deny/other");
    const auto denied = program("/opt/deny/prog");
    save_scan_list({other, denied});

    run_result result;
    {
        open_gate gate({denied}, [](const std::string &, pid_t) { return false; });
        result = run_service({});
    }

    EXPECT_EQ(result, (run_result{0, "", ""}));
    EXPECT_EQ(error_log(1), std::vector<std::string>{"cannot measure /opt/deny/prog: Operation not permitted"});
    EXPECT_EQ(rows(), std::vector{scanned(other, EXECTL_FTYPE_EXEC)});
    EXPECT_EQ(label_test::dir_entries(tmp_dir), std::vector<std::string>{unmeasured});
    EXPECT_EQ(label_test::read_lines(tmp_dir / unmeasured), std::vector<std::string>{denied});

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));
    EXPECT_EQ(sorted(rows()), sorted({scanned(other, EXECTL_FTYPE_EXEC), scanned(denied, EXECTL_FTYPE_EXEC)}));
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
}

// A writer replaces a four-part set while the service waits to clear the whitelist,
// and dies between its renames: the service commits the set it read before, whole.
TEST_F(ExectlInitGated, ASetReplacedDuringTheRunIsCommittedAsItWasRead)
{
    label_test::fake_processor_count(4);
    const scan_set old_set = make_set("old", 4, 3);
    const scan_set new_set = make_set("new", 4, 3);
    save_scan_list(old_set.paths);

    open_gate gate({db_path}, open_gate::hold_first_open());
    child_process service(EXECTL_INIT_PROGRAM, service_argv({}), service_environment());
    ASSERT_EQ(gate.wait_held(), service.pid());
    {
        child_process writer(SCANLIST_WRITER_PROG,
                             {"scanlist_writer_prog", "/opt/new", std::to_string(new_set.paths.size())},
                             service_environment(std::nullopt, {tarvo_test::stop_point_preload(),
                                                                tarvo_test::stop_point_at("rename", 3)}));
        ASSERT_TRUE(writer.wait_stopped());
        writer.signal(SIGKILL);
        EXPECT_EQ(writer.wait().status, -1);
    }
    ASSERT_EQ(label_test::read_lines(tmp_dir / "scan_list_1").front(), new_set.paths[3333]);
    gate.release();

    EXPECT_EQ(service.wait(), (run_result{0, "", ""}));
    EXPECT_EQ(sorted(rows()), sorted(old_set.rows));
    // The parts the writer put in place were not read: they stay behind their marker.
    EXPECT_EQ(label_test::read_lines(tmp_dir / "scan_list_0").front(), new_set.paths[0]);
    EXPECT_EQ(label_test::read_lines(tmp_dir / "scan_list_1").front(), new_set.paths[3333]);
    EXPECT_TRUE(fs::exists(tmp_dir / ".scan_list.incomplete"));
}

// --- only root can hold the service off ------------------------------------------------

// Any user may open the list directory (mode 0755) and lock it. A service that waited
// for such a lock would never run: it locks a file only root can open.
TEST_F(ExectlInit, ALockHeldByAnotherUserDoesNotStopTheService)
{
    EXPECT_EQ(run_service({}).status, 0);  // nothing to do, as at every start without lists
    const auto prog = program("/opt/nobody/prog");
    save_scan_list({prog});

    exectl_test::nobody_lock_holder holder({tmp_dir, tmp_dir / ".exectl-init.lock"});
    ASSERT_TRUE(holder.holding());

    child_process service(EXECTL_INIT_PROGRAM, service_argv({}), service_environment());
    EXPECT_FALSE(service.wait_blocked_on_flock());
    holder.let_go();

    EXPECT_EQ(service.wait(), (run_result{0, "", ""}));
    EXPECT_EQ(rows(), std::vector{scanned(prog, EXECTL_FTYPE_EXEC)});
}

struct loose_lock_case {
    const char *name;
    const char *lock;  // in the list directory
    exectl_test::loose_owner owner;
    bool on_disk = false;  // the list directory is an ext4 file system, as on a device
};

class ExectlInitLooseLock : public ExectlInit, public testing::WithParamInterface<loose_lock_case> {};

// A lock file that user nobody can open (a root file made under umask 022, one
// restored as another user's) and holds a shared flock on: the service replaces it
// with one only root can open, says so, and runs as at any start.
TEST_P(ExectlInitLooseLock, IsReplacedAndTheRunGoesOn)
{
    std::optional<tools_test::ext4_image> disk;
    if (GetParam().on_disk)
        disk.emplace(tmp_dir);
    const auto prog = program("/opt/loose/prog");
    save_scan_list({prog});
    const fs::path lock = tmp_dir / GetParam().lock;
    exectl_test::make_loose_lock_file(lock, GetParam().owner);
    exectl_test::nobody_lock_holder holder({lock});
    ASSERT_TRUE(holder.holding());
    ASSERT_TRUE(exectl_test::locked_by_another_process(lock));

    child_process service(EXECTL_INIT_PROGRAM, service_argv({}), service_environment());
    const bool waited = service.wait_blocked_on_flock();
    holder.let_go();  // a service that waits for the lock goes on, so the rest shows too

    EXPECT_FALSE(waited) << "the service waits for the lock that user nobody holds";
    EXPECT_EQ(service.wait(), (run_result{0, "", ""}));
    EXPECT_EQ(rows(), std::vector{scanned(prog, EXECTL_FTYPE_EXEC)});
    // Nothing left but the locks: neither the list nor the loose file under another name.
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty()) << testing::PrintToString(label_test::dir_entries(tmp_dir));
    EXPECT_EQ(exectl_test::owner_type_and_mode(lock), "0 file 0600");
    const auto messages = log.messages_before_marker();
    ASSERT_EQ(messages.size(), 1u) << testing::PrintToString(messages);
    EXPECT_TRUE(messages[0].starts_with("<12>")) << messages[0];
    EXPECT_TRUE(messages[0].ends_with(": replaced the lock " + lock.string() + ": another user could open it"))
        << messages[0];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ExectlInitLooseLock,
    testing::Values(
        loose_lock_case{"ServiceLockReadableByAll", ".exectl-init.lock", exectl_test::loose_owner::root_readable},
        loose_lock_case{"ServiceLockOfNobody", ".exectl-init.lock", exectl_test::loose_owner::nobody},
        loose_lock_case{"FullListLockReadableByAll", ".scan_list.lock", exectl_test::loose_owner::root_readable},
        loose_lock_case{"FullListLockOfNobody", ".scan_list.lock", exectl_test::loose_owner::nobody},
        loose_lock_case{"FullListLockOfNobodyOnDisk", ".scan_list.lock", exectl_test::loose_owner::nobody, true}),
    [](const auto &info) { return std::string(info.param.name); });

// --- a clean-up that cannot finish does not stop the service ---------------------------

// Whatever the clean-up leaves is logged and stays in the record: the run goes on, and
// so does every later one, and a list it leaves is never read again.
TEST_F(ExectlInit, ADirectoryWithAFileSystemMountedBelowItIsLeftWhole)
{
    text(tmp_dir / "mnt/.keep", "");
    ASSERT_EQ(mount("exectl-init-test", (tmp_dir / "mnt").c_str(), "tmpfs", 0, "size=1m"), 0);
    text(tmp_dir / "mnt/theirs", "not ours\n");
    const auto first = program("/opt/mount/first");
    save_scan_list({first});

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    const std::string line = "cannot remove /etc/zrexectl/tmp/mnt: another file system is mounted there";
    EXPECT_EQ(error_log(1), std::vector<std::string>{line});
    EXPECT_EQ(exectl_test::read_file(tmp_dir / "mnt/theirs"), "not ours\n");
    EXPECT_EQ(rows(), std::vector{scanned(first, EXECTL_FTYPE_EXEC)});
    log.clear();

    const auto second = program("/opt/mount/second");
    save_scan_list({second}, true);
    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    EXPECT_EQ(error_log(1), std::vector<std::string>{line});
    EXPECT_EQ(sorted(rows()), sorted({scanned(first, EXECTL_FTYPE_EXEC), scanned(second, EXECTL_FTYPE_EXEC)}));
    EXPECT_EQ(label_test::dir_entries(tmp_dir), (std::vector<std::string>{".exectl-init.consumed", "mnt"}));
}

// A consumed list whose name cannot be removed (a file is mounted on it) stays, and the
// next sets are read without it.
TEST_F(ExectlInit, AConsumedListThatCannotBeRemovedIsNeverReadAgain)
{
    const auto consumed = program("/opt/stuck/consumed");
    const auto later = program("/opt/stuck/later");
    text("/opt/stuck/list", consumed.string() + "\n");
    make_list("scan_up_list");
    ASSERT_EQ(mount("/opt/stuck/list", (tmp_dir / "scan_up_list").c_str(), nullptr, MS_BIND, nullptr), 0);
    text(tmp_dir / ".exectl-init.consumed",
         record_header + entry(recorded_identity(tmp_dir / "scan_up_list"), "scan_up_list"));
    text(tmp_dir / "scan_up_list_1", later.string() + "\n");  // a writer would replace the stuck name
    ASSERT_TRUE(fs::exists(tmp_dir / "scan_up_list"));

    for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(run_service({}), (run_result{0, "", ""}));
        EXPECT_EQ(error_log(1), std::vector<std::string>{"cannot remove /etc/zrexectl/tmp/scan_up_list: another "
                                                         "file system is mounted there"});
        log.clear();
    }
    EXPECT_EQ(sorted(rows()), sorted({seeded, scanned(later, EXECTL_FTYPE_EXEC)}));
}

// A chain far deeper than the service's descriptors allow is removed all the same.
TEST_F(ExectlInit, ADeepTreeIsRemovedUnderTheUsualDescriptorLimit)
{
    const auto prog = program("/opt/deep/prog");
    save_scan_list({prog});
    exectl_test::make_directory_chain(tmp_dir / "deep", 1500);

    const auto result =
        child_process("/usr/bin/prlimit", {"prlimit", "--nofile=1024", "--", EXECTL_INIT_PROGRAM}, service_environment())
            .wait();

    EXPECT_EQ(result, (run_result{0, "", ""}));
    EXPECT_EQ(rows(), std::vector{scanned(prog, EXECTL_FTYPE_EXEC)});
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
}

// A record far longer than one run can consume was not written by the service: it is
// dropped at once, not read into memory, and the run goes on.
TEST_F(ExectlInit, ARecordLongerThanOneRunConsumesIsMalformed)
{
    std::string record = record_header;
    for (int i = 0; record.size() < (std::size_t{64} << 20) - 64; ++i)
        record += entry("0 0 0 0 0 0 0 0 0", "n" + std::to_string(i));
    text(tmp_dir / ".exectl-init.consumed", record);
    const auto prog = program("/opt/long/prog");
    save_scan_list({prog}, true);

    const auto result =
        child_process("/usr/bin/prlimit", {"prlimit", "--as=536870912", "--", EXECTL_INIT_PROGRAM}, service_environment())
            .wait();

    EXPECT_EQ(result, (run_result{0, "", ""}));
    EXPECT_EQ(error_log(1), std::vector<std::string>{"the record /etc/zrexectl/tmp/.exectl-init.consumed is "
                                                     "malformed: it is removed, and nothing that it names"});
    EXPECT_EQ(sorted(rows()), sorted({seeded, scanned(prog, EXECTL_FTYPE_EXEC)}));
}

// --- a kept list set is not rebuilt at every start ----------------------------------------

// A file that cannot be measured for a passing reason (no room to unpack a module) waits
// alone for the next start: the full set is consumed, so a row an administrator adds
// meanwhile is never cleared away.
TEST_F(ExectlInit, WhatCouldNotBeMeasuredIsMeasuredAloneAtTheNextStart)
{
    const auto prog = program("/opt/room/prog");
    std::string module_bytes = exectl_test::read_file(ELF_FIXTURE_DIR "/object.o");
    module_bytes.append(std::size_t{4} << 20, '\0');  // unpacks past the small /tmp below
    const auto module = text("/opt/room/big.ko.xz", wlist_test::xz_encode(module_bytes));
    save_scan_list({prog, module});

    {
        const exectl_test::small_tmp tmp("size=1m");
        EXPECT_EQ(run_service({}).status, 0);
    }

    // After the unpacking's own lines.
    EXPECT_EQ(error_log(3).back(), "cannot measure /opt/room/big.ko.xz: No space left on device");
    EXPECT_EQ(rows(), std::vector{scanned(prog, EXECTL_FTYPE_EXEC)});
    EXPECT_EQ(label_test::dir_entries(tmp_dir), std::vector<std::string>{unmeasured});

    const auto added = program("/opt/room/added");
    ASSERT_EQ(exectl_wlist_add(added.c_str()), 0);
    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    const std::vector<row> now = rows();
    EXPECT_EQ(now.size(), 3u);
    for (const auto &[path, ftype] : {std::pair{prog, EXECTL_FTYPE_EXEC}, {module, EXECTL_FTYPE_KO}})
        EXPECT_NE(std::ranges::find(now, scanned(path, ftype)), now.end()) << path;
    EXPECT_NE(std::ranges::find(now, added.string(), &row::fpath), now.end());
    EXPECT_TRUE(label_test::dir_entries(tmp_dir).empty());
}

// --- the database is free while files are measured ----------------------------------------

// Held in the open of a list's first file, the service has measured the next one: the
// whitelist must still answer and take rows, as it does whenever no rows are written.
TEST_F(ExectlInitGated, TheWhitelistAnswersWhileFilesAreMeasured)
{
    const auto first = program("/opt/free/first");
    const auto second = program("/opt/free/second");
    const auto added = program("/opt/free/added");
    save_scan_list({first, second}, true);

    open_gate gate({first}, open_gate::hold_first_open());
    child_process service(EXECTL_INIT_PROGRAM, service_argv({}), service_environment());
    ASSERT_EQ(gate.wait_held(), service.pid());
    {
        exectl::owned_record found;
        EXPECT_EQ(wlist_load_by_path(seeded.fpath.c_str(), &found.record), 0);
        EXPECT_NE(found.record.fpath, nullptr);
        EXPECT_EQ(exectl_wlist_add(added.c_str()), 0);
    }
    gate.release();

    EXPECT_EQ(service.wait(), (run_result{0, "", ""}));
    EXPECT_EQ(rows().size(), 4u);
}

// --- the run's order and clean-up --------------------------------------------------------

// An update run removes what else the directory held when its lists were read, but never
// the full lists, which wait behind their marker; a directory is no list, whatever its
// name.
TEST_F(ExectlInit, UpdateModeRemovesEverythingButFullLists)
{
    const auto update = program("/opt/other/update");
    save_scan_list({program("/opt/other/full")});
    make_list(".scan_list.incomplete");
    save_scan_list({update}, true);
    text(tmp_dir / "notes", "notes\n");
    text(tmp_dir / "old/file", "old\n");
    text(tmp_dir / "scan_list_d/file", "old\n");

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    EXPECT_EQ(sorted(rows()), sorted({seeded, scanned(update, EXECTL_FTYPE_EXEC)}));
    EXPECT_EQ(label_test::dir_entries(tmp_dir), (std::vector<std::string>{".scan_list.incomplete", "scan_list"}));
}

// Full lists come first: when their lock cannot be taken, the run ends rather than let
// the update lists take their place.
TEST_F(ExectlInit, FullListsThatCannotBeLockedEndTheRun)
{
    save_scan_list({program("/opt/locked/full")});
    save_scan_list({program("/opt/locked/update")}, true);
    fs::remove(tmp_dir / ".scan_list.lock");
    fs::create_directory(tmp_dir / ".scan_list.lock");
    const auto before = label_test::all_dir_entries(tmp_dir);

    EXPECT_EQ(run_service({}), (run_result{0, "", ""}));

    EXPECT_EQ(error_log(1), std::vector<std::string>{"cannot lock the scan lists scan_list*: Is a directory"});
    EXPECT_EQ(rows(), std::vector{seeded});
    auto after = label_test::all_dir_entries(tmp_dir);
    std::erase(after, ".exectl-init.lock");
    EXPECT_EQ(after, before);
}

}  // namespace
