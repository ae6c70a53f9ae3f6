// Label restore: renews the security.exectl label of every whitelisted file that still
// matches its stored digest, mapping paths below an overlaid directory to the real
// upper and lower copies (a label written through the merged view would land only on
// the upper copy, and a later layer change would expose an unlabelled lower one).
// A file is digested and labelled through one descriptor by the measuring unit, so
// content swapped in between the two never gets a label.
#include "exectl_restore.h"

#include <sys/stat.h>
#include <sys/xattr.h>
#include <syslog.h>
#include <strings.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "exectl_overlay.h"
#include "exectl_wlist.h"
#include "exectl_wlist_db.h"
#include "exectl_wlist_types.h"
#include "exectl_xattr.h"
#include "label_format.h"
#include "measure.h"
#include "ownership.h"
#include "record_list.h"

namespace {

constexpr int bar_width = 50;
// Flushing the progress line after every row costs a write per row (a quarter of the
// restore at 100,000 rows); this often is as smooth to the eye.
constexpr std::chrono::milliseconds progress_flush_interval{40};

// The label holds the mtime that lstat reported when it was written, so a label that
// still equals it proves the file unchanged without reading a byte of its content.
bool label_is_current(const char *path) {
    exectl::label_bytes label{};
    if (lgetxattr(path, EXECTL_XATTR_NAME, label.data(), label.size()) < 0)
        return false;
    struct stat st {};
    if (lstat(path, &st) != 0)
        return false;
    return exectl::label_is_current(label, st);
}

// Flushes standard output when the last flush is long enough ago.
class progress_flusher {
public:
    void maybe_flush() {
        const auto now = std::chrono::steady_clock::now();
        if (now - last_ < progress_flush_interval)
            return;
        std::fflush(stdout);
        last_ = now;
    }

private:
    std::chrono::steady_clock::time_point last_{};
};

// Single precision on purpose: the drawn line is compared byte for byte by callers
// that parse it, and double rounding would move some cells and percentages.
void draw_progress(int row, int total, progress_flusher &flusher) {
    const float fraction = static_cast<float>(row) / static_cast<float>(total);
    const int filled = static_cast<int>(fraction * static_cast<float>(bar_width));
    char bar[bar_width + 1];
    int at = 0;
    for (; at < filled && at < bar_width; ++at)
        bar[at] = '=';
    if (at < bar_width)
        bar[at++] = '>';
    for (; at < bar_width; ++at)
        bar[at] = '-';
    bar[bar_width] = '\0';
    const float percentage = fraction * 100.0f;
    std::printf("\r[%s] %.1f%% (%d/%d)", bar, static_cast<double>(percentage), row, total);
    flusher.maybe_flush();
}

// A file that cannot be measured (missing, not regular, unreadable, changing while it
// is read) is passed over in silence: only a file that changed since it was admitted
// is worth a log line. A file that changes between its digest and its label is left
// unlabelled, with the label failure's own line, and without the success line.
void _exectl_xattr_set_by_hash(const char *file_path, const char *hash) {
    exectl::measurement measured;
    if (exectl::measure_file(file_path, exectl::measure_mode::digest, measured) != 0)
        return;
    if (strcasecmp(measured.hash, hash) != 0) {
        syslog(LOG_DEBUG, "Restore exectl xattr by db failed:%s, %s", file_path, hash);
        return;
    }
    if (exectl::label_measured(file_path, measured) != 0) {
        const int error = errno;
        std::fprintf(stderr, "%s: %s\n", file_path, std::strerror(error));
        if (error == ESTALE)
            return;
    }
    syslog(LOG_DEBUG, "Restore exectl xattr by db success:%s", file_path);
}

// `real_paths` is NULL outside overlay mode.
void restore_row(const char *fpath, const char *hash, overlay_file_paths *real_paths) {
    if (real_paths != nullptr && get_overlay_file_paths(fpath, real_paths) == 0) {
        for (int32_t i = 0; i < real_paths->count; ++i)
            _exectl_xattr_set_by_hash(real_paths->paths[i], hash);
        return;
    }
    _exectl_xattr_set_by_hash(fpath, hash);
}

}  // namespace

int exectl_xattr_set_by_database(void) noexcept {
    exectl::record_list owned;
    exectl_obj_list &records = owned.list;

    // An unreadable database (-1) is not "nothing to restore": it falls through to an
    // empty walk, so the caller still sees the closing newline.
    if (wlist_load_all_counts(&records) == 0) {
        syslog(LOG_DEBUG, "No exectl xattr need to restore.");
        return 0;
    }
    // 64 KiB of mapped paths: on the heap, not on the caller's stack.
    std::unique_ptr<overlay_file_paths> real_paths;
    if (overlay_manager_init() == 0) {
        syslog(LOG_DEBUG, "OverlayFS is enabled.");
        real_paths.reset(new (std::nothrow) overlay_file_paths);
    }

    // The nodes, not the loader's count: a row the loader could not push is counted
    // by it but never walked, and the bar must still reach 100%.
    int total = 0;
    for (const exectl_list_entry *entry = records.head; entry != nullptr; entry = entry->next)
        ++total;

    int row = 0;
    progress_flusher flusher;
    for (const exectl_list_entry *entry = records.head; entry != nullptr; entry = entry->next) {
        draw_progress(++row, total, flusher);
        if (entry->fpath == nullptr || entry->hash == nullptr)
            continue;
        if (label_is_current(entry->fpath))
            continue;
        restore_row(entry->fpath, entry->hash, real_paths.get());
    }
    std::fputc('\n', stdout);
    std::fflush(stdout);
    return 0;
}
