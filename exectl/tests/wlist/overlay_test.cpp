// Overlay layout: the layout file's location and stage key, the INI reading rules,
// token expansion, and the mapping of paths to real upper and lower files, checked
// against a real overlay mount. Each test case runs in a fresh process and sandbox,
// so the once-per-process table starts unloaded in every test.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <string>
#include <vector>

#include "exectl_overlay.h"
#include "wlist_ops_fixtures.h"

namespace {

using namespace wlist_ops_test;
using wlist_ops_test::PrintTo;  // parameters print as their names

// The initrd location is the system one under /root. When both files exist, OverlayLocation shows
// the initrd file is read and its StageInitrd key fills <stage>; otherwise StageSystem does.
constexpr const char *initrd_layout = "/root/sysroot/ostree/pkgs/system-ovl.conf";
constexpr const char *system_layout = "/sysroot/ostree/pkgs/system-ovl.conf";

// The real paths of `path`, or an empty list when the call gives -1.
std::vector<std::string> mapped(const std::string &path) {
    // Zero-initialised so count starts at 0. Any nonzero answer and an answer with no paths both
    // become an empty list, so callers cannot tell a refusal from a path that has no real files.
    overlay_file_paths out{};
    if (get_overlay_file_paths(path.c_str(), &out) != 0)
        return {};
    std::vector<std::string> result;
    for (int i = 0; i < out.count; ++i)
        result.emplace_back(out.paths[i]);
    return result;
}

// The tmpfs gives the layers a filesystem apart from the sandbox root. The errno text is printed
// when mounting fails.
void mount_tmpfs(const fs::path &where) {
    fs::create_directories(where);
    ASSERT_EQ(mount("tmpfs", where.c_str(), "tmpfs", 0, nullptr), 0) << std::strerror(errno);
}

class OverlayMount : public testing::Test {
protected:
    // The order matters: the tmpfs comes first, then the layer directories and their files, then
    // the overlay mount, then the copy-up write; the layout file is written last. Traced through
    // the layout below, Deploy=dep and StageSystem=sys turn PathPre into /srv/ovl/dep-sys.
    // UpperDir then becomes /srv/ovl/dep-sys/sys/upper, the same directory mounted here. The empty
    // entries in OverlayDir and LowerDir (",,", "::", a trailing ":") must be skipped. The section
    // [opt.merged-N] is /opt/merged without its first slash, with dots for slashes, and with the N
    // suffix that Mode=normal selects.
    void SetUp() override {
        // Upper and work directories may not live on the sandbox's own overlay root.
        mount_tmpfs("/srv/ovl");
        const fs::path layers = "/srv/ovl/dep-sys/sys";
        for (auto dir : {"upper", "work", "l1/bin", "l2/bin"})
            fs::create_directories(layers / dir);
        write_file(layers / "l2/bin/tool", "from lower 2");
        write_file(layers / "l1/bin/tool", "from lower 1");
        write_file(layers / "l1/bin/only-l1", "only in lower 1");
        fs::create_directories("/opt/merged");
        // l1 comes first in lowerdir, so it is the upper of the two lower layers; its bin/tool
        // hides the one in l2.
        const std::string options = "lowerdir=" + (layers / "l1").string() + ":" + (layers / "l2").string() +
                                    ",upperdir=" + (layers / "upper").string() +
                                    ",workdir=" + (layers / "work").string();
        ASSERT_EQ(mount("overlay", "/opt/merged", "overlay", 0, options.c_str()), 0) << std::strerror(errno);
        // Writing through the mount copies the file up into the upper layer.
        write_file("/opt/merged/bin/tool", "written through the overlay");

        write_file(system_layout,
                   "[General]\n"
                   "Mode=normal\n"
                   "Deploy=dep\n"
                   "[Overlay]\n"
                   "StageSystem=sys\n"
                   "PathPre=/srv/ovl/<Deploy>-<stage>\n"
                   "OverlayDir=,/opt/merged,,\n"
                   "[opt.merged-N]\n"
                   "UpperDir=<PathPre>/<stage>/upper\n"
                   "LowerDir=<PathPre>/<stage>/l1::<PathPre>/<stage>/l2:\n");
    }
    // The overlay is detached before the tmpfs that holds its layers. MNT_DETACH lets both go even
    // while something still uses them.
    void TearDown() override {
        umount2("/opt/merged", MNT_DETACH);
        umount2("/srv/ovl", MNT_DETACH);
    }
};

// Existing files are listed upper first, then the lower layers in mount order, and missing layers
// are left out. Paths that only share characters with /opt/merged (/opt/mergedx), paths above it
// (/opt), and names absent from every layer all map to nothing.
TEST_F(OverlayMount, MapsToExistingLayersUpperFirst) {
    const std::string layers = "/srv/ovl/dep-sys/sys";
    struct query {
        std::string path;
        std::vector<std::string> expected;
    };
    const std::vector<query> queries = {
        {"/opt/merged/bin/tool", {layers + "/upper/bin/tool", layers + "/l1/bin/tool", layers + "/l2/bin/tool"}},
        {"/opt/merged/bin/only-l1", {layers + "/l1/bin/only-l1"}},
        {"/opt/merged", {layers + "/upper", layers + "/l1", layers + "/l2"}},
        {"/opt/merged/bin/missing", {}},
        {"/opt/mergedx/bin/tool", {}},
        {"/opt", {}},
    };
    // 0 means the layout was read; the mapping calls that follow use the table loaded here.
    ASSERT_EQ(overlay_manager_init(), 0);
    for (const auto &q : queries)
        EXPECT_EQ(mapped(q.path), q.expected) << q.path;
    // The first real path is what the mount itself shows.
    EXPECT_EQ(read_file(layers + "/upper/bin/tool"), read_file("/opt/merged/bin/tool"));
}

// With no layout file at either location, loading fails and every path maps to nothing.
TEST(OverlayLayout, MissingLayoutMeansNoOverlay) {
    EXPECT_EQ(overlay_manager_init(), -1);
    EXPECT_TRUE(mapped("/usr/bin/ls").empty());
}

// This first layout has no OverlayDir, so loading fails. The same process then loads a corrected
// file, which shows a failure is not kept.
TEST(OverlayLayout, FailedLoadIsRetriedAndSuccessIsKeptForTheProcess) {
    write_file("/srv/u1/f", "1");
    write_file("/srv/u2/f", "2");
    write_file(system_layout, "[Overlay]\nPathPre=/x\n[o-N]\nUpperDir=/srv/u1\n");
    EXPECT_EQ(overlay_manager_init(), -1);

    write_file(system_layout, "[Overlay]\nOverlayDir=/o\n[o-N]\nUpperDir=/srv/u1\n");
    EXPECT_EQ(overlay_manager_init(), 0);
    EXPECT_EQ(mapped("/o/f"), std::vector<std::string>{"/srv/u1/f"});

    // Later edits of the layout are not seen by this process.
    write_file(system_layout, "[Overlay]\nOverlayDir=/o\n[o-N]\nUpperDir=/srv/u2\n");
    // The second load answers 0 again but still maps to /srv/u1, because the table read first is
    // kept for the process.
    EXPECT_EQ(overlay_manager_init(), 0);
    EXPECT_EQ(mapped("/o/f"), std::vector<std::string>{"/srv/u1/f"});
}

// initrd and system say which of the two layout files exist; expected is the one path /o/f must
// map to.
struct location_case {
    const char *name;
    bool initrd;
    bool system;
    const char *expected;
};

class OverlayLocation : public testing::TestWithParam<location_case> {};

// The layout puts <stage> in UpperDir, so the mapped directory shows which stage key was taken.
TEST_P(OverlayLocation, InitrdLayoutWinsAndPicksItsStageKey) {
    for (auto stage : {"ini", "sys"})
        write_file(std::string("/srv/stages/") + stage + "/f", stage);
    // Both files are the same text naming both stage keys: only the location decides.
    const std::string layout = "[Overlay]\nOverlayDir=/o\nStageInitrd=ini\nStageSystem=sys\n"
                               "[o-N]\nUpperDir=/srv/stages/<stage>\n";
    if (GetParam().initrd)
        write_file(initrd_layout, layout);
    if (GetParam().system)
        write_file(system_layout, layout);
    EXPECT_EQ(mapped("/o/f"), std::vector<std::string>{GetParam().expected});
}

INSTANTIATE_TEST_SUITE_P(Files, OverlayLocation,
                         testing::Values(location_case{"initrd_only", true, false, "/srv/stages/ini/f"},
                                         location_case{"system_only", false, true, "/srv/stages/sys/f"},
                                         location_case{"both", true, true, "/srv/stages/ini/f"}),
                         [](const auto &info) { return std::string(info.param.name); });

struct mode_case {
    const char *name;
    const char *before_general;  // sections written before [General]
    const char *general;         // body of [General]
    char suffix;                 // 'M' or 'N': which per-directory section is used
};

class OverlayMode : public testing::TestWithParam<mode_case> {};

// Both sections map /o. Mode=maintain picks [o-M] and anything else picks [o-N], so the answer
// shows which mode the reader saw.
TEST_P(OverlayMode, ModeSelectsTheSectionSuffix) {
    write_file("/srv/mode/m/f", "maintain");
    write_file("/srv/mode/n/f", "normal");
    write_file(system_layout, std::string(GetParam().before_general) + "[General]\n" + GetParam().general +
                                  "\n[Overlay]\nOverlayDir=/o\n"
                                  "[o-M]\nUpperDir=/srv/mode/m\n"
                                  "[o-N]\nUpperDir=/srv/mode/n\n");
    const std::string expected = GetParam().suffix == 'M' ? "/srv/mode/m/f" : "/srv/mode/n/f";
    EXPECT_EQ(mapped("/o/f"), std::vector<std::string>{expected});
}

// Each case below is read to its expected mode. The value must be exactly "maintain": "Maintain"
// and "maintain # on" both fall back to N. A key outside [General] is ignored, and so is a header
// written "[ General ]". Only the first Mode line counts, and a line without "=" is skipped.
INSTANTIATE_TEST_SUITE_P(
    IniRules, OverlayMode,
    testing::Values(mode_case{"maintain", "", "Mode=maintain", 'M'},
                    mode_case{"normal", "", "Mode=normal", 'N'},
                    mode_case{"absent", "", "", 'N'},
                    mode_case{"blanks_around", "", "   Mode   =   maintain   ", 'M'},
                    mode_case{"tabs_around", "", "\tMode\t=\tmaintain\t", 'M'},
                    mode_case{"hash_comment", "", "# Mode=maintain", 'N'},
                    mode_case{"semicolon_comment", "", "; Mode=maintain", 'N'},
                    mode_case{"first_wins_normal", "", "Mode=normal\nMode=maintain", 'N'},
                    mode_case{"first_wins_maintain", "", "Mode=maintain\nMode=normal", 'M'},
                    mode_case{"line_without_equals_ignored", "", "Mode\nMode=maintain", 'M'},
                    mode_case{"other_section", "[Other]\nMode=maintain\n", "", 'N'},
                    mode_case{"case_sensitive_value", "", "Mode=Maintain", 'N'},
                    mode_case{"no_inline_comments", "", "Mode=maintain # on", 'N'},
                    mode_case{"section_name_exact", "[ General ]\nMode=maintain\n", "", 'N'}),
    [](const auto &info) { return std::string(info.param.name); });

struct prefix_case {
    const char *name;
    const char *overlay_dir;
};

class OverlayPrefix : public testing::TestWithParam<prefix_case> {};

// /usr/lib/x.so matches both /usr and /usr/lib, and the longer one, section usr.lib-N, wins.
// /usr/libx/y matches /usr/lib only as text, not at a "/", so it goes to /usr. /usrlib matches
// neither. The listed order of OverlayDir must not change this.
TEST_P(OverlayPrefix, LongestPrefixOnAComponentBoundaryWins) {
    write_file("/srv/usr/lib/x.so", "a");
    write_file("/srv/usr/libx/y", "a");
    write_file("/srv/usrlib/x.so", "b");
    write_file(system_layout, std::string("[Overlay]\nOverlayDir=") + GetParam().overlay_dir +
                                  "\n[usr-N]\nUpperDir=/srv/usr\n[usr.lib-N]\nUpperDir=/srv/usrlib\n");
    EXPECT_EQ(mapped("/usr/lib/x.so"), std::vector<std::string>{"/srv/usrlib/x.so"});
    EXPECT_EQ(mapped("/usr/libx/y"), std::vector<std::string>{"/srv/usr/libx/y"});
    EXPECT_TRUE(mapped("/usrlib/x.so").empty());
}

INSTANTIATE_TEST_SUITE_P(Orders, OverlayPrefix,
                         testing::Values(prefix_case{"short_first", "/usr,/usr/lib"},
                                         prefix_case{"long_first", "/usr/lib,/usr"}),
                         [](const auto &info) { return std::string(info.param.name); });

// lower_kept is how many of the 20 lower directories, counted from the first, appear in the
// answer.
struct limit_case {
    const char *name;
    bool upper;
    std::size_t lower_kept;
};

class OverlayDirectoryLimit : public testing::TestWithParam<limit_case> {};

// The answer holds at most 16 real paths, and an upper directory takes one of them. So 20 lower
// directories keep 15 with an upper and 16 without.
TEST_P(OverlayDirectoryLimit, AtMostSixteenDirectoriesUpperFirst) {
    std::string lower;
    for (int i = 0; i < 20; ++i) {
        write_file("/srv/l/" + std::to_string(i) + "/f", "x");
        lower += (i ? ":" : "") + std::string("/srv/l/") + std::to_string(i);
    }
    write_file("/srv/u/f", "x");
    write_file(system_layout, std::string("[Overlay]\nOverlayDir=/o\n[o-N]\n") +
                                  (GetParam().upper ? "UpperDir=/srv/u\n" : "") + "LowerDir=" + lower + "\n");
    std::vector<std::string> expected;
    if (GetParam().upper)
        expected.push_back("/srv/u/f");
    for (std::size_t i = 0; i < GetParam().lower_kept; ++i)
        expected.push_back("/srv/l/" + std::to_string(i) + "/f");
    EXPECT_EQ(mapped("/o/f"), expected);
}

INSTANTIATE_TEST_SUITE_P(Upper, OverlayDirectoryLimit,
                         testing::Values(limit_case{"with_upper", true, 15},
                                         limit_case{"without_upper", false, 16}),
                         [](const auto &info) { return std::string(info.param.name); });

// Of 70 overlaid directories, only the first 64 (/p0 to /p63) are kept. /p64 and later map to
// nothing even though their sections exist.
TEST(OverlayLayout, AtMostSixtyFourOverlaidDirectories) {
    std::string overlay_dirs;
    std::string sections;
    for (int i = 0; i < 70; ++i) {
        const std::string n = std::to_string(i);
        overlay_dirs += (i ? "," : "") + std::string("/p") + n;
        sections += "[p" + n + "-N]\nUpperDir=/srv/p/" + n + "\n";
        write_file("/srv/p/" + n + "/f", n);
    }
    write_file(system_layout, "[Overlay]\nOverlayDir=" + overlay_dirs + "\n" + sections);
    EXPECT_EQ(mapped("/p63/f"), std::vector<std::string>{"/srv/p/63/f"});
    EXPECT_TRUE(mapped("/p64/f").empty());
}

// Values longer than the space the layout gives them are cut, and a long overlaid
// directory's section name is cut the same way as a long section header, so both
// still meet.
struct space_case {
    const char *name;
    std::string layout;
    std::string overlaid;  // the prefix the query path starts with
    std::string expected;  // the one real path the query must map to
};

class OverlayValueSpace : public testing::TestWithParam<space_case> {};

// The expected file is created where the cut value points. A mapping that kept the full value
// would name a path that does not exist.
TEST_P(OverlayValueSpace, LongValuesAreCutToTheirSpace) {
    write_file(GetParam().expected, "x");
    write_file(system_layout, GetParam().layout);
    EXPECT_EQ(mapped(GetParam().overlaid + "/f"), std::vector<std::string>{GetParam().expected});
}

// These are defined above the instantiation that uses them, so they are built before it within
// this file. A 200-character value keeps its first 127 characters. The overlaid directory has 140
// letters after its slash, while its section header names only 126 letters plus -N. The two meet
// only if the derived section name is cut the same way as the header.
const std::string long_word(200, 'd');
const std::string cut_word(127, 'd');
const std::string long_dir = "/" + std::string(140, 'o');

INSTANTIATE_TEST_SUITE_P(
    Values, OverlayValueSpace,
    testing::Values(
        space_case{"deploy", "[General]\nDeploy=" + long_word +
                                 "\n[Overlay]\nPathPre=/srv/v/<Deploy>\nOverlayDir=/o\n[o-N]\nUpperDir=<PathPre>\n",
                   "/o", "/srv/v/" + cut_word + "/f"},
        space_case{"stage", "[Overlay]\nStageSystem=" + long_word +
                                "\nOverlayDir=/o\n[o-N]\nLowerDir=/srv/s/<stage>\n",
                   "/o", "/srv/s/" + cut_word + "/f"},
        space_case{"section_name", "[Overlay]\nOverlayDir=" + long_dir + "\n[" + std::string(126, 'o') +
                                       "-N]\nUpperDir=/srv/long\n",
                   long_dir, "/srv/long/f"}),
    [](const auto &info) { return std::string(info.param.name); });

// The layout still loads (0), but an entry whose UpperDir is empty and whose LowerDir holds only
// empty entries lists no directories, so /o/f maps to nothing.
TEST(OverlayLayout, EntryWithoutDirectoriesMapsNothing) {
    write_file("/srv/any/f", "x");
    write_file(system_layout, "[Overlay]\nOverlayDir=/o\n[o-N]\nUpperDir=\nLowerDir=::\n");
    EXPECT_EQ(overlay_manager_init(), 0);
    EXPECT_TRUE(mapped("/o/f").empty());
}

// A null path or a null output each give -1.
TEST(OverlayLayout, RefusesNullArguments) {
    overlay_file_paths out{};
    EXPECT_EQ(get_overlay_file_paths(nullptr, &out), -1);
    EXPECT_EQ(get_overlay_file_paths("/usr/bin/ls", nullptr), -1);
}

}  // namespace
