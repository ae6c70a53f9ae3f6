// Cost of scene edits against a plain load + save + render of the same scene: a large
// many-value edit, so a quadratic duplicate test would show, and a single-value edit
// of lists of growing length, so costs that grow faster than the file would show.
// Run it inside the sandbox:
//   testing/sandbox/tarvo-sandbox build/scene-plugin/tests/scene_store_bench
#include "json.h"
#include "policy_json.h"
#include "sync.h"

#include <sandbox_guard.h>
#include <standins.h>
#include <syslog_listener.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::string scene_json = "/etc/tarvo-scene/scene/obx_exectl.json";
const std::string policy_text = "/etc/tarvo-scene/policy/obx_exectl.policy";
constexpr int list_size = 10000;

std::vector<std::string> paths(const char* prefix, int count) {
    std::vector<std::string> values;
    for (int i = 0; i < count; ++i) values.push_back(std::string("/usr/") + prefix + "/file-" + std::to_string(i));
    return values;
}

// The test scene's shape with a file list of `list_size` values, in the writer's layout.
std::string large_scene(int values = list_size) {
    scene::Policy policy;
    policy.scene = "obx_defender";
    scene::Module exectl;
    exectl.type = "exectl";
    exectl.enabled = true;
    exectl.variables.push_back(
        {"exectl_file_permissive_list", scene::VariableTypes::str_list(scene::StrListKind::Path, paths("lib", values))});
    exectl.rules.push_back({std::nullopt, "run", "any", "*", "target", "file", {"p1"}, "fn()", ""});
    policy.modules.emplace("exectl", std::move(exectl));
    return scene::serialize_policy(policy);
}

void write_scene(const std::string& text) {
    std::ofstream(scene_json, std::ios::binary | std::ios::trunc) << text;
}

const scene::SceneContext context{scene_json, policy_text, "exectl.exectl_file_permissive_list",
                                  scene::SyncMode::FilesOnly};

void ManyValueAdd(benchmark::State& state) {
    const std::string original = large_scene();
    const std::vector<std::string> added = paths("bin", list_size);
    for (auto _ : state) {
        state.PauseTiming();
        write_scene(original);
        state.ResumeTiming();
        auto result = scene::multi_update_str_list(context, added, scene::StrListKind::Path, false);
        if (!result) state.SkipWithError(result.error().chain_text().c_str());
    }
}
BENCHMARK(ManyValueAdd)->Unit(benchmark::kMillisecond);

// Argument: the list's length. One value added to it: the whole scene is loaded,
// saved, rendered and its policy text written, like the reference below.
void SingleValueAdd(benchmark::State& state) {
    const std::string original = large_scene(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        write_scene(original);
        state.ResumeTiming();
        auto result = scene::update_str_list(context, "/usr/bin/added", scene::StrListKind::Path, false);
        if (!result) state.SkipWithError(result.error().chain_text().c_str());
    }
}
BENCHMARK(SingleValueAdd)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Argument: the list's length. At 20,000 it does the same work on the result's size
// as the edit does, which shows how much of the edit is just the larger file.
void LoadSaveRender(benchmark::State& state) {
    const std::string original = large_scene(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        write_scene(original);
        state.ResumeTiming();
        auto policy = scene::load_policy(scene_json);
        if (!policy) {
            state.SkipWithError(policy.error().chain_text().c_str());
            break;
        }
        auto saved = scene::save_policy(scene_json, *policy);
        auto synced = scene::sync_policy(policy_text, *policy, scene::SyncMode::FilesOnly);
        if (!saved || !synced) state.SkipWithError("save or render failed");
    }
}
BENCHMARK(LoadSaveRender)
    ->Arg(1'000)
    ->Arg(list_size)
    ->Arg(2 * list_size)
    ->Arg(100'000)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (auto problem = tarvo_test::sandbox_problem(); !problem.empty()) {
        std::fprintf(stderr, "refusing to run outside the test sandbox: %s\n", problem.c_str());
        return 2;
    }
    std::filesystem::create_directories("/etc/tarvo-scene/scene");
    std::filesystem::create_directories("/etc/tarvo-scene/policy");
    tarvo_test::install_plugin_manager();
    tarvo_test::SyslogListener log;  // the merge's log lines land here, not on stderr
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
