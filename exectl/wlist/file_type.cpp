// File-type classification: ELF headers through libelf, script extensions and
// shebang lines, xz-packed files classified by their unpacked content, and the PE test.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "c_guard.h"
#include "exectl_file_type.h"
#include "exectl_path_util.h"
#include "file_type_internal.h"
#include "ownership.h"
#include "scoped_fd.h"
#include "xz_decompress_internal.h"

namespace {

constexpr const char *shell_extendion_type[] = {
    ".sh", ".perl", ".py", ".pyc", ".bashrc", ".postinst", ".postrm",
    ".preinst", ".prerm", ".pyx", ".pyi", ".pye", ".pl",
};

constexpr const char *other_type[] = {
    ".h", ".c", ".xml", ".txt", ".png", ".html", ".gif", ".bmp", ".jpg", ".cpp", ".js",
    ".svg", ".json", ".md", ".map", ".css", ".gz", ".mo", ".htm", ".md5sums", ".conf", ".list",
};

constexpr unsigned char xz_magic[6] = {0xFD, 0x37, 0x7A, 0x58, 0x5A, 0x00};
constexpr unsigned char elf_magic[SELFMAG] = {ELFMAG0, ELFMAG1, ELFMAG2, ELFMAG3};
constexpr std::size_t max_unpacked_name = 254;
constexpr std::size_t line_buffer_size = 1024;
constexpr int open_flags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The extension runs from the last '.' of the whole path, directories included, so
// "/a.sh/x" has the extension ".sh/x" and matches nothing.
template <std::size_t N>
bool extension_in(const char *file_path, const char *const (&table)[N])
{
    if (file_path == nullptr)
        return false;
    const char *extension = std::strrchr(file_path, '.');
    if (extension == nullptr)
        return false;
    for (const char *entry : table)
        if (std::strcmp(extension, entry) == 0)
            return true;
    return false;
}

bool has_ko_extension(std::string_view path)
{
    auto dot = path.rfind('.');
    return dot != std::string_view::npos && path.substr(dot) == ".ko";
}

// The first bytes of a file, enough for both magic numbers.
struct file_head {
    unsigned char bytes[sizeof xz_magic];
    std::size_t size = 0;
    int error = 0;  // the errno of a failed read

    explicit file_head(int fd)
    {
        ssize_t got;
        while ((got = ::pread(fd, bytes, sizeof bytes, 0)) < 0 && errno == EINTR) {
        }
        size = got > 0 ? static_cast<std::size_t>(got) : 0;
        error = got < 0 ? errno : 0;
    }
    template <std::size_t N>
    bool starts_with(const unsigned char (&magic)[N]) const
    {
        return size >= N && std::memcmp(bytes, magic, N) == 0;
    }
};

// Lines as fgets with a 1024-byte buffer cuts them (a longer line comes in pieces),
// read with pread so the descriptor's offset stays where the caller left it.
class line_reader {
public:
    explicit line_reader(int fd) : fd_(fd) {}

    // False at the end of the file (or a read error) with nothing read.
    bool next(char (&line)[line_buffer_size])
    {
        std::size_t length = 0;
        while (length + 1 < sizeof line) {
            if (at_ == filled_ && !refill())
                break;
            char c = buffer_[at_++];
            line[length++] = c;
            if (c == '\n')
                break;
        }
        line[length] = '\0';
        return length > 0;
    }

    // The errno of a read that failed, which ended the lines early; else 0.
    int error() const { return error_; }

private:
    bool refill()
    {
        ssize_t got;
        while ((got = ::pread(fd_, buffer_, sizeof buffer_, offset_)) < 0 && errno == EINTR) {
        }
        if (got < 0)
            error_ = errno;
        if (got <= 0)
            return false;
        offset_ += got;
        filled_ = static_cast<std::size_t>(got);
        at_ = 0;
        return true;
    }

    int fd_;
    off_t offset_ = 0;
    char buffer_[4096];
    std::size_t filled_ = 0;
    std::size_t at_ = 0;
    int error_ = 0;
};

// The type the first non-empty line (blanks removed, tabs kept) gives: a script when
// it starts "#!/".
int first_line_type(line_reader &lines)
{
    char line[line_buffer_size];
    while (lines.next(line)) {
        char *write = line;
        for (char *read = line; *read != '\0' && *read != '\n'; ++read)
            if (*read != ' ')
                *write++ = *read;
        *write = '\0';
        if (line[0] == '\0')
            continue;
        return std::strncmp(line, "#!/", 3) == 0 ? EXECTL_FTYPE_SCRIPT : EXECTL_FTYPE_OTHER;
    }
    return EXECTL_FTYPE_OTHER;
}

// Not ELF: a script extension, or the first non-empty line. A read that fails ends
// the lines early and leaves its errno in `read_error`.
int classify_text(int fd, const char *path, int &read_error)
{
    if (is_script_file(path))
        return EXECTL_FTYPE_SCRIPT;
    line_reader lines(fd);
    const int ftype = first_line_type(lines);
    read_error = lines.error();
    return ftype;
}

// Decides from the content of an open, non-empty file whose first bytes are `head`;
// `path` supplies the name for the rules that look at it. A failed read of the head or
// of the text sets `read_error`.
int classify_content(int fd, const file_head &head, const char *path, int &read_error)
{
    read_error = head.error;
    // libelf finds no header in a file without the magic; asking it costs reads.
    if (head.starts_with(elf_magic)) {
        static std::once_flag elf_ready;
        std::call_once(elf_ready, [] { elf_version(EV_CURRENT); });
        if (Elf *elf = elf_begin(fd, ELF_C_READ, nullptr)) {
            GElf_Ehdr header;
            bool is_elf = gelf_getehdr(elf, &header) != nullptr;
            elf_end(elf);
            if (is_elf) {
                std::string_view whole(path);
                std::string_view name = whole.substr(std::min(whole.rfind('/'), whole.size()));
                switch (header.e_type) {
                case ET_EXEC:
                    return EXECTL_FTYPE_EXEC;
                case ET_DYN:
                    return name.find(".so") != std::string_view::npos ? EXECTL_FTYPE_SO : EXECTL_FTYPE_EXEC;
                case ET_REL:
                    return has_ko_extension(whole) ? EXECTL_FTYPE_KO : EXECTL_FTYPE_EXEC;
                default:
                    return EXECTL_FTYPE_OTHER;
                }
            }
        }
    }
    int text_error = 0;
    const int ftype = classify_text(fd, path, text_error);
    if (read_error == 0)
        read_error = text_error;
    return ftype;
}

// The log lines of a failed unpacking leave errno alone: it tells why.
void log_unpack_failure(const char *file_path)
{
    const int saved = errno;
    syslog(LOG_ERR, "%s: decompress file %s failed", "parse_file_type_v2", file_path);
    errno = saved;
}

void log_output_failure(const std::string &copy_path)
{
    const int saved = errno;
    syslog(LOG_ERR, "tarvo2-exectl: %s: %s: Error opening the output file: %s", "xz_decompress",
           copy_path.c_str(), std::strerror(saved));
    errno = saved;
}

// "/tmp/" and the name after the path's last '/', cut to 254 characters, less its last
// three characters.
std::string unpacked_path(const char *file_path)
{
    std::string_view name(file_path);
    if (auto slash = name.rfind('/'); slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    name = name.substr(0, max_unpacked_name);
    name = name.substr(0, name.size() > 3 ? name.size() - 3 : 0);
    return "/tmp/" + std::string(name);
}

// An unnamed file in /tmp; where the file system has no unnamed files, a private one
// that is unlinked at once.
exectl::scoped_fd unnamed_tmp_file()
{
    exectl::scoped_fd fd(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL))
        return fd;
    char private_path[] = "/tmp/.exectl-xz-XXXXXX";
    fd.reset(::mkostemp(private_path, O_CLOEXEC));
    if (fd)
        ::unlink(private_path);
    return fd;
}

// Unpacks the xz file open at `fd` and classifies the copy under its unpacked name.
// The kept copy is written into a fresh private file first and only then renamed onto
// that name: a root process opening the predictable name would follow a link planted
// there, and two classifications of same-named files would write into one file at
// once. rename replaces whatever sits at the name (a link included) without following it.
//
// No more than the unpacking limit is ever written (see xz_decompress_internal.h): a
// file that would unpack to more is no admissible file, as a corrupt one is not. What
// the unpacking holds of the process's budget stays held until the copy is closed.
exectl::classification classify_xz(int fd, const char *file_path, exectl::unpacked_copy copy)
{
    // Declared before the copy's descriptor and stream, so it is released after they
    // are closed: until then the copy's bytes stay counted.
    exectl::unpack_budget::reservation held;
    const std::string copy_path = unpacked_path(file_path);
    char private_path[] = "/tmp/.exectl-xz-XXXXXX";
    const bool keep = copy == exectl::unpacked_copy::kept_in_tmp;
    exectl::scoped_fd out_fd = keep ? exectl::scoped_fd(::mkostemp(private_path, O_CLOEXEC)) : unnamed_tmp_file();
    if (!out_fd) {
        const int error = errno;
        log_output_failure(copy_path);
        log_unpack_failure(file_path);
        return {-1, error};
    }
    exectl::file_ptr output(::fdopen(out_fd.get(), "w+"));
    if (!output) {
        const int error = errno;
        if (keep)
            ::unlink(private_path);
        log_unpack_failure(file_path);
        return {-1, error};
    }
    const int unpacked_fd = out_fd.release();

    exectl::classification result;
    struct stat status;
    if (exectl_xz::decompress_into(fd, file_path, output.get(), held) != 0) {
        // EINVAL: the content itself cannot be unpacked, which settles its type.
        result = {-1, errno == EINVAL ? 0 : errno};
    } else if (::fstat(unpacked_fd, &status) != 0) {
        result = {-1, errno};
    } else if (status.st_size == 0) {
        result = {EXECTL_FTYPE_OTHER, 0};
    } else {
        const file_head head(unpacked_fd);
        result.ftype = classify_content(unpacked_fd, head, copy_path.c_str(), result.error);
    }

    // Even a partial copy takes the final name, as an unpacking straight into it would
    // have left it.
    if (keep && ::rename(private_path, copy_path.c_str()) != 0) {
        const int error = errno;
        log_output_failure(copy_path);
        ::unlink(private_path);
        log_unpack_failure(file_path);
        return {-1, error};
    }
    if (result.ftype == -1)
        log_unpack_failure(file_path);
    return result;
}

}  // namespace

namespace exectl {

classification classify_regular_fd(int fd, off_t size, const char *path, unpacked_copy copy)
{
    const file_head head(fd);
    if (head.starts_with(xz_magic))
        return classify_xz(fd, path, copy);
    if (size == 0)
        return {EXECTL_FTYPE_OTHER, head.error};
    classification result;
    result.ftype = classify_content(fd, head, path, result.error);
    return result;
}

}  // namespace exectl

int is_end_with(const char *subject, const char *suffix) noexcept
{
    if (subject == nullptr || suffix == nullptr)
        return 0;
    std::size_t subject_length = std::strlen(subject);
    std::size_t suffix_length = std::strlen(suffix);
    if (subject_length == 0 || suffix_length == 0 || subject_length < suffix_length)
        return 0;
    for (std::size_t i = 1; i <= suffix_length; ++i)
        if (subject[subject_length - i] != suffix[suffix_length - i])
            return 0;
    return 1;
}

int is_script_file(const char *file_path) noexcept
{
    return extension_in(file_path, shell_extendion_type) ? 1 : 0;
}

int is_other_file(const char *file_path) noexcept
{
    return extension_in(file_path, other_type) ? 1 : 0;
}

int parse_file_type_v2(const char *file_path) noexcept
{
    struct stat seen;
    if (file_path == nullptr || ::lstat(file_path, &seen) != 0)
        return -1;
    if (S_ISLNK(seen.st_mode))
        return EXECTL_FTYPE_LINK;
    if (!S_ISREG(seen.st_mode) || zemra_strlen(file_path) >= PATH_MAX)
        return -1;

    // Never blocking: a FIFO put in the file's place after the lstat must not hang us.
    exectl::scoped_fd fd(::open(file_path, open_flags));
    if (!fd) {
        syslog(LOG_ERR, "tarvo-common: %s: can not open %s!", "file_is_xz", file_path);
        return seen.st_size == 0 ? EXECTL_FTYPE_OTHER : -1;
    }
    struct stat status;
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return -1;
    return exectl::c_guard(
        [&] {
            return exectl::classify_regular_fd(fd.get(), status.st_size, file_path,
                                               exectl::unpacked_copy::kept_in_tmp)
                .ftype;
        },
        -1);
}

int parse_file_type_by_pe(const char *file_path) noexcept
{
    if (file_path == nullptr) {
        errno = EINVAL;
        std::perror("fopen failed");
        return -1;
    }
    // Opened without blocking, so a FIFO or a device answers "not PE" instead of
    // hanging the caller; links are followed, as opening a path for reading does.
    exectl::scoped_fd fd(::open(file_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        std::perror("fopen failed");
        return -1;
    }
    struct stat status;
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    unsigned char dos_header[64];
    if (::pread(fd.get(), dos_header, sizeof dos_header, 0) != static_cast<ssize_t>(sizeof dos_header))
        return 0;
    if (dos_header[0] != 'M' || dos_header[1] != 'Z')
        return 0;
    // e_lfanew: signed 32-bit little-endian.
    auto pe_offset = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(dos_header[60]) | static_cast<std::uint32_t>(dos_header[61]) << 8 |
        static_cast<std::uint32_t>(dos_header[62]) << 16 | static_cast<std::uint32_t>(dos_header[63]) << 24);
    if (pe_offset < 64 || pe_offset > 1048576)
        return 0;
    unsigned char signature[4];
    if (::pread(fd.get(), signature, sizeof signature, pe_offset) != static_cast<ssize_t>(sizeof signature))
        return 0;
    return std::memcmp(signature, "PE\0\0", 4) == 0 ? 1 : 0;
}
