// The record of what a boot-time run consumed (see the header for its format).
#include "exectl_init_record.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "scoped_fd.h"

namespace exectl_init {

namespace {

// The header entry, NUL included: an entry of an earlier format starts with a digit, so
// it can never be taken for this one.
constexpr std::string_view record_header{"exectl-init consumed 2", sizeof "exectl-init consumed 2"};

// The longest entry: the identity's nine numbers of at most 20 digits, their blanks, a
// name of at most NAME_MAX bytes and its NUL.
constexpr std::size_t max_entry_size = 9 * 21 + NAME_MAX + 1;
// The largest record this service writes: the header and max_consumed_entries entries of the
// longest size, which is 9 * 21 + NAME_MAX + 1 bytes each. A file past it is malformed and is
// never decoded.
constexpr off_t record_size_limit =
    static_cast<off_t>(record_header.size() + max_consumed_entries * max_entry_size);

std::string encode_record(const std::vector<ScanEntry> &entries)
{
    // The header's size counts its NUL, so the record starts with the header text followed by a
    // NUL.
    std::string record(record_header);
    auto put = [&record](auto number) {
        record += std::to_string(number);
        record += ' ';
    };
    for (const ScanEntry &entry : entries) {
        const entry_identity &id = entry.identity;
        // Device and inode are widened to std::uint64_t so that to_string prints them in decimal
        // whatever the platform's dev_t and ino_t are.
        put(static_cast<std::uint64_t>(id.device));
        put(static_cast<std::uint64_t>(id.inode));
        put(id.generation);
        put(id.birth_seconds);
        put(id.birth_nanoseconds);
        put(id.modification_seconds);
        put(id.modification_nanoseconds);
        put(id.size);
        put(id.type);
        record += entry.name;
        record += '\0';
    }
    return record;
}

// Takes one decimal number that ends at the next blank and removes it and the blank from `text`.
// For example, "12 34 x" gives 12 and leaves "34 x". It fails on an empty field, a missing blank,
// a stray character or a value out of Number's range.
template <class Number>
bool take_number(std::string_view &text, Number &number)
{
    const std::size_t space = text.find(' ');
    if (space == std::string_view::npos || space == 0)
        return false;
    const auto [end, error] = std::from_chars(text.data(), text.data() + space, number);
    // `end` must reach the blank, so "12a " is rejected rather than read as 12.
    if (error != std::errc() || end != text.data() + space)
        return false;
    text.remove_prefix(space + 1);
    return true;
}

// Any flaw rejects the whole record, never just one entry. A header with nothing after it decodes
// to no entries.
std::optional<std::vector<ScanEntry>> decode_record(std::string_view record)
{
    if (!record.starts_with(record_header))
        return std::nullopt;
    record.remove_prefix(record_header.size());
    std::vector<ScanEntry> entries;
    while (!record.empty()) {
        const std::size_t end = record.find('\0');
        // An entry without its closing NUL makes the record malformed.
        if (end == std::string_view::npos)
            return std::nullopt;
        std::string_view text = record.substr(0, end);
        record.remove_prefix(end + 1);
        ScanEntry entry;
        entry_identity &id = entry.identity;
        // After the nine numbers, what is left is the name. The count check comes before the push,
        // so an entry past max_consumed_entries fails.
        if (!take_number(text, id.device) || !take_number(text, id.inode) || !take_number(text, id.generation) ||
            !take_number(text, id.birth_seconds) || !take_number(text, id.birth_nanoseconds) ||
            !take_number(text, id.modification_seconds) || !take_number(text, id.modification_nanoseconds) ||
            !take_number(text, id.size) || !take_number(text, id.type) || text.empty() || text.size() > NAME_MAX ||
            text.starts_with('.') || text.find('/') != std::string_view::npos ||
            entries.size() == max_consumed_entries)
            return std::nullopt;
        entry.name = text;
        entries.push_back(std::move(entry));
    }
    return entries;
}

// write may take fewer bytes than asked, so the loop writes again from where it stopped. EINTR is
// retried, and any other failure returns with write's errno.
bool write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

record_state read_record(int dir_fd, std::vector<ScanEntry> &entries)
{
    // Never through a link, never blocking on something that is not a file.
    exectl::scoped_fd fd(::openat(dir_fd, record_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // ELOOP means a link holds the name, and ENXIO means something other than a file does.
        // Both are malformed, so the record is removed; any other error leaves it as unreadable.
        if (errno == ENOENT)
            return record_state::absent;
        return errno == ELOOP || errno == ENXIO ? record_state::malformed : record_state::unreadable;
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return record_state::unreadable;
    // The size is checked before reading.
    if (!S_ISREG(st.st_mode) || st.st_size > record_size_limit)
        return record_state::malformed;
    std::string bytes;
    char buffer[65536];
    for (ssize_t got; (got = ::read(fd.get(), buffer, sizeof buffer)) != 0;) {
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return record_state::unreadable;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
        // The size is checked again while reading, since the file can grow after fstat.
        if (static_cast<off_t>(bytes.size()) > record_size_limit)
            return record_state::malformed;
    }
    std::optional<std::vector<ScanEntry>> decoded = decode_record(bytes);
    if (!decoded)
        return record_state::malformed;
    // `entries` is only replaced on success.
    entries = std::move(*decoded);
    return record_state::read;
}

bool write_record(int dir_fd, const std::vector<ScanEntry> &entries)
{
    // O_EXCL makes the open fail with EEXIST while a temporary is left under that name.
    exectl::scoped_fd temp(::openat(dir_fd, record_temp_name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                    0600));
    if (!temp)
        return false;
    // The data is synced before the rename, so the record's name never holds a partial record
    // after a crash. Closing is checked for its own error, and the directory sync makes the rename
    // durable.
    if (write_all(temp.get(), encode_record(entries)) && ::fsync(temp.get()) == 0 && temp.close() == 0 &&
        ::renameat(dir_fd, record_temp_name, dir_fd, record_name) == 0)
        return ::fsync(dir_fd) == 0;
    // unlinkat may overwrite errno, so the failure's errno is kept and restored.
    const int error = errno;
    ::unlinkat(dir_fd, record_temp_name, 0);
    errno = error;
    return false;
}

bool drop_record(int dir_fd)
{
    // The first sync makes the recorded removals durable before the record goes; the second makes
    // its unlink durable. A failed first sync leaves the record in place.
    return ::fsync(dir_fd) == 0 && ::unlinkat(dir_fd, record_name, 0) == 0 && ::fsync(dir_fd) == 0;
}

}  // namespace exectl_init
