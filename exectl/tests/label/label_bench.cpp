// Benchmarks of the labelling library's bulk paths: walking a large tree and writing
// a large scan list. Everything lives under a fresh directory in /tmp, so this runs
// outside the sandbox without touching /etc.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "exectl_path_util.h"
#include "exectl_xattr.h"

namespace {

namespace fs = std::filesystem;

// mkdtemp fills in the XXXXXX of the array in place and creates the directory, so each run gets a
// new tree; a benchmark has no way to report this failure, so it aborts.
fs::path make_scratch()
{
    char name[] = "/tmp/label-bench.XXXXXX";
    if (mkdtemp(name) == nullptr)
        std::abort();
    return name;
}

// dirs × files regular files, two levels deep.
fs::path make_tree(int dirs, int files)
{
    // With files fixed at 100, Arg(10) makes 10 top directories, each holding one "sub" directory
    // with 100 files, which is 1,000 files in all.
    fs::path root = make_scratch();
    for (int d = 0; d < dirs; ++d) {
        fs::path dir = root / ("dir" + std::to_string(d));
        fs::create_directories(dir / "sub");
        for (int f = 0; f < files; ++f)
            std::ofstream(dir / "sub" / ("file" + std::to_string(f))) << f;
    }
    return root;
}

void BM_FileList(benchmark::State &state)
{
    const fs::path root = make_tree(static_cast<int>(state.range(0)), 100);
    for (auto _ : state) {
        int32_t count = 0;
        // The caller frees each string and then the array with free, so both the list and its
        // entries come from malloc.
        char **list = get_file_list_from_dir(root.c_str(), &count);
        for (int32_t i = 0; i < count; ++i)
            std::free(list[i]);
        std::free(list);
        benchmark::DoNotOptimize(count);
    }
    // Each top directory is counted as 102 items: itself, its "sub" and its 100 files. Arg(100)
    // thus reports 10,200 items per iteration.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 102);
    fs::remove_all(root);
}
BENCHMARK(BM_FileList)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_SaveScanList(benchmark::State &state)
{
    // The save writes nothing unless the root's .control flag reads "1\n", and it needs the tmp
    // directory to exist, so both are created under the scratch root.
    const fs::path root = make_scratch();
    fs::create_directories(root / "etc/zrexectl/tmp");
    std::ofstream(root / "etc/zrexectl/.control") << "1\n";
    std::vector<std::string> paths;
    for (int64_t i = 0; i < state.range(0); ++i)
        paths.push_back(root.string() + "/usr/lib/x86_64-linux-gnu/library" + std::to_string(i) + ".so");
    std::vector<char *> pointers;
    for (auto &path : paths)
        pointers.push_back(path.data());
    for (auto _ : state) {
        if (exectl_save_scanlist(root.c_str(), pointers.data(), pointers.size()) != 0)
            state.SkipWithError("saving the scan list failed");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    fs::remove_all(root);
}
BENCHMARK(BM_SaveScanList)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
