// Admitting a measured file into the whitelist: the one owner of the name a file is
// recorded under and of "row, then label", for the whitelist operations and the check
// program.
//
// What is admitted is exactly what was measured: the measured record itself becomes
// the row (never a second measurement, which could see other bytes), and the label is
// written only after the row is in and only while the file keeps the measured identity
// (see measure.h).
#pragma once

#include <string>

#include "exectl_wlist_types.h"
#include "measure.h"

namespace exectl {

// The name the whitelist records a canonical path under: "/data/home/..." and
// "/data/root/..." become "/home/...", "/root/..." when both name the same file, so one
// file never gets two rows.
std::string whitelist_path(std::string canonical);

// Pushes the row of a measured file (origin: the whitelist operations; status normal)
// at the head of `records`. 0, or -1 with errno.
int push_measured_row(exectl_obj_list &records, const std::string &path, const measurement &measured);

enum class admission {
    admitted,      // the row is in and the file labelled
    refused,       // no row written: a type that may not be whitelisted (EINVAL), or the
                   // push or the batch failed (their errno)
    label_failed,  // the row is in, the label is not (errno ESTALE when the file changed
                   // after it was measured, ENOENT when it went away, else the write's)
};

// Writes the row of the measured file at `path` through `write_rows` (wlist_db_insert,
// wlist_db_update) and, once that succeeded, labels the file. Prints nothing.
admission admit_measured(const std::string &path, const measurement &measured,
                         int (*write_rows)(exectl_obj_list *));

}  // namespace exectl
