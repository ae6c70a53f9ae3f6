// Label restore from the whitelist database: the progress line, which rows are renewed,
// that an intact system is not read at all, and overlay paths labelled on their real
// upper and lower copies.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/mount.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "exectl_restore.h"
#include "restore_test_util.h"
#include "syslog_listener.h"

namespace {

using namespace restore_test;

constexpr const char *sentinel = "restore-test sentinel";

// The debug lines of this program (default identity: its name), in arrival order, up
// to a sentinel line the test logs itself, so an absent line is really absent.
std::vector<std::string> debug_lines(tarvo_test::SyslogListener &listener) {
    syslog(LOG_DEBUG, "%s", sentinel);
    std::vector<std::string> lines;
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto messages = listener.wait_for(lines.size() + 1);
        lines.clear();
        bool complete = false;
        for (const std::string &message : messages) {
            const std::string marker = " restore_test: ";
            auto at = message.find(marker);
            EXPECT_EQ(message.rfind("<15>", 0), 0u) << message;
            EXPECT_NE(at, std::string::npos) << message;
            if (at == std::string::npos)
                continue;
            std::string text = message.substr(at + marker.size());
            if (text == sentinel) {
                complete = true;
                break;
            }
            lines.push_back(text);
        }
        if (complete)
            return lines;
    }
    ADD_FAILURE() << "the sentinel line never arrived";
    return lines;
}

std::string bar(int filled) {
    std::string cells(static_cast<std::size_t>(filled), '=');
    if (filled < 50)
        cells += '>' + std::string(static_cast<std::size_t>(49 - filled), '-');
    return cells;
}

class RestoreTest : public testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(dir);
        fs::create_directories(dir);
        database::create(RESTORE_SCHEMA);
    }

    // A file with a fixed time and its digest.
    stored_row make_file(const std::string &name, const std::string &content, std::int64_t seconds) {
        const fs::path path = dir / name;
        write_file(path, content);
        set_mtime(path, seconds, 123456789);
        return {path.string(), sm3_of(content)};
    }

    const fs::path dir = "/tmp/restore";
    tarvo_test::SyslogListener listener;
};

TEST_F(RestoreTest, ThreeRowsDrawTheExactProgressLine) {
    std::vector<stored_row> rows;
    for (int i = 0; i < 3; ++i) {
        rows.push_back(make_file("file" + std::to_string(i), "content " + std::to_string(i), 1000 + i));
        write_label(rows.back().fpath, current_label(rows.back().fpath));
    }
    insert_rows(rows);

    int result = -1;
    const std::string out = capture_stdout([&] { result = exectl_xattr_set_by_database(); });

    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "\r[" + bar(16) + "] 33.3% (1/3)" + "\r[" + bar(33) + "] 66.7% (2/3)" + "\r[" + bar(50) +
                       "] 100.0% (3/3)\n");
    EXPECT_EQ(debug_lines(listener), std::vector<std::string>{});
}

TEST_F(RestoreTest, EmptyWhitelistWritesNothingAndSaysSo) {
    int result = -1;
    const std::string out = capture_stdout([&] { result = exectl_xattr_set_by_database(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(debug_lines(listener), std::vector<std::string>{"No exectl xattr need to restore."});
}

TEST_F(RestoreTest, UnreadableDatabaseEndsWithTheNewlineOnly) {
    fs::remove(db_path);
    int result = -1;
    const std::string out = capture_stdout([&] { result = exectl_xattr_set_by_database(); });
    EXPECT_EQ(result, 0);
    EXPECT_EQ(out, "\n");
    EXPECT_EQ(debug_lines(listener), std::vector<std::string>{});
}

// One row each; what the restore must do to its file.
struct row_case {
    const char *name;
    enum { stale_label, no_label, cleared_label, changed_content, missing_file, directory } setup;
    bool upper_case_hash;
    bool labelled_after;
    enum { success_line, failure_line, no_line } log;
};

void PrintTo(const row_case &c, std::ostream *out) { *out << c.name; }

class RestoreRowTest : public RestoreTest, public testing::WithParamInterface<row_case> {};

TEST_P(RestoreRowTest, RenewsOnlyFilesThatStillMatch) {
    const row_case &c = GetParam();
    stored_row row = make_file("target", "#!/bin/sh\necho restored\n", 5000);
    const std::array<unsigned char, 16> stale = label_bytes(4000, 1);
    switch (c.setup) {
    case row_case::stale_label:
        write_label(row.fpath, stale);
        break;
    case row_case::no_label:
        break;
    case row_case::cleared_label:
        write_label(row.fpath, cleared_label());
        break;
    case row_case::changed_content:
        write_label(row.fpath, stale);
        write_file(row.fpath, "#!/bin/sh\necho tampered\n");
        break;
    case row_case::missing_file:
        fs::remove(row.fpath);
        break;
    case row_case::directory:
        fs::remove(row.fpath);
        fs::create_directory(row.fpath);
        break;
    }
    if (c.upper_case_hash)
        for (char &ch : row.hash)
            ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const auto label_before = read_label(row.fpath);
    insert_rows({row});

    const std::string out = capture_stdout([] { EXPECT_EQ(exectl_xattr_set_by_database(), 0); });

    EXPECT_EQ(out, "\r[" + bar(50) + "] 100.0% (1/1)\n");
    if (c.labelled_after)
        EXPECT_EQ(read_label(row.fpath), current_label(row.fpath));
    else
        EXPECT_EQ(read_label(row.fpath), label_before);
    std::vector<std::string> expected;
    if (c.log == row_case::success_line)
        expected.push_back("Restore exectl xattr by db success:" + row.fpath);
    if (c.log == row_case::failure_line)
        expected.push_back("Restore exectl xattr by db failed:" + row.fpath + ", " + row.hash);
    EXPECT_EQ(debug_lines(listener), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RestoreRowTest,
    testing::Values(row_case{"StaleLabelRenewed", row_case::stale_label, false, true, row_case::success_line},
                    row_case{"UnlabelledFileLabelled", row_case::no_label, false, true, row_case::success_line},
                    row_case{"ClearedLabelRenewed", row_case::cleared_label, false, true, row_case::success_line},
                    row_case{"UpperCaseHashMatches", row_case::stale_label, true, true, row_case::success_line},
                    row_case{"ChangedFileLeftAlone", row_case::changed_content, false, false,
                             row_case::failure_line},
                    row_case{"ChangedFileUpperCaseHash", row_case::changed_content, true, false,
                             row_case::failure_line},
                    row_case{"MissingFileSilent", row_case::missing_file, false, false, row_case::no_line},
                    row_case{"DirectorySilent", row_case::directory, false, false, row_case::no_line}),
    [](const testing::TestParamInfo<row_case> &info) { return std::string(info.param.name); });

// Reads are made visible through access times: on a strictatime mount every read of a
// file's content moves its atime, while lgetxattr and lstat never do. The stored
// digests are all wrong, so a digest taken anyway would also show as a failure line.
class RestoreIntactTest : public RestoreTest {
protected:
    void SetUp() override {
        RestoreTest::SetUp();
        ASSERT_EQ(mount("restore-atime", dir.c_str(), "tmpfs", MS_STRICTATIME, nullptr), 0) << std::strerror(errno);
    }

    static struct timespec atime_of(const std::string &path) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0)
            throw std::runtime_error("lstat " + path);
        return st.st_atim;
    }

    // The atime is set far in the past without touching the mtime the label holds.
    static void age_atime(const std::string &path) {
        struct timespec times[2] = {{100, 0}, {0, UTIME_OMIT}};
        if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
            throw std::runtime_error("utimensat " + path);
    }
};

TEST_F(RestoreIntactTest, CurrentLabelsAreNeverMeasured) {
    std::vector<stored_row> rows;
    for (int i = 0; i < 4; ++i) {
        stored_row row = make_file("intact" + std::to_string(i), "payload " + std::to_string(i), 2000 + i);
        write_label(row.fpath, current_label(row.fpath));
        row.hash = sm3_of("something else " + std::to_string(i));
        age_atime(row.fpath);
        rows.push_back(row);
    }
    insert_rows(rows);

    const std::string out = capture_stdout([] { EXPECT_EQ(exectl_xattr_set_by_database(), 0); });

    EXPECT_TRUE(out.ends_with("\r[" + bar(50) + "] 100.0% (4/4)\n")) << out;
    for (const stored_row &row : rows) {
        EXPECT_EQ(atime_of(row.fpath).tv_sec, 100) << row.fpath << " was read";
        EXPECT_EQ(read_label(row.fpath), current_label(row.fpath));
    }
    EXPECT_EQ(debug_lines(listener), std::vector<std::string>{});
}

// The observation above is only worth something if a digest does move the atime here.
TEST_F(RestoreIntactTest, AStaleLabelIsMeasuredAndThatShows) {
    stored_row row = make_file("stale", "payload", 3000);
    write_label(row.fpath, label_bytes(1, 1));
    age_atime(row.fpath);
    insert_rows({row});

    capture_stdout([] { exectl_xattr_set_by_database(); });

    EXPECT_GT(atime_of(row.fpath).tv_sec, 100);
    EXPECT_EQ(debug_lines(listener), std::vector<std::string>{"Restore exectl xattr by db success:" + row.fpath});
}


// Holds each read of one file until the test lets it go, so that content can be
// changed at an exact point of the restore: while the digest reads, or after its last
// read and before the label.
class read_gate {
public:
    explicit read_gate(const std::string &file)
        : group_(fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC, O_RDONLY | O_LARGEFILE)) {
        if (group_ < 0 || fanotify_mark(group_, FAN_MARK_ADD, FAN_ACCESS_PERM, AT_FDCWD, file.c_str()) != 0)
            throw std::runtime_error(std::string("fanotify: ") + std::strerror(errno));
    }
    read_gate(const read_gate &) = delete;
    read_gate &operator=(const read_gate &) = delete;
    ~read_gate() { close(group_); }  // whatever is still held is let go

    // Waits for the next read, runs `while_held`, then lets the read go on. False when
    // no read came in time.
    bool pass_next(const std::function<void()> &while_held = [] {}, int timeout_ms = 5000) {
        pollfd ready{group_, POLLIN, 0};
        if (poll(&ready, 1, timeout_ms) != 1)
            return false;
        fanotify_event_metadata event{};
        if (read(group_, &event, sizeof event) != static_cast<ssize_t>(sizeof event))
            return false;
        while_held();
        const fanotify_response allow{event.fd, FAN_ALLOW};
        const bool answered = write(group_, &allow, sizeof allow) == static_cast<ssize_t>(sizeof allow);
        close(event.fd);
        return answered;
    }

private:
    int group_;
};

struct swap_case {
    const char *name;
    int reads_before_swap;  // the swap happens while this read (from 1) is held
    bool in_place;          // rewrite the bytes, or rename another file over the name
};

void PrintTo(const swap_case &c, std::ostream *out) { *out << c.name; }

class RestoreSwapTest : public RestoreTest, public testing::WithParamInterface<swap_case> {};

// The digest matches the stored one; then, before the label is written, the file at
// that name is given other content. The label must not make the new content verified.
TEST_P(RestoreSwapTest, ContentSwappedAfterTheDigestIsNeverLabelled) {
    const swap_case &c = GetParam();
    stored_row row = make_file("swapped", std::string(10000, 'a'), 5000);
    write_label(row.fpath, label_bytes(4000, 1));
    insert_rows({row});
    const std::string other(10000, 'b');
    const fs::path replacement = dir / "replacement";
    write_file(replacement, other);

    std::atomic<bool> done{false};
    std::jthread restore;  // joined after the gate is gone, which lets any held read go
    read_gate gate(row.fpath);
    restore = std::jthread([&] {
        capture_stdout([] { exectl_xattr_set_by_database(); });
        done = true;
    });
    for (int read = 1; read < c.reads_before_swap; ++read)
        ASSERT_TRUE(gate.pass_next()) << "read " << read;
    ASSERT_TRUE(gate.pass_next([&] {
        if (c.in_place) {
            const int fd = open(row.fpath.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
            close(fd);
        } else {
            fs::rename(replacement, row.fpath);
        }
    }));
    while (!done)
        gate.pass_next([] {}, 20);
    restore.join();

    EXPECT_NE(read_label(row.fpath), current_label(row.fpath)) << "swapped content reads as verified";
    const auto lines = debug_lines(listener);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Restore exectl xattr by db success:" + row.fpath), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Swaps, RestoreSwapTest,
    // The digest reads the content, then once more to see the end of the file.
    testing::Values(swap_case{"RewrittenAfterTheLastRead", 2, true},
                    swap_case{"RenamedOverWhileRead", 1, false}),
    [](const testing::TestParamInfo<swap_case> &info) { return std::string(info.param.name); });

// A real overlay mount described by a layout file at either of its two places; the
// stage key read depends on the place, so only the right one finds the layers.
struct layout_case {
    const char *name;
    const char *layout_path;
    const char *stage;  // the directory the chosen stage key names
    const char *mode;
    const char *section_suffix;
};

void PrintTo(const layout_case &c, std::ostream *out) { *out << c.name; }

class RestoreOverlayTest : public RestoreTest, public testing::WithParamInterface<layout_case> {
protected:
    void SetUp() override {
        RestoreTest::SetUp();
        const layout_case &c = GetParam();
        layers = dir / "layers" / c.stage / "deploy0";
        for (const char *sub : {"upper", "lower1/bin", "lower2/bin", "work"})
            fs::create_directories(layers / sub);
        fs::create_directories(merged);
        write_file(c.layout_path, std::string("# written by the test\n"
                                              "[General]\n"
                                              "  Mode  =  ") +
                                      c.mode + "  \n"
                                      "Deploy = deploy0\n"
                                      "[Overlay]\n"
                                      "StageInitrd = initrd\n"
                                      "StageSystem = system\n"
                                      "PathPre = " + (dir / "layers").string() + "/<stage>/<Deploy>\n"
                                      "OverlayDir = /nowhere," + merged.string() + "\n"
                                      "[tmp.restore.merged-" + c.section_suffix + "]\n"
                                      "UpperDir = <PathPre>/upper\n"
                                      "LowerDir = <PathPre>/lower1:<PathPre>/lower2\n");
    }

    void mount_overlay() {
        const std::string options = "lowerdir=" + (layers / "lower1").string() + ":" + (layers / "lower2").string() +
                                    ",upperdir=" + (layers / "upper").string() +
                                    ",workdir=" + (layers / "work").string();
        ASSERT_EQ(mount("restore-overlay", merged.c_str(), "overlay", 0, options.c_str()), 0) << std::strerror(errno);
    }

    fs::path layers;
    const fs::path merged = dir / "merged";
};

TEST_P(RestoreOverlayTest, LabelsTheRealCopiesThatExist) {
    const std::string program = "#!/bin/sh\necho layered\n";
    const std::string original = "#!/bin/sh\necho original\n";
    // Only in the deeper lower layer; in both lower layers; copied up; changed above.
    write_file(layers / "lower2/bin/deep", program);
    write_file(layers / "lower1/bin/both_lower", program);
    write_file(layers / "lower2/bin/both_lower", program);
    write_file(layers / "lower1/bin/copied_up", program);
    write_file(layers / "lower1/bin/changed", original);
    for (const char *layer : {"lower1/bin", "lower2/bin"})
        for (const auto &entry : fs::directory_iterator(layers / layer))
            set_mtime(entry.path(), layer[5] == '1' ? 7000 : 7001, 1);
    mount_overlay();
    ASSERT_EQ(chmod((merged / "bin/copied_up").c_str(), 0755), 0);  // copies it up
    write_file(merged / "bin/only_upper", program);
    write_file(merged / "bin/changed", "#!/bin/sh\necho changed\n");
    const stored_row outside = make_file("outside", program, 7100);

    insert_rows({{(merged / "bin/deep").string(), sm3_of(program)},
                 {(merged / "bin/both_lower").string(), sm3_of(program)},
                 {(merged / "bin/copied_up").string(), sm3_of(program)},
                 {(merged / "bin/only_upper").string(), sm3_of(program)},
                 {(merged / "bin/changed").string(), sm3_of(original)},
                 outside});

    const std::string out = capture_stdout([] { EXPECT_EQ(exectl_xattr_set_by_database(), 0); });
    EXPECT_TRUE(out.ends_with("] 100.0% (6/6)\n")) << out;

    const fs::path upper = layers / "upper/bin", lower1 = layers / "lower1/bin", lower2 = layers / "lower2/bin";
    for (const fs::path &labelled : {lower2 / "deep", lower1 / "both_lower", lower2 / "both_lower",
                                     upper / "copied_up", lower1 / "copied_up", upper / "only_upper",
                                     lower1 / "changed", fs::path(outside.fpath)})
        EXPECT_EQ(read_label(labelled), current_label(labelled)) << labelled;
    EXPECT_EQ(read_label(upper / "changed"), std::nullopt);

    auto success = [](const fs::path &path) { return "Restore exectl xattr by db success:" + path.string(); };
    EXPECT_EQ(debug_lines(listener),
              (std::vector<std::string>{
                  "OverlayFS is enabled.", success(lower2 / "deep"), success(lower1 / "both_lower"),
                  success(lower2 / "both_lower"), success(upper / "copied_up"), success(lower1 / "copied_up"),
                  success(upper / "only_upper"),
                  "Restore exectl xattr by db failed:" + (upper / "changed").string() + ", " + sm3_of(original),
                  success(lower1 / "changed"), success(outside.fpath)}));
}

// Labels already current on the merged path are skipped before any mapping.
TEST_P(RestoreOverlayTest, CurrentMergedLabelSkipsEveryLayer) {
    const std::string program = "#!/bin/sh\necho layered\n";
    write_file(layers / "lower1/bin/tool", program);
    mount_overlay();
    write_label(merged / "bin/tool", current_label(merged / "bin/tool"));  // copies it up
    insert_rows({{(merged / "bin/tool").string(), sm3_of(program)}});

    capture_stdout([] { exectl_xattr_set_by_database(); });

    EXPECT_EQ(read_label(layers / "lower1/bin/tool"), std::nullopt);
    EXPECT_EQ(debug_lines(listener), std::vector<std::string>{"OverlayFS is enabled."});
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, RestoreOverlayTest,
    testing::Values(layout_case{"Initrd", "/root/sysroot/ostree/pkgs/system-ovl.conf", "initrd", "maintain", "M"},
                    layout_case{"System", "/sysroot/ostree/pkgs/system-ovl.conf", "system", "normal", "N"}),
    [](const testing::TestParamInfo<layout_case> &info) { return std::string(info.param.name); });

}  // namespace
