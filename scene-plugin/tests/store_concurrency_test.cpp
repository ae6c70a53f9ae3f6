// Overlapping changes of one scene, from several processes and several threads:
// every change must land, none may be overwritten by another's save.
#include "json.h"
#include "scene_lock.h"

#include <store_fixtures.h>

#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

namespace {

using namespace store_test;
using scene::StrListKind;
using scene::SyncMode;

constexpr int changes_per_writer = 60;

// Adds `/w<writer>/<i>` one value per call; returns the number of failed calls.
int add_values(int writer) {
    scene::SceneContext ctx{scene_json, policy_text, file_list_key, SyncMode::FilesOnly};
    int failures = 0;
    for (int i = 0; i < changes_per_writer; ++i) {
        std::string value = "/w" + std::to_string(writer) + "/" + std::to_string(i);
        if (i % 2 == 0) {
            if (!scene::update_str_list(ctx, value, StrListKind::Path, false)) ++failures;
        } else {
            std::vector<std::string> values{value, "/shared"};
            if (!scene::multi_update_str_list(ctx, values, StrListKind::Path, false)) ++failures;
        }
    }
    return failures;
}

void expect_every_value(int writers) {
    auto policy = scene::load_policy(scene_json);
    ASSERT_TRUE(policy.has_value());
    const auto& list = *policy->modules.at("exectl").variables.at(0).value.str_list(StrListKind::Path);
    std::multiset<std::string> values(list.begin(), list.end());
    EXPECT_EQ(values.count("/usr/bin/python3"), 1u);
    EXPECT_EQ(values.count("/shared"), 1u);
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < changes_per_writer; ++i)
            EXPECT_EQ(values.count("/w" + std::to_string(w) + "/" + std::to_string(i)), 1u) << w << "/" << i;
    EXPECT_EQ(list.size(), static_cast<std::size_t>(writers * changes_per_writer + 2));
}

class StoreConcurrencyTest : public SceneFiles {};

TEST_F(StoreConcurrencyTest, TwoProcessesLoseNothing) {
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) ::_exit(add_values(writer) == 0 ? 0 : 1);
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    expect_every_value(2);
}

TEST_F(StoreConcurrencyTest, ThreadsOfOneProcessLoseNothing) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int writer = 0; writer < 3; ++writer) threads.emplace_back([&failures, writer] { failures += add_values(writer); });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    expect_every_value(3);
}

TEST_F(StoreConcurrencyTest, LockFileBesideTheScene) {
    EXPECT_EQ(scene::scene_lock_path(scene_json), "/etc/tarvo-scene/scene/.obx_exectl.json.lock");
    EXPECT_EQ(scene::scene_lock_path("relative.json"), ".relative.json.lock");
}

// A link planted under the lock's name is not followed.
TEST_F(StoreConcurrencyTest, PlantedLockLinkIsRefused) {
    ASSERT_EQ(::symlink("/tmp/elsewhere", scene::scene_lock_path(scene_json).c_str()), 0);
    auto lock = scene::SceneLock::acquire(scene_json);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().value(), ELOOP);
    EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere"));
}

// ---------------------------------------------------------------- lock that cannot be taken

struct PlantCase {
    friend void PrintTo(const PlantCase& c, std::ostream* os) { *os << c.name; }
    const char* name;
    void (*plant)(const std::string& lock_path);
};

const PlantCase planted_lock_names[] = {
    {"DanglingLink", [](const std::string& path) { ASSERT_EQ(::symlink("/tmp/elsewhere", path.c_str()), 0); }},
    {"Directory", [](const std::string& path) { ASSERT_TRUE(std::filesystem::create_directory(path)); }},
};

class StorePlantedLockTest : public SceneFiles, public ::testing::WithParamInterface<PlantCase> {
protected:
    void SetUp() override {
        SceneFiles::SetUp();
        GetParam().plant(scene::scene_lock_path(scene_json));
    }
};

// Without its lock an edit could be overwritten by a concurrent one after it had been
// reported done; it is refused as a failed write instead, and nothing is touched.
TEST_P(StorePlantedLockTest, EditFailsInsteadOfGoingUnlocked) {
    const std::string before = *read_file(scene_json);
    scene::SceneContext ctx{scene_json, policy_text, file_list_key, SyncMode::FilesOnly};

    auto added = scene::update_str_list(ctx, "/usr/bin/bash", StrListKind::Path, false);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().code(), -8);
    EXPECT_TRUE(added.error().chain_text().starts_with("failed to write json to " + scene_json + ": "))
        << added.error().chain_text();
    auto status = scene::set_module_status(ctx, scene::ModuleKind::Exectl, 0);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error().code(), -8);

    EXPECT_EQ(read_file(scene_json), before);
    EXPECT_FALSE(std::filesystem::exists(policy_text));
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
    EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere"));
}

// A read-only directory is locked without creating the lock file, but what is
// planted under its name is refused there too, never opened or followed instead.
TEST_P(StorePlantedLockTest, ReadOnlyDirectoryRefusesThePlantedNameToo) {
    ASSERT_EQ(::mount("/etc/tarvo-scene/scene", "/etc/tarvo-scene/scene", nullptr, MS_BIND, nullptr), 0);
    ASSERT_EQ(::mount(nullptr, "/etc/tarvo-scene/scene", nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0);
    auto lock = scene::SceneLock::acquire(scene_json);
    ASSERT_FALSE(lock.has_value());
    EXPECT_TRUE(lock.error().value() == ELOOP || lock.error().value() == EISDIR) << lock.error().message();
    EXPECT_FALSE(std::filesystem::exists("/tmp/elsewhere"));
}

// Two processes of two threads each try to edit beside the planted name at once:
// not one of them may fall back to an unlocked write, so every edit is refused as a
// failed write and the scene is left exactly as it was.
TEST_P(StorePlantedLockTest, ConcurrentWritersAreEachRefused) {
    constexpr int processes = 2;
    constexpr int threads = 2;
    constexpr int edits_per_writer = changes_per_writer / 2;
    const std::string before = *read_file(scene_json);
    // One line per edit: "refused" for the expected write failure, else what happened.
    auto run_writer = [](int writer) {
        scene::SceneContext ctx{scene_json, policy_text, file_list_key, SyncMode::FilesOnly};
        std::ofstream outcomes("/tmp/outcomes-" + std::to_string(writer));
        for (int i = 0; i < edits_per_writer; ++i) {
            std::string value = "/w" + std::to_string(writer) + "/" + std::to_string(i);
            auto result = scene::update_str_list(ctx, value, StrListKind::Path, false);
            if (result)
                outcomes << "landed " << value << '\n';
            else if (result.error().code() == -8)
                outcomes << "refused\n";
            else
                outcomes << "unexpected failure: " << result.error().chain_text() << '\n';
        }
    };
    std::vector<pid_t> children;
    for (int process = 0; process < processes; ++process) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            std::vector<std::thread> workers;
            for (int thread = 0; thread < threads; ++thread)
                workers.emplace_back(run_writer, process * threads + thread);
            for (auto& worker : workers) worker.join();
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }

    int refused = 0;
    for (int writer = 0; writer < processes * threads; ++writer) {
        std::ifstream outcomes("/tmp/outcomes-" + std::to_string(writer));
        for (std::string outcome; std::getline(outcomes, outcome);) {
            if (outcome == "refused")
                ++refused;
            else
                ADD_FAILURE() << "writer " << writer << ": " << outcome;
        }
    }
    EXPECT_EQ(refused, processes * threads * edits_per_writer);
    EXPECT_EQ(read_file(scene_json), before);
    EXPECT_FALSE(std::filesystem::exists(policy_text));
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

INSTANTIATE_TEST_SUITE_P(StoreLock, StorePlantedLockTest, ::testing::ValuesIn(planted_lock_names),
                         [](const auto& info) { return std::string(info.param.name); });

// No directory, no lock file: the edit fails as the load of the scene would.
TEST_F(StoreConcurrencyTest, MissingSceneDirectoryFailsLikeTheLoad) {
    std::filesystem::remove_all("/etc/tarvo-scene/scene");
    scene::SceneContext ctx{scene_json, policy_text, file_list_key, SyncMode::FilesOnly};
    auto result = scene::update_str_list(ctx, "/usr/bin/bash", StrListKind::Path, false);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), -100);
    EXPECT_EQ(result.error().chain_text(),
              "failed to load json from /etc/tarvo-scene/scene/obx_exectl.json: No such file or directory (os error 2)");
    EXPECT_FALSE(std::filesystem::exists("/etc/tarvo-scene/scene"));
}

}  // namespace
