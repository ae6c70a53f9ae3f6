// Cost of a many-value file add (1,000 paths into a list of 10,000) next to the
// least any change of that scene costs: load, save, render and write the policy
// text (files-only sync). Run by hand, as the daemon, inside the sandbox:
//   testing/sandbox/tarvo-sandbox --as-daemon <build>/.../scene_exectl_lib_bench
//       --benchmark_repetitions=8 --benchmark_enable_random_interleaving=true
// (interleaved repetitions: on a shared machine the two figures drift apart otherwise).
#include "exectl_fixture.h"

#include "json.h"
#include "sync.h"

#include <sandbox_guard.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <iostream>

namespace {

using namespace exectl_test;

constexpr int listed_entries = 10'000;
constexpr int added_paths = 1'000;

std::string big_scene;
std::vector<std::string> path_storage;
std::vector<char*> paths;

void prepare() {
    std::string files = "[";
    for (int i = 0; i < listed_entries; ++i)
        files += fmt::format("{}\"/usr/share/listed/dir{:03}/entry{:05}\"", i == 0 ? "" : ",", i % 100, i);
    files += "]";
    big_scene = scene_text({.files = files});

    std::filesystem::create_directories("/etc/tarvo-scene/scene");
    std::filesystem::create_directories("/etc/tarvo-scene/policy");
    std::filesystem::create_directories("/opt/bench");
    for (int i = 0; i < added_paths; ++i) {
        path_storage.push_back(fmt::format("/opt/bench/tool{:04}", i));
        std::ofstream(path_storage.back()) << "x";
    }
    for (auto& path : path_storage) paths.push_back(path.data());
    tarvo_test::install_plugin_manager();
}

void reset_scene() { std::ofstream(scene_json, std::ios::trunc) << big_scene; }

void BM_MultiAddFileInPermissive(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        reset_scene();
        state.ResumeTiming();
        int code = tarvo_scene_exectl_multi_add_file_in_permissive(paths.data(), paths.size(), addon(1));
        if (code != 0) state.SkipWithError(("multi add returned " + std::to_string(code)).c_str());
    }
}
BENCHMARK(BM_MultiAddFileInPermissive)->Unit(benchmark::kMillisecond);


void BM_LoadSaveRenderBaseline(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        reset_scene();
        state.ResumeTiming();
        auto policy = scene::load_policy(scene_json);
        if (!policy) {
            state.SkipWithError("load failed");
            break;
        }
        auto saved = scene::save_policy(scene_json, *policy);
        auto synced = scene::sync_policy(policy_text, *policy, scene::SyncMode::FilesOnly);
        if (!saved || !synced) state.SkipWithError("save or sync failed");
    }
}
BENCHMARK(BM_LoadSaveRenderBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (auto problem = tarvo_test::sandbox_problem(); !problem.empty()) {
        std::cerr << "refusing to run outside the sandbox: " << problem << "\n";
        return 2;
    }
    prepare();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
