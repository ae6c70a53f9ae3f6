// Record-list helpers the library uses itself but does not export: the installed
// header must declare only what a caller can link against.
#pragma once

#include "exectl_wlist_types.h"

enum class entry_digest {
    copied,   // the record's digest and file type are copied; a record without a digest
              // is refused (EINVAL), as exectl_list_entry_create does
    omitted,  // hash NULL and ftype 0, for batches that use only fpath and status
};

// The one push of a record at the head of a list: a zeroed node gets a copy of fpath,
// dtype and status and, as `digest` says, of the digest and the file type. 0, or -1
// (EINVAL for a NULL list, record or fpath; nothing pushed when memory runs out).
int exectl_list_entry_push(exectl_obj_list *records, const exectl_obj *record, entry_digest digest) noexcept;

