// The boot-time whitelist service: turns the scan lists waiting in
// "/etc/zrexectl/tmp" into whitelist rows while a logind shutdown inhibitor is held.
//
// One run, in this order:
//   1. take the service's lock (a hidden file only root can open): one service at a
//      time, a second waits for the first to end and then decides everything afresh;
//   2. finish the clean-up of a run that was cut short in it (see the record below);
//   3. pick the mode: full lists "scan_list*" first, else update lists "scan_up_list*",
//      else nothing to do;
//   4. take the shutdown inhibitor (when a thread can be started, see below);
//   5. take a snapshot under the kind's lock: every list read whole, every entry the
//      clean-up will remove noted with its identity (exectl_init_scan_dir.h);
//   6. make sure the digest engine can compute SM3 at all; clear the whitelist in full
//      mode;
//   7. measure the snapshot's lines on a pool as wide as the processors the process may
//      use; each list's rows, once all its lines are measured, are written in one
//      transaction, while the pool measures the next lists;
//   8. when every list was read and written: write the paths that could not be measured
//      as an update list for the next start, write the record, remove the noted
//      entries, drop the record; release the inhibitor.
//
// Invariants:
// - The scan lists are the only copy of the work to do. Nothing is cleared before every
//   list of the kind is in memory and the digest engine works. The lists are consumed
//   only when every list was read and its rows committed; otherwise all of them stay,
//   the failure goes to the system log, and the next start redoes the whole run. A file
//   that could not be measured for a passing reason (a read failed, memory, descriptors
//   or room ran out, it changed meanwhile) does not hold the set back: its path waits
//   in the update list "scan_up_list.unmeasured", so the next start measures just it.
// - The whitelist database is locked only while rows are written: never while a file
//   is measured or a list is read.
// - Only what was read is removed, and only while its name still holds the entry that
//   was read. A list's descriptor stays open until its removal is decided, so its inode
//   cannot be handed to a list written meanwhile, and the identity compares what a new
//   file cannot share with an old one. A list written or replaced during the run waits
//   for the next start.
// - Before the first removal the names and identities to remove are durably recorded
//   in the hidden ".exectl-init.consumed"; the record goes only after the last removal
//   is durable. A start that finds the record has a committed set whose clean-up was
//   cut short, and finishes that removal before anything else. What cannot be removed
//   is logged and stays in the record, so it is never read again as part of a new set;
//   the run goes on.
// - A kind whose hidden marker ".<kind>.incomplete" exists is being (or was, when a
//   crash hit) replaced by the labelling library: its lists may mix two sets, so they
//   are not read (a warning names the marker). Full lists that wait but whose lock
//   cannot be taken end the run: update lists never take their place.
// - The record, its temporary and the locks are hidden: never listed, never removed.
// - Qt reaches the system bus through a thread of its own and waits for it forever when
//   it cannot be started; the bus is used only when that thread runs. The pool runs on
//   the threads it could start, at least the calling one.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QString>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exectl_init_scan_dir.h"
#include "exectl_wlist_types.h"
#include "scoped_fd.h"
#include "sm3.h"

// What measuring one scan-list line yields: a whitelistable type and its digest.
struct ScanMeasure {
    int ftype = 0;
    char hash[exectl::sm3_hex_size + 1]{};
};

// The rows of one scan list, from its last line to its first (each record is pushed at
// the head), owned until they are written.
struct ScanListRows {
    const std::string *list_name = nullptr;
    exectl_obj_list records{nullptr};

    explicit ScanListRows(const std::string &name) : list_name(&name) {}
    ScanListRows(ScanListRows &&other) noexcept;
    ScanListRows &operator=(ScanListRows &&) = delete;
    ~ScanListRows();
};

// What a run works from, taken before anything is cleared.
struct ScanSnapshot {
    struct list {
        std::string name;
        std::size_t first = 0;  // its lines are lines[first, end)
        std::size_t end = 0;
        std::unique_ptr<char[]> text;  // the file as read, each line ended by a NUL
        exectl::scoped_fd fd;          // kept open so its inode is not handed out again
    };
    std::vector<list> lists;
    std::vector<char *> lines;       // every list's lines in order; they point into the texts
    std::vector<ScanEntry> consumed;  // what the clean-up removes when the run completes
    bool complete = true;            // false when a list could not be read
};

class ExectlInitProc {
public:
    ExectlInitProc();
    ~ExectlInitProc();
    ExectlInitProc(const ExectlInitProc &) = delete;
    ExectlInitProc &operator=(const ExectlInitProc &) = delete;

    // Stores argument 0 of the command line (not copied); -1 for a null pointer.
    int set_proc(char *proc);
    void set_debug(bool debug);

    // The whole run; always 0.
    int run_init();

    // True when the directory lists a full list (or, for need_update, an update list,
    // which also selects update mode) of a kind without its marker.
    bool need_relabel();
    bool need_update();

    // logind's Inhibit on the system bus; keeps the descriptor; true on a valid reply.
    bool inhibit(const QString &what, const QString &who, const QString &why, const QString &mode);
    // 0 when the shutdown inhibitor is held, -1 when not (also when the bus cannot be
    // reached safely, see the header).
    int inhibit_shutdown();
    // Closes a held inhibitor descriptor, which releases the inhibitor.
    void uninhibit();
    int uninhibit_shutdown();

    // Measures the snapshot's lists on the pool; each list whose lines are all measured
    // joins `parse_list`, and is written at once while later lists are measured. 0 when
    // every line was measured (or settled) and every list written so far committed,
    // else -1 (after a system-log line for each failure).
    int parse_scan_list();
    // The pool's job for one line: nothing unless the path is of a whitelistable type
    // and its digest could be taken; the errno when the file may be one but could not
    // be measured.
    static std::expected<std::optional<ScanMeasure>, int> parse_scan_list_th(const char *path);
    // Writes each list of `parse_list` in one transaction and frees it: 0, or -1 when a
    // list's rows were not committed (after a system-log line).
    int save_parse_data_to_db();

    // Consumes the lists read: the unmeasured paths saved for the next start, then the
    // snapshot's entries removed, durably recorded first. False (after a system-log
    // line) when the paths or the record could not be written, or an entry not removed.
    bool clear_scan_list();
    // Removes the recorded entries that are still the ones read; returns those that stay.
    std::vector<ScanEntry> delete_all_files(const std::vector<ScanEntry> &entries);

    // Lists whose lines are all measured, waiting for their transaction.
    static std::vector<ScanListRows> parse_list;

private:
    // True when the kind's lists are listed and not marked as being replaced.
    bool kind_waiting(const ScanKind &kind);
    bool left_over(const std::string &name);
    // The kind's lists as a listing shows them, less those left over.
    std::vector<std::string> listed(const ScanKind &kind);
    void warn_marked(const ScanKind &kind);
    bool take_snapshot();
    void note_other_entries(const std::vector<std::string> &read);
    bool save_unmeasured();
    // The clean-up's tail: what stayed joins what earlier runs left over, and the record
    // keeps just that (or goes, when nothing is left). False (after a system-log line)
    // when the record could not be brought up to date.
    bool settle_record(std::vector<ScanEntry> &&stayed);
    // False when a record exists but cannot be read: then nothing else may happen.
    bool finish_interrupted_clean_up();

    char *_proc = nullptr;
    bool _debug = false;
    bool _update = false;
    QDBusUnixFileDescriptor _inhibit_fd;
    exectl::scoped_fd _scan_dir;
    std::vector<const ScanKind *> _warned_marked;  // each skipped kind is logged once a run
    std::vector<ScanEntry> _left_over;             // consumed by an earlier run, could not be removed
    ScanSnapshot _snapshot;
    std::vector<const char *> _unmeasured;  // lines that could not be measured this run
};
