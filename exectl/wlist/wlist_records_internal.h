// Record-list helpers the library uses itself but does not export: the installed
// header must declare only what a caller can link against.
#pragma once

#include "exectl_wlist_types.h"

// Pushes a record without a digest (copy of fpath, dtype and status; hash NULL,
// ftype 0), for batches that use only fpath and status.
int exectl_list_entry_create_no_hash(exectl_obj_list *records, const exectl_obj *record) noexcept;
