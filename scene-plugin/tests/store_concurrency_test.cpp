// Overlapping changes of one scene, from several processes and several threads:
// every change must land, none may be overwritten by another's save.
#include "json.h"
#include "scene_lock.h"

#include <store_fixtures.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace
