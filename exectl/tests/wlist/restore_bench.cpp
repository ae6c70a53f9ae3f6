// Speed of the label restore over an intact system: 100,000 whitelisted files whose
// labels are all current, so only labels and file times may be read. Uses the system's
// paths and mounts, so run it inside the sandbox:
//   testing/sandbox/tarvo-sandbox build-restore/exectl/tests/wlist/restore_bench
#include <benchmark/benchmark.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>

#include "exectl_restore.h"
#include "restore_test_util.h"

namespace {

using namespace restore_test;

constexpr int row_count = 100000;
const fs::path bench_dir = "/tmp/restore-bench";

// Every file gets a current label and an atime far in the past on a strictatime
// mount: any read of a file's content during the restore would move it.
std::vector<std::string> &intact_system() {
    static std::vector<std::string> paths = [] {
        fs::create_directories(bench_dir);
        if (mount("restore-bench", bench_dir.c_str(), "tmpfs", MS_STRICTATIME, nullptr) != 0)
            throw std::runtime_error(std::string("mount: ") + std::strerror(errno));
        database::create(RESTORE_SCHEMA);
        std::vector<std::string> made;
        std::vector<stored_row> rows;
        made.reserve(row_count);
        rows.reserve(row_count);
        for (int i = 0; i < row_count; ++i) {
            const fs::path path = bench_dir / std::to_string(i % 100) / ("file" + std::to_string(i));
            if (i < 100)
                fs::create_directories(path.parent_path());
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 || write(fd, "payload", 7) != 7 || close(fd) != 0)
                throw std::runtime_error("cannot make " + path.string());
            write_label(path, current_label(path));
            struct timespec times[2] = {{100, 0}, {0, UTIME_OMIT}};
            utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
            // A wrong digest: measuring would also end in a failure line.
            rows.push_back({path.string(), std::string(64, 'a')});
            made.push_back(path.string());
        }
        insert_rows(rows);
        return made;
    }();
    return paths;
}

void BM_restore_100000_current_labels(benchmark::State &state) {
    const auto &paths = intact_system();
    for (auto _ : state) {
        std::string progress = capture_stdout([] { exectl_xattr_set_by_database(); });
        if (!progress.ends_with("] 100.0% (100000/100000)\n"))
            state.SkipWithError("the restore did not walk every row");
    }
    state.SetItemsProcessed(state.iterations() * row_count);

    for (const std::string &path : paths) {
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 || st.st_atim.tv_sec != 100) {
            state.SkipWithError(("a file was read: " + path).c_str());
            break;
        }
    }
}
BENCHMARK(BM_restore_100000_current_labels)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
