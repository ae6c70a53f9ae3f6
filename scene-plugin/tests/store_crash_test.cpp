// Crash safety of the files the scene half writes: a file that cannot be replaced,
// or a full file system, leaves the old scene and policy text whole.
#include "atomic_file.h"
#include "json.h"

#include <store_fixtures.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <functional>

namespace {

using namespace store_test;
using scene::StrListKind;
using scene::SyncMode;

// The context that every edit in this file uses: the sandbox scene file, the policy text path, the
// file list key and files-only synchronisation.
scene::SceneContext context() { return {scene_json, policy_text, file_list_key, SyncMode::FilesOnly}; }

// Mounts a tmpfs of `bytes` over `directory`, keeping what the directory held.
void mount_small_tmpfs(const std::string& directory, std::size_t bytes) {
    // A tmpfs mounted over the directory hides whatever it held, so the files are read first and
    // written back onto the new file system afterwards; the scene file then sits at its usual path
    // but on a file system of only `bytes`.
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& name : directory_names(directory))
        kept.emplace_back(name, *read_file(directory + "/" + name));
    // The size option caps the tmpfs. On failure the errno text is printed, which usually shows
    // that the test lacks the privilege to mount.
    ASSERT_EQ(::mount("tarvo-full", directory.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()), 0)
        << std::strerror(errno);
    for (const auto& [name, content] : kept) write_file(directory + "/" + name, content);
}

// Fills the file system holding `directory` to the last byte.
void fill_up(const std::string& directory) {
    // The filler has a dot name and is never removed, so it shows up as ".filler" in the directory
    // listings the tests compare.
    int fd = ::open((directory + "/.filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'x');
    // Writes whole blocks until a write returns 0 or fails, usually with ENOSPC.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    // Then takes single bytes, so that space the block loop could not use is also gone and even a
    // one-byte write by the code under test fails.
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

// Adds nothing to SceneFiles; it only names the crash-safety suite.
class StoreCrashSafetyTest : public SceneFiles {};

TEST_F(StoreCrashSafetyTest, FullDiskKeepsTheOldScene) {
    // 64 KiB is enough for the copied scene plus one successful edit before the disk is filled.
    mount_small_tmpfs("/etc/tarvo-scene/scene", 64 * 1024);
    std::string before = *read_file(scene_json);
    // The lock file exists before the disk fills, as it would after the first change.
    ASSERT_TRUE(scene::update_str_list(context(), "/first", StrListKind::Path, false).has_value());
    before = *read_file(scene_json);
    fill_up("/etc/tarvo-scene/scene");

    // With no free byte the save cannot write its new content.
    auto result = scene::update_str_list(context(), "/usr/bin/bash", StrListKind::Path, false);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), -8);
    EXPECT_EQ(result.error().chain_text(),
              "failed to write json to /etc/tarvo-scene/scene/obx_exectl.json: No space left on device (os error 28)");
    // The failed replacement leaves the old scene byte for byte.
    EXPECT_EQ(read_file(scene_json), before);
    // Only the filler, the lock file and the scene remain, so no half-written file is left behind
    // by the failed save.
    EXPECT_EQ(directory_names("/etc/tarvo-scene/scene"),
              (std::vector<std::string>{".filler", ".obx_exectl.json.lock", "obx_exectl.json"}));
}

TEST_F(StoreCrashSafetyTest, FullDiskKeepsTheOldPolicyText) {
    // Written before the mount, so mount_small_tmpfs copies this text onto the 16 KiB tmpfs.
    write_file(policy_text, "old policy text");
    mount_small_tmpfs("/etc/tarvo-scene/policy", 16 * 1024);
    // Only the policy directory is full; the scene directory stays writable, so the failure comes
    // from writing the converted policy text.
    fill_up("/etc/tarvo-scene/policy");
    // The listener is made before the edit so that it catches the one message the failed save
    // logs.
    tarvo_test::SyslogListener listener;

    auto result = scene::update_str_list(context(), "/usr/bin/bash", StrListKind::Path, false);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), -8);
    // The old policy text survives, and the listing on the next line shows that no extra file was
    // left beside it.
    EXPECT_EQ(read_file(policy_text), "old policy text");
    EXPECT_EQ(directory_names("/etc/tarvo-scene/policy"), (std::vector<std::string>{".filler", "obx_exectl.policy"}));
    EXPECT_EQ(log_texts(listener.wait_for(1)).at(0),
              "failed to save converted policy: No space left on device (os error 28)");
    // No outside library call was recorded, so synchronisation stopped at the failed save and
    // nothing was merged.
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

// `directory` read-only through a bind mount of itself; the rest stays writable.
void mount_read_only(const std::string& directory) {
    // A bind mount cannot be made read-only in the same call on Linux, so it is bound first and
    // then remounted with MS_RDONLY.
    ASSERT_EQ(::mount(directory.c_str(), directory.c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(::mount(nullptr, directory.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
}

TEST_F(StoreCrashSafetyTest, ReadOnlySceneDirectoryKeepsTheOldScene) {
    std::string before = *read_file(scene_json);
    mount_read_only("/etc/tarvo-scene/scene");

    auto result = scene::update_str_list(context(), "/usr/bin/bash", StrListKind::Path, false);

    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code(), -8);
    // Error 30 is the read-only file system, reported through the same message as the full disk.
    EXPECT_EQ(result.error().chain_text(),
              "failed to write json to /etc/tarvo-scene/scene/obx_exectl.json: Read-only file system (os error 30)");
    EXPECT_EQ(read_file(scene_json), before);
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

// Nothing can be saved on a read-only scene directory, but a change that is refused
// before the save answers as it does anywhere else, whether or not the scene's lock
// file is there; reading is not affected at all.
TEST_F(StoreCrashSafetyTest, ReadOnlySceneDirectoryRefusesAsAWritableOne) {
    // One refused change: a trace name, the call, and the code and chain text expected from it.
    struct Case {
        const char* name;
        std::function<scene::Result<void>()> change;
        int code;
        std::string text;
    };
    // Copies the default context and swaps only the variable key, so a case can aim at a variable
    // or root module that the scene lacks.
    const auto with_key = [](std::string key) {
        auto ctx = context();
        ctx.variable_key = std::move(key);
        return ctx;
    };
    // Every case except the last is refused before anything is saved and gives the same answer as
    // on a writable directory; only the last gets as far as the save and fails with -8.
    const Case cases[] = {
        {"value already listed",
         [] { return scene::update_str_list(context(), "/usr/bin/python3", StrListKind::Path, false); }, -2,
         "value /usr/bin/python3 already exists in exectl_file_permissive_list"},
        {"value not listed", [] { return scene::update_str_list(context(), "/usr/bin/bash", StrListKind::Path, true); },
         -3, "value /usr/bin/bash not exists in exectl_file_permissive_list"},
        {"variable missing",
         [&] { return scene::update_str_list(with_key("exectl.absent_list"), "/x", StrListKind::Path, false); }, -3,
         "Variable absent_list not found"},
        {"root module missing",
         [&] { return scene::update_str_list(with_key("kidctl.list"), "/x", StrListKind::Path, false); }, -100,
         "Error: root module not found"},
        {"status module missing", [] { return scene::set_module_status(context(), scene::ModuleKind::Kidctl, 1); }, 1,
         "error when get module "},
        {"change that needs the save",
         [] { return scene::update_str_list(context(), "/usr/bin/bash", StrListKind::Path, false); }, -8,
         "failed to write json to " + scene_json + ": Read-only file system (os error 30)"},
    };
    const std::string before = *read_file(scene_json);
    const std::string lock_name = ".obx_exectl.json.lock";
    // Runs once without and once with the lock file, so refusals cannot depend on whether the lock
    // could be created.
    for (bool lock_file : {false, true}) {
        SCOPED_TRACE(lock_file ? "with a lock file" : "without a lock file");
        // The empty lock file must be written before the mount, because the directory is read-only
        // afterwards.
        if (lock_file) write_file("/etc/tarvo-scene/scene/" + lock_name, "");
        mount_read_only("/etc/tarvo-scene/scene");
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            auto result = c.change();
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().code(), c.code);
            EXPECT_EQ(result.error().chain_text(), c.text);
        }
        // Reads still work under the read-only mount: status 1 and the single listed path.
        auto status = scene::get_module_status(context(), scene::ModuleKind::Exectl);
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 1);
        int count = 0;
        char** list = scene::get_str_list(context(), StrListKind::Path, &count);
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(count, 1);
        EXPECT_STREQ(list[0], "/usr/bin/python3");
        // get_str_list hands out malloc'd entries and a malloc'd array, and the caller frees both.
        std::free(list[0]);
        std::free(list);

        EXPECT_EQ(read_file(scene_json), before);
        const std::vector<std::string> names =
            lock_file ? std::vector<std::string>{lock_name, "obx_exectl.json"} : std::vector<std::string>{"obx_exectl.json"};
        // The listing is unchanged, so no refused change created a lock file or a temporary file.
        EXPECT_EQ(directory_names("/etc/tarvo-scene/scene"), names);
        EXPECT_FALSE(std::filesystem::exists(policy_text));
        EXPECT_TRUE(tarvo_test::standin_calls().empty());
        // Unmounting ends each round, so the next round can write its lock file and later tests
        // find a writable directory.
        ASSERT_EQ(::umount("/etc/tarvo-scene/scene"), 0) << std::strerror(errno);
    }
}

// A link at the scene's or the policy text's name is followed, as the in-place write
// was: the file it points to gets the new content and the link stays. A link that
// points nowhere fails the write, and nothing is created where it points.
TEST_F(StoreCrashSafetyTest, LinksAtTheFinalNamesAreFollowed) {
    // The real scene moves to /tmp/real and a link to it takes its place.
    write_file("/tmp/real/scene.json", *read_file(scene_json));
    std::filesystem::remove(scene_json);
    ASSERT_EQ(::symlink("/tmp/real/scene.json", scene_json.c_str()), 0);

    ASSERT_TRUE(scene::update_str_list(context(), "/usr/bin/bash", StrListKind::Path, false).has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(scene_json));
    // The new path reached the link target, and the link itself was not replaced by a regular
    // file.
    EXPECT_NE(read_file("/tmp/real/scene.json")->find("/usr/bin/bash"), std::string::npos);

    // The policy is loaded through the working link before the link is turned into one that points
    // nowhere.
    auto policy = scene::load_policy(scene_json);
    ASSERT_TRUE(policy.has_value());
    std::filesystem::remove(scene_json);
    ASSERT_EQ(::symlink("/tmp/absent/scene.json", scene_json.c_str()), 0);
    auto saved = scene::save_policy(scene_json, *policy);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().code(), -8);
    // The failed save did not create the missing directory of the link target.
    EXPECT_FALSE(std::filesystem::exists("/tmp/absent"));

    std::filesystem::remove(scene_json);
    ASSERT_EQ(::symlink("/tmp/real/scene.json", scene_json.c_str()), 0);
    std::filesystem::remove(policy_text);
    // The scene link works again while the policy text link dangles, so the edit saves the scene
    // and then fails while writing the policy text.
    ASSERT_EQ(::symlink("/tmp/absent-policy", policy_text.c_str()), 0);
    auto synced = scene::update_str_list(context(), "/usr/bin/dash", StrListKind::Path, false);
    ASSERT_FALSE(synced.has_value());
    EXPECT_EQ(synced.error().code(), -8);
    EXPECT_TRUE(std::filesystem::is_symlink(policy_text));
    EXPECT_FALSE(std::filesystem::exists("/tmp/absent-policy"));
}

// ---------------------------------------------------------------- the helper itself

TEST(StoreAtomicReplace, NewFileFollowsTheUmask) {
    // The umask is process-wide; with 027 the new file must end up 0640, with no bit that 027
    // clears.
    mode_t old = ::umask(027);
    ASSERT_TRUE(scene::replace_file_atomically("/tmp/new-file", "content").has_value());
    ::umask(old);
    struct stat status {};
    ASSERT_EQ(::stat("/tmp/new-file", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_EQ(read_file("/tmp/new-file"), "content");
}

TEST(StoreAtomicReplace, ReplacesTheTargetOfALink) {
    write_file("/tmp/real/target", "old");
    // 0604 is an unusual mode, so a replacement that did not copy the old mode would show here.
    ASSERT_EQ(::chmod("/tmp/real/target", 0604), 0);
    ASSERT_EQ(::symlink("/tmp/real/target", "/tmp/link"), 0);

    ASSERT_TRUE(scene::replace_file_atomically("/tmp/link", "new").has_value());

    EXPECT_EQ(read_file("/tmp/real/target"), "new");
    EXPECT_TRUE(std::filesystem::is_symlink("/tmp/link"));
    struct stat status {};
    ASSERT_EQ(::stat("/tmp/real/target", &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0604u);
    // Only the target remains in /tmp/real, so nothing was left beside it by the replacement.
    EXPECT_EQ(directory_names("/tmp/real"), std::vector<std::string>{"target"});
}

TEST(StoreAtomicReplace, EmptyContentAndAnUnreplaceableTarget) {
    write_file("/tmp/data/file", "old");
    // Empty content is allowed and leaves an empty file, not a missing one.
    ASSERT_TRUE(scene::replace_file_atomically("/tmp/data/file", "").has_value());
    EXPECT_EQ(read_file("/tmp/data/file"), "");

    std::filesystem::create_directories("/tmp/data/dir/inside");
    auto result = scene::replace_file_atomically("/tmp/data/dir", "text");
    ASSERT_FALSE(result.has_value());
    // error() is compared as a raw errno value here, not as a store code.
    EXPECT_EQ(result.error().value(), EISDIR);
    EXPECT_TRUE(std::filesystem::is_directory("/tmp/data/dir/inside"));
    // The refused directory keeps its contents and no extra name appears in /tmp/data.
    EXPECT_EQ(directory_names("/tmp/data"), (std::vector<std::string>{"dir", "file"}));

    // A missing parent directory is not created; the call fails with ENOENT.
    auto no_directory = scene::replace_file_atomically("/tmp/absent/file", "text");
    ASSERT_FALSE(no_directory.has_value());
    EXPECT_EQ(no_directory.error().value(), ENOENT);
}

}  // namespace
