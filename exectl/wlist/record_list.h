// Owners of whitelist records, for the whitelist library and the programs: a record
// list, and a single record filled by a lookup.
#pragma once

#include "exectl_wlist_types.h"  // exectl_objs_free, exectl_obj_free

namespace exectl {

// A record list released with the library's own function, whoever filled it.
struct record_list {
    exectl_obj_list list{nullptr};
    record_list() = default;
    record_list(const record_list &) = delete;
    record_list &operator=(const record_list &) = delete;
    ~record_list() { exectl_objs_free(&list); }
};

// A record filled by a lookup: its two strings released with the library's own
// function; the record itself lives here.
struct owned_record {
    exectl_obj record{};
    owned_record() = default;
    owned_record(const owned_record &) = delete;
    owned_record &operator=(const owned_record &) = delete;
    ~owned_record() { exectl_obj_free(&record); }
};

}  // namespace exectl
