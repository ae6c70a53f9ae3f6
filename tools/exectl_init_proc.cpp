// The boot-time whitelist service (see the header for the run and its invariants).
#include "exectl_init_proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "exectl_init_record.h"
#include "exectl_wlist_db.h"
#include "measure.h"
#include "ordered_pool.h"
#include "ownership.h"
#include "processors.h"
#include "scan_list_lock.h"
#include "scoped_fd.h"
#include "wlist_db_batch.h"

std::vector<exectl_obj_list> ExectlInitProc::parse_list;

struct ScanKind {
    std::string_view stem;  // base name of the lists, of the marker and of the lock
    const char *pattern;
};

namespace {

using exectl_init::drop_record;
using exectl_init::read_record;
using exectl_init::record_name;
using exectl_init::record_state;
using exectl_init::record_temp_name;
using exectl_init::write_record;

constexpr const char *scan_dir = "/etc/zrexectl/tmp";

const ScanKind full_kind{exectl::full_scan_list_stem, "scan_list*"};
const ScanKind update_kind{exectl::update_scan_list_stem, "scan_up_list*"};

// Used as the inhibitor's "who" when the program was started without a name.
constexpr const char *fixed_program_name = "exectl-init";

std::string in_scan_dir(std::string_view name)
{
    return std::string(scan_dir) + "/" + std::string(name);
}

// '*' matches any run and letters match in either case.
bool matches(const char *pattern, const std::string &name)
{
    return ::fnmatch(pattern, name.c_str(), FNM_CASEFOLD) == 0;
}

const ScanKind *kind_of(const std::string &name)
{
    for (const ScanKind *kind : {&full_kind, &update_kind})
        if (matches(kind->pattern, name))
            return kind;
    return nullptr;
}

// The directory's entries as a listing shows them, unsorted: regular files and links
// to them (with `directories`, also directories and links to them), no hidden entries,
// no broken links, no special files; with a pattern, only the names it matches. Names
// are kept as bytes, so whatever is listed can be opened, recorded and removed.
std::vector<std::string> list_entries(int dir_fd, const char *pattern, bool directories)
{
    std::vector<std::string> names;
    // fdopendir takes over its descriptor and reads from its offset: a fresh one.
    const int own_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (own_fd < 0)
        return names;
    exectl::dir_ptr directory(::fdopendir(own_fd));
    if (!directory) {
        ::close(own_fd);
        return names;
    }
    while (const dirent *entry = ::readdir(directory.get())) {
        const std::string name = entry->d_name;
        if (name.starts_with('.') || (pattern != nullptr && !matches(pattern, name)))
            continue;
        struct stat st {};
        if (::fstatat(dir_fd, name.c_str(), &st, 0) != 0)
            continue;
        if (S_ISREG(st.st_mode) || (directories && S_ISDIR(st.st_mode)))
            names.push_back(name);
    }
    return names;
}

bool kind_marked(int dir_fd, const ScanKind &kind)
{
    struct stat st {};
    return ::fstatat(dir_fd, exectl::scan_list_marker_name(kind.stem).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

exectl::scoped_fd lock_kind(int dir_fd, const ScanKind &kind)
{
    exectl::scoped_fd lock = exectl::lock_scan_lists(dir_fd, kind.stem);
    if (!lock)
        syslog(LOG_ERR, "cannot lock the scan lists %s: %s", kind.pattern, std::strerror(errno));
    return lock;
}

// Reads the file whole into `text` and appends its paths to `lines`, from its last
// line to its first: every line that holds more than a newline, less one trailing
// newline; nothing else is trimmed. Each path is ended in place by a NUL (a path that
// holds a NUL byte ends at it, as its C string always did). False (nothing appended)
// when the file cannot be read to its end. A link is read through, as a listing
// counts it. One block per file and a pointer per line: memory that a process touches
// for the first time is slow to come by, and a long list has tens of thousands of lines.
bool read_scan_list(int dir_fd, const std::string &name, std::unique_ptr<char[]> &text, std::vector<char *> &lines)
{
    // Not blocking: whatever is at the name now is only read if it is a regular file.
    const exectl::scoped_fd fd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return false;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    // Room for one byte more than the size, so the read that finds the end needs no
    // more room; a file that grows meanwhile is read to its end all the same. One byte
    // past the room ends a last line that has no newline.
    std::size_t room = static_cast<std::size_t>(std::max<off_t>(st.st_size, 0)) + 1;
    std::unique_ptr<char[]> buffer(new char[room + 1]);
    std::size_t size = 0;
    for (;;) {
        if (size == room) {
            std::unique_ptr<char[]> larger(new char[2 * room + 1]);
            std::memcpy(larger.get(), buffer.get(), size);
            buffer = std::move(larger);
            room *= 2;
        }
        const ssize_t got = ::read(fd.get(), buffer.get() + size, room - size);
        if (got == 0)
            break;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        size += static_cast<std::size_t>(got);
    }
    buffer[size] = '\0';

    char *const end = buffer.get() + size;
    // Grown for this list's lines at once, and geometrically across lists.
    const std::size_t needed = lines.size() + static_cast<std::size_t>(std::count(buffer.get(), end, '\n')) + 1;
    if (needed > lines.capacity())
        lines.reserve(std::max(needed, 2 * lines.capacity()));
    const std::size_t first = lines.size();
    for (char *line = buffer.get(); line < end;) {
        char *newline = static_cast<char *>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (newline == nullptr)
            newline = end;
        *newline = '\0';
        if (newline > line)
            lines.push_back(line);
        line = newline + 1;
    }
    std::reverse(lines.begin() + static_cast<std::ptrdiff_t>(first), lines.end());
    text = std::move(buffer);
    return true;
}

// Results are a few dozen bytes and hold no descriptor, so measuring may run far
// ahead of the writing: a large file (a 100 MiB library takes half a second) must not
// leave the other threads waiting for its row after a thousand small files.
constexpr std::size_t measure_window = std::size_t{1} << 14;

// Removes `name` below `parent` without following it: only a real directory is opened
// (O_NOFOLLOW|O_DIRECTORY) and emptied; anything else, a link included, is unlinked.
// True when it is gone.
bool remove_entry(int parent, const char *name);

bool remove_contents(int directory_fd)
{
    exectl::dir_ptr directory(::fdopendir(directory_fd));
    if (!directory) {
        ::close(directory_fd);
        return false;
    }
    // Names first: removing while reading may make readdir skip entries.
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(directory.get()))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    bool removed = true;
    for (const std::string &name : names)
        if (!remove_entry(::dirfd(directory.get()), name.c_str()))
            removed = false;
    return removed;
}

bool remove_entry(int parent, const char *name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return ::unlinkat(parent, name, 0) == 0 || errno == ENOENT;
    if (!remove_contents(fd))
        return false;
    return ::unlinkat(parent, name, AT_REMOVEDIR) == 0 || errno == ENOENT;
}

// Removes the entry while its name still holds the recorded identity. True when it is
// gone, or when the name now holds another entry, which is not ours to remove.
bool remove_if_unchanged(int dir_fd, const ScanEntry &entry)
{
    struct stat st {};
    if (::fstatat(dir_fd, entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (st.st_dev != entry.device || st.st_ino != entry.inode)
        return true;
    return remove_entry(dir_fd, entry.name.c_str());
}

// Removes the consumed entries, each kind's lists under that kind's lock, so no
// writer is between its renames meanwhile. True when all are gone (after a system-log
// line for each that is not).
bool remove_consumed(int dir_fd, const std::vector<ScanEntry> &entries)
{
    bool removed = true;
    auto remove = [&](const ScanEntry &entry) {
        if (!remove_if_unchanged(dir_fd, entry)) {
            syslog(LOG_ERR, "cannot remove %s: %s", in_scan_dir(entry.name).c_str(), std::strerror(errno));
            removed = false;
        }
    };
    for (const ScanKind *kind : {&full_kind, &update_kind, static_cast<const ScanKind *>(nullptr)}) {
        std::vector<const ScanEntry *> own;
        for (const ScanEntry &entry : entries)
            if (kind_of(entry.name) == kind)
                own.push_back(&entry);
        if (own.empty())
            continue;
        exectl::scoped_fd lock;
        if (kind != nullptr && !(lock = lock_kind(dir_fd, *kind))) {
            removed = false;
            continue;
        }
        for (const ScanEntry *entry : own)
            remove(*entry);
    }
    return removed;
}

}  // namespace

ExectlInitProc::ExectlInitProc() = default;

ExectlInitProc::~ExectlInitProc()
{
    uninhibit();
}

int ExectlInitProc::set_proc(char *proc)
{
    if (proc == nullptr)
        return -1;
    _proc = proc;
    return 0;
}

void ExectlInitProc::set_debug(bool debug)
{
    _debug = debug;
}

int ExectlInitProc::scan_dir_fd()
{
    if (!_scan_dir)
        _scan_dir.reset(::open(scan_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return _scan_dir.get();
}

void ExectlInitProc::warn_marked(const ScanKind &kind)
{
    if (std::ranges::find(_warned_marked, &kind) != _warned_marked.end())
        return;
    _warned_marked.push_back(&kind);
    syslog(LOG_WARNING, "the scan lists %s wait: %s marks them as being replaced", kind.pattern,
           in_scan_dir(exectl::scan_list_marker_name(kind.stem)).c_str());
}

// The kind's lock, under which no writer is between its renames; empty when it cannot
// be taken or when the kind's lists are marked as being replaced (warned once).
exectl::scoped_fd ExectlInitProc::lock_whole_set(int dir, const ScanKind &kind)
{
    exectl::scoped_fd lock = lock_kind(dir, kind);
    if (lock && kind_marked(dir, kind)) {
        warn_marked(kind);
        lock.reset();
    }
    return lock;
}

bool ExectlInitProc::kind_waiting(const ScanKind &kind)
{
    const int dir = scan_dir_fd();
    // Nothing listed needs no lock: a writer's lists appear only by its renames.
    if (dir < 0 || list_entries(dir, kind.pattern, false).empty())
        return false;
    const exectl::scoped_fd lock = lock_whole_set(dir, kind);
    return lock && !list_entries(dir, kind.pattern, false).empty();
}

bool ExectlInitProc::need_relabel()
{
    return kind_waiting(full_kind);
}

bool ExectlInitProc::need_update()
{
    if (!kind_waiting(update_kind))
        return false;
    _update = true;
    return true;
}

bool ExectlInitProc::inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << what << who << why << mode;
    QDBusReply<QDBusUnixFileDescriptor> reply = QDBusConnection::systemBus().call(call);
    if (!reply.isValid() || !reply.value().isValid())
        return false;
    _inhibit_fd = reply.value();
    return true;
}

int ExectlInitProc::inhibit_shutdown()
{
    // An empty argument vector leaves no name to give.
    const QString who = QString::fromLocal8Bit(_proc != nullptr && _proc[0] != '\0' ? _proc : fixed_program_name);
    return inhibit(QStringLiteral("shutdown"), who, QStringLiteral("zemra exectl init"), QStringLiteral("block"))
               ? 0
               : -1;
}

void ExectlInitProc::uninhibit()
{
    if (_inhibit_fd.isValid())
        _inhibit_fd = QDBusUnixFileDescriptor();
}

int ExectlInitProc::uninhibit_shutdown()
{
    uninhibit();
    return 0;
}

std::expected<std::optional<ScanMeasure>, int> ExectlInitProc::parse_scan_list_th(const char *path)
{
    // Type and digest through one descriptor; it is closed here, so results waiting
    // for their turn hold no descriptors.
    exectl::measurement measured;
    if (exectl::measure_file(path, exectl::measure_mode::admissible, measured) != 0) {
        const int error = errno;
        if (exectl::measure_error_settles_file(error))
            return std::nullopt;
        return std::unexpected(error);
    }
    ScanMeasure result;
    result.ftype = measured.ftype;
    std::memcpy(result.hash, measured.hash, sizeof result.hash);
    return result;
}

int ExectlInitProc::parse_scan_list()
{
    int result = 0;
    try {
        const std::vector<ScanSnapshot::list> &lists = _snapshot.lists;
        const std::vector<char *> &lines = _snapshot.lines;

        // The batch of the list being delivered: opened at its first row, committed
        // when the list's lines are all in (a list without rows never opens one).
        std::size_t next_list = 0;
        std::optional<exectl::write_batch> batch;
        auto close_lists_done = [&](std::size_t delivered) {
            for (; next_list < lists.size() && lists[next_list].end <= delivered; ++next_list) {
                if (batch && !batch->commit()) {
                    syslog(LOG_ERR, "writing the rows of %s failed", in_scan_dir(lists[next_list].name).c_str());
                    result = -1;
                }
                batch.reset();
            }
        };
        close_lists_done(0);
        exectl::for_each_ordered(
            lines.size(), exectl::usable_processors(), [&](std::size_t i) { return parse_scan_list_th(lines[i]); },
            [&](std::size_t i, std::expected<std::optional<ScanMeasure>, int> &&measured) {
                if (!_prepared && !prepare_writing())
                    result = -1;
                if (!measured) {
                    // The file may well belong in the whitelist: without its row the
                    // run is incomplete, and the lists stay for the next start.
                    syslog(LOG_ERR, "cannot measure %s: %s", lines[i], std::strerror(measured.error()));
                    result = -1;
                } else if (*measured) {
                    const exectl_obj record{lines[i], (*measured)->hash, (*measured)->ftype, EXECTL_DTYPE_SCAN,
                                            EXECTL_STATUS_NORMAL};
                    if (!batch)
                        batch.emplace(exectl::write_op::insert, "_wlist_db_option");
                    // A failed batch refuses the list's later rows and reports at its end.
                    batch->add(record);
                }
                close_lists_done(i + 1);
                return true;
            },
            measure_window);
    } catch (const std::exception &error) {
        syslog(LOG_ERR, "measuring the scan lists failed: %s", error.what());
        result = -1;
    }
    // Also when nothing was delivered: the run's end state is that of one that cleared.
    if (!_prepared && !prepare_writing())
        result = -1;
    return result;
}

bool ExectlInitProc::prepare_writing()
{
    _prepared = true;
    inhibit_shutdown();
    if (!_update) {
        const int cleared = wlist_db_clear();
        if (cleared != 0) {
            syslog(LOG_ERR, "clearing the whitelist failed (%d)", cleared);
            return false;
        }
    }
    return true;
}

int ExectlInitProc::save_parse_data_to_db()
{
    int result = 0;
    for (exectl_obj_list &list : parse_list) {
        if (wlist_db_insert(&list) != 0)
            result = -1;
        exectl_objs_free(&list);
    }
    parse_list.clear();
    return result;
}

bool ExectlInitProc::take_snapshot()
{
    const ScanKind &kind = _update ? update_kind : full_kind;
    const int dir = scan_dir_fd();
    _snapshot = ScanSnapshot{};
    // Under the kind's lock no writer is between its renames: the lists read are one
    // whole set, and whatever is written later has new inodes.
    const exectl::scoped_fd lock = lock_whole_set(dir, kind);
    if (!lock)
        return false;
    for (const std::string &name : list_entries(dir, kind.pattern, false)) {
        // The entry's identity before its content: a list replaced in between is
        // read new and recorded old, so the new one is never removed unread.
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        ScanSnapshot::list list;
        list.name = name;
        list.readable = read_scan_list(dir, name, list.text, _snapshot.lines);
        if (list.readable) {
            _snapshot.consumed.push_back({name, st.st_dev, st.st_ino});
        } else {
            syslog(LOG_ERR, "cannot read the scan list %s: %s", in_scan_dir(name).c_str(), std::strerror(errno));
            _snapshot.complete = false;
        }
        list.end = _snapshot.lines.size();
        _snapshot.lists.push_back(std::move(list));
    }
    if (_snapshot.lists.empty()) {
        syslog(LOG_NOTICE, "the scan lists %s went away before they were read", kind.pattern);
        return false;
    }
    // A full rebuild removes everything else in the directory unread, waiting update
    // lists too (not those being replaced). Noted while the full lists are locked, so a
    // full list that comes later is never taken for one of them.
    if (!_update) {
        const bool updates_marked = kind_marked(dir, update_kind);
        for (const std::string &name : list_entries(dir, nullptr, true)) {
            if (std::ranges::any_of(_snapshot.lists, [&](const auto &list) { return list.name == name; }) ||
                (updates_marked && kind_of(name) == &update_kind))
                continue;
            struct stat st {};
            if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
                _snapshot.consumed.push_back({name, st.st_dev, st.st_ino});
        }
    }
    return true;
}

bool ExectlInitProc::clear_scan_list()
{
    const int dir = scan_dir_fd();
    const std::string record = in_scan_dir(record_name);
    if (!write_record(dir, _snapshot.consumed)) {
        syslog(LOG_ERR, "cannot record the consumed scan lists in %s: %s", record.c_str(), std::strerror(errno));
        syslog(LOG_ERR, "the scan lists stay in /etc/zrexectl/tmp for the next start");
        return false;
    }
    if (!remove_consumed(dir, _snapshot.consumed) || !drop_record(dir)) {
        syslog(LOG_ERR, "the clean-up recorded in %s is left to the next start", record.c_str());
        return false;
    }
    return true;
}

bool ExectlInitProc::finish_interrupted_clean_up()
{
    const int dir = scan_dir_fd();
    const std::string record = in_scan_dir(record_name);
    // A temporary that never became the record: its run removed nothing.
    struct stat st {};
    if (::fstatat(dir, record_temp_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !remove_entry(dir, record_temp_name)) {
        syslog(LOG_ERR, "cannot remove %s: %s", in_scan_dir(record_temp_name).c_str(), std::strerror(errno));
        return false;
    }
    std::vector<ScanEntry> entries;
    switch (read_record(dir, entries)) {
    case record_state::absent:
        return true;
    case record_state::unreadable:
        // It may well be sound: nothing is decided until it can be read.
        syslog(LOG_ERR, "cannot read %s: %s", record.c_str(), std::strerror(errno));
        return false;
    case record_state::malformed:
        syslog(LOG_ERR, "the record %s is malformed: it is removed, and nothing that it names", record.c_str());
        if (!remove_entry(dir, record_name) || ::fsync(dir) != 0) {
            syslog(LOG_ERR, "cannot remove %s: %s", record.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    case record_state::read:
        break;
    }
    // The set it names is committed: until its removal is finished, a new run would
    // read what is left of it as a whole set.
    if (!remove_consumed(dir, entries) || !drop_record(dir)) {
        syslog(LOG_ERR, "the clean-up recorded in %s is left to the next start", record.c_str());
        return false;
    }
    return true;
}

int ExectlInitProc::run_init()
{
    _update = false;
    _warned_marked.clear();
    const int dir = scan_dir_fd();
    if (dir < 0) {
        if (errno != ENOENT && errno != ENOTDIR)
            syslog(LOG_ERR, "cannot open %s: %s", scan_dir, std::strerror(errno));
        return 0;
    }
    // One service at a time: a second one waits here until the first has ended, and
    // then decides everything afresh.
    while (::flock(dir, LOCK_EX) != 0) {
        if (errno != EINTR) {
            syslog(LOG_ERR, "cannot lock %s: %s", scan_dir, std::strerror(errno));
            return 0;
        }
    }
    if (!finish_interrupted_clean_up())
        return 0;

    if (!need_relabel() && !need_update())
        return 0;
    if (_debug)
        std::printf("_update is %s\n", _update ? "true" : "false");

    // Everything the run works from is in memory, and the digest engine works, before
    // the whitelist is cleared.
    if (!take_snapshot())
        return 0;
    if (!exectl::sm3_usable()) {
        syslog(LOG_ERR, "the digest engine cannot compute SM3: the whitelist and the scan lists stay as they are");
        return 0;
    }

    // Measuring starts at once; the inhibitor is taken and the whitelist cleared while
    // the pool runs, before the first row is written (parse_scan_list).
    _prepared = false;
    bool complete = _snapshot.complete;
    if (parse_scan_list() != 0)
        complete = false;
    if (save_parse_data_to_db() != 0)
        complete = false;
    if (!_debug) {
        if (complete)
            clear_scan_list();
        else
            syslog(LOG_ERR, "the scan lists stay in /etc/zrexectl/tmp for the next start");
    }
    uninhibit_shutdown();
    return 0;
}
