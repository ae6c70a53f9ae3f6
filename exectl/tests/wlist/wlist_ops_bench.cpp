// Speed of the whitelist operations: the SM3 file digest against OpenSSL's own SM3 over
// the same bytes held in memory, adding many small programs in one call, adding many
// packed kernel modules in one call (each unpacked to be classified), and adding 200
// files of 1 MiB in one call (measured over all processors) against SM3 over the same
// files by as many threads as processors the process may use. Uses the system's paths,
// so run it inside the sandbox:
//   testing/sandbox/tarvo-sandbox build-ops/exectl/tests/wlist/wlist_ops_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "every_processor.h"
#include "exectl_wlist.h"
#include "packed_modules.h"
#include "wlist_ops_fixtures.h"

namespace {

using namespace wlist_ops_test;

const fs::path bench_dir = "/tmp/wlist-ops-bench";
constexpr std::size_t big_size = std::size_t{256} << 20;

const std::string &big_bytes() {
    static const std::string bytes = [] {
        std::string content(big_size, '\0');
        std::uint64_t state = 0x243f6a8885a308d3ull;
        for (std::size_t i = 0; i < content.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(content.data() + i, &state, 8);
        }
        write_file(bench_dir / "big", content);
        return content;
    }();
    return bytes;
}

// Adds every path in one call, as often as the benchmark asks; every one must be added.
void add_all(benchmark::State &state, std::vector<std::string> &names)
{
    std::vector<char *> paths;
    for (auto &name : names)
        paths.push_back(name.data());
    for (auto _ : state) {
        if (exectl_wlist_multi_add(paths.data(), paths.size()) != static_cast<int>(paths.size()))
            state.SkipWithError("not every file was added");
    }
    state.counters["files_per_second"] =
        benchmark::Counter(static_cast<double>(paths.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_get_hash_value_for_sm3_256MiB_file(benchmark::State &state) {
    big_bytes();
    const std::string path = (bench_dir / "big").string();
    for (auto _ : state) {
        char *hex = get_hash_value_for_sm3(path.c_str());
        if (hex == nullptr)
            state.SkipWithError("no digest");
        benchmark::DoNotOptimize(hex);
        std::free(hex);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_size));
}
BENCHMARK(BM_get_hash_value_for_sm3_256MiB_file)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_openssl_evp_sm3_256MiB_in_memory(benchmark::State &state) {
    const std::string &bytes = big_bytes();
    for (auto _ : state)
        benchmark::DoNotOptimize(sm3_of(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_size));
}
BENCHMARK(BM_openssl_evp_sm3_256MiB_in_memory)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_exectl_wlist_multi_add_10000_programs(benchmark::State &state) {
    constexpr int count = 10000;
    database::create(WLIST_OPS_SCHEMA);
    const std::string elf = read_file(WLIST_OPS_FIXTURE_PROG);
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        // Distinct trailing bytes give every copy its own digest, as real files have.
        const fs::path file = bench_dir / "progs" / std::to_string(i / 1000) / ("prog" + std::to_string(i));
        write_file(file, elf + std::to_string(i));
        names.push_back(file.string());
    }
    add_all(state, names);
}
BENCHMARK(BM_exectl_wlist_multi_add_10000_programs)->Unit(benchmark::kMillisecond)->Iterations(3);

// A module set as a distribution ships it: thousands of small .ko.xz files, each of
// which is unpacked to be classified.
void BM_exectl_wlist_multi_add_3000_packed_modules(benchmark::State &state) {
    constexpr int count = 3000;
    constexpr std::size_t module_size = 48 << 10;
    database::create(WLIST_OPS_SCHEMA);
    const std::string object = read_file(WLIST_FIXTURE_DIR "/object.o");
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        const fs::path dir = bench_dir / "modules" / std::to_string(i / 500);
        fs::create_directories(dir);
        names.push_back(dir / ("m" + std::to_string(i) + ".ko.xz"));
    }
    // Packing them one by one would take longer than adding them all.
    exectl_test::on_every_processor(names.size(), [&] {
        return [&](std::size_t i) {
            write_file(names[i], packed_modules::pack_like_kernel(packed_modules::distinct_module(object, i, module_size)));
        };
    });
    add_all(state, names);
}
BENCHMARK(BM_exectl_wlist_multi_add_3000_packed_modules)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// 200 programs of 1 MiB each: the test program padded with distinct bytes, so each is
// still an ELF program and has its own digest.
constexpr int mib_file_count = 200;
constexpr std::size_t mib = std::size_t{1} << 20;

std::vector<std::string> &mib_programs() {
    static std::vector<std::string> names = [] {
        const std::string elf = read_file(WLIST_OPS_FIXTURE_PROG);
        const std::string &noise = big_bytes();
        std::vector<std::string> made;
        for (int i = 0; i < mib_file_count; ++i) {
            const fs::path file = bench_dir / "mib" / ("prog" + std::to_string(i));
            write_file(file, elf + noise.substr(static_cast<std::size_t>(i) * mib, mib - elf.size()));
            made.push_back(file.string());
        }
        return made;
    }();
    return names;
}

void BM_exectl_wlist_multi_add_200_files_of_1MiB(benchmark::State &state) {
    database::create(WLIST_OPS_SCHEMA);
    std::vector<std::string> &names = mib_programs();
    std::vector<char *> paths;
    for (auto &name : names)
        paths.push_back(name.data());
    for (auto _ : state) {
        if (exectl_wlist_multi_add(paths.data(), paths.size()) != mib_file_count)
            state.SkipWithError("not every file was added");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib_file_count * mib));
    state.counters["threads"] = exectl::usable_processors();
}
BENCHMARK(BM_exectl_wlist_multi_add_200_files_of_1MiB)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// The reference: each of as many threads as processors the process may use takes the
// next file, reads it and digests it with OpenSSL's SM3, nothing else.
void BM_openssl_evp_sm3_200_files_of_1MiB_all_processors(benchmark::State &state) {
    const std::vector<std::string> &names = mib_programs();
    for (auto _ : state)
        if (!exectl_test::sm3_on_every_processor(names))
            state.SkipWithError("a file could not be digested");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * mib_file_count * mib));
    state.counters["threads"] = exectl::usable_processors();
}
BENCHMARK(BM_openssl_evp_sm3_200_files_of_1MiB_all_processors)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
