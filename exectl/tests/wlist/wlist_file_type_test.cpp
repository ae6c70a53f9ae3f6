// File-type classification on real files: ELF programs, libraries and objects built
// by the compiler, crafted headers, scripts, and xz files made with liblzma.
#include <gtest/gtest.h>
#include <lzma.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "exectl_file_type.h"
#include "syslog_listener.h"
#include "wlist_data_test_util.h"
#include "xz_bombs.h"

namespace fs = std::filesystem;
using wlist_test::read_file;
using wlist_test::write_file;

namespace {

// The fixture directory comes from the build's WLIST_FIXTURE_DIR definition; fixtures are copied
// into work paths with place before they are classified.
const std::string fixtures = WLIST_FIXTURE_DIR;
// Every file the tests write goes below this directory; the xz tests also expect copies in /tmp,
// outside it.
const std::string work = "/opt/wlist-file-type";

// Makes any missing parent directories, then copies the fixture over any earlier copy. One fixture
// can therefore be placed under several names (prog_exec as both prog and libnot.so.1), and a path
// can be reused. It returns path so the call can be passed straight to parse_file_type_v2.
std::string place(const std::string &fixture, const std::string &path)
{
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(fixtures + "/" + fixture, path, fs::copy_options::overwrite_existing);
    return path;
}

// A bare 64-bit little-endian ELF header of the given e_type.
std::string elf_header(uint16_t type)
{
    // Only the 64-byte ELF header, zero-filled, with no program or section headers after it. The
    // ident bytes are the magic, class 2 (64-bit), data 1 (little-endian) and version 1.
    std::string header(64, '\0');
    const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 2, 1, 1};
    std::copy(std::begin(ident), std::end(ident), header.begin());
    // e_type sits at offsets 16-17 in little-endian order: for ET_DYN (3), byte 16 is 3 and byte
    // 17 is 0.
    header[16] = static_cast<char>(type & 0xff);
    header[17] = static_cast<char>(type >> 8);
    header[18] = 62;  // x86-64
    header[20] = 1;   // EV_CURRENT
    header[52] = 64;  // e_ehsize
    return header;
}

// The call's result when it returns within a few seconds, run in a child process so
// that a call blocked for good can be killed; nothing when it blocked.
std::optional<int> result_within_seconds(const std::function<int()> &call)
{
    // The child runs the call and exits while the parent polls, so a call that never returns
    // leaves only the child stuck, and SIGKILL ends it.
    pid_t child = fork();
    if (child == 0)
        _exit(call() + 1);  // results from -1 up
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child still runs, so the loop checks the 5-second
    // deadline every 5 ms instead of waiting for good.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // Reaping after the kill keeps a zombie from outliving the test.
            waitpid(child, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A child ended by a signal, such as a crash inside the call, also gives no result, so an
    // EXPECT_EQ against a value fails just as it does for a block.
    if (!WIFEXITED(status))
        return std::nullopt;
    // Undoes the shift: status 0 gives -1.
    return WEXITSTATUS(status) - 1;
}

bool ends_with(const std::string &text, const std::string &suffix)
{
    // The size check comes first so that text.size() - suffix.size() cannot wrap around when the
    // suffix is longer than the text; an empty suffix matches any text.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

TEST(WlistFileType, ElfFilesByTypeAndName)
{
    struct Case {
        const char *fixture;
        std::string path;
        int expected;
    };
    // Together the cases state the rule. ET_EXEC is a program whatever its name. ET_DYN is a
    // library only when the last path component contains ".so". ET_REL is a module only when the
    // name ends in exactly ".ko" in lower case, and a program otherwise.
    const Case cases[] = {
        {"prog_exec", work + "/prog", EXECTL_FTYPE_EXEC},
        {"prog_exec", work + "/libnot.so.1", EXECTL_FTYPE_EXEC},       // ET_EXEC ignores the name
        {"prog_pie", work + "/ls", EXECTL_FTYPE_EXEC},                 // ET_DYN without ".so"
        {"prog_pie", work + "/app.so.d/tool", EXECTL_FTYPE_EXEC},      // only the last component counts
        {"libfixture.so", work + "/libfoo.so.1", EXECTL_FTYPE_SO},
        {"libfixture.so", work + "/plugin.sox", EXECTL_FTYPE_SO},      // ".so" anywhere in the name
        {"object.o", work + "/x.o", EXECTL_FTYPE_EXEC},
        {"object.o", work + "/x.ko", EXECTL_FTYPE_KO},
        {"object.o", work + "/x.ko.old", EXECTL_FTYPE_EXEC},
        {"object.o", work + "/x.KO", EXECTL_FTYPE_EXEC},
    };
    // Each case copies its fixture afresh, and the path is printed when a check fails.
    for (const Case &c : cases)
        EXPECT_EQ(parse_file_type_v2(place(c.fixture, c.path).c_str()), c.expected) << c.path;
}

TEST(WlistFileType, CraftedElfHeaders)
{
    struct Case {
        const char *name;
        uint16_t type;
        int expected;
    };
    // The crafted headers carry no sections, so these cases show that e_type and the name are
    // enough. ET_CORE and ET_NONE stay OTHER even under a ".so" name.
    const Case cases[] = {
        {"core", 4 /* ET_CORE */, EXECTL_FTYPE_OTHER},
        {"none.so", 0 /* ET_NONE */, EXECTL_FTYPE_OTHER},
        {"bare.ko", 1 /* ET_REL */, EXECTL_FTYPE_KO},
        {"bare.so", 3 /* ET_DYN */, EXECTL_FTYPE_SO},
        {"bare", 2 /* ET_EXEC */, EXECTL_FTYPE_EXEC},
    };
    for (const Case &c : cases) {
        std::string path = work + "/crafted/" + c.name;
        write_file(path, elf_header(c.type));
        EXPECT_EQ(parse_file_type_v2(path.c_str()), c.expected) << c.name;
    }
}

TEST(WlistFileType, ScriptsAndText)
{
    struct Case {
        const char *name;
        std::string content;
        int expected;
    };
    // .py and .pl names are scripts whatever their content. Otherwise the first non-blank line
    // must begin, after spaces, with "#", "!" and "/", and spaces may fall between them. A tab in
    // front, a bare "#!", a relative interpreter or a shebang on a later line does not count. An
    // empty file is OTHER even as .sh.
    const Case cases[] = {
        {"run.py", "\x01\x02 binary, not a script by content", EXECTL_FTYPE_SCRIPT},
        {"tool.pl", "plain", EXECTL_FTYPE_SCRIPT},
        {"shebang", "#!/bin/sh\necho hi\n", EXECTL_FTYPE_SCRIPT},
        {"blank-after-bang", "#! /bin/sh\n", EXECTL_FTYPE_SCRIPT},
        {"blanks-everywhere", "  # ! / usr/bin/env python3\n", EXECTL_FTYPE_SCRIPT},
        {"blank-lines-first", "\n   \n\n#!/bin/bash\n", EXECTL_FTYPE_SCRIPT},
        {"no-trailing-newline", "#!/bin/sh", EXECTL_FTYPE_SCRIPT},
        {"tab-first", "\t#!/bin/sh\n", EXECTL_FTYPE_OTHER},
        {"bang-alone", "#!\n#!/bin/sh\n", EXECTL_FTYPE_OTHER},
        {"relative-bang", "#!sh\n", EXECTL_FTYPE_OTHER},
        {"second-line-bang", "echo\n#!/bin/sh\n", EXECTL_FTYPE_OTHER},
        {"short", "#\n", EXECTL_FTYPE_OTHER},
        {"only-blank-lines", "\n  \n", EXECTL_FTYPE_OTHER},
        {"notes.txt", "#!/bin/sh\n", EXECTL_FTYPE_SCRIPT},  // the shebang decides for other names
        {"empty.sh", "", EXECTL_FTYPE_OTHER},               // empty decides before the extension
    };
    for (const Case &c : cases) {
        std::string path = work + "/scripts/" + c.name;
        write_file(path, c.content);
        EXPECT_EQ(parse_file_type_v2(path.c_str()), c.expected) << c.name;
    }
}

TEST(WlistFileType, LinksAndNonRegularFiles)
{
    // The program is placed first because place creates work, which the symlinks and the FIFO
    // below need as their directory.
    std::string program = place("prog_exec", work + "/prog");
    fs::create_symlink(program, work + "/link-to-prog");
    // Its target is never created, so the link dangles; it is still classified as a link, which
    // shows that links are judged without being followed.
    fs::create_symlink(work + "/missing", work + "/dangling");
    // ASSERT rather than EXPECT: without the FIFO, its case would only test a missing file.
    ASSERT_EQ(mkfifo((work + "/fifo").c_str(), 0600), 0);
    write_file(work + "/empty", "");

    struct Case {
        std::string path;
        int expected;
    };
    // -1 covers a missing path and anything that is neither a link nor a regular file (directory,
    // character device, FIFO). An empty regular file is readable, so it is classified OTHER.
    const Case cases[] = {
        {work + "/link-to-prog", EXECTL_FTYPE_LINK},
        {work + "/dangling", EXECTL_FTYPE_LINK},
        {work, -1},
        {"/dev/null", -1},
        {work + "/fifo", -1},  // a reader would block on it: never opened
        {work + "/missing", -1},
        {work + "/empty", EXECTL_FTYPE_OTHER},
    };
    for (const Case &c : cases)
        EXPECT_EQ(parse_file_type_v2(c.path.c_str()), c.expected) << c.path;
    EXPECT_EQ(parse_file_type_v2(nullptr), -1);
}

TEST(WlistFileType, ScriptAndOtherExtensionTables)
{
    struct Case {
        const char *path;
        int script;
        int other;
    };
    // Only the final extension of the last component counts, matched case-sensitively, so
    // "/a.sh/x", "x.SH" and "x.sh.bak" are not scripts. Each path here is in at most one table,
    // and .hpp and .JSON are in neither.
    const Case cases[] = {
        {"/usr/bin/x.sh", 1, 0},   {"/a/b.perl", 1, 0},      {"/a/b.pyc", 1, 0},   {"/root/.bashrc", 1, 0},
        {"/var/lib/dpkg/info/p.postinst", 1, 0}, {"/x.pye", 1, 0}, {"/x.pl", 1, 0},
        {"/a.sh/x", 0, 0},         {"/a/x.SH", 0, 0},        {"/a/x.sh.bak", 0, 0}, {"/a/noext", 0, 0},
        {"/a/x.h", 0, 1},          {"/a/x.cpp", 0, 1},       {"/a/x.md5sums", 0, 1}, {"/etc/x.conf", 0, 1},
        {"/a/x.list", 0, 1},       {"/a/x.hpp", 0, 0},       {"/a/x.JSON", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(is_script_file(c.path), c.script) << c.path;
        EXPECT_EQ(is_other_file(c.path), c.other) << c.path;
    }
    // Both checks answer a null path with 0, not with an error.
    EXPECT_EQ(is_script_file(nullptr), 0);
    EXPECT_EQ(is_other_file(nullptr), 0);
}

// Every entry of both extension tables, each also with its case changed and with a
// character added or removed, so a mistyped, missing or extra entry shows.
TEST(WlistFileType, EveryExtensionTableEntryMatchesExactly)
{
    // These lists are the reference: every probe's expected result comes from them, so any entry
    // the library tables add, drop or spell differently makes some probe disagree.
    const std::vector<std::string> script = {".sh", ".perl", ".py", ".pyc", ".bashrc", ".postinst", ".postrm",
                                             ".preinst", ".prerm", ".pyx", ".pyi", ".pye", ".pl"};
    const std::vector<std::string> other = {".h", ".c", ".xml", ".txt", ".png", ".html", ".gif", ".bmp",
                                            ".jpg", ".cpp", ".js", ".svg", ".json", ".md", ".map", ".css",
                                            ".gz", ".mo", ".htm", ".md5sums", ".conf", ".list"};
    // 1 when extension is an exact entry of table, else 0, matching the int results of the library
    // checks.
    auto in = [](const std::vector<std::string> &table, const std::string &extension) {
        return std::find(table.begin(), table.end(), extension) != table.end() ? 1 : 0;
    };
    std::vector<std::string> probes;
    // Each entry yields four probes: as listed, upper-cased, with "x" appended, and with its last
    // character dropped. A variant may hit another entry, for example ".pyc" shortened is ".py"
    // and ".html" shortened is ".htm", so in() expects 1 for those.
    for (const auto *table : {&script, &other}) {
        for (const std::string &extension : *table) {
            probes.push_back(extension);
            std::string upper = extension;
            for (char &c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            probes.push_back(upper);
            probes.push_back(extension + "x");
            probes.push_back(extension.substr(0, extension.size() - 1));
        }
    }
    // Common extensions that are in neither list, to catch an extra table entry that none of the
    // variants above would produce.
    for (const char *extra : {".bash", ".ksh", ".zsh", ".rb", ".php", ".lua", ".o", ".ko", ".so", ".xz", ".jpeg",
                              ".yaml", ".ini", ".csv", ".pyw", ".pm", ".config"})
        probes.push_back(extra);
    for (const std::string &extension : probes) {
        // A fixed directory and stem, so only the extension differs between probes.
        std::string path = "/usr/lib/pkg/file" + extension;
        EXPECT_EQ(is_script_file(path.c_str()), in(script, extension)) << path;
        EXPECT_EQ(is_other_file(path.c_str()), in(other, extension)) << path;
    }
}

TEST(WlistFileType, IsEndWith)
{
    struct Case {
        const char *subject;
        const char *suffix;
        int expected;
    };
    // 1 only when subject ends with a non-empty suffix, compared case-sensitively. A null on
    // either side, an empty suffix, or a subject shorter than the suffix gives 0.
    const Case cases[] = {
        {"module.ko", ".ko", 1}, {".ko", ".ko", 1},  {"ko", ".ko", 0},       {"module.ko", "", 0},
        {"", ".ko", 0},          {nullptr, ".ko", 0}, {"module.ko", nullptr, 0}, {"module.kO", ".ko", 0},
        {"a.ko.xz", ".ko", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(is_end_with(c.subject, c.suffix), c.expected)
            << (c.subject ? c.subject : "NULL") << " / " << (c.suffix ? c.suffix : "NULL");
}

TEST(WlistFileType, PeImageTest)
{
    // Builds a file of size bytes that starts with "MZ" and stores offset little-endian at bytes
    // 60-63 as the signature's position. The signature is written only when all four of its bytes
    // fit, so an out-of-range offset leaves the file without one.
    auto pe_file = [](int32_t offset, const char *signature, std::size_t size) {
        std::string bytes(size, '\0');
        bytes[0] = 'M';
        bytes[1] = 'Z';
        for (int i = 0; i < 4; ++i)
            bytes[60 + i] = static_cast<char>((static_cast<uint32_t>(offset) >> (8 * i)) & 0xff);
        if (offset >= 0 && static_cast<std::size_t>(offset) + 4 <= size)
            std::copy(signature, signature + 4, bytes.begin() + offset);
        return bytes;
    };
    struct Case {
        const char *name;
        std::string bytes;
        int expected;
    };
    // Offsets 64 and 1048576 are accepted, while 1048577, one past the latter, is refused even
    // though its signature is in place. A file of 63 bytes ends before the offset field is
    // complete, and an ELF header lacks "MZ".
    const Case cases[] = {
        {"offset 64", pe_file(64, "PE\0\0", 128), 1},
        {"offset 63", pe_file(63, "PE\0\0", 128), 0},
        {"offset 1048576", pe_file(1048576, "PE\0\0", 1048580), 1},
        {"offset 1048577", pe_file(1048577, "PE\0\0", 1048581), 0},
        {"negative offset", pe_file(-64, "PE\0\0", 128), 0},
        {"signature past the end", pe_file(126, "PE\0\0", 128), 0},
        {"wrong signature", pe_file(64, "PE\0\1", 128), 0},
        {"no MZ", std::string(128, 'x'), 0},
        {"63 bytes", pe_file(64, "PE\0\0", 128).substr(0, 63), 0},
        {"ELF", elf_header(2), 0},
    };
    for (const Case &c : cases) {
        std::string path = work + "/pe/" + c.name;
        write_file(path, c.bytes);
        EXPECT_EQ(parse_file_type_by_pe(path.c_str()), c.expected) << c.name;
    }
    // Capturing stderr checks that a missing file is reported as an fopen failure with errno's
    // text and is answered with -1 rather than 0.
    testing::internal::CaptureStderr();
    EXPECT_EQ(parse_file_type_by_pe((work + "/pe/missing").c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "fopen failed: No such file or directory\n");
}

// A FIFO (or a link to one) opened for reading blocks until a writer comes: the PE test
// and the unpacking refuse it as a file that is not of their type.
TEST(WlistFileType, FifoNeverBlocksThePeTestOrTheUnpacking)
{
    fs::create_directories(work + "/fifo");
    const std::string fifo = work + "/fifo/pipe.exe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A link to the FIFO is tested too, so a check that looks only at the link itself is not
    // enough.
    fs::create_symlink(fifo, work + "/fifo/link.exe");

    // A blocked open would make result_within_seconds return nothing, which is not equal to 0. A 0
    // means refused as not PE, unlike the -1 of a failed open.
    EXPECT_EQ(result_within_seconds([&] { return parse_file_type_by_pe(fifo.c_str()); }), 0);
    EXPECT_EQ(result_within_seconds([&] { return parse_file_type_by_pe((work + "/fifo/link.exe").c_str()); }), 0);

    // The listener starts before the call so that its single log line is caught.
    tarvo_test::SyslogListener log;
    const std::string out = work + "/fifo/out";
    // Format error code 7 is what any non-xz input gets, so the FIFO is refused like a plain file
    // that is not xz.
    EXPECT_EQ(result_within_seconds([&] { return xz_decompress(fifo.c_str(), out.c_str()); }), -1);
    auto lines = log.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(ends_with(lines[0], "tarvo2-exectl: decompress: " + fifo +
                                        ": Decoder error: File format not recognized (error code 7)"))
        << lines[0];
    EXPECT_TRUE(fs::is_regular_file(out));  // made as for any input that is not xz
    EXPECT_EQ(fs::file_size(out), 0u);
}

// ---- xz-packed files --------------------------------------------------------------

namespace {

std::vector<std::string> leftover_private_copies()
{
    // Names in /tmp that start with ".exectl-xz-" are the private copies made while unpacking.
    // Every xz test expects this list to be empty afterwards, whatever the outcome.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator("/tmp"))
        if (entry.path().filename().string().starts_with(".exectl-xz-"))
            names.push_back(entry.path());
    return names;
}

}  // namespace

TEST(WlistXzFileType, PackedFilesAreClassifiedByContentAndCopiedToTmp)
{
    const std::string module = read_file(fixtures + "/object.o");
    const std::string script = "#!/bin/sh\necho packed\n";
    struct Case {
        const char *name;
        std::string packed;
        const char *copy;
        std::string content;
        int expected;
    };
    // The copy is named after the packed file minus its last three characters, whatever they are:
    // "m.ko.xz" gives /tmp/m.ko and "data.bin" gives /tmp/data.. The type comes from the unpacked
    // content under that name. Two concatenated streams join into one script, and an empty stream
    // gives an empty copy classified OTHER.
    const Case cases[] = {
        {"m.ko.xz", wlist_test::xz_encode(module), "/tmp/m.ko", module, EXECTL_FTYPE_KO},
        {"libz.so.1.xz", wlist_test::xz_encode(read_file(fixtures + "/libfixture.so")), "/tmp/libz.so.1",
         read_file(fixtures + "/libfixture.so"), EXECTL_FTYPE_SO},
        {"data.bin", wlist_test::xz_encode("just data\n"), "/tmp/data.", "just data\n", EXECTL_FTYPE_OTHER},
        {"start.xz", wlist_test::xz_encode(script.substr(0, 10)) + wlist_test::xz_encode(script.substr(10)),
         "/tmp/start", script, EXECTL_FTYPE_SCRIPT},
        {"void.xz", wlist_test::xz_encode(""), "/tmp/void", "", EXECTL_FTYPE_OTHER},
    };
    for (const Case &c : cases) {
        std::string path = work + "/xz/" + c.name;
        write_file(path, c.packed);
        EXPECT_EQ(parse_file_type_v2(path.c_str()), c.expected) << c.name;
        // symlink_status rather than status, so the copy must itself be a regular file and not a
        // link to one.
        ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(c.copy))) << c.copy;
        EXPECT_EQ(read_file(c.copy), c.content) << c.copy;
    }
    EXPECT_EQ(leftover_private_copies(), std::vector<std::string>{});
}

TEST(WlistXzFileType, PlantedLinkAtTheCopyNameIsReplacedNotFollowed)
{
    // Two links are planted at the copy names: one points to an existing file that must not be
    // overwritten, and one dangles, and its target must not be created through it.
    write_file("/etc/precious", "keep me\n");
    fs::create_symlink("/etc/precious", "/tmp/m.ko");
    fs::create_symlink("/etc/created-through-link", "/tmp/n.ko");
    const std::string module = read_file(fixtures + "/object.o");
    write_file(work + "/m.ko.xz", wlist_test::xz_encode(module));
    write_file(work + "/n.ko.xz", wlist_test::xz_encode(module));

    EXPECT_EQ(parse_file_type_v2((work + "/m.ko.xz").c_str()), EXECTL_FTYPE_KO);
    EXPECT_EQ(parse_file_type_v2((work + "/n.ko.xz").c_str()), EXECTL_FTYPE_KO);

    EXPECT_EQ(read_file("/etc/precious"), "keep me\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status("/etc/created-through-link")));
    // Each link is replaced by a regular file that holds the module and is readable and writable
    // by its owner only (mode 0600).
    for (const char *copy : {"/tmp/m.ko", "/tmp/n.ko"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy))) << copy;
        EXPECT_EQ(read_file(copy), module) << copy;
        struct stat status;
        ASSERT_EQ(lstat(copy, &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0600u) << copy;
    }
}

TEST(WlistXzFileType, BrokenStreamsFailWithTwoLogLinesAndKeepThePartialCopy)
{
    tarvo_test::SyslogListener log;
    // A 200000-byte pattern cycling through 251 values (i=1 gives 7919 % 251 = 138), so the packed
    // stream is long and a byte in its middle lies within the compressed data.
    std::string content(200000, '\0');
    for (std::size_t i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) % 251);
    std::string packed = wlist_test::xz_encode(content, 0);
    std::string corrupt = packed;
    // XOR with 0x5a changes the middle byte while the stream header stays valid.
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x5a);

    struct Case {
        const char *name;
        std::string bytes;
        const char *decoder_text;
    };
    // Each failure ends the decoding with its own liblzma code. Garbage after a complete stream is
    // reported as corrupt data, like a flipped byte.
    const Case cases[] = {
        {"corrupt.ko.xz", corrupt, "Decoder error: Data is corrupt (error code 9)"},
        {"cut.ko.xz", packed.substr(0, packed.size() / 2), "Decoder error: No progress is possible (error code 10)"},
        // A valid header asking for a 4 GiB dictionary: only the decoder's memory limit
        // stands in the way.
        {"huge.ko.xz", xz_bombs::with_dictionary(packed, 40),
         "Decoder error: Memory usage limit was reached (error code 6)"},
        {"tail.ko.xz", packed + "garbage after the stream", "Decoder error: Data is corrupt (error code 9)"},
    };
    for (const Case &c : cases) {
        log.clear();
        std::string path = work + "/" + c.name;
        write_file(path, c.bytes);
        EXPECT_EQ(parse_file_type_v2(path.c_str()), -1) << c.name;
        // Two lines per failure, both at syslog priority <11> (user facility, error): first the
        // decoder's text with the path, then parse_file_type_v2's own note.
        auto lines = log.wait_for(2);
        ASSERT_EQ(lines.size(), 2u) << c.name;
        EXPECT_TRUE(lines[0].starts_with("<11>")) << lines[0];
        EXPECT_TRUE(ends_with(lines[0], "tarvo2-exectl: decompress: " + path + ": " + c.decoder_text)) << lines[0];
        EXPECT_TRUE(lines[1].starts_with("<11>")) << lines[1];
        EXPECT_TRUE(ends_with(lines[1], "parse_file_type_v2: decompress file " + path + " failed")) << lines[1];
        // The copy name drops ".xz": "cut.ko.xz" gives /tmp/cut.ko. The partial output stays there
        // and is shorter than the full content.
        std::string copy = "/tmp/" + std::string(c.name).substr(0, std::string(c.name).size() - 3);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy))) << copy;
        EXPECT_LT(fs::file_size(copy), content.size()) << copy;
    }
    EXPECT_EQ(leftover_private_copies(), std::vector<std::string>{});
}

// However its size is told, a file that unpacks past the limit is refused as a broken
// one is, with a line naming the limit; and unpacking it costs no more than the limit:
// /tmp holds little more, so an unpacking that went on would end in a write error.
TEST(WlistXzFileType, UnpackingPastTheLimitIsRefusedAtTheLimit)
{
    // The limit shifted right by 20 is in MiB, and 8 MiB of slack is added: for the 268435456
    // bytes named in the log line below, this gives size=264m.
    const std::string room = "size=" + std::to_string((xz_bombs::unpack_limit >> 20) + 8) + "m";
    ASSERT_EQ(mount("xz-limit", "/tmp", "tmpfs", 0, room.c_str()), 0) << std::strerror(errno);
    tarvo_test::SyslogListener log;
    struct Case {
        const char *name;
        std::string bytes;
    };
    // Three ways the size can be told: stated above the limit, an index that cannot be read, and
    // an index that understates the size. All three must end with the same limit message.
    const Case cases[] = {
        {"stated.ko.xz", xz_bombs::stated_over_limit()},
        {"unreadable.ko.xz", xz_bombs::index_unreadable()},
        {"understated.ko.xz", xz_bombs::index_understated()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        const std::string path = work + "/" + c.name;
        write_file(path, c.bytes);
        EXPECT_EQ(parse_file_type_v2(path.c_str()), -1);
        auto lines = log.wait_for(2);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_TRUE(lines[0].starts_with("<11>")) << lines[0];
        EXPECT_TRUE(ends_with(lines[0], "tarvo2-exectl: decompress: " + path +
                                            ": Unpacked size exceeds the limit of 268435456 bytes"))
            << lines[0];
        EXPECT_TRUE(lines[1].starts_with("<11>")) << lines[1];
        EXPECT_TRUE(ends_with(lines[1], "parse_file_type_v2: decompress file " + path + " failed")) << lines[1];
        const std::string copy = "/tmp/" + std::string(c.name).substr(0, std::string(c.name).size() - 3);
        // The copy may hold no more than the limit; removing it frees the small tmpfs for the next
        // case.
        EXPECT_LE(fs::file_size(copy), xz_bombs::unpack_limit);
        fs::remove(copy);
    }
    EXPECT_EQ(leftover_private_copies(), std::vector<std::string>{});
}

// Streams that unpack to the limit exactly are unpacked whole and classified.
TEST(WlistXzFileType, StreamsUpToTheLimitAreUnpackedWhole)
{
    const std::string path = work + "/full.xz";
    // unpack_limit / zeros_per_stream copies of a zero-filled stream reach exactly the limit only
    // when the division is exact, which the size check below requires.
    write_file(path, xz_bombs::repeated(xz_bombs::zeros_stream(),
                                        static_cast<int>(xz_bombs::unpack_limit / xz_bombs::zeros_per_stream)));
    EXPECT_EQ(parse_file_type_v2(path.c_str()), EXECTL_FTYPE_OTHER);
    // An output of exactly the limit is accepted, so the limit is inclusive. All-zero content is
    // OTHER, and ".xz" dropped from full.xz gives /tmp/full.
    EXPECT_EQ(fs::file_size("/tmp/full"), xz_bombs::unpack_limit);
}

TEST(WlistXzFileType, NameOfThreeCharactersOrLessHasNoCopyName)
{
    tarvo_test::SyslogListener log;
    // "abc" minus three characters is empty, so no copy name exists and the call returns -1 even
    // though the content is a valid script. Only the last log line is checked, not a fixed count.
    std::string path = work + "/abc";
    write_file(path, wlist_test::xz_encode("#!/bin/sh\n"));
    EXPECT_EQ(parse_file_type_v2(path.c_str()), -1);
    auto lines = log.wait_for(2);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(ends_with(lines.back(), "parse_file_type_v2: decompress file " + path + " failed")) << lines.back();
    EXPECT_EQ(leftover_private_copies(), std::vector<std::string>{});
}

// A name of the longest length a directory entry can have is cut to 254 characters
// before its last three are dropped.
TEST(WlistXzFileType, LongNamesAreCutBeforeTheSuffixIsDropped)
{
    const std::string name = std::string(248, 'k') + ".ko.xz";  // 254 characters: nothing cut
    const std::string longest = std::string(249, 'm') + ".ko.xz";  // 255: cut to "m...m.ko.x", then "m...m.k"
    const std::string module = read_file(fixtures + "/object.o");
    write_file(work + "/long/" + name, wlist_test::xz_encode(module));
    write_file(work + "/long/" + longest, wlist_test::xz_encode(module));

    EXPECT_EQ(parse_file_type_v2((work + "/long/" + name).c_str()), EXECTL_FTYPE_KO);
    // 254 characters pass whole, so only ".xz" is dropped from the name.
    const std::string copy = "/tmp/" + std::string(248, 'k') + ".ko";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(copy))) << copy;
    EXPECT_EQ(read_file(copy), module);

    // The copy is named "<249 m>.k": an ET_REL object without ".ko" is a program.
    EXPECT_EQ(parse_file_type_v2((work + "/long/" + longest).c_str()), EXECTL_FTYPE_EXEC);
    const std::string cut_copy = "/tmp/" + std::string(249, 'm') + ".k";
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(cut_copy))) << cut_copy;
    EXPECT_EQ(read_file(cut_copy), module);
    // Only the cut name exists; nothing is written under the uncut ".ko" name.
    EXPECT_FALSE(fs::exists("/tmp/" + std::string(249, 'm') + ".ko"));
}

TEST(WlistXzDecompress, DecodesConcatenatedStreams)
{
    // A short stream followed by a long one encoded with another setting. The output must be both
    // contents joined, so the decoder has to continue past the end of the first stream.
    std::string first = "first stream\n";
    std::string second(100000, 'z');
    write_file(work + "/two.xz", wlist_test::xz_encode(first) + wlist_test::xz_encode(second, 9));
    EXPECT_EQ(xz_decompress((work + "/two.xz").c_str(), (work + "/two").c_str()), 0);
    EXPECT_EQ(read_file(work + "/two"), first + second);
}

// The texts of the decoder's result codes are exported so that a caller who has only a
// code prints what the library logs: each failed decoding logs the exported text of
// the code it ended with.
TEST(WlistXzDecompress, DecoderErrorLinesCarryTheExportedTextOfTheirCode)
{
    tarvo_test::SyslogListener log;
    const std::string packed = wlist_test::xz_encode(std::string(100000, 'q'), 0);
    std::string corrupt = packed;
    corrupt[corrupt.size() / 2] = static_cast<char>(corrupt[corrupt.size() / 2] ^ 0x5a);
    struct Case {
        const char *name;
        std::string bytes;
        lzma_ret code;
    };
    // Each input is paired with the lzma_ret it should end with. lzma_msgs is indexed by that
    // code, so these cases also tie the texts checked above to their codes 7, 9, 10 and 6.
    const Case cases[] = {
        {"plain.xz", "no xz stream at all\n", LZMA_FORMAT_ERROR},
        {"corrupt.xz", corrupt, LZMA_DATA_ERROR},
        {"cut.xz", packed.substr(0, packed.size() / 2), LZMA_BUF_ERROR},
        {"huge.xz", xz_bombs::with_dictionary(packed, 40), LZMA_MEMLIMIT_ERROR},
    };
    for (const Case &c : cases) {
        log.clear();
        const std::string path = work + "/" + c.name;
        write_file(path, c.bytes);
        EXPECT_EQ(xz_decompress(path.c_str(), (work + "/out").c_str()), -1) << c.name;
        const auto lines = log.wait_for(1);
        ASSERT_EQ(lines.size(), 1u) << c.name;
        // Cast to unsigned so it can index lzma_msgs and print as the number the log line shows.
        const auto code = static_cast<unsigned>(c.code);
        EXPECT_TRUE(ends_with(lines[0], "tarvo2-exectl: decompress: " + path + ": Decoder error: " + lzma_msgs[code] +
                                            " (error code " + std::to_string(code) + ")"))
            << lines[0];
    }
}

TEST(WlistXzDecompress, OpeningFailuresAreLoggedAndTheOutputIsStillMade)
{
    tarvo_test::SyslogListener log;
    // Makes sure work exists so the output can still be created even though the input is missing.
    fs::create_directories(work);
    EXPECT_EQ(xz_decompress((work + "/missing.xz").c_str(), (work + "/out").c_str()), -1);
    auto lines = log.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(ends_with(lines[0], "tarvo2-exectl: xz_decompress: " + work +
                                        "/missing.xz: Error opening the input file: No such file or directory"))
        << lines[0];
    // The output file exists and is empty even though the input could not be opened.
    EXPECT_TRUE(fs::is_regular_file(work + "/out"));
    EXPECT_EQ(fs::file_size(work + "/out"), 0u);

    log.clear();
    write_file(work + "/ok.xz", wlist_test::xz_encode("x"));
    // Passing the work directory as the output path makes opening it fail with EISDIR's text.
    EXPECT_EQ(xz_decompress((work + "/ok.xz").c_str(), work.c_str()), -1);
    lines = log.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(ends_with(lines[0], "tarvo2-exectl: xz_decompress: " + work + ": Error opening the output file: Is a directory"))
        << lines[0];

    // A null input or output path returns -1; no log line is checked for these.
    EXPECT_EQ(xz_decompress(nullptr, (work + "/out").c_str()), -1);
    EXPECT_EQ(xz_decompress((work + "/ok.xz").c_str(), nullptr), -1);
}
