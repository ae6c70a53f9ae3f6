// The boot-time whitelist service (see the header for the run and its invariants).
#include "exectl_init_proc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QtGlobal>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "atomic_write.h"
#include "exectl_init_record.h"
#include "exectl_init_tree_removal.h"
#include "measure.h"
#include "ordered_pool.h"
#include "processors.h"
#include "scan_list_lock.h"

std::vector<ScanListRows> ExectlInitProc::parse_list;

namespace {

using namespace exectl_init;

// The inhibitor's "who" when argument 0 is empty: logind lists inhibitors by it, and an
// empty name would tell an administrator nothing.
constexpr const char *fixed_program_name = "exectl-init";

const char *const kept_line = "the scan lists stay in /etc/zrexectl/tmp for the next start";

// Results are a few dozen bytes and hold no descriptor, so measuring may run far
// ahead of the delivery: a large file (a 100 MiB library takes half a second) must not
// leave the other threads waiting for its row after a thousand small files, and a list
// being written must not leave them idle.
constexpr std::size_t measure_window = std::size_t{1} << 14;

QtMessageHandler previous_message_handler = nullptr;
bool thread_creation_failed = false;

void note_thread_creation_error(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.contains(QLatin1String("Thread creation error")))
        thread_creation_failed = true;
    if (previous_message_handler != nullptr)
        previous_message_handler(type, context, message);
}

// Qt talks to the bus from a thread of its own. When that thread cannot be started
// (a pids limit, a short address space), Qt says so and every bus call then waits for
// it forever, with the service's lock held. So the thread is started here, where
// nothing waits for it: dropping a connection that does not exist starts it and
// returns at once. Qt starts it once a process, so the answer is kept.
bool bus_thread_started()
{
    static const bool started = [] {
        previous_message_handler = qInstallMessageHandler(note_thread_creation_error);
        QDBusConnection::disconnectFromBus(QStringLiteral("exectl-init-thread-probe"));
        qInstallMessageHandler(previous_message_handler);
        return !thread_creation_failed;
    }();
    return started;
}

// Reads the list open at `fd` whole into `text` and appends its paths to `lines` in
// order: every line that holds more than a newline, less one trailing newline; nothing
// else is trimmed. Each path is ended in place by a NUL (a path that holds a NUL byte
// ends at it, as its C string always did). False (nothing appended) when the file
// cannot be read to its end. One block per file and a pointer per line: memory that a
// process touches for the first time is slow to come by, and a long list has tens of
// thousands of lines.
bool read_scan_list(int fd, std::unique_ptr<char[]> &text, std::vector<char *> &lines)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0)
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
        const ssize_t got = ::read(fd, buffer.get() + size, room - size);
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
    for (char *line = buffer.get(); line < end;) {
        char *newline = static_cast<char *>(std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (newline == nullptr)
            newline = end;
        *newline = '\0';
        if (newline > line)
            lines.push_back(line);
        line = newline + 1;
    }
    text = std::move(buffer);
    return true;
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

void ExectlInitProc::warn_marked(const ScanKind &kind)
{
    if (std::ranges::find(_warned_marked, &kind) != _warned_marked.end())
        return;
    _warned_marked.push_back(&kind);
    syslog(LOG_WARNING, "the scan lists %s wait: %s marks them as being replaced", kind.pattern,
           in_scan_dir(exectl::scan_list_marker_name(kind.stem)).c_str());
}

// True when `name` still holds an entry an earlier run consumed and could not remove:
// it is never read again as part of a new set, nor recorded twice. One whose identity
// cannot be taken now may well be that entry, so it counts as left over too.
bool ExectlInitProc::left_over(const std::string &name)
{
    entry_identity now;
    return std::ranges::any_of(_left_over, [&](const ScanEntry &entry) {
        if (entry.name != name)
            return false;
        if (!identity_at(_scan_dir.get(), name.c_str(), now))
            return errno != ENOENT;
        return now == entry.identity;
    });
}

std::vector<std::string> ExectlInitProc::listed(const ScanKind &kind)
{
    std::vector<std::string> names = list_entries(_scan_dir.get(), kind.pattern, false);
    std::erase_if(names, [&](const std::string &name) { return left_over(name); });
    return names;
}

std::vector<std::string> ExectlInitProc::readable(const ScanKind &kind)
{
    std::vector<std::string> names = listed(kind);
    if (kind_marked(_scan_dir.get(), kind)) {
        warn_marked(kind);
        std::erase_if(names, [](const std::string &name) { return name != unmeasured_list_name; });
    }
    return names;
}

bool ExectlInitProc::kind_waiting(const ScanKind &kind)
{
    // Is anything listed? Nothing listed needs no lock: a writer's lists appear only by
    // its renames.
    if (listed(kind).empty())
        return false;
    // May any of it be read? Lists whose lock cannot be taken count as waiting: the
    // snapshot then fails on that lock and ends the run, so update lists never take the
    // place of full lists.
    const exectl::scoped_fd lock = try_lock_kind(_scan_dir.get(), kind);
    if (!lock)
        return true;
    return !readable(kind).empty();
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
    if (!bus_thread_started()) {
        syslog(LOG_WARNING, "no thread can be started to reach the system bus: the scan runs without the "
                            "shutdown inhibitor");
        return -1;
    }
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
        const std::vector<char *> &lines = _snapshot.lines;
        std::size_t list = 0;  // the list of the next line delivered
        exectl::for_each_ordered(
            lines.size(), exectl::usable_processors(), [&](std::size_t i) { return parse_scan_list_th(lines[i]); },
            [&](std::size_t i, std::expected<std::optional<ScanMeasure>, int> &&measured) {
                while (_snapshot.lists[list].end <= i)
                    ++list;
                if (!measured) {
                    // It may well belong in the whitelist: the next start measures it again.
                    syslog(LOG_ERR, "cannot measure %s: %s", lines[i], std::strerror(measured.error()));
                    _unmeasured.push_back(lines[i]);
                } else if (*measured && !take_row(list, ScanRow{lines[i], **measured})) {
                    result = -1;
                    return false;  // the rebuild is lost: measuring on is of no use
                }
                if (!_update && !_whitelist.in_transaction() && rebuild_may_open(i + 1) &&
                    save_parse_data_to_db() != 0) {
                    result = -1;
                    return false;
                }
                return true;
            },
            measure_window);
    } catch (const std::exception &error) {
        syslog(LOG_ERR, "measuring the scan lists failed: %s", error.what());
        result = -1;
    }
    return result;
}

bool ExectlInitProc::rebuild_may_open(std::size_t delivered) const
{
    constexpr std::size_t rows_per_line_to_measure = 4;
    return (_snapshot.lines.size() - delivered) * rows_per_line_to_measure <= delivered;
}

bool ExectlInitProc::open_whitelist()
{
    if (!_whitelist.open()) {
        syslog(LOG_ERR, "cannot open the whitelist: %s", _whitelist.error().c_str());
        return false;
    }
    if (_update)
        return true;
    const std::optional<std::int64_t> newest = _whitelist.newest_row();
    if (!newest) {
        syslog(LOG_ERR, "cannot read the whitelist: %s", _whitelist.error().c_str());
        return false;
    }
    _newest_before_run = *newest;
    return true;
}

bool ExectlInitProc::begin_rebuild()
{
    // The old rows go first, so that no row of the run can take the place (the ctime)
    // of one of them and be removed with them.
    return (_whitelist.begin() && _whitelist.remove_rows_up_to(_newest_before_run)) || rebuild_failed();
}

bool ExectlInitProc::insert_row(const ScanRow &row)
{
    return _whitelist.insert(row.path, row.measure.hash, row.measure.ftype) || rebuild_failed();
}

bool ExectlInitProc::rebuild_failed()
{
    syslog(LOG_ERR, "rebuilding the whitelist failed: %s", _whitelist.error().c_str());
    _whitelist.rollback();
    return false;
}

bool ExectlInitProc::take_row(std::size_t list, const ScanRow &row)
{
    if (_whitelist.in_transaction())
        return insert_row(row);
    if (parse_list.empty() || parse_list.back().list != list)
        parse_list.push_back(ScanListRows{list, {}});
    parse_list.back().rows.push_back(row);
    return true;
}

bool ExectlInitProc::write_update_list(const ScanListRows &list)
{
    const std::string name = in_scan_dir(_snapshot.lists[list.list].name);
    bool written = _whitelist.begin();
    for (std::size_t i = 0; written && i < list.rows.size(); ++i)
        written = _whitelist.insert(list.rows[i].path, list.rows[i].measure.hash, list.rows[i].measure.ftype);
    if (written && _whitelist.commit())
        return true;
    syslog(LOG_ERR, "writing the rows of %s failed: %s", name.c_str(), _whitelist.error().c_str());
    _whitelist.rollback();
    return false;
}

int ExectlInitProc::save_parse_data_to_db()
{
    bool written = true;
    if (_update) {
        for (const ScanListRows &list : parse_list)
            written = write_update_list(list) && written;
    } else {
        written = _whitelist.in_transaction() || begin_rebuild();
        for (std::size_t i = 0; written && i < parse_list.size(); ++i)
            for (std::size_t row = 0; written && row < parse_list[i].rows.size(); ++row)
                written = insert_row(parse_list[i].rows[row]);
    }
    parse_list.clear();
    return written ? 0 : -1;
}

bool ExectlInitProc::commit_rebuild()
{
    return _whitelist.commit() || rebuild_failed();
}

bool ExectlInitProc::write_snapshot()
{
    if (!_update && !_snapshot.complete) {
        syslog(LOG_ERR, "not every full scan list could be read: the whitelist is not rebuilt");
        return false;
    }
    if (!open_whitelist())
        return false;
    if (_update) {
        // A set with a list it could not read still adds the rows of the others: adding
        // them again at the next start is harmless.
        bool written = _snapshot.complete;
        if (parse_scan_list() != 0)
            written = false;
        return save_parse_data_to_db() == 0 && written;
    }
    // A rebuild is committed whole or not at all. What measuring left waiting: the rows
    // measured before its transaction opened (all of them, when it never did).
    if (parse_scan_list() == 0 && save_parse_data_to_db() == 0)
        return commit_rebuild();
    _whitelist.rollback();
    parse_list.clear();
    return false;
}

// Lists a writer may still be renaming into place are not this run's to remove: full
// lists in an update run, and update lists behind their marker in any run. A directory
// is never a list, whatever its name, and the carry-over list is the service's own.
bool ExectlInitProc::spared(const std::string &name)
{
    const ScanKind *kind = kind_of(name);
    if (kind == nullptr || name == unmeasured_list_name)
        return false;
    struct stat st {};
    if (::fstatat(_scan_dir.get(), name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode))
        return false;
    return kind == &full_kind ? _update : kind_marked(_scan_dir.get(), update_kind);
}

// A full rebuild supersedes everything else in the directory, waiting update lists
// too; an update run removes everything but the full lists. Noted while the kind read
// is locked, so a list of that kind written later is never taken for one of them.
void ExectlInitProc::note_other_entries(const std::vector<std::string> &read)
{
    const int dir = _scan_dir.get();
    for (const std::string &name : list_entries(dir, nullptr, true)) {
        if (_snapshot.consumed.size() + _left_over.size() >= max_consumed_entries)
            return;  // the rest waits for the next start
        if (std::ranges::find(read, name) != read.end() || left_over(name) || spared(name))
            continue;
        ScanEntry entry{name, {}};
        if (identity_at(dir, name.c_str(), entry.identity))
            _snapshot.consumed.push_back(std::move(entry));
    }
}

bool ExectlInitProc::take_snapshot()
{
    const ScanKind &kind = _update ? update_kind : full_kind;
    const int dir = _scan_dir.get();
    _snapshot = ScanSnapshot{};
    // Under the kind's lock no writer is between its renames: the lists read are one
    // whole set, and whatever is written later is a new file.
    const exectl::scoped_fd lock = lock_kind(dir, kind);
    if (!lock)
        return false;
    const std::vector<std::string> names = readable(kind);
    if (names.empty())
        return false;
    if (names.size() + _left_over.size() > max_consumed_entries) {
        syslog(LOG_ERR, "%zu scan lists %s wait, more than one run reads", names.size(), kind.pattern);
        return false;
    }
    for (const std::string &name : names) {
        // The entry's identity before its content: a list replaced in between is read
        // new and recorded old, so the new one is never removed unread.
        ScanEntry entry{name, {}};
        if (!identity_at(dir, name.c_str(), entry.identity)) {
            if (errno == ENOENT)
                continue;  // gone since the listing: not part of the set any more
            syslog(LOG_ERR, "cannot read the scan list %s: %s", in_scan_dir(name).c_str(), std::strerror(errno));
            _snapshot.complete = false;
            continue;
        }
        ScanSnapshot::list list;
        list.name = name;
        list.first = _snapshot.lines.size();
        // A link is read through, as a listing counts it; whatever is at the name now
        // is read only if it is a regular file, so it is opened without blocking.
        list.fd.reset(::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (list.fd && read_scan_list(list.fd.get(), list.text, _snapshot.lines)) {
            _snapshot.consumed.push_back(std::move(entry));
        } else {
            syslog(LOG_ERR, "cannot read the scan list %s: %s", in_scan_dir(name).c_str(), std::strerror(errno));
            _snapshot.complete = false;
        }
        list.end = _snapshot.lines.size();
        std::reverse(_snapshot.lines.begin() + static_cast<std::ptrdiff_t>(list.first), _snapshot.lines.end());
        _snapshot.lists.push_back(std::move(list));
    }
    if (_snapshot.lists.empty() && _snapshot.complete) {
        syslog(LOG_NOTICE, "the scan lists %s went away before they were read", kind.pattern);
        return false;
    }
    note_other_entries(names);
    return true;
}

// Writes the paths that could not be measured, each once, as an update list of their
// own, as the labelling library writes lists: a hidden temporary, synced, renamed under
// the kind's lock. It replaces the one this run may have read, which so is consumed
// already.
bool ExectlInitProc::save_unmeasured()
{
    if (_unmeasured.empty())
        return true;
    const std::string path = in_scan_dir(unmeasured_list_name);
    std::unordered_set<std::string_view> written_paths;
    exectl_detail::PendingFile list;
    bool written = list.create(path);
    for (std::size_t i = 0; written && i < _unmeasured.size(); ++i)
        if (written_paths.insert(_unmeasured[i]).second)
            written = list.write(_unmeasured[i]) && list.write("\n");
    written = written && list.finish();
    if (written) {
        const exectl::scoped_fd lock = lock_kind(_scan_dir.get(), update_kind);
        written = lock && list.commit();
    }
    if (written)
        std::erase_if(_snapshot.consumed, [](const ScanEntry &entry) { return entry.name == unmeasured_list_name; });
    else
        syslog(LOG_ERR, "cannot write %s: %s", path.c_str(), std::strerror(errno));
    return written;
}

bool ExectlInitProc::clear_scan_list()
{
    const int dir = _scan_dir.get();
    const std::string record = in_scan_dir(record_name);
    if (!save_unmeasured()) {
        syslog(LOG_ERR, "%s", kept_line);
        return false;
    }
    // What an earlier run left was tried at this start: it is carried, not tried again.
    std::vector<ScanEntry> recorded = _left_over;
    recorded.insert(recorded.end(), _snapshot.consumed.begin(), _snapshot.consumed.end());
    if (!write_record(dir, recorded)) {
        syslog(LOG_ERR, "cannot record the consumed scan lists in %s: %s", record.c_str(), std::strerror(errno));
        syslog(LOG_ERR, "%s", kept_line);
        return false;
    }
    std::vector<ScanEntry> stayed = remove_consumed(dir, _snapshot.consumed);
    const bool all_gone = stayed.empty();
    return settle_record(std::move(stayed)) && all_gone;
}

bool ExectlInitProc::settle_record(std::vector<ScanEntry> &&stayed)
{
    _left_over.insert(_left_over.end(), std::make_move_iterator(stayed.begin()),
                      std::make_move_iterator(stayed.end()));
    const int dir = _scan_dir.get();
    if (_left_over.empty() ? drop_record(dir) : write_record(dir, _left_over))
        return true;
    syslog(LOG_ERR, "the clean-up recorded in %s is left to the next start: %s", in_scan_dir(record_name).c_str(),
           std::strerror(errno));
    return false;
}

// Temporaries of the carry-over list and of the record that a killed run left: only
// the service writes them, and it runs one at a time.
void ExectlInitProc::remove_stale_temporaries()
{
    const int dir = _scan_dir.get();
    const std::string carry_over_prefix = "." + std::string(unmeasured_list_name) + ".";
    for (const std::string &name : hidden_entries(dir))
        if (name == record_temp_name || name.starts_with(carry_over_prefix))
            remove_tree(dir, name.c_str(), in_scan_dir(name));
}

bool ExectlInitProc::finish_interrupted_clean_up()
{
    const int dir = _scan_dir.get();
    const std::string record = in_scan_dir(record_name);
    std::vector<ScanEntry> entries;
    switch (read_record(dir, entries)) {
    case record_state::absent:
        return true;
    case record_state::unreadable:
        // It may well be sound, and what is left of its set must not be read as a whole
        // set: nothing is decided until it can be read.
        syslog(LOG_ERR, "cannot read %s: %s", record.c_str(), std::strerror(errno));
        return false;
    case record_state::malformed:
        syslog(LOG_ERR, "the record %s is malformed: it is removed, and nothing that it names", record.c_str());
        if (remove_tree(dir, record_name, record) && ::fsync(dir) != 0)
            syslog(LOG_ERR, "cannot sync %s: %s", scan_dir, std::strerror(errno));
        return true;
    case record_state::read:
        break;
    }
    // The set it names is committed: until its removal is finished, a new run would
    // read what is left of it as a whole set. What stays is kept in the record.
    settle_record(remove_consumed(dir, entries));
    return true;
}

int ExectlInitProc::run_init()
{
    _update = false;
    _warned_marked.clear();
    _scan_dir.reset(::open(scan_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!_scan_dir) {
        if (errno != ENOENT && errno != ENOTDIR)
            syslog(LOG_ERR, "cannot open %s: %s", scan_dir, std::strerror(errno));
        return 0;
    }
    // One service at a time: a second one waits here until the first has ended, and
    // then decides everything afresh.
    const exectl::scoped_fd service_lock = lock_service(_scan_dir.get());
    if (!service_lock)
        return 0;
    remove_stale_temporaries();
    if (!finish_interrupted_clean_up())
        return 0;

    if (!need_relabel() && !need_update())
        return 0;
    if (_debug)
        std::printf("_update is %s\n", _update ? "true" : "false");

    inhibit_shutdown();
    if (take_snapshot()) {
        // Nothing is written unless the digest engine works: not one file could be
        // measured, and a full rebuild would leave an empty whitelist.
        if (!exectl::sm3_usable())
            syslog(LOG_ERR, "the digest engine cannot compute SM3: the whitelist and the scan lists stay as they are");
        else if (write_snapshot() && !_debug)
            clear_scan_list();
        else if (!_debug)
            syslog(LOG_ERR, "%s", kept_line);
    }
    uninhibit_shutdown();
    return 0;
}
