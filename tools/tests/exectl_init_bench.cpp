// The boot-time service's heavy path: 20,000 listed files (copies of /usr programs,
// libraries and scripts, each made distinct by one appended byte, in the sandbox's
// tmpfs and so in the page cache), from the service's start to its exit with its
// database writes. References in the same run: SM3 of the same files in one process
// on as many threads as processors (the hashing limit), and xargs with openssl.
// Run inside the sandbox: testing/sandbox/tarvo-sandbox "$PWD/build/tools/tests/exectl_init_bench"
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "exectl_init_test_util.h"
#include "exectl_xattr.h"
#include "wlist_data_test_util.h"

namespace {

namespace fs = std::filesystem;
using exectl_init_test::run_service;

constexpr std::size_t file_count = 20000;
const fs::path bench_dir = "/tmp/exectl-init-bench";

// Every regular file under the program and library folders, taken evenly over the walk
// so sizes mix as they do there; copied once per process.
const std::vector<std::string> &bench_files()
{
    static const std::vector<std::string> files = [] {
        std::vector<fs::path> sources;
        for (const char *root : {"/usr/bin", "/usr/lib", "/usr/libexec"}) {
            std::error_code error;
            for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error), end;
                 !error && it != end; it.increment(error))
                if (it->is_regular_file(error) && !it->is_symlink(error))
                    sources.push_back(it->path());
        }
        if (sources.size() < file_count)
            throw std::runtime_error("too few files under /usr");
        std::vector<std::string> copies;
        for (std::size_t i = 0; i < file_count; ++i) {
            const fs::path &source = sources[i * sources.size() / file_count];
            const fs::path copy = bench_dir / "files" / (std::to_string(i) + "-" + source.filename().string());
            fs::create_directories(copy.parent_path());
            fs::copy_file(source, copy, fs::copy_options::overwrite_existing);
            std::ofstream(copy, std::ios::app | std::ios::binary) << static_cast<char>(i & 0xff);
            copies.push_back(copy);
        }
        return copies;
    }();
    return files;
}

void BM_ExectlInitService(benchmark::State &state)
{
    const auto &files = bench_files();
    std::vector<char *> paths;
    for (const auto &file : files)
        paths.push_back(const_cast<char *>(file.c_str()));
    exectl_test::write_file("/etc/zrexectl/.control", "1\n");
    fs::create_directories("/etc/zrexectl/tmp");
    std::size_t rows = 0;
    for (auto _ : state) {
        state.PauseTiming();
        wlist_test::create_database();
        if (exectl_save_scanlist(nullptr, paths.data(), paths.size()) != 0)
            state.SkipWithError("cannot write the scan list");
        state.ResumeTiming();
        if (run_service({}).status != 0)
            state.SkipWithError("the service failed");
        state.PauseTiming();
        rows = wlist_test::table_rows().size();
        state.ResumeTiming();
    }
    state.counters["rows"] = static_cast<double>(rows);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_ExectlInitService)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

bool sm3_of_file(const std::string &path, std::vector<unsigned char> &buffer, EVP_MD_CTX *context)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    EVP_DigestInit_ex(context, EVP_sm3(), nullptr);
    ssize_t got;
    while ((got = read(fd, buffer.data(), buffer.size())) > 0)
        EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(got));
    close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    return got == 0 && EVP_DigestFinal_ex(context, digest, &length) == 1;
}

// The hashing limit: SM3 of every file on as many threads as processors.
void BM_Sm3AllProcessors(benchmark::State &state)
{
    const auto &files = bench_files();
    const unsigned threads = static_cast<unsigned>(get_nprocs());
    for (auto _ : state) {
        std::atomic<std::size_t> next{0};
        std::atomic<bool> failed{false};
        std::vector<std::thread> pool;
        for (unsigned t = 0; t < threads; ++t)
            pool.emplace_back([&] {
                std::vector<unsigned char> buffer(1 << 20);
                EVP_MD_CTX *context = EVP_MD_CTX_new();
                for (std::size_t i; (i = next++) < files.size();)
                    if (!sm3_of_file(files[i], buffer, context))
                        failed = true;
                EVP_MD_CTX_free(context);
            });
        for (auto &thread : pool)
            thread.join();
        if (failed)
            state.SkipWithError("a file could not be digested");
    }
    state.counters["threads"] = threads;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_Sm3AllProcessors)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// For comparison: the command-line tools, one openssl process per 64 files.
void BM_XargsOpensslSm3(benchmark::State &state)
{
    const auto &files = bench_files();
    const fs::path list = bench_dir / "files.list0";
    {
        std::ofstream out(list, std::ios::binary);
        for (const auto &file : files)
            out << file << '\0';
    }
    const std::string command =
        "xargs -0 -P" + std::to_string(get_nprocs()) + " -n 64 openssl dgst -sm3 < " + list.string() + " > /dev/null";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("xargs failed");
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_XargsOpensslSm3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
