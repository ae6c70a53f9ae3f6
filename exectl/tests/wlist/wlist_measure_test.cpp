// Measuring failures told apart: a file that is absent or of a type that may not be
// whitelisted is settled, while one that could not be measured for want of room,
// readable bytes or a digest engine may well be admissible; the boot scan keeps its
// lists for the second kind, so those must never fail with the first kind's errno.
#include "measure.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "child_process.h"
#include "exectl_test_files.h"
#include "sm3.h"
#include "xz_bombs.h"

namespace {

namespace fs = std::filesystem;
using exectl_test::read_file;
using exectl_test::write_file;

const fs::path work = "/opt/measure";
const std::string fixtures = WLIST_FIXTURE_DIR;

std::string module_bytes()
{
    return read_file(fixtures + "/object.o");
}

// Fills the file system of `dir` to the last page.
void fill(const fs::path &dir)
{
    const int fd = ::open((dir / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    ::close(fd);
}

struct failure_case {
    const char *name;
    std::function<std::string()> make;  // makes the file, returns the path to measure
    int error;
    bool settles;
};

void PrintTo(const failure_case &c, std::ostream *out)
{
    *out << c.name;
}

class MeasureFailure : public testing::TestWithParam<failure_case> {};

TEST_P(MeasureFailure, SettlesOnlyAbsentOrInadmissibleFiles)
{
    const std::string path = GetParam().make();
    exectl::measurement measured;
    errno = 0;
    EXPECT_EQ(exectl::measure_file(path.c_str(), exectl::measure_mode::admissible, measured), -1);
    const int error = errno;
    EXPECT_EQ(error, GetParam().error) << std::strerror(error);
    EXPECT_EQ(exectl::measure_error_settles_file(error), GetParam().settles);
    EXPECT_EQ(measured.hash[0], '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Files, MeasureFailure,
    testing::Values(
        failure_case{"missing", [] { return (work / "missing").string(); }, ENOENT, true},
        failure_case{"directory",
                     [] {
                         fs::create_directories(work / "dir");
                         return (work / "dir").string();
                     },
                     EISDIR, true},
        failure_case{"link_to_a_module",
                     [] {
                         write_file(work / "m.ko", module_bytes());
                         fs::create_symlink(work / "m.ko", work / "link.ko");
                         return (work / "link.ko").string();
                     },
                     EINVAL, true},
        failure_case{"text",
                     [] {
                         write_file(work / "notes", "just text\n");
                         return (work / "notes").string();
                     },
                     EINVAL, true},
        failure_case{"corrupt_xz",
                     [] {
                         std::string packed = xz_bombs::encode(module_bytes());
                         packed[packed.size() / 2] = static_cast<char>(packed[packed.size() / 2] ^ 0x5a);
                         write_file(work / "corrupt.ko.xz", packed);
                         return (work / "corrupt.ko.xz").string();
                     },
                     EINVAL, true},
        // A module in front: what unpacks within the limit is admissible.
        failure_case{"xz_past_the_limit",
                     [] {
                         write_file(work / "bomb.ko.xz",
                                    xz_bombs::encode(module_bytes()) + xz_bombs::stated_over_limit());
                         return (work / "bomb.ko.xz").string();
                     },
                     EINVAL, true},
        failure_case{"xz_with_tmp_full",
                     [] {
                         write_file(work / "m.ko.xz", xz_bombs::encode(module_bytes()));
                         EXPECT_EQ(mount("full-tmp", "/tmp", "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
                         fill("/tmp");
                         return (work / "m.ko.xz").string();
                     },
                     ENOSPC, false},
        // Its size reads 0, but no byte of it can be read.
        failure_case{"unreadable", [] { return std::string("/proc/self/mem"); }, EIO, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MeasureFailure, AModuleIsMeasuredWhenTmpHasRoom)
{
    write_file(work / "m.ko.xz", xz_bombs::encode(module_bytes()));
    exectl::measurement measured;
    ASSERT_EQ(exectl::measure_file((work / "m.ko.xz").c_str(), exectl::measure_mode::admissible, measured), 0)
        << std::strerror(errno);
    EXPECT_EQ(measured.ftype, 4);
    EXPECT_EQ(std::strlen(measured.hash), exectl::sm3_hex_size);
}

// The probe's output line for `file`, run with `extra` added to the environment.
std::string probe(const fs::path &file, const std::vector<std::string> &extra = {})
{
    return exectl_test::run_program(MEASURE_PROBE_PROG, {MEASURE_PROBE_PROG, file}, exectl_test::test_environment(extra))
        .out;
}

// A configuration that loads only the provider without digests: SM3 cannot be fetched.
TEST(MeasureDigestEngine, AnEngineWithoutSm3SettlesNothing)
{
    const fs::path program = work / "prog";
    fs::create_directories(work);
    fs::copy_file(fixtures + "/prog_exec", program);
    const fs::path config = work / "base-only.cnf";
    write_file(config, "openssl_conf = openssl_init\n"
                       "[openssl_init]\n"
                       "providers = provider_sect\n"
                       "[provider_sect]\n"
                       "base = base_sect\n"
                       "[base_sect]\n"
                       "activate = 1\n");

    EXPECT_EQ(probe(program), "0 0 1\n");
    EXPECT_EQ(probe(program, {"OPENSSL_CONF=" + config.string()}), "-1 " + std::to_string(ENOTSUP) + " 0\n");
    EXPECT_FALSE(exectl::measure_error_settles_file(ENOTSUP));
    EXPECT_TRUE(exectl::sm3_usable());
}

}  // namespace
