// File-type classification: ELF headers through libelf, script extensions and
// shebang lines, xz-packed files classified by their unpacked content, and the PE test.
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "exectl_file_type.h"
#include "exectl_path_util.h"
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
constexpr std::size_t max_unpacked_name = 254;
constexpr std::size_t line_buffer_size = 1024;

struct file_close {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using file_ptr = std::unique_ptr<std::FILE, file_close>;

struct free_delete {
    void operator()(void *pointer) const { std::free(pointer); }
};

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

bool has_ko_extension(const std::string &path)
{
    auto dot = path.rfind('.');
    return dot != std::string::npos && path.compare(dot, std::string::npos, ".ko") == 0;
}

bool file_is_xz(const char *file_path)
{
    exectl::scoped_fd fd(::open(file_path, O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        syslog(LOG_ERR, "tarvo-common: %s: can not open %s!", "file_is_xz", file_path);
        return false;
    }
    unsigned char head[sizeof xz_magic];
    ssize_t got = ::read(fd.get(), head, sizeof head);
    return got == static_cast<ssize_t>(sizeof head) && std::memcmp(head, xz_magic, sizeof head) == 0;
}

// Not ELF: a script extension, or a first non-empty line (blanks removed, tabs kept)
// that starts "#!/".
int classify_text(int fd, const std::string &canonical)
{
    if (is_script_file(canonical.c_str()))
        return EXECTL_FTYPE_SCRIPT;
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return EXECTL_FTYPE_OTHER;
    int text_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (text_fd < 0)
        return EXECTL_FTYPE_OTHER;
    file_ptr text(::fdopen(text_fd, "r"));
    if (!text) {
        ::close(text_fd);
        return EXECTL_FTYPE_OTHER;
    }
    char line[line_buffer_size];
    while (std::fgets(line, sizeof line, text.get()) != nullptr) {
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

// Decides from the content of an open, non-empty file; `canonical` supplies the name
// for the rules that look at it (which, for an unpacked copy, is its final name).
int classify_open_file(int fd, const std::string &canonical)
{
    static std::once_flag elf_ready;
    std::call_once(elf_ready, [] { elf_version(EV_CURRENT); });

    if (Elf *elf = elf_begin(fd, ELF_C_READ, nullptr)) {
        GElf_Ehdr header;
        bool is_elf = gelf_getehdr(elf, &header) != nullptr;
        elf_end(elf);
        if (is_elf) {
            std::string name = canonical.substr(std::min(canonical.rfind('/'), canonical.size()));
            switch (header.e_type) {
            case ET_EXEC:
                return EXECTL_FTYPE_EXEC;
            case ET_DYN:
                return name.find(".so") != std::string::npos ? EXECTL_FTYPE_SO : EXECTL_FTYPE_EXEC;
            case ET_REL:
                return has_ko_extension(canonical) ? EXECTL_FTYPE_KO : EXECTL_FTYPE_EXEC;
            default:
                return EXECTL_FTYPE_OTHER;
            }
        }
    }
    return classify_text(fd, canonical);
}

void log_unpack_failure(const char *file_path)
{
    syslog(LOG_ERR, "%s: decompress file %s failed", "parse_file_type_v2", file_path);
}

// The unpacked copy keeps the name "/tmp/<name less three characters>". It is written
// into a fresh private file first and only then renamed onto that name: a root process
// opening the predictable name would follow a link planted there, and two
// classifications of same-named files would write into one file at once. rename
// replaces whatever sits at the name (a link included) without following it.
int classify_xz(const char *file_path)
{
    std::string name = file_path;
    if (auto slash = name.rfind('/'); slash != std::string::npos)
        name.erase(0, slash + 1);
    if (name.size() > max_unpacked_name)
        name.resize(max_unpacked_name);
    name.resize(name.size() > 3 ? name.size() - 3 : 0);
    const std::string final_path = "/tmp/" + name;

    char private_path[] = "/tmp/.exectl-xz-XXXXXX";
    int fd = ::mkostemp(private_path, O_CLOEXEC);
    if (fd < 0) {
        syslog(LOG_ERR, "tarvo2-exectl: %s: %s: Error opening the output file: %s", "xz_decompress",
               final_path.c_str(), std::strerror(errno));
        log_unpack_failure(file_path);
        return -1;
    }
    file_ptr output(::fdopen(fd, "w+"));
    if (!output) {
        ::close(fd);
        ::unlink(private_path);
        log_unpack_failure(file_path);
        return -1;
    }

    int result;
    if (exectl_xz::decompress_into(file_path, output.get()) != 0) {
        result = -1;
    } else {
        struct stat status;
        if (::fstat(fd, &status) != 0) {
            result = -1;
        } else if (status.st_size == 0) {
            result = EXECTL_FTYPE_OTHER;
        } else {
            std::unique_ptr<char, free_delete> tmp_dir(::realpath("/tmp", nullptr));
            result = tmp_dir ? classify_open_file(fd, std::string(tmp_dir.get()) + "/" + name) : -1;
        }
    }

    // Even a partial copy takes the final name, as an unpacking straight into it would
    // have left it.
    if (::rename(private_path, final_path.c_str()) != 0) {
        syslog(LOG_ERR, "tarvo2-exectl: %s: %s: Error opening the output file: %s", "xz_decompress",
               final_path.c_str(), std::strerror(errno));
        ::unlink(private_path);
        log_unpack_failure(file_path);
        return -1;
    }
    if (result == -1)
        log_unpack_failure(file_path);
    return result;
}

}  // namespace

int is_end_with(const char *subject, const char *suffix)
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

int is_script_file(const char *file_path)
{
    return extension_in(file_path, shell_extendion_type) ? 1 : 0;
}

int is_other_file(const char *file_path)
{
    return extension_in(file_path, other_type) ? 1 : 0;
}

int parse_file_type_v2(const char *file_path)
{
    if (path_is_link(file_path))
        return EXECTL_FTYPE_LINK;
    if (!path_is_reg(file_path))
        return -1;
    if (zemra_strlen(file_path) >= PATH_MAX)
        return -1;

    if (file_is_xz(file_path))
        return classify_xz(file_path);

    struct stat status;
    if (::lstat(file_path, &status) != 0)
        return -1;
    if (status.st_size == 0)
        return EXECTL_FTYPE_OTHER;
    std::unique_ptr<char, free_delete> canonical(::realpath(file_path, nullptr));
    if (!canonical)
        return -1;
    exectl::scoped_fd fd(::open(canonical.get(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        return -1;
    return classify_open_file(fd.get(), canonical.get());
}

int parse_file_type_by_pe(const char *file_path)
{
    file_ptr file(file_path != nullptr ? std::fopen(file_path, "rbe") : nullptr);
    if (!file) {
        if (file_path == nullptr)
            errno = EINVAL;
        std::perror("fopen failed");
        return -1;
    }
    unsigned char dos_header[64];
    if (std::fread(dos_header, sizeof dos_header, 1, file.get()) != 1)
        return 0;
    if (dos_header[0] != 'M' || dos_header[1] != 'Z')
        return 0;
    // e_lfanew: signed 32-bit little-endian.
    auto pe_offset = static_cast<std::int32_t>(
        static_cast<std::uint32_t>(dos_header[60]) | static_cast<std::uint32_t>(dos_header[61]) << 8 |
        static_cast<std::uint32_t>(dos_header[62]) << 16 | static_cast<std::uint32_t>(dos_header[63]) << 24);
    if (pe_offset < 64 || pe_offset > 1048576)
        return 0;
    if (std::fseek(file.get(), pe_offset, SEEK_SET) != 0)
        return 0;
    unsigned char signature[4];
    if (std::fread(signature, sizeof signature, 1, file.get()) != 1)
        return 0;
    return std::memcmp(signature, "PE\0\0", 4) == 0 ? 1 : 0;
}
