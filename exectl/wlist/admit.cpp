// Admitting a measured file: its row, then its label (see admit.h).
#include "admit.h"

#include <cerrno>
#include <string_view>

#include "exectl_path_util.h"
#include "record_list.h"

namespace exectl {

namespace {

// Its size, 5, is how much whitelist_path strips from the front.
constexpr std::string_view data_prefix = "/data";

}  // namespace

// Only paths under /data/home/ or /data/root/ are rewritten, and only when path_is_same reports 1
// for the path and its tail after "/data". For example, "/data/home/u/x" becomes "/home/u/x". Any
// other answer, including an error, keeps the path as given.
std::string whitelist_path(std::string canonical) {
    if (canonical.starts_with("/data/home/") || canonical.starts_with("/data/root/")) {
        if (path_is_same(canonical.c_str(), canonical.c_str() + data_prefix.size()) == 1)
            canonical.erase(0, data_prefix.size());
    }
    return canonical;
}

// The record borrows path and measured.hash without copying them. exectl_list_entry_create copies
// the strings into the node, so the record may go out of scope at return.
int push_measured_row(exectl_obj_list &records, const std::string &path, const measurement &measured) {
    exectl_obj record{};
    record.fpath = const_cast<char *>(path.c_str());
    record.hash = const_cast<char *>(measured.hash);
    record.ftype = measured.ftype;
    record.dtype = EXECTL_DTYPE_WLIST;
    record.status = EXECTL_STATUS_NORMAL;
    return exectl_list_entry_create(&records, &record);
}

admission admit_measured(const std::string &path, const measurement &measured,
                         int (*write_rows)(exectl_obj_list *)) {
    // The type is checked before anything is pushed or written, so a type that may not be
    // whitelisted leaves no row behind.
    if (!admissible_type(measured.ftype)) {
        errno = EINVAL;
        return admission::refused;
    }
    record_list records;
    // Short-circuiting means write_rows runs only after the push succeeded; either failure returns
    // refused with the errno that call left.
    if (push_measured_row(records.list, path, measured) != 0 || write_rows(&records.list) != 0)
        return admission::refused;
    // Labelling comes only after the row is written. If labelling fails, the row stays in and the
    // result is label_failed, not refused.
    if (label_measured(path.c_str(), measured) != 0)
        return admission::label_failed;
    return admission::admitted;
}

}  // namespace exectl
