// The permissive file, package and exclude lists through the C interface, run as
// the daemon: what is stored, what is refused, and what the getters hand back.
#include "exectl_fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace exectl_test {
namespace {

namespace fs = std::filesystem;

// Adds two scripts, a link to one of them and a link to a directory, so the same file can be
// passed under several spellings.
class ExectlLibLists : public SceneTest {
protected:
    void SetUp() override {
        SceneTest::SetUp();
        fs::create_directories("/opt/app/bin");
        fs::create_directories("/opt/app/lib");
        write_file("/opt/app/bin/tool", "#!/bin/sh\n");
        write_file("/opt/app/bin/other", "#!/bin/sh\n");
        // Both link targets are absolute, so normalisation resolves tool-link to /opt/app/bin/tool
        // and lib-link to /opt/app/lib.
        fs::create_symlink("/opt/app/bin/tool", "/opt/app/tool-link");
        fs::create_directory_symlink("/opt/app/lib", "/opt/app/lib-link");
    }
};

// Adding a path stores its normalised form in the file list and the exclude list alike.
TEST_F(ExectlLibLists, PathsAreStoredNormalised) {
    fs::create_directories("/tmp/cwd/sub");
    write_file("/tmp/cwd/sub/rel", "x");
    // Relative paths are resolved against the working directory, which stays /tmp/cwd for the rest
    // of this process.
    ASSERT_EQ(::chdir("/tmp/cwd"), 0);
    struct Case {
        const char* given;
        const char* stored;
    };
    const Case cases[] = {
        {"/opt/app/bin/tool", "/opt/app/bin/tool"},
        {"/opt/app/lib", "/opt/app/lib/*"},
        {"/opt/app/lib/", "/opt/app/lib/*"},
        {"/opt/app/lib-link", "/opt/app/lib/*"},
        {"/opt/app/tool-link", "/opt/app/bin/tool"},
        {"/opt/app/bin/../bin/./tool", "/opt/app/bin/tool"},
        {"/", "/*"},
        {"sub/rel", "/tmp/cwd/sub/rel"},
        {"sub", "/tmp/cwd/sub/*"},
    };
    using Add = int (*)(const char*, AddonInfo);
    // The same table holds for the permissive file list and for the exclude list.
    for (auto [add, list] : {std::pair<Add, std::string>{tarvo_scene_exectl_add_file_in_permissive, file_list},
                             {tarvo_scene_exectl_add_exclude_file_for_permissive, exclude_list}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(list + " " + c.given);
            write_scene();
            ASSERT_EQ(add(c.given, addon()), 0);
            EXPECT_EQ(stored_list(list), std::vector<std::string>{c.stored});
        }
    }
}

// Duplicates are found on the normalised form, so a link or a detour through ".." to a listed file
// counts as the same entry.
TEST_F(ExectlLibLists, SecondAddOfTheSameFileUnderAnotherSpellingIsRefused) {
    ASSERT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/app/bin/tool", addon()), 0);
    ASSERT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/app/bin/other", addon()), 0);
    const auto scene_before = read_file(scene_json);
    const auto policy_before = read_file(policy_text);
    tarvo_test::clear_standin_calls();
    tarvo_test::SyslogListener listener;

    // -2 is the duplicate code; the link resolves to the listed /opt/app/bin/tool.
    EXPECT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/app/tool-link", addon()), -2);
    EXPECT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/app/lib/../bin/tool", addon()), -2);
    auto lines = listener.wait_for(2);
    ASSERT_EQ(lines.size(), 2u);
    // The log line names the normalised value, not the spelling that was passed.
    EXPECT_EQ(log_texts(lines)[0], "value /opt/app/bin/tool already exists in exectl_file_permissive_list");
    EXPECT_EQ(read_file(scene_json), scene_before);
    EXPECT_EQ(read_file(policy_text), policy_before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());

    // Removal normalises too: the link takes out /opt/app/bin/tool, so removing that path by its
    // own name afterwards finds nothing and returns -3.
    ASSERT_EQ(tarvo_scene_exectl_remove_file_from_permissive("/opt/app/tool-link", addon()), 0);
    EXPECT_EQ(stored_list(file_list), std::vector<std::string>{"/opt/app/bin/other"});
    EXPECT_EQ(tarvo_scene_exectl_remove_file_from_permissive("/opt/app/bin/tool", addon()), -3);
}

TEST_F(ExectlLibLists, MissingPathsAreRefusedBeforeTheSceneIsRead) {
    tarvo_test::SyslogListener listener;
    const auto before = read_file(scene_json);
    EXPECT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/app/none", addon()), -1);
    EXPECT_EQ(tarvo_scene_exectl_remove_file_from_permissive("/opt/app/none", addon()), -1)
        << "absent from the disk and from the list";
    EXPECT_EQ(tarvo_scene_exectl_add_exclude_file_for_permissive("/opt/none/x", addon()), -1);
    write_file("/opt/app/plain", "x");
    // A name below a regular file fails the same way a missing one does.
    EXPECT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/app/plain/below", addon()), -1) << "ENOTDIR";
    auto lines = listener.wait_for(4);
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) {
        EXPECT_EQ(log_texts({line})[0], "failed to normalize path");
        // All four lines carry priority 43, unlike the 44 of the caller refusal.
        EXPECT_EQ(log_priority(line), 43);
    }
    EXPECT_EQ(read_file(scene_json), before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

// A stored entry whose file has gone can no longer be normalised, yet it is still removed from
// both lists as spelled.
TEST_F(ExectlLibLists, EntryOfADeletedFileCanStillBeRemoved) {
    write_file("/opt/app/bin/gone", "x");
    ASSERT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/app/bin/gone", addon()), 0);
    ASSERT_EQ(tarvo_scene_exectl_add_exclude_file_for_permissive("/opt/app/bin/gone", addon()), 0);
    ASSERT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/app/bin/tool", addon()), 0);
    fs::remove("/opt/app/bin/gone");

    EXPECT_EQ(tarvo_scene_exectl_remove_file_from_permissive("/opt/app/bin/gone", addon()), 0);
    EXPECT_EQ(stored_list(file_list), std::vector<std::string>{"/opt/app/bin/tool"});
    EXPECT_EQ(tarvo_scene_exectl_remove_exclude_file_from_permissive("/opt/app/bin/gone", addon()), 0);
    EXPECT_TRUE(stored_list(exclude_list).empty());
    // Re-created later, the file is not permissive any more.
    write_file("/opt/app/bin/gone", "x");
    // The path normalises again now, but the list no longer holds it, so the result is -3.
    EXPECT_EQ(tarvo_scene_exectl_remove_file_from_permissive("/opt/app/bin/gone", addon()), -3);
}

// In a many-value remove, a path that fails normalisation is taken as written only when the list
// holds it; otherwise the whole call fails.
TEST_F(ExectlLibLists, ManyRemoveTakesStaleEntriesAsGivenOnlyWhenListed) {
    write_file("/opt/app/bin/gone", "x");
    char* add[] = {const_cast<char*>("/opt/app/bin/gone"), const_cast<char*>("/opt/app/bin/tool")};
    ASSERT_EQ(tarvo_scene_exectl_multi_add_file_in_permissive(add, 2, addon()), 0);
    fs::remove("/opt/app/bin/gone");

    tarvo_test::SyslogListener listener;
    const auto before = read_file(scene_json);
    char* unknown[] = {const_cast<char*>("/opt/app/bin/tool"), const_cast<char*>("/opt/app/never")};
    // "/opt/app/never" is neither on disk nor listed, so the call fails with -1 and even the valid
    // tool entry stays in the list.
    EXPECT_EQ(tarvo_scene_exectl_multi_remove_file_from_permissive(unknown, 2, addon()), -1);
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(log_texts(lines)[0], "failed to normalize path");
    EXPECT_EQ(read_file(scene_json), before);

    char* remove[] = {const_cast<char*>("/opt/app/bin/gone"), const_cast<char*>("/opt/app/tool-link")};
    // The stale "/opt/app/bin/gone" is listed and tool-link resolves to the listed tool, so both
    // go and the list ends empty.
    EXPECT_EQ(tarvo_scene_exectl_multi_remove_file_from_permissive(remove, 2, addon()), 0);
    EXPECT_TRUE(stored_list(file_list).empty());
}

// Holds the scene's writer lock as another writer would ("." + scene name + ".lock").
class HeldSceneLock {
public:
    // The exclusive flock blocks any call that locks the same file until this object is destroyed.
    HeldSceneLock() : fd_(::open("/etc/tarvo-scene/scene/.obx_exectl.json.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
        EXPECT_GE(fd_, 0);
        EXPECT_EQ(::flock(fd_, LOCK_EX), 0);
    }
    // Closing the descriptor drops the flock and lets a waiting call go on.
    ~HeldSceneLock() { ::close(fd_); }
    // The object is not copyable, so the descriptor is closed only once.
    HeldSceneLock(const HeldSceneLock&) = delete;
    HeldSceneLock& operator=(const HeldSceneLock&) = delete;

private:
    int fd_;
};

// True once a thread of this process waits for a flock (a "->" line of /proc/locks).
bool waiting_for_lock(std::chrono::seconds patience) {
    // Spaces around the pid keep it from matching inside a longer number, such as 12 inside 1234.
    const std::string pid = " " + std::to_string(::getpid()) + " ";
    // Polls every 5 ms until the patience runs out.
    for (auto deadline = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < deadline;) {
        // The file is reopened on each pass so that the current lock table is read.
        std::ifstream locks("/proc/locks");
        // A waiting lock shows "->" in /proc/locks, and the line must also be a FLOCK that carries
        // this pid.
        for (std::string line; std::getline(locks, line);)
            if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
                line.find(pid) != std::string::npos)
                return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A false result means the call never blocked within the patience, so the rewrite cannot be
    // known to have landed during the wait.
    return false;
}

// A stale path is taken as given only when the list holds it, and that is decided on
// the scene as it stands once the call holds the lock: a change that lands while the
// call waits counts, whichever way it goes.
TEST_F(ExectlLibLists, ManyRemoveDecidesOnTheListItLocked) {
    // Each run gives the list at the start, the list written during the wait, and the expected
    // code and list afterwards.
    struct Case {
        const char* name;
        const char* files_before;  // when the call starts
        const char* files_during;  // written while the call waits for the lock
        int code;
        std::vector<std::string> files_after;
    };
    // If gone is taken out during the wait, it is stale and unlisted, so the code is -1 and the
    // list stays as written. If gone is put in during the wait, it is listed, so the code is 0 and
    // it is removed.
    const Case cases[] = {
        {"taken out meanwhile", R"(["/opt/app/bin/gone", "/opt/app/bin/tool"])", R"(["/opt/app/bin/tool"])", -1,
         {"/opt/app/bin/tool"}},
        {"put in meanwhile", R"(["/opt/app/bin/tool"])", R"(["/opt/app/bin/gone", "/opt/app/bin/tool"])", 0,
         {"/opt/app/bin/tool"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_scene({.files = c.files_before});
        std::future<int> result;
        {
            // The lock lives only in this block, so the call is held until the rewrite below is
            // done.
            HeldSceneLock lock;
            result = std::async(std::launch::async, [] {
                char* remove[] = {const_cast<char*>("/opt/app/bin/gone")};
                return tarvo_scene_exectl_multi_remove_file_from_permissive(remove, 1, addon());
            });
            // Without this wait, the rewrite could land before the call started, and the case
            // would not test a change made during the wait.
            EXPECT_TRUE(waiting_for_lock(std::chrono::seconds(10)));
            write_scene({.files = c.files_during});
        }
        // get() blocks until the released call has finished.
        EXPECT_EQ(result.get(), c.code);
        EXPECT_EQ(stored_list(file_list), c.files_after);
    }
}

// Package names get no normalisation: a "./" prefix or different case makes a distinct entry, and
// only an exact repeat is refused with -2.
TEST_F(ExectlLibLists, PackagesAreComparedExactlyAsPassed) {
    EXPECT_EQ(tarvo_scene_exectl_add_package_in_permissive("python3-requests", addon()), 0);
    EXPECT_EQ(tarvo_scene_exectl_add_package_in_permissive("./python3-requests", addon()), 0)
        << "package names are not paths";
    EXPECT_EQ(tarvo_scene_exectl_add_package_in_permissive("python3-requests", addon()), -2);
    EXPECT_EQ(tarvo_scene_exectl_add_package_in_permissive("Python3-Requests", addon()), 0);
    EXPECT_EQ(stored_list(package_list),
              (std::vector<std::string>{"python3-requests", "./python3-requests", "Python3-Requests"}));
    // A prefix of a listed name does not match, so the result is -3.
    EXPECT_EQ(tarvo_scene_exectl_remove_package_from_permissive("python3-request", addon()), -3);
    EXPECT_EQ(tarvo_scene_exectl_remove_package_from_permissive("./python3-requests", addon()), 0);
    EXPECT_EQ(stored_list(package_list), (std::vector<std::string>{"python3-requests", "Python3-Requests"}));
}

// A single remove takes one occurrence: ["a", "b", "a"] becomes ["b", "a"].
TEST_F(ExectlLibLists, SingleRemoveTakesOnlyTheFirstOccurrence) {
    write_scene({.packages = R"(["a", "b", "a"])", .excludes = R"(["/opt/app/bin/tool", "/opt/app/bin/tool"])"});
    ASSERT_EQ(tarvo_scene_exectl_remove_package_from_permissive("a", addon()), 0);
    EXPECT_EQ(stored_list(package_list), (std::vector<std::string>{"b", "a"}));
    ASSERT_EQ(tarvo_scene_exectl_remove_exclude_file_from_permissive("/opt/app/bin/tool", addon()), 0);
    EXPECT_EQ(stored_list(exclude_list), std::vector<std::string>{"/opt/app/bin/tool"});
}

// Every edit syncs the policy text. The file and package lists become strlist lines, and the
// exclude list is joined by commas into the quoted argument of permissive_exclude, with tool-link
// resolved.
TEST_F(ExectlLibLists, ListsReachThePolicyText) {
    ASSERT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/app/bin/tool", addon()), 0);
    ASSERT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/app/lib", addon()), 0);
    ASSERT_EQ(tarvo_scene_exectl_add_package_in_permissive("bash", addon()), 0);
    ASSERT_EQ(tarvo_scene_exectl_add_exclude_file_for_permissive("/opt/app/bin/other", addon()), 0);
    ASSERT_EQ(tarvo_scene_exectl_add_exclude_file_for_permissive("/opt/app/tool-link", addon()), 0);
    const std::string text = read_file(policy_text).value();
    EXPECT_NE(text.find("strlist exectl_file_permissive_list = \"/opt/app/bin/tool\", \"/opt/app/lib/*\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("strlist exectl_package_permissive_list = \"bash\"\n"), std::string::npos) << text;
    // The exclude entries appear in the order they were added.
    EXPECT_NE(text.find("permissive_exclude(\"/opt/app/bin/other,/opt/app/bin/tool\")"), std::string::npos) << text;
}

// A getter either returns a filled array and sets the count, or returns NULL and leaves the count
// unchanged.
TEST_F(ExectlLibLists, GettersHandBackTheListOrNull) {
    write_scene({.files = R"(["/a", "/b/*", "/c"])", .packages = "[]", .excludes = R"(["/x"])"});
    using Getter = char** (*)(int*, AddonInfo);
    struct Case {
        Getter get;
        std::vector<std::string> expected;
    };
    for (const Case& c : {Case{tarvo_scene_exectl_get_policy_for_file_permissive, {"/a", "/b/*", "/c"}},
                          Case{tarvo_scene_exectl_get_policy_for_package_permissive, {}},
                          Case{tarvo_scene_exectl_get_exclude_file_policy_from_permissive, {"/x"}}}) {
        int count = -7;
        char** array = c.get(&count, addon(3));  // the getters ignore sync
        // An empty list gives NULL, not an empty array.
        if (c.expected.empty()) {
            EXPECT_EQ(array, nullptr);
            EXPECT_EQ(count, -7) << "an empty list leaves the count alone";
        } else {
            ASSERT_NE(array, nullptr);
            EXPECT_EQ(count, static_cast<int>(c.expected.size()));
            EXPECT_EQ(take_list(array, count), c.expected);
        }
        // Without a place for the count, a getter returns NULL even for a filled list.
        EXPECT_EQ(c.get(nullptr, addon()), nullptr) << "no place for the count";
    }
    // With no scene file, the getter also returns NULL and writes no count.
    std::filesystem::remove(scene_json);
    int count = -7;
    EXPECT_EQ(tarvo_scene_exectl_get_policy_for_file_permissive(&count, addon()), nullptr);
    EXPECT_EQ(count, -7);
}

// A package variable whose type is "path" counts as missing: every edit returns -3, the getter
// returns NULL, and the file stays as written.
TEST_F(ExectlLibLists, PackageListOfAnotherVariantCountsAsMissing) {
    write_scene({.packages = R"(["bash"])", .package_type = "path"});
    const auto before = read_file(scene_json);
    char* many[] = {const_cast<char*>("bash")};
    EXPECT_EQ(tarvo_scene_exectl_add_package_in_permissive("zsh", addon()), -3);
    EXPECT_EQ(tarvo_scene_exectl_remove_package_from_permissive("bash", addon()), -3);
    EXPECT_EQ(tarvo_scene_exectl_multi_add_package_in_permissive(many, 1, addon()), -3);
    EXPECT_EQ(tarvo_scene_exectl_multi_remove_package_from_permissive(many, 1, addon()), -3);
    int count = -7;
    EXPECT_EQ(tarvo_scene_exectl_get_policy_for_package_permissive(&count, addon()), nullptr);
    EXPECT_EQ(read_file(scene_json), before);
}

// NULL entries are skipped and each file is stored once, in the order first met. Tool-link and
// tool give one entry, and "lib/" and lib-link give one more, so five entries store two.
TEST_F(ExectlLibLists, ManyFileAddStoresEachFileOnceInOrder) {
    char* paths[] = {const_cast<char*>("/opt/app/tool-link"), nullptr, const_cast<char*>("/opt/app/lib/"),
                     const_cast<char*>("/opt/app/bin/tool"), const_cast<char*>("/opt/app/lib-link")};
    ASSERT_EQ(tarvo_scene_exectl_multi_add_file_in_permissive(paths, 5, addon()), 0);
    EXPECT_EQ(stored_list(file_list), (std::vector<std::string>{"/opt/app/bin/tool", "/opt/app/lib/*"}));
    // Unlike the single add, a value that is already listed is not an error here.
    ASSERT_EQ(tarvo_scene_exectl_multi_add_file_in_permissive(paths, 1, addon()), 0) << "already there: no error";
    EXPECT_EQ(stored_list(file_list).size(), 2u);
    EXPECT_STREQ(paths[0], "/opt/app/tool-link") << "the caller's array is left alone";
}

// The first path that fails normalisation ends the call. Only one line is logged although two
// paths are missing, and nothing is written.
TEST_F(ExectlLibLists, ManyFileCallWithAMissingPathLeavesTheSceneUntouched) {
    tarvo_test::SyslogListener listener;
    const auto before = read_file(scene_json);
    char* paths[] = {const_cast<char*>("/opt/app/bin/tool"), const_cast<char*>("/opt/app/none"),
                     const_cast<char*>("/opt/app/also-none")};
    EXPECT_EQ(tarvo_scene_exectl_multi_add_file_in_permissive(paths, 3, addon()), -1);
    auto lines = listener.wait_for(1);
    ASSERT_EQ(lines.size(), 1u) << "the first failure ends the call";
    EXPECT_EQ(log_texts(lines)[0], "failed to normalize path");
    EXPECT_EQ(read_file(scene_json), before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

// A multi add drops repeats within the array and values already listed, but keeps duplicates the
// list already had: [b, c, b] plus [a, b, a] gives [b, c, b, a].
TEST_F(ExectlLibLists, ManyPackageEditsDropDuplicatesAndIgnoreAbsentValues) {
    write_scene({.packages = R"(["b", "c", "b"])"});
    char* add[] = {const_cast<char*>("a"), const_cast<char*>("b"), const_cast<char*>("a")};
    ASSERT_EQ(tarvo_scene_exectl_multi_add_package_in_permissive(add, 3, addon()), 0);
    EXPECT_EQ(stored_list(package_list), (std::vector<std::string>{"b", "c", "b", "a"}));

    char* remove[] = {const_cast<char*>("b"), const_cast<char*>("zzz")};
    // A multi remove takes every occurrence of b and ignores zzz, which was never listed.
    ASSERT_EQ(tarvo_scene_exectl_multi_remove_package_from_permissive(remove, 2, addon()), 0);
    EXPECT_EQ(stored_list(package_list), (std::vector<std::string>{"c", "a"})) << "every occurrence goes";

    // Nothing to remove: still saved and synchronised.
    write_scene({.packages = R"(["b"])"});
    const auto before = read_file(scene_json);
    tarvo_test::clear_standin_calls();
    char* absent[] = {const_cast<char*>("x"), const_cast<char*>("y")};
    ASSERT_EQ(tarvo_scene_exectl_multi_remove_package_from_permissive(absent, 2, addon()), 0);
    // The fixture's scene is not in the writer's layout, so any save changes the bytes even when
    // the values stay the same.
    EXPECT_NE(read_file(scene_json), before) << "rewritten in the writer's layout";
    EXPECT_EQ(stored_list(package_list), std::vector<std::string>{"b"});
    // The save is followed by exactly one merge call for the scene obx_defender.
    EXPECT_EQ(tarvo_test::standin_calls(),
              std::vector<std::string>{"tarvo2_scene_plugin_merge_policy obx_defender"});
}

// An array with no usable value, a zero or negative count, or a NULL array each give -1.
TEST_F(ExectlLibLists, ArraysWithoutValuesAreRefused) {
    tarvo_test::SyslogListener listener;
    char* nulls[] = {nullptr, nullptr, nullptr};
    char* one[] = {const_cast<char*>("bash")};
    EXPECT_EQ(tarvo_scene_exectl_multi_add_file_in_permissive(nulls, 3, addon()), -1);
    EXPECT_EQ(tarvo_scene_exectl_multi_remove_file_from_permissive(one, 0, addon()), -1);
    EXPECT_EQ(tarvo_scene_exectl_multi_add_file_in_permissive(nullptr, 1, addon()), -1);
    EXPECT_EQ(tarvo_scene_exectl_multi_add_package_in_permissive(nullptr, 1, addon()), -1);
    // Waits at most 300 ms and expects no line from the four calls above.
    EXPECT_TRUE(listener.wait_for(1, std::chrono::milliseconds(300)).empty())
        << "file functions and NULL arrays log nothing";

    // The package variants log one error line for each refused array, negative counts included.
    EXPECT_EQ(tarvo_scene_exectl_multi_add_package_in_permissive(nulls, 3, addon()), -1);
    EXPECT_EQ(tarvo_scene_exectl_multi_remove_package_from_permissive(one, 0, addon()), -1);
    EXPECT_EQ(tarvo_scene_exectl_multi_add_package_in_permissive(one, -1, addon()), -1) << "negative count";
    EXPECT_EQ(tarvo_scene_exectl_multi_remove_package_from_permissive(one, -5, addon()), -1);
    auto lines = listener.wait_for(4);
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) {
        EXPECT_EQ(log_texts({line})[0], "failed to convert package info");
        EXPECT_EQ(log_priority(line), 43);
    }
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

// Every single-value edit refuses a NULL string with -1.
TEST_F(ExectlLibLists, NullStringArgumentsAreRefused) {
    using Edit = int (*)(const char*, AddonInfo);
    for (Edit edit : {tarvo_scene_exectl_add_file_in_permissive, tarvo_scene_exectl_remove_file_from_permissive,
                      tarvo_scene_exectl_add_package_in_permissive,
                      tarvo_scene_exectl_remove_package_from_permissive,
                      tarvo_scene_exectl_add_exclude_file_for_permissive,
                      tarvo_scene_exectl_remove_exclude_file_from_permissive}) {
        EXPECT_EQ(edit(nullptr, addon()), -1);
        EXPECT_EQ(edit(nullptr, addon(3)), -1) << "the NULL test comes before the sync test";
    }
}

// With sync 3, every edit returns -14 before anything else is checked, so a missing path gives -14
// rather than -1. The getters still answer.
TEST_F(ExectlLibLists, SyncAboveTwoIsRefusedByEveryEditAndIgnoredByGetters) {
    write_scene({.files = R"(["/opt/app/bin/tool"])", .packages = R"(["bash"])"});
    const auto before = read_file(scene_json);
    char* paths[] = {const_cast<char*>("/opt/app/bin/other")};
    char* packages[] = {const_cast<char*>("zsh")};
    const AddonInfo bad = addon(3);
    EXPECT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/app/bin/other", bad), -14);
    EXPECT_EQ(tarvo_scene_exectl_remove_file_from_permissive("/opt/app/bin/tool", bad), -14);
    EXPECT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/app/none", bad), -14) << "before normalisation";
    EXPECT_EQ(tarvo_scene_exectl_multi_add_file_in_permissive(paths, 1, bad), -14);
    EXPECT_EQ(tarvo_scene_exectl_multi_remove_file_from_permissive(paths, 1, bad), -14);
    EXPECT_EQ(tarvo_scene_exectl_add_package_in_permissive("zsh", bad), -14);
    EXPECT_EQ(tarvo_scene_exectl_remove_package_from_permissive("bash", bad), -14);
    EXPECT_EQ(tarvo_scene_exectl_multi_add_package_in_permissive(packages, 1, bad), -14);
    EXPECT_EQ(tarvo_scene_exectl_multi_remove_package_from_permissive(packages, 1, bad), -14);
    EXPECT_EQ(tarvo_scene_exectl_add_exclude_file_for_permissive("/opt/app/bin/other", bad), -14);
    EXPECT_EQ(tarvo_scene_exectl_remove_exclude_file_from_permissive("/opt/app/bin/other", bad), -14);
    EXPECT_EQ(read_file(scene_json), before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());

    int count = 0;
    // The getter ignores the sync value and returns the stored package list.
    char** packages_now = tarvo_scene_exectl_get_policy_for_package_permissive(&count, bad);
    EXPECT_EQ(take_list(packages_now, count), std::vector<std::string>{"bash"});
}

// When the exectl module lacks the package variable, the edits return -3.
TEST_F(ExectlLibLists, SceneWithoutTheListVariableOrModule) {
    write_file(scene_json, R"({"scene": "obx_defender", "enabled": true, "addon": "", "priority": 1,
        "audit": false, "interactive": "disabled", "third_party": false, "version": 1,
        "modules": {"exectl": {"type": "exectl", "enabled": true, "interactive": "disabled",
        "modules": {}, "rules": [], "variables": [], "addon": ""}}})");
    char* packages[] = {const_cast<char*>("bash")};
    EXPECT_EQ(tarvo_scene_exectl_add_package_in_permissive("bash", addon()), -3);
    EXPECT_EQ(tarvo_scene_exectl_multi_add_package_in_permissive(packages, 1, addon()), -3);

    write_file(scene_json, R"({"scene": "obx_defender", "enabled": true, "addon": "", "priority": 1,
        "audit": false, "interactive": "disabled", "third_party": false, "version": 1, "modules": {}})");
    // With no exectl module at all, the code is -100 for single and many-value edits alike.
    EXPECT_EQ(tarvo_scene_exectl_add_package_in_permissive("bash", addon()), -100);
    EXPECT_EQ(tarvo_scene_exectl_multi_remove_package_from_permissive(packages, 1, addon()), -100);
    int count = -7;
    // The getter also answers NULL when the module is missing.
    EXPECT_EQ(tarvo_scene_exectl_get_policy_for_package_permissive(&count, addon()), nullptr);
}

}  // namespace
}  // namespace exectl_test
