// Speed of the whitelist operations: the SM3 file digest against OpenSSL's own SM3 over
// the same bytes held in memory, and adding many small programs in one call. Uses the
// system's paths, so run it inside the sandbox:
//   testing/sandbox/tarvo-sandbox build-ops/exectl/tests/wlist_ops_bench
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "exectl_wlist.h"
#include "wlist_ops_fixtures.h"

namespace {

using namespace wlist_ops_test;

const fs::path bench_dir = "/tmp/wlist-ops-bench";
// 256 MiB, a multiple of 8, so the fill loop's 8-byte writes end exactly at the buffer's end.
constexpr std::size_t big_size = std::size_t{256} << 20;

// Built once per process: a xorshift sequence from a fixed seed fills the buffer, and the same
// bytes are written to disk, so the file digest and the in-memory digest hash identical data.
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

void BM_get_hash_value_for_sm3_256MiB_file(benchmark::State &state) {
    // Called before the timed loop, so building and writing the file are never counted in the
    // timing.
    big_bytes();
    const std::string path = (bench_dir / "big").string();
    for (auto _ : state) {
        char *hex = get_hash_value_for_sm3(path.c_str());
        if (hex == nullptr)
            state.SkipWithError("no digest");
        benchmark::DoNotOptimize(hex);
        std::free(hex);
    }
    // Reporting the bytes per iteration makes the library print a throughput comparable with the
    // in-memory benchmark.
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
    // These pointers point into the strings in names, which must neither change nor be destroyed
    // while paths is in use.
    std::vector<char *> paths;
    for (auto &name : names)
        paths.push_back(name.data());
    for (auto _ : state) {
        if (exectl_wlist_multi_add(paths.data(), paths.size()) != count)
            state.SkipWithError("not every program was added");
    }
    // An iteration-invariant rate multiplies count by the iterations and divides by the elapsed
    // time, giving files added per second.
    state.counters["files_per_second"] =
        benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_exectl_wlist_multi_add_10000_programs)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
