// exectl-filecheck as an administrator runs it: the real program started without a
// shell, real files, a real whitelist database from the shipped schema, labels read
// back with getxattr, its verdicts read from a /dev/log listener, and fanotify gates
// that act at exact points of its work.
#include <gtest/gtest.h>
#include <syslog.h>

#include <atomic>
#include <string>
#include <vector>

#include "open_gate.h"
#include "child_process.h"
#include "exectl_wlist_types.h"
#include "program_fixtures.h"
#include "restore_test_util.h"
#include "syslog_listener.h"
#include "wlist_ops_fixtures.h"

namespace {

using namespace wlist_ops_test;
using exectl_test::run_program;
using exectl_test::run_result;
using tools_test::open_gate;
using tools_test::program_file;
using tools_test::text_file;

const fs::path work = "/tmp/check";
constexpr const char *sentinel = "filecheck-test sentinel";

run_result filecheck(std::vector<std::string> args) {
    args.insert(args.begin(), EXECTL_FILECHECK);
    return run_program(EXECTL_FILECHECK, args, {"LC_ALL=C", "PATH=/usr/bin:/bin"});
}

// A minimal PE image: the DOS header's last field points at "PE\0\0".
fs::path pe_file(const fs::path &path) {
    std::string bytes(128, '\0');
    bytes[0] = 'M';
    bytes[1] = 'Z';
    bytes[60] = 64;
    bytes.replace(64, 4, std::string("PE\0\0", 4));
    return text_file(path, bytes);
}

void insert_row(const fs::path &path, const std::string &hash, int ftype) {
    database().exec("INSERT INTO exectl_whitelist_view(hash, ftype, fpath, dtype, status) VALUES('" + hash + "', " +
                    std::to_string(ftype) + ", '" + path.string() + "', 1, 0)");
}

row stored(const fs::path &path, std::string hash, int ftype, int status) {
    return {path, std::move(hash), ftype, EXECTL_DTYPE_WLIST, status};
}

class FilecheckProgram : public testing::Test {
protected:
    void SetUp() override {
        database::create(EXECTL_DB_SCHEMA);
        fs::create_directories(work);
    }

    static std::vector<row> rows() { return database().rows(); }

    // The lines the program logged (all at debug priority, under its own name), up to a
    // sentinel this test logs after it, so a line that is absent is really absent.
    std::vector<std::string> logged() {
        syslog(LOG_DEBUG, "%s", sentinel);
        std::vector<std::string> lines;
        for (std::size_t expected = 1; expected < 100; ++expected) {
            lines.clear();
            for (const std::string &message : listener_.wait_for(expected)) {
                if (message.find(sentinel) != std::string::npos)
                    return lines;
                const std::string marker = " exectl-filecheck: ";
                const auto at = message.find(marker);
                EXPECT_EQ(message.rfind("<15>", 0), 0u) << message;
                EXPECT_NE(at, std::string::npos) << message;
                if (at != std::string::npos)
                    lines.push_back(message.substr(at + marker.size()));
            }
        }
        ADD_FAILURE() << "the sentinel line never arrived";
        return lines;
    }

    tarvo_test::SyslogListener listener_;
};

// --- command line --------------------------------------------------------------

struct usage_case {
    const char *name;
    std::vector<std::string> args;
    int status;
};
using wlist_ops_test::PrintTo;

class FilecheckCommandLine : public FilecheckProgram, public testing::WithParamInterface<usage_case> {};

// Each case runs on a whitelisted program whose content changed: a measurement would
// show as a status change and a log line.
TEST_P(FilecheckCommandLine, EndsWithoutMeasuring) {
    const fs::path tool = program_file(work / "tool");
    insert_row(tool, sm3_of("earlier content"), EXECTL_FTYPE_EXEC);
    const auto before = rows();
    std::vector<std::string> args;
    for (const std::string &arg : GetParam().args)
        args.push_back(arg == "FILE" ? tool.string() : arg);

    const run_result result = filecheck(args);
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(rows(), before);
    EXPECT_TRUE(logged().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilecheckCommandLine,
    testing::Values(usage_case{"no_options", {}, 255}, usage_case{"file_only", {"-f", "FILE"}, 255},
                    usage_case{"type_only", {"-t", "m"}, 255},
                    usage_case{"unknown_option", {"-f", "FILE", "-t", "m", "-z"}, 255},
                    usage_case{"missing_argument", {"-t", "m", "--file"}, 255},
                    usage_case{"missing_path", {"-f", "/tmp/check/none", "-t", "m"}, 255},
                    usage_case{"missing_under_tmproot", {"-f", "/tmproot/tmp/check/none", "-t", "m"}, 255},
                    usage_case{"verify_is_refused", {"-f", "FILE", "-t", "v"}, 1},
                    usage_case{"other_operation", {"--file", "FILE", "--type", "x"}, 0},
                    usage_case{"last_value_counts", {"-t", "m", "-f", "FILE", "-t", "v"}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

// --- measurement -----------------------------------------------------------------

TEST_F(FilecheckProgram, UnchangedFilePassesAndIsAdmittedAgain) {
    const fs::path tool = program_file(work / "tool");
    std::string hash = sm3_of(read_file(tool));
    for (char &c : hash)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // digests compare without case
    insert_row(tool, hash, EXECTL_FTYPE_EXEC);

    const run_result result = filecheck({"--file", tool, "--type", "m"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_EQ(rows(), std::vector<row>{stored(tool, sm3_of(read_file(tool)), EXECTL_FTYPE_EXEC, 0)});
    EXPECT_EQ(read_label(tool), current_label(tool));  // the add labels what passed
    EXPECT_TRUE(logged().empty());
}

struct change_case {
    const char *name;
    std::string new_content;  // empty: the program's bytes with one byte changed
    int measured_type;
    int status;
    int logged_value;
};

class FilecheckChange : public FilecheckProgram, public testing::WithParamInterface<change_case> {};

TEST_P(FilecheckChange, RecordsTheChangeAndFails) {
    const fs::path tool = program_file(work / "tool");
    const std::string stored_hash = sm3_of(read_file(tool));
    insert_row(tool, stored_hash, EXECTL_FTYPE_EXEC);
    std::string content = GetParam().new_content;
    if (content.empty()) {
        content = read_file(tool);
        content.back() = static_cast<char>(content.back() ^ 0x5a);
    }
    write_file(tool, content);

    const run_result result = filecheck({"-f", tool, "-t", "m"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(rows(), std::vector<row>{stored(tool, stored_hash, EXECTL_FTYPE_EXEC, GetParam().status)});
    EXPECT_FALSE(read_label(tool).has_value());
    EXPECT_EQ(logged(), std::vector<std::string>{"The file '" + tool.string() + "' measure result is failed, ftype=" +
                                                 std::to_string(GetParam().measured_type) +
                                                 " obj.ftype=1 ret=" + std::to_string(GetParam().logged_value)});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FilecheckChange,
    testing::Values(change_case{"content", "", EXECTL_FTYPE_EXEC, EXECTL_STATUS_HASH_CHANGED, -2},
                    change_case{"became_script", "#!/bin/sh\necho replaced\n", EXECTL_FTYPE_SCRIPT,
                                EXECTL_STATUS_FTYPE_CHANGED, -3},
                    // Not a type that can be recorded, but still a type: it changed.
                    change_case{"became_text", "plain text\n", EXECTL_FTYPE_OTHER, EXECTL_STATUS_FTYPE_CHANGED, -3}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FilecheckProgram, FileOutsideTheWhitelistFailsUnlessItIsAPeImage) {
    const fs::path notes = text_file(work / "notes.txt", "plain text\n");
    const fs::path tool = program_file(work / "tool");
    const fs::path image = pe_file(work / "setup.exe");

    EXPECT_EQ(filecheck({"-f", notes, "-t", "m"}).status, 1);
    EXPECT_EQ(filecheck({"-f", tool, "-t", "m"}).status, 1);
    EXPECT_EQ(filecheck({"-f", image, "-t", "m"}).status, 0);
    EXPECT_TRUE(rows().empty());  // the add refuses a PE image
    EXPECT_FALSE(read_label(image).has_value());
    EXPECT_EQ(logged(), (std::vector<std::string>{"The file '" + notes.string() + "' not in db and not pe file",
                                                  "The file '" + tool.string() + "' not in db and not pe file"}));
}

TEST_F(FilecheckProgram, PathUnderTmprootIsMeasuredWithoutThePrefix) {
    const fs::path tool = program_file(work / "tool");
    insert_row(tool, sm3_of(read_file(tool)), EXECTL_FTYPE_EXEC);
    EXPECT_EQ(filecheck({"-f", "/tmproot" + tool.string(), "-t", "m"}).status, 0);
    EXPECT_EQ(read_label(tool), current_label(tool));
}

TEST_F(FilecheckProgram, DataHomeIsLookedUpAsHomeOnlyWhenBothAreOneFile) {
    const fs::path same_short = program_file("/home/u/same");
    const fs::path same_long = "/data/home/u/same";
    fs::create_directories(same_long.parent_path());
    fs::create_hard_link(same_short, same_long);
    insert_row(same_short, sm3_of(read_file(same_short)), EXECTL_FTYPE_EXEC);

    const fs::path apart_short = text_file("/root/apart.sh", "#!/bin/sh\necho home\n");
    const fs::path apart_long = text_file("/data/root/apart.sh", "#!/bin/sh\necho data\n");
    insert_row(apart_long, sm3_of(read_file(apart_long)), EXECTL_FTYPE_SCRIPT);
    insert_row(apart_short, sm3_of("something else"), EXECTL_FTYPE_SCRIPT);

    EXPECT_EQ(filecheck({"-f", same_long, "-t", "m"}).status, 0);
    EXPECT_EQ(filecheck({"-f", apart_long, "-t", "m"}).status, 0);
    EXPECT_EQ(rows(), (std::vector<row>{stored(apart_long, sm3_of(read_file(apart_long)), EXECTL_FTYPE_SCRIPT, 0),
                                        stored(same_short, sm3_of(read_file(same_short)), EXECTL_FTYPE_EXEC, 0),
                                        stored(apart_short, sm3_of("something else"), EXECTL_FTYPE_SCRIPT, 0)}));
    EXPECT_TRUE(logged().empty());
}

// --- what happens between the steps ------------------------------------------------

class FilecheckGated : public FilecheckProgram {
protected:
    void SetUp() override {
        if (!open_gate::available())
            GTEST_SKIP() << "no fanotify permission events here";
        FilecheckProgram::SetUp();
    }
};

// The PE test runs after the whitelist lookup; an open refused from then on makes it
// unable to read the file, which must not count as a PE image.
TEST_F(FilecheckGated, PeTestThatCannotOpenTheFileIsNotAPeImage) {
    const fs::path image = pe_file(work / "setup.exe");
    std::atomic<bool> looked_up{false};
    run_result result;
    {
        open_gate gate({db_path, image}, [&](const std::string &path, pid_t) {
            if (path == db_path)
                looked_up = true;
            return path == db_path || !looked_up;
        });
        result = filecheck({"-f", image, "-t", "m"});
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("fopen failed"), std::string::npos) << result.err;
    EXPECT_EQ(logged(), std::vector<std::string>{"The file '" + image.string() + "' not in db and not pe file"});
}

// The file changes after the comparison, while the passing check opens the database to
// admit it: the whitelist must not take the new content as normal, and the check fails
// with the entry marked changed.
TEST_F(FilecheckGated, ContentChangedAfterTheComparisonFailsTheCheck) {
    const fs::path tool = program_file(work / "tool");
    const std::string checked_hash = sm3_of(read_file(tool));
    insert_row(tool, checked_hash, EXECTL_FTYPE_EXEC);
    const int writer = open(tool.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    std::atomic<int> database_opens{0};
    run_result result;
    {
        open_gate gate({db_path}, [&](const std::string &, pid_t) {
            if (++database_opens == 2) {
                EXPECT_EQ(pwrite(writer, "\x7f", 1, 40), 1);  // a byte of the ELF header's entry
            }
            return true;
        });
        result = filecheck({"-f", tool, "-t", "m"});
    }
    close(writer);
    ASSERT_GE(database_opens, 2);
    EXPECT_EQ(result.status, 1);
    const auto now = rows();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_NE(now[0].hash, sm3_of(read_file(tool)));
    EXPECT_NE(now[0].status, EXECTL_STATUS_NORMAL);
    EXPECT_NE(read_label(tool), current_label(tool));
}

}  // namespace
