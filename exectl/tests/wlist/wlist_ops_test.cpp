// Whitelist operations end to end: real files (ELF programs built for the tests,
// scripts, xz files), a real database made from the shipped schema at the system path,
// and real security.exectl labels read back raw.
#include <gtest/gtest.h>
#include <dirent.h>
#include <lzma.h>
#include <sys/mount.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "exectl_sqlite.h"
#include "exectl_wlist.h"
#include "exectl_wlist_db.h"
#include "wlist_ops_fixtures.h"
#include "xz_bombs.h"

namespace {

using namespace wlist_ops_test;
using wlist_ops_test::PrintTo;  // parameters print as their names

// The refusal and directory cases below spell out "/tmp/wl/..." literally, so moving this
// directory means editing those strings too.
const fs::path work = "/tmp/wl";

// Frees the list through exectl_objs_free when the scope ends; paths() walks head through next, so
// it shows the order in which the library returned the records.
struct owned_records {
    exectl_obj_list list{nullptr};
    ~owned_records() { exectl_objs_free(&list); }
    std::vector<std::string> paths() const {
        std::vector<std::string> result;
        for (auto *node = list.head; node != nullptr; node = node->next)
            result.emplace_back(node->fpath);
        return result;
    }
};

// A copy of the test ELF program (a PIE: type 1 unless its name holds ".so").
fs::path program(const fs::path &path, std::int64_t mtime = 1700000000) {
    fs::create_directories(path.parent_path());
    fs::copy_file(WLIST_OPS_FIXTURE_PROG, path, fs::copy_options::overwrite_existing);
    // These defaults are the values label_bytes(1700000000, 123456789) is checked against in the
    // add tests; another mtime gives another label.
    set_mtime(path, mtime, 123456789);
    return path;
}

fs::path text(const fs::path &path, std::string_view content) {
    write_file(path, content);
    // Scripts get an mtime unlike a program's, so a test that compares a script's label with
    // label_bytes must reset it first, as the script kinds below do.
    set_mtime(path, 1600000000, 5);
    return path;
}

class WlistOps : public testing::Test {
protected:
    // Each test starts from a database freshly made from the schema, so counts and row lists never
    // include rows from an earlier test.
    void SetUp() override {
        database::create(WLIST_OPS_SCHEMA);
        fs::create_directories(work);
    }

    // The row a successful add writes for `path`, digest taken independently.
    static row admitted(const fs::path &recorded_as, const fs::path &bytes_of, int ftype) {
        return {recorded_as, sm3_of(read_file(bytes_of)), ftype, EXECTL_DTYPE_WLIST, EXECTL_STATUS_NORMAL};
    }

    // The label must be present and equal what current_label computes from the file as it is now;
    // the ASSERT returns only from this helper, so the calling test goes on.
    static void expect_verified(const fs::path &path) {
        auto label = read_label(path);
        ASSERT_TRUE(label.has_value()) << path;
        EXPECT_EQ(*label, current_label(path)) << path;
    }
    static void expect_unlabelled(const fs::path &path) { EXPECT_FALSE(read_label(path).has_value()) << path; }
    // A cleared label is a distinct value, not the absence of one: delete leaves this value on the
    // file, while files never admitted have no label at all.
    static void expect_cleared(const fs::path &path) { EXPECT_EQ(read_label(path), cleared_label()) << path; }

    // A new connection per look, so the checks see what the library committed.
    struct {
        std::vector<row> rows() { return database().rows(); }
    } db;
};

// --- single add -------------------------------------------------------------

struct kind_case {
    const char *name;
    std::function<fs::path()> make;
    int ftype;  // 0: refused with EINVAL
};

class WlistOpsAddKind : public WlistOps, public testing::WithParamInterface<kind_case> {};

// errno is zeroed first so the EINVAL checked below can only come from this call; a refused kind
// must leave both the table and the file's label untouched.
TEST_P(WlistOpsAddKind, AdmitsOnlyTheFourWhitelistTypes) {
    const fs::path file = GetParam().make();
    errno = 0;
    const int result = exectl_wlist_add(file.c_str());
    if (GetParam().ftype == 0) {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_TRUE(db.rows().empty());
        expect_unlabelled(file);
        return;
    }
    ASSERT_EQ(result, 0);
    EXPECT_EQ(db.rows(), std::vector<row>{admitted(file, file, GetParam().ftype)});
    expect_verified(file);
    // Every admitted kind carries mtime 1700000000 with 123456789 ns, so all expect the same label
    // bytes.
    EXPECT_EQ(read_label(file), label_bytes(1700000000, 123456789));
}

// e_type is the 16-bit field at offset 16 of the ELF header; writing bytes 1, 0 makes it 1 when
// read little-endian, and the scope closes the stream before the mtime is set.
fs::path kernel_module(const fs::path &path) {
    // The program with its ELF type patched to ET_REL: a relocatable named .ko.
    fs::copy_file(WLIST_OPS_FIXTURE_PROG, path, fs::copy_options::overwrite_existing);
    {
        std::fstream elf(path, std::ios::in | std::ios::out | std::ios::binary);
        elf.seekp(16);
        const char et_rel[2] = {1, 0};
        elf.write(et_rel, 2);
    }
    set_mtime(path, 1700000000, 123456789);
    return path;
}

// The shebang case starts with a newline, so the "#!" is not at the first byte and the file still
// counts as a script; "notes" has neither an extension nor a shebang, and "empty" has no bytes.
INSTANTIATE_TEST_SUITE_P(
    Kinds, WlistOpsAddKind,
    testing::Values(
        kind_case{"program", [] { return program(work / "tool"); }, EXECTL_FTYPE_EXEC},
        kind_case{"shared_library", [] { return program(work / "libdemo.so.1"); }, EXECTL_FTYPE_SO},
        kind_case{"kernel_module", [] { return kernel_module(work / "mod.ko"); }, EXECTL_FTYPE_KO},
        kind_case{"script_by_extension",
                  [] {
                      // Reset to the program mtime because the test compares the label with
                      // label_bytes(1700000000, 123456789).
                      auto p = text(work / "run.sh", "echo hi\n");
                      set_mtime(p, 1700000000, 123456789);
                      return p;
                  },
                  EXECTL_FTYPE_SCRIPT},
        kind_case{"script_by_shebang",
                  [] {
                      auto p = text(work / "runner", "\n#!/bin/sh\necho hi\n");
                      set_mtime(p, 1700000000, 123456789);
                      return p;
                  },
                  EXECTL_FTYPE_SCRIPT},
        kind_case{"text", [] { return text(work / "notes", "plain words\n"); }, 0},
        kind_case{"empty", [] { return text(work / "empty", ""); }, 0}),
    [](const auto &info) { return std::string(info.param.name); });

struct refusal_case {
    const char *name;
    const char *path;
    int error;
};

class WlistOpsAddRefused : public WlistOps, public testing::WithParamInterface<refusal_case> {
protected:
    // dirlink points at a directory; the case expecting EISDIR for it shows the link is followed
    // before the type is checked, while the fifo must be refused with EINVAL.
    void SetUp() override {
        WlistOps::SetUp();
        fs::create_directories(work / "dir");
        fs::create_directory_symlink(work / "dir", work / "dirlink");
        ASSERT_EQ(mkfifo((work / "fifo").c_str(), 0600), 0);
    }
};

TEST_P(WlistOpsAddRefused, WritesNothing) {
    errno = 0;
    EXPECT_EQ(exectl_wlist_add(GetParam().path), -1);
    EXPECT_EQ(errno, GetParam().error);
    EXPECT_TRUE(db.rows().empty());
    // Whatever path is refused, the directory made in SetUp must stay unlabelled.
    expect_unlabelled(work / "dir");
}

INSTANTIATE_TEST_SUITE_P(Paths, WlistOpsAddRefused,
                         testing::Values(refusal_case{"null", nullptr, EINVAL},
                                         refusal_case{"directory", "/tmp/wl/dir", EISDIR},
                                         refusal_case{"link_to_directory", "/tmp/wl/dirlink", EISDIR},
                                         refusal_case{"missing", "/tmp/wl/none", ENOENT},
                                         refusal_case{"fifo", "/tmp/wl/fifo", EINVAL}),
                         [](const auto &info) { return std::string(info.param.name); });

// The row holds the resolved target path, and the label lands on the target; the alias link itself
// gets none.
TEST_F(WlistOps, AddThroughSymlinkRecordsAndLabelsTheTarget) {
    const fs::path target = program(work / "bin/tool");
    fs::create_symlink(target, work / "alias");
    ASSERT_EQ(exectl_wlist_add((work / "alias").c_str()), 0);
    EXPECT_EQ(db.rows(), std::vector<row>{admitted(target, target, EXECTL_FTYPE_EXEC)});
    expect_verified(target);
    expect_unlabelled(work / "alias");
}

std::string xz_of(std::string_view content) {
    // The output buffer gets 4096 bytes beyond the input; lzma_easy_buffer_encode returns an error
    // rather than LZMA_OK when the output does not fit, which throws here, and resize trims to the
    // bytes written.
    std::string packed(content.size() + 4096, '\0');
    size_t packed_size = 0;
    if (lzma_easy_buffer_encode(6, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t *>(content.data()),
                                content.size(), reinterpret_cast<uint8_t *>(packed.data()), &packed_size,
                                packed.size()) != LZMA_OK)
        throw std::runtime_error("xz encoding failed");
    packed.resize(packed_size);
    return packed;
}

TEST_F(WlistOps, CompressedFileIsDigestedAsStoredButTypedByContent) {
    const std::string packed = xz_of(read_file(WLIST_OPS_FIXTURE_PROG));
    const fs::path file = work / "tool.xz";
    write_file(file, packed);

    ASSERT_EQ(exectl_wlist_add(file.c_str()), 0);
    // The digest is of the packed bytes as stored, while the type, EXECTL_FTYPE_EXEC, comes from
    // the unpacked program.
    const row expected{file, sm3_of(packed), EXECTL_FTYPE_EXEC, EXECTL_DTYPE_WLIST, EXECTL_STATUS_NORMAL};
    EXPECT_EQ(db.rows(), std::vector<row>{expected});
    expect_verified(file);
}

// Files of one call are measured at the same time: same-named packed files (whose
// unpacked copies would share one name in /tmp) must each be typed by their own content.
TEST_F(WlistOps, SameNamedPackedFilesMeasuredTogetherKeepTheirOwnTypes) {
    const std::string module = read_file(WLIST_OPS_FIXTURE_PROG);
    const std::string script = "#!/bin/sh\necho packed\n";
    std::vector<std::string> inputs;
    std::vector<row> expected;
    // Even i packs the test program and odd i a script, all named m.ko.xz in separate directories;
    // the program stays EXECTL_FTYPE_EXEC despite the .ko name because its unpacked content
    // decides.
    for (int i = 0; i < 24; ++i) {
        const fs::path file = work / ("d" + std::to_string(i)) / "m.ko.xz";
        const std::string packed = xz_of(i % 2 == 0 ? module : script);
        write_file(file, packed);
        inputs.push_back(file);
        expected.push_back({file, sm3_of(packed), i % 2 == 0 ? EXECTL_FTYPE_EXEC : EXECTL_FTYPE_SCRIPT,
                            EXECTL_DTYPE_WLIST, EXECTL_STATUS_NORMAL});
    }
    std::vector<char *> paths;
    for (std::string &input : inputs)
        paths.push_back(input.data());
    // Removed first so the check after the call sees only what the call itself left in /tmp.
    fs::remove("/tmp/m.ko");

    EXPECT_EQ(exectl_wlist_multi_add(paths.data(), paths.size()), 24);
    std::vector<row> rows = db.rows();
    std::sort(rows.begin(), rows.end(), [](const row &a, const row &b) { return a.fpath < b.fpath; });
    std::sort(expected.begin(), expected.end(), [](const row &a, const row &b) { return a.fpath < b.fpath; });
    EXPECT_EQ(rows, expected);
    // Measuring unpacks into unnamed files: nothing is left in /tmp to be shared.
    EXPECT_FALSE(fs::exists(fs::symlink_status("/tmp/m.ko")));
    for (const auto &entry : fs::directory_iterator("/tmp"))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".exectl-xz-")) << entry.path();
}

// A program followed by zeros that unpack past the classifier's limit is no admissible
// file, however the unpacked size is told (or not told) by the indexes: nothing is
// recorded or labelled.
TEST_F(WlistOps, PackedFileUnpackingPastTheLimitIsRefused) {
    // Each case appends a different tail to one packed program; every tail must lead to EINVAL
    // with no row and no label, and SCOPED_TRACE names the failing case.
    const std::string packed_program = xz_bombs::encode(read_file(WLIST_OPS_FIXTURE_PROG));
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"stated.xz", packed_program + xz_bombs::stated_over_limit()},
        {"unreadable.xz", packed_program + xz_bombs::index_unreadable()},
        {"understated.xz", packed_program + xz_bombs::index_understated()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = work / c.name;
        write_file(file, c.bytes);
        errno = 0;
        EXPECT_EQ(exectl_wlist_add(file.c_str()), -1);
        EXPECT_EQ(errno, EINVAL);
        // The table is checked after each case, so a row left by an earlier case would also fail
        // this.
        EXPECT_EQ(db.rows(), std::vector<row>{});
        expect_unlabelled(file);
    }
}

// --- "/data/home" and "/data/root" ----------------------------------------------

struct data_case {
    const char *name;
    const char *top;  // "home" or "root"
    // same_file makes the /data tree a bind mount of the short tree; recorded is the path the row
    // and label are expected under.
    bool same_file;
    const char *recorded;
};

class WlistOpsDataPaths : public WlistOps, public testing::WithParamInterface<data_case> {
protected:
    // Unmounts in the reverse order of mounting; MNT_DETACH lets the unmount go through even if
    // something still holds the tree.
    void TearDown() override {
        const std::string top = std::string("/") + GetParam().top;
        umount2(("/data" + top).c_str(), MNT_DETACH);
        umount2(top.c_str(), MNT_DETACH);
    }
};

TEST_P(WlistOpsDataPaths, SameFileIsRecordedUnderTheShortPath) {
    const std::string top = std::string("/") + GetParam().top;
    const std::string data_top = "/data" + top;
    fs::create_directories(top);
    fs::create_directories(data_top);
    // A tmpfs over the short tree keeps the test away from the system's real /home or /root.
    ASSERT_EQ(mount("tmpfs", top.c_str(), "tmpfs", 0, nullptr), 0);
    if (GetParam().same_file) {
        // As on the target: the short tree is the data tree, seen through a bind mount.
        ASSERT_EQ(mount(top.c_str(), data_top.c_str(), nullptr, MS_BIND, nullptr), 0);
        program(top + "/u/tool");
    } else {
        ASSERT_EQ(mount("tmpfs", data_top.c_str(), "tmpfs", 0, nullptr), 0);
        program(top + "/u/tool");
        // Here the two trees hold separate files; the /data copy gets another mtime, and only it
        // must be recorded and labelled.
        program(data_top + "/u/tool", 1700000500);
    }

    ASSERT_EQ(exectl_wlist_add((data_top + "/u/tool").c_str()), 0);
    const fs::path recorded = GetParam().recorded;
    EXPECT_EQ(db.rows(), std::vector<row>{admitted(recorded, recorded, EXECTL_FTYPE_EXEC)});
    expect_verified(recorded);
    if (!GetParam().same_file)
        expect_unlabelled(top + "/u/tool");
}

INSTANTIATE_TEST_SUITE_P(Trees, WlistOpsDataPaths,
                         testing::Values(data_case{"home_same", "home", true, "/home/u/tool"},
                                         data_case{"root_same", "root", true, "/root/u/tool"},
                                         data_case{"home_different", "home", false, "/data/home/u/tool"}),
                         [](const auto &info) { return std::string(info.param.name); });

// --- update and delete --------------------------------------------------------------

TEST_F(WlistOps, UpdateRemeasuresAChangedFile) {
    // The appended bytes change the digest, so admitted() after the update reads the new bytes:
    // the row is replaced rather than added, and the label takes the new mtime.
    const fs::path file = program(work / "tool");
    ASSERT_EQ(exectl_wlist_add(file.c_str()), 0);
    {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << "appended";
    }
    set_mtime(file, 1700000100, 42);
    ASSERT_EQ(exectl_wlist_update(file.c_str()), 0);
    EXPECT_EQ(db.rows(), std::vector<row>{admitted(file, file, EXECTL_FTYPE_EXEC)});
    EXPECT_EQ(read_label(file), label_bytes(1700000100, 42));
}

// An update of a file with no row still returns 0 and labels the file, but inserts no row.
TEST_F(WlistOps, UpdateWithoutRowLabelsAndWritesNoRow) {
    const fs::path file = program(work / "tool");
    ASSERT_EQ(exectl_wlist_update(file.c_str()), 0);
    EXPECT_TRUE(db.rows().empty());
    expect_verified(file);
}

// Two rows exist so the delete can be seen to remove only its own row and leave the other file's
// label verified.
TEST_F(WlistOps, DeleteRemovesRowAndClearsLabel) {
    const fs::path kept = program(work / "kept");
    const fs::path file = program(work / "tool");
    ASSERT_EQ(exectl_wlist_add(kept.c_str()), 0);
    ASSERT_EQ(exectl_wlist_add(file.c_str()), 0);
    ASSERT_EQ(exectl_wlist_delete(file.c_str()), 0);
    EXPECT_EQ(db.rows(), std::vector<row>{admitted(kept, kept, EXECTL_FTYPE_EXEC)});
    expect_cleared(file);
    expect_verified(kept);
}

TEST_F(WlistOps, DeleteWithoutRowStillClearsLabel) {
    const fs::path file = program(work / "tool");
    ASSERT_EQ(exectl_wlist_delete(file.c_str()), 0);
    expect_cleared(file);
}

// With the file gone the delete returns -1 and the row stays exactly as it was.
TEST_F(WlistOps, DeleteOfRemovedFileFailsAndKeepsRow) {
    const fs::path file = program(work / "tool");
    ASSERT_EQ(exectl_wlist_add(file.c_str()), 0);
    const auto rows = db.rows();
    fs::remove(file);
    EXPECT_EQ(exectl_wlist_delete(file.c_str()), -1);
    EXPECT_EQ(db.rows(), rows);
}

// --- many paths ----------------------------------------------------------------

TEST_F(WlistOps, MultiAddLabelsOnlyTheFilesItRecorded) {
    const fs::path a = program(work / "a");
    const fs::path b = program(work / "sub/b");
    fs::create_symlink(b, work / "b-link");
    const fs::path notes = text(work / "notes", "not a program\n");
    fs::create_directories(work / "dir");
    // Only a and b (reached through b-link) are admissible; the text file, directory, missing path
    // and the trailing null entry are skipped rather than failing the call, so the count is 2 and
    // b is recorded under its target.
    std::vector<std::string> inputs = {a, notes, work / "dir", work / "none", work / "b-link"};
    std::vector<char *> paths;
    for (auto &p : inputs)
        paths.push_back(p.data());
    paths.push_back(nullptr);

    EXPECT_EQ(exectl_wlist_multi_add(paths.data(), paths.size()), 2);
    EXPECT_EQ(db.rows(), (std::vector<row>{admitted(a, a, 1), admitted(b, b, 1)}));
    expect_verified(a);
    expect_verified(b);
    expect_unlabelled(notes);
    expect_unlabelled(work / "dir");
    expect_unlabelled(work / "b-link");
}

TEST_F(WlistOps, MultiDeleteClearsOnlyTheFilesItRemoved) {
    const fs::path a = program(work / "a");
    const fs::path b = program(work / "b");
    const fs::path notes = text(work / "notes", "not a program\n");
    std::vector<std::string> inputs = {a, b, notes};
    std::vector<char *> paths;
    for (auto &p : inputs)
        paths.push_back(p.data());
    // Only the first two paths are added; notes is then passed to the delete with them.
    ASSERT_EQ(exectl_wlist_multi_add(paths.data(), 2), 2);

    // The count is of files removed; notes, having no row and not being an admissible file, gets
    // no cleared label.
    EXPECT_EQ(exectl_wlist_multi_delete(paths.data(), paths.size()), 2);
    EXPECT_TRUE(db.rows().empty());
    expect_cleared(a);
    expect_cleared(b);
    expect_unlabelled(notes);
}

// When no path can be measured the call returns 0, not -1, and labels nothing.
TEST_F(WlistOps, MultiUpdateOfUnmeasurableFilesRunsAnEmptyBatch) {
    const fs::path notes = text(work / "notes", "not a program\n");
    std::vector<std::string> inputs = {notes, work / "none"};
    std::vector<char *> paths = {inputs[0].data(), inputs[1].data()};
    EXPECT_EQ(exectl_wlist_multi_update(paths.data(), paths.size()), 0);
    expect_unlabelled(notes);
}

TEST_F(WlistOps, FailedBatchTouchesNoLabel) {
    const fs::path a = program(work / "a");
    const fs::path b = program(work / "b");
    ASSERT_EQ(exectl_wlist_add(b.c_str()), 0);
    const auto b_label = read_label(b);
    // Without the database every operation below must fail with -1, neither labelling a nor
    // changing b's existing label, and must not recreate the file.
    fs::remove(db_path);  // the library never creates the database

    std::vector<std::string> inputs = {a, b};
    std::vector<char *> paths = {inputs[0].data(), inputs[1].data()};
    EXPECT_EQ(exectl_wlist_multi_add(paths.data(), paths.size()), -1);
    EXPECT_EQ(exectl_wlist_add(a.c_str()), -1);
    EXPECT_EQ(exectl_wlist_multi_delete(paths.data(), paths.size()), -1);
    EXPECT_EQ(exectl_wlist_delete(b.c_str()), -1);
    expect_unlabelled(a);
    EXPECT_EQ(read_label(b), b_label);
    EXPECT_FALSE(fs::exists(db_path));
}

// The function pointer type lets one loop check all three many-path forms: a null array or a count
// of 0 gives -1 with EINVAL and writes nothing.
TEST_F(WlistOps, ManyPathFormsRefuseBadArguments) {
    std::string one = program(work / "a");
    char *paths[] = {one.data()};
    using many = int (*)(char **, size_t);
    for (many operation : {exectl_wlist_multi_add, exectl_wlist_multi_update, exectl_wlist_multi_delete}) {
        errno = 0;
        EXPECT_EQ(operation(nullptr, 1), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(operation(paths, 0), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_TRUE(db.rows().empty());
    expect_unlabelled(one);
}

// --- per directory ---------------------------------------------------------------

class WlistOpsTree : public WlistOps {
protected:
    // The tree holds a program, a script under sub, a text file, empty subdirectories and a link
    // to a program outside the tree, so adding it admits exactly three files.
    void SetUp() override {
        WlistOps::SetUp();
        prog = program(work / "tree/prog");
        script = text(work / "tree/sub/run.sh", "echo hi\n");
        notes = text(work / "tree/notes.txt", "words\n");
        fs::create_directories(work / "tree/sub/deeper");
        outside = program(work / "outside/prog2");
        fs::create_symlink(outside, work / "tree/link");
    }
    fs::path prog, script, notes, outside;
};

TEST_F(WlistOpsTree, AddByDirRecordsAndLabelsOnlyAdmittedFiles) {
    // The link's target outside the tree is added and recorded under its own path; the link,
    // directories and the text file stay unlabelled.
    EXPECT_EQ(exectl_wlist_add_by_dir((work / "tree").c_str()), 3);
    EXPECT_EQ(db.rows(), (std::vector<row>{admitted(outside, outside, 1), admitted(prog, prog, 1),
                                          admitted(script, script, 3)}));
    expect_verified(prog);
    expect_verified(script);
    expect_verified(outside);
    for (auto never : {notes, work / "tree/sub", work / "tree/sub/deeper", work / "tree/link", work / "tree"})
        expect_unlabelled(never);
}

TEST_F(WlistOpsTree, DeleteByDirRemovesRowsAndClearsTheirLabels) {
    ASSERT_EQ(exectl_wlist_add_by_dir((work / "tree").c_str()), 3);
    // The count of 3 includes the file outside the tree reached through the link.
    EXPECT_EQ(exectl_wlist_delete_by_dir((work / "tree").c_str()), 3);
    EXPECT_TRUE(db.rows().empty());
    expect_cleared(prog);
    expect_cleared(script);
    expect_cleared(outside);
    expect_unlabelled(notes);
    expect_unlabelled(work / "tree/sub");
}

// Only prog's mtime changes, yet the update still counts all three admitted files; prog's label
// shows the new time.
TEST_F(WlistOpsTree, UpdateByDirRelabels) {
    ASSERT_EQ(exectl_wlist_add_by_dir((work / "tree").c_str()), 3);
    set_mtime(prog, 1700000200, 7);
    EXPECT_EQ(exectl_wlist_update_by_dir((work / "tree").c_str()), 3);
    EXPECT_EQ(read_label(prog), label_bytes(1700000200, 7));
}

// Any user can make a tree thousands of levels deep; resolving every listed entry from
// the root again made adding one take minutes. Entries under the resolved start need
// no resolving unless they are links, and the rows are exactly the same.
TEST_F(WlistOps, DeepTreeIsAddedAndDeletedWithItsLinkResolved) {
    // Each level adds "/d", two characters, so the program's path is about 3000 characters plus
    // the "/tmp/wl/deep" prefix, still within Linux's 4096-byte path limit.
    constexpr int depth = 1500;
    const fs::path top = work / "deep";
    fs::create_directories(top);
    fs::path level = top;
    fs::path middle;
    for (int i = 0; i < depth; ++i) {
        level /= "d";
        // mkdir one level at a time, stopping at the first failure with its reason.
        ASSERT_EQ(mkdir(level.c_str(), 0755), 0) << std::strerror(errno);
        if (i == depth / 2)
            middle = level;
    }
    const fs::path deep_prog = program(level / "prog");
    const fs::path outside = program(work / "outside/prog2");
    // The link sits halfway down (level 751) and points outside the tree, so resolving it is still
    // required.
    fs::create_symlink(outside, middle / "link");

    EXPECT_EQ(exectl_wlist_add_by_dir(top.c_str()), 2);
    EXPECT_EQ(db.rows(), (std::vector<row>{admitted(deep_prog, deep_prog, 1), admitted(outside, outside, 1)}));
    expect_verified(deep_prog);
    expect_verified(outside);
    expect_unlabelled(middle / "link");

    EXPECT_EQ(exectl_wlist_delete_by_dir(top.c_str()), 2);
    EXPECT_TRUE(db.rows().empty());
    expect_cleared(deep_prog);
    expect_cleared(outside);
}

struct dir_refusal_case {
    const char *name;
    const char *path;
    int result;
    // error is checked only when result is -1; the empty tree case expects 0 and no errno.
    int error;
};

class WlistOpsDirArgument : public WlistOps, public testing::WithParamInterface<dir_refusal_case> {
protected:
    void SetUp() override {
        WlistOps::SetUp();
        fs::create_directories(work / "empty");
        program(work / "full/prog");
        fs::create_directory_symlink(work / "full", work / "full-link");
    }
};

// Unlike the single add, the directory form refuses a link to a directory, and both a regular file
// and a missing path give ENOTDIR rather than ENOENT.
TEST_P(WlistOpsDirArgument, ResultAndErrno) {
    errno = 0;
    EXPECT_EQ(exectl_wlist_add_by_dir(GetParam().path), GetParam().result);
    if (GetParam().result == -1) {
        EXPECT_EQ(errno, GetParam().error);
    }
    EXPECT_TRUE(db.rows().empty());
    expect_unlabelled(work / "full/prog");
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WlistOpsDirArgument,
    testing::Values(dir_refusal_case{"empty_tree", "/tmp/wl/empty", 0, 0},
                    dir_refusal_case{"link_to_directory", "/tmp/wl/full-link", -1, ENOTDIR},
                    dir_refusal_case{"regular_file", "/tmp/wl/full/prog", -1, ENOTDIR},
                    dir_refusal_case{"missing", "/tmp/wl/none", -1, ENOTDIR},
                    dir_refusal_case{"null", nullptr, -1, EINVAL}),
    [](const auto &info) { return std::string(info.param.name); });

// --- status -------------------------------------------------------------------

struct status_case {
    int status;
    bool accepted;
};

// Names a failing case by its status number.
void PrintTo(const status_case &c, std::ostream *os) { *os << c.status; }

class WlistOpsStatus : public WlistOps, public testing::WithParamInterface<status_case> {};

// Accepted statuses change only the row's status; a rejected one gives EINVAL and leaves the row
// as it was, and in both cases the label stays the same.
TEST_P(WlistOpsStatus, ChangesOnlyTheStatus) {
    const fs::path file = program(work / "tool");
    ASSERT_EQ(exectl_wlist_add(file.c_str()), 0);
    const auto label = read_label(file);
    row expected = admitted(file, file, 1);
    errno = 0;
    const int result = exectl_wlist_change_status(file.c_str(), GetParam().status);
    if (GetParam().accepted) {
        EXPECT_EQ(result, 0);
        expected.status = GetParam().status;
    } else {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(errno, EINVAL);
    }
    EXPECT_EQ(db.rows(), std::vector<row>{expected});
    EXPECT_EQ(read_label(file), label);
}

INSTANTIATE_TEST_SUITE_P(Values, WlistOpsStatus,
                         testing::Values(status_case{0, true}, status_case{1, true}, status_case{2, true},
                                         status_case{3, true}, status_case{4, false}, status_case{-1, false}),
                         [](const auto &info) {
                             // Test names must be letters, digits and underscores, so -1 is named
                             // "minus_1".
                             return (info.param.status < 0 ? "minus_" : "") +
                                    std::to_string(std::abs(info.param.status));
                         });

// A file without a row returns 0 because there is nothing to change, while a directory, a missing
// path and a null path are refused, with EISDIR, ENOENT and EINVAL.
TEST_F(WlistOps, ChangeStatusOfPathsThatCannotHaveRows) {
    const fs::path file = program(work / "tool");
    fs::create_directories(work / "dir");
    EXPECT_EQ(exectl_wlist_change_status(file.c_str(), 1), 0);  // no row: nothing to change
    errno = 0;
    EXPECT_EQ(exectl_wlist_change_status((work / "dir").c_str(), 1), -1);
    EXPECT_EQ(errno, EISDIR);
    errno = 0;
    EXPECT_EQ(exectl_wlist_change_status((work / "none").c_str(), 1), -1);
    EXPECT_EQ(errno, ENOENT);
    errno = 0;
    EXPECT_EQ(exectl_wlist_change_status(nullptr, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_TRUE(db.rows().empty());
    expect_unlabelled(file);
}

TEST_F(WlistOps, MultiChangeStatusSkipsWhatItCannotPrepare) {
    const fs::path a = program(work / "a");
    const fs::path b = program(work / "b");
    fs::create_symlink(b, work / "b-link");
    fs::create_directories(work / "dir");
    std::vector<std::string> added = {a, b};
    std::vector<char *> add_paths = {added[0].data(), added[1].data()};
    ASSERT_EQ(exectl_wlist_multi_add(add_paths.data(), 2), 2);

    // The directory and the missing path are skipped, b-link resolves to b, so both rows move to
    // status 2 and the call returns 0, not a count.
    std::vector<std::string> inputs = {a, work / "dir", work / "none", work / "b-link"};
    std::vector<char *> paths;
    for (auto &p : inputs)
        paths.push_back(p.data());
    EXPECT_EQ(exectl_wlist_multi_change_status(paths.data(), paths.size(), 2), 0);
    row ra = admitted(a, a, 1), rb = admitted(b, b, 1);
    ra.status = rb.status = 2;
    EXPECT_EQ(db.rows(), (std::vector<row>{ra, rb}));

    // A bad status or a count of 0 gives EINVAL, and the rows keep status 2.
    for (int bad : {4, -1}) {
        errno = 0;
        EXPECT_EQ(exectl_wlist_multi_change_status(paths.data(), paths.size(), bad), -1);
        EXPECT_EQ(errno, EINVAL);
    }
    errno = 0;
    EXPECT_EQ(exectl_wlist_multi_change_status(paths.data(), 0, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(db.rows(), (std::vector<row>{ra, rb}));
}

// --- loads and lookups ---------------------------------------------------------------

TEST_F(WlistOps, LoadsAndLookups) {
    const fs::path a = program(work / "bin-a/tool");
    const fs::path b = program(work / "lib-b/other");
    fs::create_symlink(a, work / "a-link");
    ASSERT_EQ(exectl_wlist_add(a.c_str()), 0);
    ASSERT_EQ(exectl_wlist_add(b.c_str()), 0);

    {
        owned_records records;
        // Loads return the number of records for a pattern; "bin-a" matches only a's row.
        EXPECT_EQ(exectl_wlist_load("bin-a", &records.list), 1);
        EXPECT_EQ(records.paths(), std::vector<std::string>{a});
    }
    {
        owned_records records;
        // load_all returns 0 rather than a count; the list order follows insertion, a before b.
        EXPECT_EQ(exectl_wlist_load_all(&records.list), 0);
        EXPECT_EQ(records.paths(), (std::vector<std::string>{a, b}));  // oldest first
    }
    {
        exectl_obj record{};
        // Lookup by a link resolves it: the record carries the target's path and its digest.
        EXPECT_EQ(exectl_wlist_load_by_path((work / "a-link").c_str(), &record), 0);
        ASSERT_NE(record.hash, nullptr);
        EXPECT_STREQ(record.fpath, a.c_str());
        EXPECT_EQ(record.hash, sm3_of(read_file(a)));
        exectl_obj_free(&record);
    }
    {
        const fs::path unrecorded = program(work / "unrecorded");
        exectl_obj record{};
        // An unrecorded file returns 0 with no hash, while a missing path returns -1.
        EXPECT_EQ(exectl_wlist_load_by_path(unrecorded.c_str(), &record), 0);
        EXPECT_EQ(record.hash, nullptr);
        EXPECT_EQ(exectl_wlist_load_by_path((work / "none").c_str(), &record), -1);
        EXPECT_EQ(heap_text(exectl_wlist_get_hash_by_path(unrecorded.c_str())), nullptr);
    }
    heap_text hash(exectl_wlist_get_hash_by_path((work / "a-link").c_str()));
    ASSERT_NE(hash, nullptr);
    EXPECT_EQ(hash.get(), sm3_of(read_file(a)));
    EXPECT_EQ(heap_text(exectl_wlist_get_hash_by_path((work / "none").c_str())), nullptr);
    EXPECT_EQ(heap_text(exectl_wlist_get_hash_by_path(nullptr)), nullptr);
}

// --- measured bytes and labelled bytes must be the same ------------------------------

// Holds the database exclusively until the library has opened its own connection (it
// does so only after measuring), changes the files, then lets the batch go through.
void change_between_measure_and_label(const std::function<void()> &operation,
                                      const std::function<void()> &change) {
    ts = {0, 5'000'000};  // the batch waits out our lock for up to 1.5 s
    // A separate connection holding an exclusive transaction keeps the library's batch from
    // writing until COMMIT.
    database holder;
    holder.exec("BEGIN EXCLUSIVE;");
    // Counts this process's descriptors that are open on the database file, one of which is the
    // holder's.
    auto connections_to_db = [] {
        int count = 0;
        for (const auto &entry : fs::directory_iterator("/proc/self/fd")) {
            std::error_code error;
            if (fs::read_symlink(entry.path(), error) == db_path)
                ++count;
        }
        return count;
    };
    const int own = connections_to_db();
    std::thread worker(operation);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A count above the baseline means the library has opened its connection and so has finished
    // measuring; the 10 s deadline keeps a library that never connects from hanging the test.
    while (connections_to_db() == own && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    change();
    holder.exec("COMMIT;");
    // Joining after COMMIT lets the blocked batch finish, so results checked after this function
    // are final.
    worker.join();
}

struct swap_case {
    const char *name;
    std::function<void(const fs::path &)> change;
};

// Overwrites the last byte in place: same inode and same size, only the content differs.
void rewrite_in_place(const fs::path &file) {
    std::ofstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(-1, std::ios::end);
    out.put('\x5a');
}

// Same size and same time, another inode: only the identity check can tell.
void replace_by_rename(const fs::path &file) {
    std::string bytes = read_file(file);
    // XOR with a nonzero byte always changes the last byte; the copy gets program()'s mtime and
    // rename puts a new inode under the same path.
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5a);
    const fs::path swapped = file.string() + ".new";
    write_file(swapped, bytes);
    set_mtime(swapped, 1700000000, 123456789);
    fs::rename(swapped, file);
}

class WlistOpsSwap : public WlistOps, public testing::WithParamInterface<swap_case> {};

TEST_P(WlistOpsSwap, SingleAddNeverLabelsSwappedContent) {
    const fs::path file = program(work / "tool");
    const row measured = admitted(file, file, 1);
    // Starts at 1 so a worker that never stored a result fails the -1 check.
    std::atomic<int> result{1};
    change_between_measure_and_label([&] { result = exectl_wlist_add(file.c_str()); },
                                     [&] { GetParam().change(file); });
    EXPECT_EQ(result, -1);
    // The row written from the first measurement is kept, but the changed file is left unlabelled
    // and the call returns -1.
    EXPECT_EQ(db.rows(), std::vector<row>{measured});
    expect_unlabelled(file);
}

TEST_P(WlistOpsSwap, MultiAddLabelsOnlyUnchangedFiles) {
    const fs::path swapped = program(work / "swapped");
    const fs::path steady = program(work / "steady");
    std::vector<std::string> inputs = {swapped, steady};
    std::vector<char *> paths = {inputs[0].data(), inputs[1].data()};
    std::atomic<int> result{-2};
    change_between_measure_and_label([&] { result = exectl_wlist_multi_add(paths.data(), paths.size()); },
                                     [&] { GetParam().change(swapped); });
    // Only the steady file counts and is labelled; the result starts at -2 so it cannot pass by
    // chance.
    EXPECT_EQ(result, 1);
    expect_unlabelled(swapped);
    expect_verified(steady);
}

INSTANTIATE_TEST_SUITE_P(Changes, WlistOpsSwap,
                         testing::Values(swap_case{"rewrite_in_place", rewrite_in_place},
                                         swap_case{"replace_by_rename", replace_by_rename}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
