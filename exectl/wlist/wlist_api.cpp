// Whitelist operations: measure files into rows, write each set of rows in one
// database batch, then label (or clear) exactly the files of that batch.
//
// Measuring and labelling go through the measuring unit, which labels only bytes that
// were measured (see measure.h). The files of one many-path call are measured in
// parallel over the processors the process may use, and their rows pushed in the
// caller's order, so the batch, the labels and the result are those of measuring them
// one by one.
#include "exectl_wlist.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "admit.h"
#include "c_guard.h"
#include "exectl_path_util.h"
#include "exectl_wlist_db.h"
#include "exectl_xattr.h"
#include "measure.h"
#include "ordered_pool.h"
#include "ownership.h"
#include "processors.h"
#include "record_list.h"
#include "wlist_records_internal.h"

namespace {

enum class wlist_op { add = 0, update = 1, remove = 2 };

struct measured_file {
    std::string path;
    exectl::measurement measured;
};

using owned_list = exectl::record_list;

std::optional<std::string> prepare_path(const char *file_path) {
    exectl::heap_string canonical = exectl::canonical_path(file_path);
    if (!canonical)
        return std::nullopt;
    return exectl::whitelist_path(canonical.get());
}

// An entry of a walk from a resolved directory is canonical already unless it is a link
// itself: every parent is a directory the walk entered. Resolving it from the root again
// costs the depth once per entry, so a deep tree would cost the cube of its depth.
std::optional<std::string> prepare_listed_path(const char *entry) {
    struct stat st {};
    if (lstat(entry, &st) != 0 || S_ISLNK(st.st_mode))
        return prepare_path(entry);
    return exectl::whitelist_path(entry);
}

// Internal measurement of one prepared path into a record. -1 with EISDIR for a
// directory, EINVAL for a file that may not be whitelisted, EAGAIN when the file
// changed while it was being measured, else the errno of the failing call.
int exectl_obj_create(const std::string &path, measured_file &record) {
    if (exectl::measure_file(path.c_str(), exectl::measure_mode::admissible, record.measured) != 0)
        return -1;
    record.path = path;
    return 0;
}

int push_record(owned_list &records, const measured_file &file) {
    return exectl::push_measured_row(records.list, file.path, file.measured);
}

int run_batch(wlist_op op, owned_list &records) {
    switch (op) {
    case wlist_op::add:
        return wlist_db_insert(&records.list);
    case wlist_op::update:
        return wlist_db_update(&records.list);
    case wlist_op::remove:
        return wlist_db_delete(&records.list);
    }
    return -1;
}

void report_label_failure(const std::string &path) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), std::strerror(errno));
}

int label_measured(const measured_file &file) {
    if (exectl::label_measured(file.path.c_str(), file.measured) == 0)
        return 0;
    report_label_failure(file.path);
    return -1;
}

int exectl_wlist_option(const char *file_path, wlist_op op) {
    if (file_path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    auto prepared = prepare_path(file_path);
    if (!prepared)
        return -1;
    measured_file file;
    if (exectl_obj_create(*prepared, file) != 0)
        return -1;
    if (op == wlist_op::remove) {
        owned_list records;
        if (push_record(records, file) != 0 || run_batch(op, records) != 0)
            return -1;
        return exectl_xattr_clear(file.path.c_str());
    }
    const auto write_rows = op == wlist_op::add ? wlist_db_insert : wlist_db_update;
    switch (exectl::admit_measured(file.path, file.measured, write_rows)) {
    case exectl::admission::admitted:
        return 0;
    case exectl::admission::label_failed:
        report_label_failure(file.path);
        return -1;
    case exectl::admission::refused:
        break;
    }
    return -1;
}

// Only files whose rows went into the successful batch are labelled or cleared: a file
// that was left out (unmeasurable, a directory, a type that may not be whitelisted)
// must never read as verified.
using path_preparer = std::optional<std::string> (*)(const char *);

int exectl_wlist_multi_option(char **file_paths, size_t path_count, wlist_op op,
                              path_preparer prepare = prepare_path) {
    if (file_paths == nullptr || path_count == 0) {
        errno = EINVAL;
        return -1;
    }
    std::vector<measured_file> batch;
    owned_list records;
    exectl::for_each_ordered(
        path_count, exectl::usable_processors(),
        [&](size_t i) -> std::optional<measured_file> {
            if (file_paths[i] == nullptr)
                return std::nullopt;
            auto prepared = prepare(file_paths[i]);
            if (!prepared)
                return std::nullopt;
            measured_file file;
            if (exectl_obj_create(*prepared, file) != 0)
                return std::nullopt;
            // A batch can hold more files than a process may keep open: the label
            // goes through a new descriptor checked against the same identity.
            file.measured.fd.reset();
            return file;
        },
        [&](size_t, std::optional<measured_file> &&file) {
            if (file && push_record(records, *file) == 0)
                batch.push_back(std::move(*file));
            return true;
        });
    if (run_batch(op, records) != 0)
        return -1;

    if (op == wlist_op::remove) {
        if (batch.empty())
            return 0;
        std::vector<char *> paths;
        paths.reserve(batch.size());
        for (measured_file &file : batch)
            paths.push_back(file.path.data());
        return exectl_xattr_multi_clear(paths.data(), paths.size());
    }
    int labelled = 0;
    for (const measured_file &file : batch)
        if (label_measured(file) == 0)
            ++labelled;
    return labelled;
}

int exectl_wlist_option_by_dir(const char *dir_path, wlist_op op) {
    if (dir_path == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (path_is_dir(dir_path) != 1) {
        errno = ENOTDIR;
        return -1;
    }
    int32_t count = 0;
    char **entries = get_file_list_from_dir(dir_path, &count);
    exectl::string_array owned(entries, {count > 0 ? static_cast<size_t>(count) : 0});
    if (entries == nullptr || count <= 0)
        return 0;
    return exectl_wlist_multi_option(entries, static_cast<size_t>(count), op, prepare_listed_path);
}

bool valid_status(int status) { return status >= 0 && status <= 3; }

// Pushes a digest-less record of the prepared path; false when the path is left out.
bool push_status_record(owned_list &records, const char *file_path, int status) {
    auto prepared = prepare_path(file_path);
    if (!prepared)
        return false;
    if (path_is_dir(prepared->c_str()) == 1) {
        errno = EISDIR;
        return false;
    }
    exectl_obj record{};
    record.fpath = prepared->data();
    record.dtype = EXECTL_DTYPE_WLIST;
    record.status = status;
    return exectl_list_entry_push(&records.list, &record, entry_digest::omitted) == 0;
}

int exectl_wlist_update_status(const char *file_path, int status) {
    if (file_path == nullptr || !valid_status(status)) {
        errno = EINVAL;
        return -1;
    }
    owned_list records;
    if (!push_status_record(records, file_path, status))
        return -1;
    return wlist_db_update_status(&records.list);
}

int exectl_wlist_multi_update_status(char **file_paths, size_t path_count, int status) {
    if (file_paths == nullptr || path_count == 0 || !valid_status(status)) {
        errno = EINVAL;
        return -1;
    }
    owned_list records;
    for (size_t i = 0; i < path_count; ++i)
        if (file_paths[i] != nullptr)
            (void)push_status_record(records, file_paths[i], status);
    return wlist_db_update_status(&records.list);
}

}  // namespace

int exectl_wlist_add(const char *file_path) noexcept {
    return exectl::c_guard([&] { return exectl_wlist_option(file_path, wlist_op::add); }, -1);
}
int exectl_wlist_update(const char *file_path) noexcept {
    return exectl::c_guard([&] { return exectl_wlist_option(file_path, wlist_op::update); }, -1);
}
int exectl_wlist_delete(const char *file_path) noexcept {
    return exectl::c_guard([&] { return exectl_wlist_option(file_path, wlist_op::remove); }, -1);
}

int exectl_wlist_multi_add(char **file_paths, size_t path_count) noexcept {
    return exectl::c_guard([&] { return exectl_wlist_multi_option(file_paths, path_count, wlist_op::add); }, -1);
}
int exectl_wlist_multi_update(char **file_paths, size_t path_count) noexcept {
    return exectl::c_guard([&] { return exectl_wlist_multi_option(file_paths, path_count, wlist_op::update); },
                   -1);
}
int exectl_wlist_multi_delete(char **file_paths, size_t path_count) noexcept {
    return exectl::c_guard([&] { return exectl_wlist_multi_option(file_paths, path_count, wlist_op::remove); },
                   -1);
}

int exectl_wlist_add_by_dir(const char *dir_path) noexcept {
    return exectl::c_guard([&] { return exectl_wlist_option_by_dir(dir_path, wlist_op::add); }, -1);
}
int exectl_wlist_update_by_dir(const char *dir_path) noexcept {
    return exectl::c_guard([&] { return exectl_wlist_option_by_dir(dir_path, wlist_op::update); }, -1);
}
int exectl_wlist_delete_by_dir(const char *dir_path) noexcept {
    return exectl::c_guard([&] { return exectl_wlist_option_by_dir(dir_path, wlist_op::remove); }, -1);
}

int exectl_wlist_change_status(const char *file_path, int status) noexcept {
    return exectl::c_guard([&] { return exectl_wlist_update_status(file_path, status); }, -1);
}
int exectl_wlist_multi_change_status(char **file_paths, size_t path_count, int status) noexcept {
    return exectl::c_guard([&] { return exectl_wlist_multi_update_status(file_paths, path_count, status); }, -1);
}

int exectl_wlist_load(const char *fragment, exectl_obj_list *records) noexcept {
    return wlist_load(fragment, records);
}

int exectl_wlist_load_all(exectl_obj_list *records) noexcept { return wlist_load_all(records); }

int exectl_wlist_load_by_path(const char *file_path, exectl_obj *record) noexcept {
    if (file_path == nullptr || record == nullptr) {
        errno = EINVAL;
        return -1;
    }
    exectl::heap_string canonical(realpath(file_path, nullptr));
    if (!canonical)
        return -1;
    return wlist_load_by_path(canonical.get(), record);
}

char *exectl_wlist_get_hash_by_path(const char *file_path) noexcept {
    if (file_path == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    exectl::heap_string canonical(realpath(file_path, nullptr));
    if (!canonical)
        return nullptr;
    return wlist_get_hash_by_path(canonical.get());
}
