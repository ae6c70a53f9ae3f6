// The boot-time whitelist service: turns the scan lists waiting in
// "/etc/zrexectl/tmp" into whitelist rows while a logind shutdown inhibitor is held.
//
// One run: pick the mode (full lists "scan_list*" first, else update lists
// "scan_up_list*", else nothing to do), take the inhibitor, clear the whitelist in
// full mode, measure every line of every list of that kind, write each list's rows in
// one batch, remove the directory's entries, release the inhibitor.
//
// Invariants:
// - The scan lists are the only copy of the work to do. They are removed only when
//   the clear, every list and every batch succeeded; otherwise all of them stay, the
//   failure goes to the system log, and the next start redoes the whole run.
// - A kind whose hidden marker ".<kind>.incomplete" exists is being (or was, when a
//   crash hit) renamed into place by the labelling library: its lists are a mix of two
//   sets, so they are neither read nor removed.
// - Measuring runs on a pool of the machine's size; records come back in line order
//   and only the main thread touches `parse_list` and the database.
#pragma once

#include <QDBusUnixFileDescriptor>
#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "exectl_wlist_types.h"
#include "sm3.h"

// What measuring one scan-list line yields: a whitelistable type and its digest.
struct ScanMeasure {
    int ftype = 0;
    char hash[exectl::sm3_hex_size + 1]{};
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

    // Measures the lists of the current kind and writes each list's rows as soon as
    // its last line is measured. 0 when every list was read and written, else -1
    // (after a system-log line for each failure).
    int parse_scan_list();
    // The pool's job for one line: nothing unless the path is of a whitelistable type
    // and its digest could be taken.
    static std::optional<ScanMeasure> parse_scan_list_th(const std::string &path);
    // Writes and frees every list of `parse_list`: 0, or -1 when a batch failed.
    int save_parse_data_to_db();

    // Removes the entries of "/etc/zrexectl/tmp" (spares the lists of marked kinds).
    void clear_scan_list();
    // Removes every listed entry of a directory (no hidden entries, no broken links,
    // no special files) whose name matches none of `kept`, following no link: a link
    // is removed itself, only real directories are descended. False when the path is
    // empty or the directory does not exist.
    bool delete_all_files(const QString &dir_path, const QStringList &kept = {});

    // One element per scan list read to its end, waiting for its batch.
    static std::vector<exectl_obj_list> parse_list;

private:
    char *_proc = nullptr;
    bool _debug = false;
    bool _update = false;
    QDBusUnixFileDescriptor _inhibit_fd;
};
