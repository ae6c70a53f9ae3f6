// exectl-label as an administrator runs it: the real program started without a shell,
// real files, a real whitelist database from the shipped schema, labels read back with
// getxattr, and the package mode against a real rpm database inside the sandbox.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "exectl_wlist_types.h"
#include "label_test_util.h"
#include "program_fixtures.h"
#include "restore_test_util.h"
#include "stop_point.h"
#include "wlist_ops_fixtures.h"

namespace {

using namespace wlist_ops_test;
using exectl_test::run_program;
using exectl_test::run_result;
using tools_test::program_file;
using tools_test::text_file;

// Every test's files live under this directory, which the fixture creates again before each test.
const fs::path work = "/tmp/label";
// A fixed environment for the program: the C locale keeps messages such as "Is a directory" in
// their untranslated form, and PATH names only the system directories.
const std::vector<std::string> plain_env = {"LC_ALL=C", "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};

// Runs the program with `args` as its arguments. The program's own path is put in front as
// argv[0], so `args` holds only the options and paths.
run_result label(std::vector<std::string> args, const std::vector<std::string> &env = plain_env) {
    args.insert(args.begin(), EXECTL_LABEL);
    return run_program(EXECTL_LABEL, args, env);
}

// The exact standard output of a refused command line, compared byte for byte. The program's path
// appears in both usage lines, so it is built from the same macro the program is started with.
std::string usage_text() {
    const std::string program = EXECTL_LABEL;
    return "Usage: " + program + " < -s | -g > [ -r ] [ -x ] [ -o ] PATH1 PATH1 ...\n" +
           "       " + program + " < -s | -g > --package PACKAGE_NAME\n" +
           "\t -s, --set set exectl label\n"
           "\t -g, --get get exectl label\n"
           "\t -r, --recursive set exectl label recursively, work for directories only\n"
           "\t -x, --remove clear exectl label\n"
           "\t -o, --xattr-only: set/clear exectl label only, otherwise add the whitelist at the same time\n"
           "\t -p, --package: set all the files' exectl labels for a installed package\n"
           "\t -h, --help: show help information.\n";
}

// The row the whitelist should hold for `path`. The SM3 digest is taken from the file's contents
// at the moment of the call, so call it only after the file has its final contents.
row whitelisted(const fs::path &path, int ftype) {
    return {path, sm3_of(read_file(path)), ftype, EXECTL_DTYPE_WLIST, EXECTL_STATUS_NORMAL};
}

// Splits output into lines and sorts them, so that output whose order the program does not fix can
// still be compared.
std::vector<std::string> sorted_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

class LabelProgram : public testing::Test {
protected:
    // A fresh database is created from the shipped schema before each test, so earlier tests leave
    // no rows behind.
    void SetUp() override {
        database::create(EXECTL_DB_SCHEMA);
        fs::create_directories(work);
    }
    static std::vector<row> rows() { return database().rows(); }
    // Passes only when the file carries a label and that label equals the one `current_label`
    // computes for the file as it is now. A stale label from before a change therefore fails.
    // ASSERT_TRUE leaves only this helper, not the calling test.
    static void expect_verified(const fs::path &path) {
        auto value = read_label(path);
        ASSERT_TRUE(value.has_value()) << path;
        EXPECT_EQ(*value, current_label(path)) << path;
    }
};

// --- command line --------------------------------------------------------------

struct usage_case {
    // Becomes the test's name suffix through the name generator of the instantiation.
    const char *name;
    // Arguments to pass; each literal "FILE" is replaced by the path of a freshly made program.
    std::vector<std::string> args;
};
using wlist_ops_test::PrintTo;

class LabelUsage : public LabelProgram, public testing::WithParamInterface<usage_case> {};

// Every refused command line must exit with status 1 and print the usage text on standard output.
// It must also leave the whitelist empty and the file without a label.
TEST_P(LabelUsage, PrintsUsageAndChangesNothing) {
    const fs::path file = program_file(work / "tool");
    std::vector<std::string> args;
    for (const std::string &arg : GetParam().args)
        args.push_back(arg == "FILE" ? file.string() : arg);
    const run_result result = label(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, usage_text());
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(read_label(file).has_value());
}

// The cases cover no mode at all, a mode without paths or package name, --help, an unknown option,
// and -a combined with --package. Placing --help after -s shows that help wins over a mode already
// given.
INSTANTIATE_TEST_SUITE_P(
    Cases, LabelUsage,
    testing::Values(usage_case{"no_options", {}}, usage_case{"path_without_mode", {"FILE"}},
                    usage_case{"help", {"-s", "--help", "FILE"}}, usage_case{"unknown_option", {"-s", "-q", "FILE"}},
                    usage_case{"package_without_name", {"-s", "-p"}}, usage_case{"set_without_path", {"-s", "-r"}},
                    usage_case{"get_without_path", {"--get"}}, usage_case{"all_with_package", {"-a", "-p", "pkg"}},
                    usage_case{"package_without_mode", {"--package", "pkg"}}),
    [](const auto &info) { return std::string(info.param.name); });

// An unknown long option is reported by getopt on standard error, and the message names the
// option.
TEST_F(LabelProgram, UnknownOptionIsDiagnosedByGetopt) {
    const run_result result = label({"-s", "--bogus", "/tmp"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("bogus"), std::string::npos) << result.err;
}

// -s and -g overwrite one mode setting, so the later one decides. "-s -g" only reads, giving
// "unknown" and no rows. "--get --set" adds the row and writes a label, printing nothing.
TEST_F(LabelProgram, LastModeWins) {
    const fs::path file = program_file(work / "tool");
    run_result result = label({"-s", "-g", file});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, file.string() + ": unknown\n");
    EXPECT_TRUE(rows().empty());

    result = label({"--get", "--set", file});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(rows(), std::vector<row>{whitelisted(file, EXECTL_FTYPE_EXEC)});
    expect_verified(file);
}

// --- single paths ----------------------------------------------------------------

TEST_F(LabelProgram, SetAddsTheEntryAndGetReadsTheLabelBack) {
    // The link gets no label and no row of its own. The set follows it, so the row holds the
    // target's path.
    const fs::path tool = program_file(work / "tool");
    const fs::path other = program_file(work / "other");
    const fs::path link = work / "tool-link";
    fs::create_symlink(tool, link);

    run_result result = label({"-s", link});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(rows(), std::vector<row>{whitelisted(tool, EXECTL_FTYPE_EXEC)});
    expect_verified(tool);

    // A missing path prints no line at all. A file that was never set reads "unknown", and the
    // link reads its target's label.
    result = label({"-g", tool, link, other, work / "missing"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, tool.string() + ": verified\n" + link.string() + ": verified\n" + other.string() +
                              ": unknown\n");

    // Rewriting the contents makes the stored label no longer match the file, so it reads
    // "unknown" again.
    text_file(tool, "changed\n");
    EXPECT_EQ(label({"-g", tool}).out, tool.string() + ": unknown\n");
}

struct combination_case {
    const char *name;
    std::vector<std::string> options;
    // Whether the whitelist row made by the first set is still there afterwards.
    bool keeps_row;
    // Whether the file must end with a label that matches its current state, or with the cleared
    // label.
    enum { verified, cleared } label;
};

class LabelCombinations : public LabelProgram, public testing::WithParamInterface<combination_case> {};

// Starts from a whitelisted, labelled program each time.
TEST_P(LabelCombinations, ActOnTheFileAsTheFlagsSay) {
    const fs::path tool = program_file(work / "tool");
    ASSERT_EQ(label({"-s", tool}).status, 0);
    ASSERT_EQ(rows().size(), 1u);
    ASSERT_EQ(read_label(tool), current_label(tool));
    // After this, the label written by the first set no longer equals current_label, so a
    // "verified" result proves the flags wrote a new label.
    set_mtime(tool, 1700000001, 0);  // makes the old label stale, so a new one shows

    std::vector<std::string> args = GetParam().options;
    args.push_back(tool);
    const run_result result = label(args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(rows().size(), GetParam().keeps_row ? 1u : 0u);
    if (GetParam().label == combination_case::verified)
        expect_verified(tool);
    else
        EXPECT_EQ(read_label(tool), cleared_label());
}

// -o keeps the row and relabels the file. -x drops the row and clears the label. -o with -x clears
// the label but keeps the row. The third case also shows that -s may come after the other flags.
INSTANTIATE_TEST_SUITE_P(Cases, LabelCombinations,
                         testing::Values(combination_case{"xattr_only", {"-s", "-o"}, true, combination_case::verified},
                                         combination_case{"remove", {"-s", "-x"}, false, combination_case::cleared},
                                         combination_case{"xattr_only_remove", {"-o", "-x", "-s"}, true,
                                                          combination_case::cleared}),
                         [](const auto &info) { return std::string(info.param.name); });

// The label is written even though the whitelist stays empty.
TEST_F(LabelProgram, XattrOnlyNeverTouchesTheWhitelist) {
    const fs::path tool = program_file(work / "tool");
    EXPECT_EQ(label({"-s", "--xattr-only", tool}).status, 0);
    EXPECT_TRUE(rows().empty());
    expect_verified(tool);
}

// A missing path and a plain text file both fail to be added, yet the exit status is still 0.
// Neither leaves a row or a label.
TEST_F(LabelProgram, FailedOperationsStillEndWithStatusZero) {
    const fs::path notes = text_file(work / "notes.txt", "plain text\n");
    const run_result result = label({"-s", work / "missing", notes});
    EXPECT_EQ(result.status, 0);
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(read_label(notes).has_value());
}

// --- directories -------------------------------------------------------------------

// A recursive add measures the tree's files in parallel, on no more threads than the
// processors the program may run on: confined to one (as taskset or a cgroup's cpuset
// confines it), it starts no thread at all, however many the machine has online.
TEST_F(LabelProgram, RecursiveAddRunsOnlyOnTheProcessorsItMayUse) {
    // Four files and a processor count of four would allow several threads. Only the affinity mask
    // can keep the program to none.
    label_test::fake_processor_count(4);
    const fs::path dir = work / "tree";
    std::vector<row> expected;
    for (const char *name : {"a", "b", "c", "d"})
        expected.push_back(whitelisted(program_file(dir / name), EXECTL_FTYPE_EXEC));

    // Picks the first processor the test itself may use and builds a mask holding just that one.
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &one);
            break;
        }
    // The child inherits the mask of the thread that starts it.
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // The preloaded stop point halts the child at its first pthread_create call, so wait_stopped
    // reports whether a thread was ever started.
    exectl_test::child_process child(EXECTL_LABEL, {EXECTL_LABEL, "-s", "-r", dir},
                                     exectl_test::test_environment({tarvo_test::stop_point_preload(),
                                                                    tarvo_test::stop_point_at("pthread_create", 1)}));
    // The test's own mask is restored at once; only the child stays confined.
    ASSERT_EQ(sched_setaffinity(0, sizeof allowed, &allowed), 0);

    const bool started_a_thread = child.wait_stopped();
    EXPECT_FALSE(started_a_thread);
    // The child is stopped here, so without SIGCONT the wait below would never return.
    if (started_a_thread)
        child.signal(SIGCONT);
    EXPECT_EQ(child.wait().status, 0);
    // All four files must still be added by the single-threaded path.
    EXPECT_EQ(rows(), expected);
}

TEST_F(LabelProgram, DirectoryWithoutRecursiveIsRefusedAndTheRestGoesOn) {
    const fs::path dir = work / "dir";
    const fs::path inside = program_file(dir / "inside");
    const fs::path tool = program_file(work / "tool");
    const fs::path dir_link = work / "dir-link";
    fs::create_directory_symlink(dir, dir_link);

    // The directory is reported on standard error with the strerror text, and the paths after it
    // are still handled.
    run_result result = label({"-g", dir, tool, dir_link});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, dir.string() + ": Is a directory\n");
    // A link to a directory is taken as a file: its target's own label is read.
    EXPECT_EQ(result.out, tool.string() + ": unknown\n" + dir_link.string() + ": unknown\n");

    // Without -r, a set on a directory adds nothing and leaves the file inside it untouched.
    result = label({"-s", dir});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, dir.string() + ": Is a directory\n");
    EXPECT_TRUE(rows().empty());
    EXPECT_FALSE(read_label(inside).has_value());
}

class LabelTree : public LabelProgram {
protected:
    // Builds a tree holding a program and a shell script one level down, plus a text file at the
    // top.
    void SetUp() override {
        LabelProgram::SetUp();
        program_file(program);
        text_file(script, "#!/bin/sh\necho hi\n");
        text_file(notes, "notes\n");
    }
    const fs::path dir = work / "tree";
    const fs::path sub = dir / "sub";
    const fs::path program = sub / "prog";
    const fs::path script = sub / "run.sh";
    const fs::path notes = dir / "notes.txt";
};

// Only the program and the script become rows, each with its own file type; the text file gets no
// row.
TEST_F(LabelTree, RecursiveSetAddsTheTreeAndRecursiveGetListsEveryEntry) {
    EXPECT_EQ(label({"-s", "-r", dir}).status, 0);
    EXPECT_EQ(rows(), (std::vector<row>{whitelisted(program, EXECTL_FTYPE_EXEC),
                                        whitelisted(script, EXECTL_FTYPE_SCRIPT)}));

    // A recursive get prints a line for every entry below the start, the subdirectory and the text
    // file included, in no fixed order.
    const run_result result = label({"-g", "-r", dir});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(sorted_lines(result.out),
              sorted_lines(notes.string() + ": unknown\n" + sub.string() + ": unknown\n" + program.string() +
                           ": verified\n" + script.string() + ": verified\n"));

    // A recursive remove deletes both rows and writes the cleared label on both files.
    EXPECT_EQ(label({"-s", "-r", "-x", dir}).status, 0);
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(read_label(program), cleared_label());
    EXPECT_EQ(read_label(script), cleared_label());
}

// With -o, every entry below the start is labelled, directories and text files too. The starting
// directory itself is left alone, both when labelling and when clearing.
TEST_F(LabelTree, RecursiveXattrOnlyLabelsAndClearsEveryEntryButTheStart) {
    EXPECT_EQ(label({"-s", "-r", "-o", dir}).status, 0);
    EXPECT_TRUE(rows().empty());
    for (const fs::path &entry : {sub, program, script, notes})
        expect_verified(entry);
    EXPECT_FALSE(read_label(dir).has_value());

    EXPECT_EQ(label({"-s", "-r", "-o", "-x", dir}).status, 0);
    for (const fs::path &entry : {sub, program, script, notes})
        EXPECT_EQ(read_label(entry), cleared_label()) << entry;
}

// --- restore from the database ---------------------------------------------------

TEST_F(LabelProgram, AllRestoresEveryLabelAndIgnoresPaths) {
    // Two rows are inserted directly: `tool` with its real digest and `changed` with the digest of
    // other bytes. `untouched` has no row.
    const fs::path tool = program_file(work / "tool");
    const fs::path changed = program_file(work / "changed");
    const fs::path untouched = program_file(work / "untouched");
    restore_test::insert_rows({{tool, sm3_of(read_file(tool))}, {changed, sm3_of("other bytes")}});

    // With -a, both -x and the path are ignored.
    const run_result result = label({"-a", "-x", untouched});
    EXPECT_EQ(result.status, 0);
    // The progress bar is 50 characters wide and is redrawn after a carriage return. At 1 of 2 it
    // shows 25 '=' then '>' then 24 '-'; at 2 of 2 it shows 50 '='. A newline follows only the
    // last drawing.
    EXPECT_EQ(result.out, "\r[" + std::string(25, '=') + ">" + std::string(24, '-') + "] 50.0% (1/2)" + "\r[" +
                              std::string(50, '=') + "] 100.0% (2/2)\n");
    // Only the row whose digest matches the file restores a label.
    expect_verified(tool);
    EXPECT_FALSE(read_label(changed).has_value());
    EXPECT_FALSE(read_label(untouched).has_value());
}

// --- package mode ------------------------------------------------------------------

// A stand-in for the package manager on PATH that records its arguments and prints
// what the test gives it.
class StubPackageManager : public LabelProgram {
protected:
    // The stub's directory is created once per test; prints() fills it in.
    void SetUp() override {
        LabelProgram::SetUp();
        fs::create_directories(bin);
    }
    // Writes the output file and an rpm script. The script appends each argument on its own line
    // to `calls`, prints the output file, and writes "noise" to standard error.
    void prints(const std::string &output) {
        write_file(bin / "output", output);
        write_file(bin / "rpm", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> " + (bin / "calls").string() + "\ncat " +
                                    (bin / "output").string() + "\necho noise >&2\n");
        // Gives the owner read, write and execute on the script, so it can be run through PATH.
        fs::permissions(bin / "rpm", fs::perms::owner_all);
    }
    run_result label_with_stub(const std::vector<std::string> &args) {
        // The stub's directory comes first on PATH, so it is found before any real rpm.
        return label(args, {"LC_ALL=C", "PATH=" + bin.string() + ":/usr/bin:/bin"});
    }
    std::string calls() { return read_file(bin / "calls"); }
    const fs::path bin = "/tmp/stub-bin";
};

// Names holding shell metacharacters, the empty name, and names beginning with '-' are all refused
// before any command runs. Each gets a quoted "package not installed!" message and exit status 0,
// in both modes.
TEST_F(StubPackageManager, RefusedNamesNeverReachThePackageManager) {
    prints("");
    const fs::path tool = program_file(work / "tool");
    for (const std::string name : {"pkg;touch /tmp/pwned", "a|b", "a&b", "", "-qa", "--all"}) {
        for (const char *mode : {"-s", "-g"}) {
            const run_result result = label_with_stub({mode, "-p", name});
            EXPECT_EQ(result.status, 0) << name;
            EXPECT_EQ(result.out, "") << name;
            EXPECT_EQ(result.err, "'" + name + "': package not installed!\n") << name;
        }
    }
    EXPECT_EQ(calls(), "");
    EXPECT_FALSE(fs::exists("/tmp/pwned"));
    EXPECT_TRUE(rows().empty());
}

// The name reaches the stub unchanged as one argument after "-ql" and "--", so its spaces and $( )
// are never taken apart or run.
TEST_F(StubPackageManager, TheNameIsOneArgumentAfterTheOptions) {
    prints("");
    const run_result result = label_with_stub({"-g", "-p", "$(touch /tmp/pwned) pkg"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");  // the package manager's own standard error is discarded
    EXPECT_EQ(calls(), "-ql\n--\n$(touch /tmp/pwned) pkg\n");
    EXPECT_FALSE(fs::exists("/tmp/pwned"));
}

TEST_F(StubPackageManager, ListedPathsOfAnyLengthAndAnUnterminatedLastLine) {
    // A path of 4095 characters, the longest a system call takes.
    fs::path deep = work;
    // Adds 250-character components while one more, with its slash, keeps the path under 4095.
    // From "/tmp/label" (10 characters) this stops after 16 steps at 4026.
    while (deep.string().size() + 1 + 250 < 4095)
        deep /= std::string(250, 'd');
    // The final name fills the remainder: 4095 − 4026 − 1 gives 68 characters.
    const fs::path longest = deep / std::string(4095 - deep.string().size() - 1, 'f');
    ASSERT_EQ(longest.string().size(), 4095u);
    text_file(longest, "#!/bin/sh\n");
    const fs::path first = text_file(work / "first.sh", "#!/bin/sh\n");
    const fs::path last = text_file(work / "last.sh", "#!/bin/sh\n");
    // The listing holds an empty line and a directory between the files, and its last line has no
    // trailing newline.
    prints(first.string() + "\n" + longest.string() + "\n\n" + work.string() + "\n" + last.string());

    EXPECT_EQ(label_with_stub({"-s", "-o", "-p", "pkg"}).status, 0);
    for (const fs::path &file : {first, longest, last})
        expect_verified(file);
    EXPECT_FALSE(read_label(work).has_value());  // a listed directory is left out

    // The empty line and the directory print nothing, and the unterminated last path is still read
    // whole.
    const run_result result = label_with_stub({"-g", "-p", "pkg"});
    EXPECT_EQ(result.out, first.string() + ": verified\n" + longest.string() + ": verified\n" + last.string() +
                              ": verified\n");
}

// A tiny noarch package built with rpmbuild and installed into an rpm database kept
// inside the sandbox.
class InstalledPackage : public LabelProgram {
protected:
    void SetUp() override {
        LabelProgram::SetUp();
        // Sets the rpm database path used by both rpmbuild and rpm inside the sandbox.
        write_file("/etc/rpm/macros", "%_dbpath /var/lib/rpm\n");
        const fs::path top = "/tmp/rpmbuild";
        write_file(top / "pkgdemo.spec", R"(Name: tarvo-pkgdemo
Version: 1.0
Release: 1
Summary: labelling test package
License: none
BuildArch: noarch
%description
Files for the labelling tests.
%install
mkdir -p %{buildroot}/opt/pkgdemo/bin %{buildroot}/opt/pkgdemo/share
printf '#!/bin/sh\necho run\n' > %{buildroot}/opt/pkgdemo/bin/run.sh
printf 'print 1;\n' > %{buildroot}/opt/pkgdemo/bin/check.pl
printf 'notes\n' > %{buildroot}/opt/pkgdemo/share/notes.txt
printf '#!/bin/sh\n' > %{buildroot}/opt/pkgdemo/share/gone.sh
%files
/opt/pkgdemo
)");
        // Builds the binary package from the spec under its own top directory.
        run_result built = run_program("rpmbuild", {"rpmbuild", "--quiet", "-bb", "--define", "_topdir " + top.string(),
                                                        "--define", "__os_install_post %{nil}",
                                                        (top / "pkgdemo.spec").string()});
        ASSERT_EQ(built.status, 0) << built.err;
        // Installs the package; --nodeps keeps missing dependencies from stopping the install.
        run_result installed = run_program(
            "rpm", {"rpm", "-i", "--nodeps", (top / "RPMS/noarch/tarvo-pkgdemo-1.0-1.noarch.rpm").string()});
        ASSERT_EQ(installed.status, 0) << installed.err;
        fs::remove(gone);  // listed by the package, missing on disk
    }
    const fs::path check = "/opt/pkgdemo/bin/check.pl";
    const fs::path run = "/opt/pkgdemo/bin/run.sh";
    const fs::path notes = "/opt/pkgdemo/share/notes.txt";
    const fs::path gone = "/opt/pkgdemo/share/gone.sh";
};

TEST_F(InstalledPackage, SetAddsThePackageFilesAndGetListsTheirLabels) {
    // A well-formed name that is not installed yields no output on either stream and no rows. This
    // differs from the refused names in StubPackageManager.
    run_result result = label({"-s", "-p", "no-such-package"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out + result.err, "");
    EXPECT_TRUE(rows().empty());

    // Only the two scripts are added, each as a script. The text file gets no row, and the missing
    // gone.sh is skipped.
    result = label({"-s", "-p", "tarvo-pkgdemo"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(rows(), (std::vector<row>{whitelisted(check, EXECTL_FTYPE_SCRIPT),
                                        whitelisted(run, EXECTL_FTYPE_SCRIPT)}));

    // Every listed file that exists gets a line; the missing one gets none.
    result = label({"--get", "--package", "tarvo-pkgdemo"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, check.string() + ": verified\n" + run.string() + ": verified\n" + notes.string() +
                              ": unknown\n");

    // Removing by package drops the rows and clears the labels.
    result = label({"-s", "-x", "-p", "tarvo-pkgdemo"});
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(read_label(run), cleared_label());
}

TEST_F(InstalledPackage, XattrOnlyLabelsEveryPackageFile) {
    // With -o, every existing listed file is labelled, the text file included. The listed
    // directory is not.
    EXPECT_EQ(label({"-s", "-o", "-p", "tarvo-pkgdemo"}).status, 0);
    EXPECT_TRUE(rows().empty());
    for (const fs::path &file : {check, run, notes})
        expect_verified(file);
    EXPECT_FALSE(read_label("/opt/pkgdemo/bin").has_value());

    EXPECT_EQ(label({"-s", "-o", "-x", "-p", "tarvo-pkgdemo"}).status, 0);
    for (const fs::path &file : {check, run, notes})
        EXPECT_EQ(read_label(file), cleared_label()) << file;
}

}  // namespace
