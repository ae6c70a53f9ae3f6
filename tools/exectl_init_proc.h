// The boot-time whitelist service: turns the scan lists waiting in
// "/etc/zrexectl/tmp" into whitelist rows while a logind shutdown inhibitor is held.
//
// One run, in this order:
//   1. take the service's lock (a hidden file only root can open): one service at a
//      time, a second waits for the first to end and then decides everything afresh;
//   2. finish the clean-up of a run that was cut short in it (see the record below),
//      and remove the service's own stale temporaries;
//   3. pick the mode: full lists "scan_list*" first, else update lists "scan_up_list*",
//      else nothing to do;
//   4. take the shutdown inhibitor (when a thread can be started, see below);
//   5. take a snapshot under the kind's lock: every list read whole, every entry the
//      clean-up will remove noted with its identity (exectl_init_scan_dir.h);
//   6. unless a full set is incomplete: make sure the digest engine can compute SM3,
//      open the whitelist and, in full mode, note its newest row;
//   7. measure the snapshot's lines on a pool as wide as the processors the process may
//      use, and write their rows: a full rebuild in one transaction that inserts every
//      row and deletes the rows that existed before the run, committed once all are
//      measured; an update run list by list, each in a transaction of its own, once all
//      are measured;
//   8. when every list was read and written: write the paths that could not be measured
//      as an update list for the next start, write the record, remove the noted
//      entries, drop the record; release the inhibitor.
//
// Invariants:
// - The scan lists are the only copy of the work to do. Nothing is written to the
//   whitelist before every list of the kind is in memory and the digest engine works;
//   a full set of which a list could not be read writes nothing at all. The lists are
//   consumed only when every list was read and its rows committed; otherwise all of
//   them stay, the failure goes to the system log, and the next start redoes the whole
//   run. A file that could not be measured for a passing reason (a read failed,
//   memory, descriptors or room ran out, it changed meanwhile) does not hold the set
//   back: its path waits, once, in the update list "scan_up_list.unmeasured", so the
//   next start measures just it.
// - Other users see the old whitelist whole until a full rebuild is committed whole:
//   the rebuild is one transaction, and one that cannot be committed leaves the old
//   whitelist as it was. Rows other users add while the run measures lie above the
//   newest row noted in step 6, so the rebuild keeps them.
// - The database is free while files are measured: a full rebuild's transaction may
//   open before the last file is measured (when the rows waiting keep it busy until
//   then), and then other writers wait, but readers are refused only while it commits,
//   after the last file is measured. The service waits out other users' transactions
//   for a bounded time (exectl_init_db.h).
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
//   are neither read nor removed (a warning names the marker). The service's own
//   "scan_up_list.unmeasured" is no writer's and is read whatever the marker says.
//   Full lists that wait but whose lock cannot be taken end the run: update lists
//   never take their place.
// - The record, the temporaries and the locks are hidden: never listed, never removed
//   as lists.
// - Qt reaches the system bus through a thread of its own and waits for it forever when
//   it cannot be started; the bus is used only when that thread runs. The pool runs on
//   the threads it could start, at least the calling one.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "exectl_init_db.h"
#include "exectl_init_scan_dir.h"
#include "scoped_fd.h"
#include "sm3.h"

// What measuring one scan-list line yields: a whitelistable type and its digest.
struct ScanMeasure {
    int ftype = 0;
    char hash[exectl::sm3_hex_size + 1]{};
};

// A whitelist row: a scan-list line (in the snapshot's text) and what measuring it
// yielded.
struct ScanRow {
    const char *path = nullptr;
    ScanMeasure measure;
};

// The rows of one scan list waiting to be written, in the order they are written: from
// the list's last line to its first.
struct ScanListRows {
    std::size_t list = 0;  // in the snapshot's lists
    std::vector<ScanRow> rows;
};

// What a run works from, taken before anything is written.
struct ScanSnapshot {
    struct list {
        std::string name;
        std::size_t first = 0;  // its lines are lines[first, end)
        std::size_t end = 0;
        std::unique_ptr<char[]> text;  // the file as read, each line ended by a NUL
        exectl::scoped_fd fd;          // kept open so its inode is not handed out again
    };
    std::vector<list> lists;
    // Every list's lines, list after list, each list's from its last line to its first:
    // the order in which their rows are written. They point into the texts.
    std::vector<char *> lines;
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
    // which also selects update mode) that this run may read.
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

    // Measures the snapshot's lines on the pool. Their rows wait in `parse_list`, except
    // that once a full rebuild's transaction is open (see rebuild_may_open) they go
    // straight into it. 0 when every line was measured (or settled) and every row
    // written so far went in, else -1 (after a system-log line for each failure).
    int parse_scan_list();
    // The pool's job for one line: nothing unless the path is of a whitelistable type
    // and its digest could be taken; the errno when the file may be one but could not
    // be measured.
    static std::expected<std::optional<ScanMeasure>, int> parse_scan_list_th(const char *path);
    // Writes the rows waiting in `parse_list` and frees them: a full rebuild's into its
    // one transaction (begun first, with the rows that existed before the run removed,
    // when it is not open yet), an update run's list by list, each list committed in a
    // transaction of its own. 0, or -1 (after a system-log line) when rows did not go in.
    int save_parse_data_to_db();

    // Consumes the lists read: the unmeasured paths saved for the next start, then the
    // snapshot's entries removed, durably recorded first. False (after a system-log
    // line) when the paths or the record could not be written, or an entry not removed.
    bool clear_scan_list();

    // Rows measured and waiting for their transaction.
    static std::vector<ScanListRows> parse_list;

private:
    // The kind's lists that this run may read: those listed, and while the kind's marker stands only the service's own
    // carry-over list. Under the kind's lock, so the marker tells the truth.
    std::vector<std::string> readable(const ScanKind &kind);
    // The kind's lists as a listing shows them, less those left over.
    std::vector<std::string> listed(const ScanKind &kind);
    bool kind_waiting(const ScanKind &kind);
    bool left_over(const std::string &name);
    void warn_marked(const ScanKind &kind);
    bool take_snapshot();
    // Whether the clean-up of a run of this mode leaves `name` alone: lists that a writer
    // may still be renaming into place.
    bool spared(const std::string &name);
    void note_other_entries(const std::vector<std::string> &read);
    // True when every row of the snapshot is committed.
    bool write_snapshot();
    bool open_whitelist();
    // Once the rows measured are this many times the lines still to measure, a full
    // rebuild's transaction opens: rows are written faster than that, so from then on it
    // never waits long for rows while it holds other writers off.
    bool rebuild_may_open(std::size_t delivered) const;
    bool begin_rebuild();
    // A full rebuild's row, into its transaction; rolled back (after a system-log line)
    // when it fails.
    bool insert_row(const ScanRow &row);
    // A measured row: into the rebuild's transaction when it is open, else waiting in
    // `parse_list`. False when the transaction failed.
    bool take_row(std::size_t list, const ScanRow &row);
    bool write_update_list(const ScanListRows &list);
    bool commit_rebuild();
    // Logs why the rebuild failed and rolls it back; always false.
    bool rebuild_failed();
    bool save_unmeasured();
    // The clean-up's tail: what stayed joins what earlier runs left over, and the record
    // keeps just that (or goes, when nothing is left). False (after a system-log line)
    // when the record could not be brought up to date.
    bool settle_record(std::vector<ScanEntry> &&stayed);
    // False when a record exists but cannot be read: then nothing else may happen.
    bool finish_interrupted_clean_up();
    void remove_stale_temporaries();

    char *_proc = nullptr;
    bool _debug = false;
    bool _update = false;
    QDBusUnixFileDescriptor _inhibit_fd;
    exectl::scoped_fd _scan_dir;
    std::vector<const ScanKind *> _warned_marked;  // each skipped kind is logged once a run
    std::vector<ScanEntry> _left_over;             // consumed by an earlier run, could not be removed
    ScanSnapshot _snapshot;
    exectl_init::whitelist_writer _whitelist;
    std::int64_t _newest_before_run = 0;     // full mode: the rows at or below it are replaced
    std::vector<const char *> _unmeasured;  // lines that could not be measured this run
};
