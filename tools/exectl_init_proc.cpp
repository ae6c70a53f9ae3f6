// The boot-time whitelist service (see the header for the run and its invariants).
#include "exectl_init_proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <syslog.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "exectl_wlist_db.h"
#include "measure.h"
#include "ordered_pool.h"
#include "ownership.h"
#include "scoped_fd.h"

std::vector<exectl_obj_list> ExectlInitProc::parse_list;

namespace {

const QString scan_dir = QStringLiteral("/etc/zrexectl/tmp");

struct scan_kind {
    const char *name;  // base name of the lists, and of the marker ".<name>.incomplete"
    QString pattern;
};
const scan_kind full_kind{"scan_list", QStringLiteral("scan_list*")};
const scan_kind update_kind{"scan_up_list", QStringLiteral("scan_up_list*")};

// Used as the inhibitor's "who" when the program was started without a name.
constexpr const char *fixed_program_name = "exectl-init";

// Regular files and links to them, unsorted; no hidden entries, no broken links, no
// special files; '*' matches any run and letters match in either case.
QFileInfoList list_scan_lists(const scan_kind &kind)
{
    QDir dir(scan_dir);
    dir.setNameFilters({kind.pattern});
    dir.setFilter(QDir::Files);
    dir.setSorting(QDir::NoSort);
    return dir.entryInfoList();
}

bool kind_marked(const scan_kind &kind)
{
    const QByteArray marker = QFile::encodeName(scan_dir + "/." + kind.name + ".incomplete");
    struct stat st {};
    return ::lstat(marker.constData(), &st) == 0;
}

bool kind_waiting(const scan_kind &kind)
{
    return !kind_marked(kind) && !list_scan_lists(kind).isEmpty();
}

// One scan-list file. The run keeps the lines of all lists in one table, list after
// list: this one's lines end before `end`, where the next one's begin.
struct scan_list_work {
    QByteArray path;
    std::size_t end = 0;
    bool readable = false;
    exectl::record_list records;  // until handed to `parse_list`
};

// Appends the file's paths: every line that holds more than a newline, less one
// trailing newline; nothing else is trimmed. False (nothing appended) when the file
// cannot be read to its end.
bool read_scan_list(const char *path, std::vector<std::string> &lines)
{
    exectl::file_ptr file(std::fopen(path, "re"));
    if (!file)
        return false;
    // getline's own buffer, grown to the longest line.
    struct line_buffer {
        char *data = nullptr;
        std::size_t capacity = 0;
        ~line_buffer() { std::free(data); }
    } buffer;
    const std::size_t first = lines.size();
    ssize_t got;
    while ((got = ::getline(&buffer.data, &buffer.capacity, file.get())) > 0) {
        std::size_t length = static_cast<std::size_t>(got);
        if (buffer.data[length - 1] == '\n')
            --length;
        if (length > 0)
            lines.emplace_back(buffer.data, length);
    }
    if (std::ferror(file.get())) {
        const int error = errno;
        lines.resize(first);
        errno = error;
        return false;
    }
    return true;
}

unsigned pool_size()
{
    const int processors = get_nprocs();
    return processors > 0 ? static_cast<unsigned>(processors) : 1u;
}

// Removes `name` below `parent` without following it: only a real directory is opened
// (O_NOFOLLOW|O_DIRECTORY) and emptied; anything else, a link included, is unlinked.
void remove_entry(int parent, const char *name);

void remove_contents(int directory_fd)
{
    exectl::dir_ptr directory(::fdopendir(directory_fd));
    if (!directory) {
        ::close(directory_fd);
        return;
    }
    // Names first: removing while reading may make readdir skip entries.
    std::vector<std::string> names;
    while (const dirent *entry = ::readdir(directory.get()))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    for (const std::string &name : names)
        remove_entry(::dirfd(directory.get()), name.c_str());
}

void remove_entry(int parent, const char *name)
{
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        ::unlinkat(parent, name, 0);
        return;
    }
    remove_contents(fd);
    ::unlinkat(parent, name, AT_REMOVEDIR);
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

std::optional<ScanMeasure> ExectlInitProc::parse_scan_list_th(const std::string &path)
{
    // Type and digest through one descriptor; it is closed here, so results waiting
    // for their turn hold no descriptors.
    exectl::measurement measured;
    if (exectl::measure_file(path.c_str(), exectl::measure_mode::admissible, measured) != 0)
        return std::nullopt;
    ScanMeasure result;
    result.ftype = measured.ftype;
    std::memcpy(result.hash, measured.hash, sizeof result.hash);
    return result;
}

int ExectlInitProc::parse_scan_list()
{
    int result = 0;
    try {
        const QFileInfoList files = list_scan_lists(_update ? update_kind : full_kind);
        std::vector<scan_list_work> lists(static_cast<std::size_t>(files.size()));
        std::vector<std::string> lines;
        for (std::size_t i = 0; i < lists.size(); ++i) {
            scan_list_work &list = lists[i];
            list.path = files[static_cast<int>(i)].absoluteFilePath().toLocal8Bit();
            list.readable = read_scan_list(list.path.constData(), lines);
            if (!list.readable) {
                syslog(LOG_ERR, "cannot read the scan list %s: %s", list.path.constData(), std::strerror(errno));
                result = -1;
            }
            list.end = lines.size();
        }

        // A list is written as soon as its last line is in, while the pool measures
        // the lines of the lists after it.
        std::size_t next_list = 0;
        auto write_lists_done = [&](std::size_t delivered) {
            for (; next_list < lists.size() && lists[next_list].end <= delivered; ++next_list) {
                scan_list_work &list = lists[next_list];
                if (!list.readable)
                    continue;
                parse_list.push_back(std::exchange(list.records.list, exectl_obj_list{nullptr}));
                if (save_parse_data_to_db() != 0) {
                    syslog(LOG_ERR, "writing the rows of %s failed", list.path.constData());
                    result = -1;
                }
            }
        };
        write_lists_done(0);
        exectl::for_each_ordered(
            lines.size(), pool_size(), [&](std::size_t i) { return parse_scan_list_th(lines[i]); },
            [&](std::size_t i, std::optional<ScanMeasure> &&measured) {
                if (measured) {
                    // Pushed at the head: a list holds its records from the last line
                    // to the first, and its batch writes them in that order.
                    exectl_obj record{lines[i].data(), measured->hash, measured->ftype,
                                      EXECTL_DTYPE_SCAN, EXECTL_STATUS_NORMAL};
                    if (exectl_list_entry_create(&lists[next_list].records.list, &record) != 0)
                        throw std::bad_alloc();
                }
                write_lists_done(i + 1);
                return true;
            });
    } catch (const std::exception &error) {
        syslog(LOG_ERR, "measuring the scan lists failed: %s", error.what());
        result = -1;
    }
    return result;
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

void ExectlInitProc::clear_scan_list()
{
    QStringList kept;
    for (const scan_kind *kind : {&full_kind, &update_kind})
        if (kind_marked(*kind))
            kept << kind->pattern;
    delete_all_files(scan_dir, kept);
}

bool ExectlInitProc::delete_all_files(const QString &dir_path, const QStringList &kept)
{
    if (dir_path.isEmpty())
        return false;
    QDir dir(dir_path);
    if (!dir.exists())
        return false;
    const QByteArray native = QFile::encodeName(dir_path);
    exectl::scoped_fd dir_fd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_fd) {
        syslog(LOG_ERR, "cannot open %s: %s", native.constData(), std::strerror(errno));
        return true;
    }
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo &entry : entries)
        if (!QDir::match(kept, entry.fileName()))
            remove_entry(dir_fd.get(), QFile::encodeName(entry.fileName()).constData());
    return true;
}

int ExectlInitProc::run_init()
{
    _update = false;
    if (!need_relabel() && !need_update())
        return 0;
    if (_debug)
        std::printf("_update is %s\n", _update ? "true" : "false");

    inhibit_shutdown();
    bool complete = true;
    if (!_update) {
        const int cleared = wlist_db_clear();
        if (cleared != 0) {
            syslog(LOG_ERR, "clearing the whitelist failed (%d)", cleared);
            complete = false;
        }
    }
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
