// The boot-time whitelist service: turns the scan lists waiting in
// "/etc/zrexectl/tmp" into whitelist rows while a logind shutdown inhibitor is held.
//
// One run, in this order:
//   1. lock the list directory (flock on the directory itself): one service at a time,
//      a second waits for the first to end and then decides everything afresh;
//   2. finish the clean-up of a run that crashed in it (see the record below);
//   3. pick the mode: full lists "scan_list*" first, else update lists "scan_up_list*",
//      else nothing to do;
//   4. take a snapshot under that kind's lock: every list read whole, every entry the
//      clean-up will remove noted with its identity (device and inode of the entry);
//   5. make sure the digest engine can compute SM3 at all;
//   6. measure the snapshot's lines on a pool of the machine's size; before the first
//      row is written take the inhibitor and clear the whitelist in full mode; write
//      each list's rows in one batch, row by row as they are measured;
//   7. when everything succeeded: write the record, remove the noted entries, remove
//      the record; release the inhibitor.
//
// Invariants:
// - The scan lists are the only copy of the work to do. Nothing is cleared before every
//   list of the kind is in memory and the digest engine works; the lists are removed
//   only when the clear, every list, every line's measurement (a file may be settled
//   as no candidate, never left unmeasured) and every batch succeeded; otherwise all
//   of them stay, the failure goes to the system log, and the next start redoes the
//   whole run.
// - Only what was read is removed, and only while its name still holds the entry that
//   was read: a list written or replaced during the run has a new inode and waits for
//   the next start.
// - Before the first removal the names and identities to remove are durably recorded
//   in the hidden ".exectl-init.consumed"; the record goes only after the last removal
//   is durable. A start that finds the record has a committed set whose clean-up was
//   cut short, and finishes exactly that removal before anything else, so a crash at
//   any point ends with every row of the set (redone whole, or kept and cleaned up).
// - A kind whose hidden marker ".<kind>.incomplete" exists is being (or was, when a
//   crash hit) replaced by the labelling library: its lists may mix two sets, so they
//   are not read (a warning names the marker). Writers hold the kind's lock
//   ".<kind>.lock" from marker raised to marker lowered, and the snapshot and the
//   removal of a kind's lists are made under the same lock.
// - The record, its temporary and the locks are hidden: never listed, never removed
//   as lists.
// - Measuring runs on a pool of the machine's size; results come back in line order
//   and only the main thread touches the database. Each list is walked from its last
//   line to its first, the order of its rows, so a row is inserted as soon as it is
//   delivered, into the list's open batch, while the pool measures ahead: the writing
//   overlaps the hashing, and the list's transaction commits at its first line. The
//   price: the exclusive transaction is open while the list's files are measured, so
//   other users of the database wait (or give up after their retries) for that long
//   rather than for the length of one batch of inserts.
#pragma once

#include <sys/types.h>

#include <QDBusUnixFileDescriptor>
#include <QString>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exectl_init_record.h"
#include "exectl_wlist_types.h"
#include "scoped_fd.h"
#include "sm3.h"

// A kind of scan list: full lists or update lists.
struct ScanKind;

// What measuring one scan-list line yields: a whitelistable type and its digest.
struct ScanMeasure {
    int ftype = 0;
    char hash[exectl::sm3_hex_size + 1]{};
};

// What a run works from, taken before anything is cleared.
struct ScanSnapshot {
    struct list {
        std::string name;
        std::size_t end = 0;  // its lines end before this index of `lines`
        bool readable = false;
        std::unique_ptr<char[]> text;  // the file as read, each line ended by a NUL
    };
    std::vector<list> lists;
    // Every list's lines, list after list, each list's from its last line to its
    // first; they point into the lists' texts.
    std::vector<char *> lines;
    std::vector<ScanEntry> consumed;  // what the clean-up removes when the run completes
    bool complete = true;             // false when a list could not be read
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

    // True when the directory lists a full list (or, for need_update, an update
    // list, which also selects update mode) of a kind without its marker.
    bool need_relabel();
    bool need_update();

    // logind's Inhibit on the system bus; keeps the descriptor; true on a valid reply.
    bool inhibit(const QString &what, const QString &who, const QString &why, const QString &mode);
    // 0 when the shutdown inhibitor is held, -1 when not.
    int inhibit_shutdown();
    // Closes a held inhibitor descriptor, which releases the inhibitor.
    void uninhibit();
    int uninhibit_shutdown();

    // Measures the snapshot's lists and writes each list's rows as they are measured,
    // each list in one batch; the inhibitor and the clear come before the first row.
    // 0 when every list was read, measured and written, else -1 (after a system-log
    // line for each failure).
    int parse_scan_list();
    // The pool's job for one line: nothing unless the path is of a whitelistable type
    // and its digest could be taken; the errno when the file may be one but could not
    // be measured.
    static std::expected<std::optional<ScanMeasure>, int> parse_scan_list_th(const char *path);
    // Writes and frees every list of `parse_list`: 0, or -1 when a batch failed.
    int save_parse_data_to_db();

    // Removes what the snapshot consumed, durably recorded first. False (after a
    // system-log line) when the record could not be written or an entry not removed.
    bool clear_scan_list();

    // Record lists waiting for their batch. The run writes each list's rows as they
    // are measured, so it leaves nothing here.
    static std::vector<exectl_obj_list> parse_list;

private:
    // The list directory, opened once a run.
    int scan_dir_fd();
    bool kind_waiting(const ScanKind &kind);
    void warn_marked(const ScanKind &kind);
    exectl::scoped_fd lock_whole_set(int dir, const ScanKind &kind);
    bool take_snapshot();
    // Takes the inhibitor and, in full mode, clears the whitelist: once a run, before
    // its first row is written. False when the clear failed.
    bool prepare_writing();
    bool finish_interrupted_clean_up();

    char *_proc = nullptr;
    bool _debug = false;
    bool _update = false;
    QDBusUnixFileDescriptor _inhibit_fd;
    exectl::scoped_fd _scan_dir;
    std::vector<const ScanKind *> _warned_marked;  // each skipped kind is logged once a run
    ScanSnapshot _snapshot;
    bool _prepared = false;  // prepare_writing ran this run
};
