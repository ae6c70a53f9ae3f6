// exectl-filecheck: measures one file against its whitelist entry and answers by its
// exit status (0 passed, 1 failed, 255 unusable command line or path). A digest that no
// longer matches is recorded in the entry's status; a matching one is admitted again
// and labelled. Verdicts go to the system log at debug priority under the log's default
// identity; nothing is written on standard output.
//
// What passes is exactly what was compared: type and digest are taken through one
// descriptor, that measured record is what the whitelist receives, and the label is
// written through the same descriptor only while the file is still the measured one.
// A file that changes after the comparison fails the check and its entry is marked
// changed.
#include <getopt.h>
#include <strings.h>
#include <syslog.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "admit.h"
#include "exectl_file_type.h"
#include "exectl_wlist.h"
#include "exectl_wlist_db.h"
#include "measure.h"
#include "ownership.h"
#include "record_list.h"

namespace {

constexpr int status_passed = 0;
constexpr int status_failed = 1;
constexpr int status_unusable = 255;

constexpr std::string_view tmproot_prefix = "/tmproot/";

// realpath; a path under "/tmproot/" that does not exist is tried once more without
// that prefix (the slash that follows it stays).
std::optional<std::string> resolve_file_argument(const char *file_path) {
    exectl::heap_string canonical = exectl::canonical_path(file_path);
    if (!canonical && errno == ENOENT && std::string_view(file_path).starts_with(tmproot_prefix))
        canonical = exectl::canonical_path(file_path + tmproot_prefix.size() - 1);
    if (!canonical)
        return std::nullopt;
    return std::string(canonical.get());
}

// Only a PE test that read a PE header counts: a file it cannot open is not one.
bool is_pe_image(const char *path) { return parse_file_type_by_pe(path) == 1; }

// A passing check admits exactly what it compared, as the whitelist add would: only
// types 1 to 4, the measured record itself as the row, the label through the measuring
// descriptor. True when the file changed (or went away) after the comparison: what
// passed is no longer what is there.
bool changed_while_admitted(const std::string &path, const exectl::measurement &measured) {
    return exectl::admit_measured(path, measured, wlist_db_insert) == exectl::admission::label_failed &&
           (errno == ESTALE || errno == ENOENT);
}

void record_failure(const std::string &path, int ftype, int stored_ftype, bool type_changed) {
    syslog(LOG_DEBUG, "The file '%s' measure result is failed, ftype=%d obj.ftype=%d ret=%d", path.c_str(), ftype,
           stored_ftype, type_changed ? -3 : -2);
    exectl_wlist_change_status(path.c_str(), type_changed ? EXECTL_STATUS_FTYPE_CHANGED : EXECTL_STATUS_HASH_CHANGED);
}

int measure(const std::string &path) {
    // Type and digest come from one look at the file, through one descriptor.
    exectl::measurement measured;
    const bool digested = exectl::measure_file(path.c_str(), exectl::measure_mode::classify_and_digest, measured) == 0;
    const int measure_errno = errno;
    const int ftype = measured.ftype != 0 ? measured.ftype : -1;

    exectl::owned_record entry;
    const bool in_whitelist = wlist_load_by_path(path.c_str(), &entry.record) == 0 && entry.record.hash != nullptr;
    if (!in_whitelist) {
        // A PE image passes; being of type 5 it is never admitted.
        if (ftype > EXECTL_FTYPE_KO && is_pe_image(path.c_str()))
            return status_passed;
        syslog(LOG_DEBUG, "The file '%s' not in db and not pe file", path.c_str());
        return status_failed;
    }
    if (!digested) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(measure_errno));
        return status_failed;
    }
    if (strcasecmp(measured.hash, entry.record.hash) != 0) {
        record_failure(path, ftype, entry.record.ftype, ftype > 0 && ftype != entry.record.ftype);
        return status_failed;
    }
    if (changed_while_admitted(path, measured)) {
        record_failure(path, ftype, entry.record.ftype, false);
        return status_failed;
    }
    return status_passed;
}

}  // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    static const struct option long_options[] = {
        {"file", required_argument, nullptr, 'f'},
        {"type", required_argument, nullptr, 't'},
        {nullptr, 0, nullptr, 0},
    };
    const char *file = nullptr;
    const char *operation = nullptr;
    for (int option; (option = getopt_long(argc, argv, "f:t:", long_options, nullptr)) != -1;) {
        switch (option) {
        case 'f':
            file = optarg;
            break;
        case 't':
            operation = optarg;
            break;
        default:
            return status_unusable;
        }
    }
    if (file == nullptr || operation == nullptr)
        return status_unusable;

    auto canonical = resolve_file_argument(file);
    if (!canonical)
        return status_unusable;
    const std::string path = exectl::whitelist_path(std::move(*canonical));

    if (std::strcmp(operation, "v") == 0)
        return status_failed;  // verification is not supported
    if (std::strcmp(operation, "m") != 0)
        return status_passed;
    return measure(path);
}
