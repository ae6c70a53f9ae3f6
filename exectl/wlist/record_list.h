// The owner of a whitelist record list, for the whitelist library and the programs.
#pragma once

#include "exectl_wlist_types.h"  // exectl_objs_free

namespace exectl {

// A record list released with the library's own function, whoever filled it.
struct record_list {
    exectl_obj_list list{nullptr};
    record_list() = default;
    record_list(const record_list &) = delete;
    record_list &operator=(const record_list &) = delete;
    ~record_list() { exectl_objs_free(&list); }
};

}  // namespace exectl
