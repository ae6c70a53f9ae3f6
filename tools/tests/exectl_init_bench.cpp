// The boot-time service's heavy path against the hashing limit, in three cases:
//   A: 20,000 listed files (copies of any files under /usr/bin, /usr/lib and
//      /usr/libexec, each made distinct by one appended byte, in the sandbox's tmpfs;
//      the service keeps the programs, libraries and scripts among them), one scan list;
//   B: every program, library, script and module under /usr but /usr/local (read
//      through the sandbox's overlay), split over the processors as the labelling
//      library splits a long list;
//   C: where what each file costs beyond its bytes counts: 20,000 copies made as in A,
//      but of the whitelistable files alone (types 1 to 4), most of them a few KiB, one
//      scan list.
// Each round times the service from its start to its exit with its database writes,
// and the reference: SM3 of the same files in one process on as many threads as
// processors it may use (`threads`). The two alternate (the order swaps every round) so
// both see the same machine; the times and `ratio` (reference / service) are medians
// over the rounds. Each case also reports its size (`MiB`) and its median file size
// (`median_KiB`).
// Also: one thread inserting the case's rows in one transaction (what the service's
// writing costs), and xargs with openssl (what a script would reach).
// Run inside the sandbox: testing/sandbox/tarvo-sandbox "$PWD/build/tools/tests/exectl_init_bench"
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "every_processor.h"
#include "exectl_file_type.h"
#include "exectl_init_test_util.h"
#include "exectl_wlist_db.h"
#include "exectl_xattr.h"
#include "wlist_data_test_util.h"

namespace {

namespace fs = std::filesystem;
using exectl_init_test::run_service;
using clock_type = std::chrono::steady_clock;

constexpr std::size_t copies_count = 20000;
constexpr int rounds = 7;
const fs::path bench_dir = "/tmp/exectl-init-bench";

std::vector<fs::path> regular_files_under(std::initializer_list<const char *> roots, const fs::path &skipped = {})
{
    std::vector<fs::path> files;
    for (const char *root : roots) {
        std::error_code error;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
             !error && it != end; it.increment(error)) {
            if (it->path() == skipped)
                it.disable_recursion_pending();
            else if (it->is_regular_file(error) && !it->is_symlink(error))
                files.push_back(it->path());
        }
    }
    return files;
}

// The files among `candidates` that the whitelist takes (types 1 to 4), in their order.
std::vector<fs::path> whitelistable(std::vector<fs::path> candidates)
{
    std::vector<char> admitted(candidates.size(), 0);
    exectl_test::on_every_processor(candidates.size(), [&] {
        return [&](std::size_t i) {
            const std::string &path = candidates[i].native();
            const int ftype = path.find('\n') == std::string::npos ? parse_file_type_v2(path.c_str()) : -1;
            admitted[i] = ftype >= EXECTL_FTYPE_EXEC && ftype <= EXECTL_FTYPE_KO;
        };
    });
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (admitted[i])
            files.push_back(std::move(candidates[i]));
    return files;
}

// Picks the files a case copies out of those under the program and library folders.
using file_filter = std::vector<fs::path> (*)(std::vector<fs::path> candidates);

std::vector<fs::path> every_file(std::vector<fs::path> candidates)
{
    return candidates;
}

// A and C: the files under the program and library folders that pass `filter`, taken
// evenly over the walk so sizes mix as they do there, copied once per process into a
// folder of the case's own (the cases live side by side and their copies differ).
std::vector<std::string> copied_files(file_filter filter, const fs::path &folder)
{
    const std::vector<fs::path> sources = filter(regular_files_under({"/usr/bin", "/usr/lib", "/usr/libexec"}));
    if (sources.size() < copies_count)
        throw std::runtime_error("too few files under /usr");
    fs::create_directories(folder);
    std::vector<std::string> copies;
    for (std::size_t i = 0; i < copies_count; ++i) {
        const fs::path &source = sources[i * sources.size() / copies_count];
        const fs::path copy = folder / (std::to_string(i) + "-" + source.filename().string());
        fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
        std::ofstream(copy, std::ios::app | std::ios::binary) << static_cast<char>(i & 0xff);
        copies.push_back(copy);
    }
    return copies;
}

// B: the whitelistable files under /usr, in walk order; not /usr/local, the
// administrator's own (on some machines a few very large libraries there would make the
// case one of hashing alone).
std::vector<std::string> whitelistable_usr_files()
{
    const std::vector<fs::path> files = whitelistable(regular_files_under({"/usr"}, "/usr/local"));
    return {files.begin(), files.end()};
}

std::vector<std::string> case_files(char name)
{
    switch (name) {
    case 'A':
        return copied_files(every_file, bench_dir / "files");
    case 'B':
        return whitelistable_usr_files();
    case 'C':
        return copied_files(whitelistable, bench_dir / "small-files");
    }
    throw std::invalid_argument("no such case");
}

struct bench_case {
    std::vector<std::string> files;
    std::uintmax_t bytes = 0;
    std::uintmax_t median_bytes = 0;
    std::size_t lists = 0;              // as the labelling library split them
    std::vector<wlist_test::row> rows;  // of the last service run
};

bench_case &bench_case_named(char name)
{
    static std::map<char, bench_case> cases;
    auto [found, made] = cases.try_emplace(name);
    if (made) {
        bench_case &scan = found->second;
        scan.files = case_files(name);
        std::vector<std::uintmax_t> sizes;
        for (const auto &file : scan.files) {
            sizes.push_back(fs::file_size(file));
            scan.bytes += sizes.back();
        }
        if (!sizes.empty()) {
            const auto middle = sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2);
            std::ranges::nth_element(sizes, middle);
            scan.median_bytes = *middle;
        }
    }
    return found->second;
}

// The hashing limit: SM3 of every file on every processor the process may use, in seconds.
double reference_seconds(const std::vector<std::string> &files)
{
    const auto start = clock_type::now();
    if (!exectl_test::sm3_on_every_processor(files))
        throw std::runtime_error("a file could not be digested");
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The scan lists waiting (hidden files are the labelling library's and the service's own).
std::size_t waiting_lists()
{
    return static_cast<std::size_t>(
        std::ranges::count_if(fs::directory_iterator("/etc/zrexectl/tmp"),
                              [](const auto &entry) { return !entry.path().filename().string().starts_with("."); }));
}

// One full run of the service over fresh lists and a fresh database, in seconds.
double service_seconds(bench_case &scan)
{
    wlist_test::create_database();
    std::vector<char *> paths;
    for (const auto &file : scan.files)
        paths.push_back(const_cast<char *>(file.c_str()));
    if (exectl_save_scanlist(nullptr, paths.data(), paths.size()) != 0)
        throw std::runtime_error("cannot write the scan lists");
    scan.lists = waiting_lists();
    const auto start = clock_type::now();
    if (run_service({}).status != 0)
        throw std::runtime_error("the service failed");
    const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    if (waiting_lists() != 0)
        throw std::runtime_error("the service left its lists");
    scan.rows = wlist_test::table_rows();
    return seconds;
}

double median(std::vector<double> values)
{
    std::ranges::sort(values);
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 != 0 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

void prepare_directories()
{
    exectl_test::write_file("/etc/zrexectl/.control", "1\n");
    fs::create_directories("/etc/zrexectl/tmp");
}

void BM_BootScan(benchmark::State &state, char name)
{
    prepare_directories();
    bench_case &scan = bench_case_named(name);
    std::vector<double> service, reference, ratios;
    try {
        // Untimed: brings every file into the page cache, and the program's libraries.
        reference_seconds(scan.files);
        service_seconds(scan);
        for (auto _ : state) {
            const bool service_first = service.size() % 2 == 0;
            double service_time = 0, reference_time = 0;
            if (!service_first)
                reference_time = reference_seconds(scan.files);
            service_time = service_seconds(scan);
            if (service_first)
                reference_time = reference_seconds(scan.files);
            state.SetIterationTime(service_time);
            service.push_back(service_time);
            reference.push_back(reference_time);
            ratios.push_back(reference_time / service_time);
        }
    } catch (const std::exception &error) {
        state.SkipWithError(error.what());
        return;
    }
    state.counters["files"] = static_cast<double>(scan.files.size());
    state.counters["MiB"] = static_cast<double>(scan.bytes) / (1 << 20);
    state.counters["median_KiB"] = static_cast<double>(scan.median_bytes) / (1 << 10);
    state.counters["lists"] = static_cast<double>(scan.lists);
    state.counters["rows"] = static_cast<double>(scan.rows.size());
    state.counters["service_ms"] = median(service) * 1000;
    state.counters["sm3_ms"] = median(reference) * 1000;
    state.counters["ratio"] = median(ratios);
    state.counters["threads"] = exectl::usable_processors();
}
BENCHMARK_CAPTURE(BM_BootScan, A_copies_one_list, 'A')
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(rounds);
BENCHMARK_CAPTURE(BM_BootScan, B_usr_split_lists, 'B')
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(rounds);
BENCHMARK_CAPTURE(BM_BootScan, C_small_copies_one_list, 'C')
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(rounds);

// What the service's writing costs on its own: the rows of the case's last run, in one
// transaction by one thread.
void BM_InsertRows(benchmark::State &state, char name)
{
    prepare_directories();
    bench_case &scan = bench_case_named(name);
    try {
        if (scan.rows.empty())
            service_seconds(scan);
    } catch (const std::exception &error) {
        state.SkipWithError(error.what());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        wlist_test::create_database();
        exectl_obj_list records{nullptr};
        for (auto row = scan.rows.rbegin(); row != scan.rows.rend(); ++row) {
            exectl_obj record{row->fpath.data(), row->hash.data(), row->ftype, row->dtype, row->status};
            exectl_list_entry_create(&records, &record);
        }
        state.ResumeTiming();
        if (wlist_db_insert(&records) != 0)
            state.SkipWithError("the insert failed");
        state.PauseTiming();
        exectl_objs_free(&records);
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(scan.rows.size());
}
BENCHMARK_CAPTURE(BM_InsertRows, A_copies_one_list, 'A')->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_InsertRows, B_usr_split_lists, 'B')->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_CAPTURE(BM_InsertRows, C_small_copies_one_list, 'C')
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

// For comparison: the command-line tools, one openssl process per 64 files.
void BM_XargsOpensslSm3(benchmark::State &state)
{
    const auto &files = bench_case_named('A').files;
    const fs::path list = bench_dir / "files.list0";
    {
        std::ofstream out(list, std::ios::binary);
        for (const auto &file : files)
            out << file << '\0';
    }
    const std::string command = "xargs -0 -P" + std::to_string(exectl::usable_processors()) +
                                " -n 64 openssl dgst -sm3 < " + list.string() + " > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("xargs failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_XargsOpensslSm3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace

BENCHMARK_MAIN();
