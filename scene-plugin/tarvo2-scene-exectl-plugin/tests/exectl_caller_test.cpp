// Any program other than the security daemon is turned away by every export, with
// one warning line each and without touching the scene.
#include "exectl_fixture.h"

#include <unistd.h>

#include <climits>
#include <functional>

namespace exectl_test {
namespace {

TEST(ExectlLibCaller, EveryExportRefusesAnotherProgram) {
    std::filesystem::create_directories("/etc/tarvo-scene/policy");
    std::filesystem::create_directories("/etc/vext/policy");
    // Puts one entry in each list, so a removal that got past the caller check would find
    // something to take out and would change the file.
    write_file(scene_json, scene_text({.files = R"(["/usr/bin/true"])", .packages = R"(["bash"])",
                                       .excludes = R"(["/usr/bin/false"])"}));
    set_vext_status("1");
    tarvo_test::install_plugin_manager();
    tarvo_test::clear_standin_calls();
    const auto before = read_file(scene_json);

    char* paths[] = {const_cast<char*>("/usr/bin/env")};
    char* packages[] = {const_cast<char*>("zsh")};
    // Sync 0 is accepted, so a refusal here can only come from the caller check and not from the
    // -14 of a sync above two.
    const AddonInfo info = addon(0);
    const std::vector<std::function<int()>> codes = {
        [&] { return tarvo_scene_exectl_get_status(info); },
        [&] { return tarvo_scene_exectl_get_status_from_conf(info); },
        [&] { return tarvo_scene_exectl_set_status(1, info); },
        [&] { return tarvo_scene_exectl_get_scripts_status(info); },
        [&] { return tarvo_scene_exectl_get_scripts_status_from_conf(info); },
        [&] { return tarvo_scene_exectl_set_scripts_status(1, info); },
        [&] { return tarvo_scene_exectl_add_file_in_permissive("/usr/bin/env", info); },
        [&] { return tarvo_scene_exectl_remove_file_from_permissive("/usr/bin/true", info); },
        [&] { return tarvo_scene_exectl_multi_add_file_in_permissive(paths, 1, info); },
        [&] { return tarvo_scene_exectl_multi_remove_file_from_permissive(paths, 1, info); },
        [&] { return tarvo_scene_exectl_add_package_in_permissive("zsh", info); },
        [&] { return tarvo_scene_exectl_remove_package_from_permissive("bash", info); },
        [&] { return tarvo_scene_exectl_multi_add_package_in_permissive(packages, 1, info); },
        [&] { return tarvo_scene_exectl_multi_remove_package_from_permissive(packages, 1, info); },
        [&] { return tarvo_scene_exectl_add_exclude_file_for_permissive("/usr/bin/env", info); },
        [&] { return tarvo_scene_exectl_remove_exclude_file_from_permissive("/usr/bin/false", info); },
        [&] { return tarvo_scene_exectl_set_strategy(1, info); },
        [&] { return tarvo_scene_exectl_get_strategy(info); },
        [&] { return tarvo_scene_exectl_set_temporaryctl_strategy(1, info); },
        [&] { return tarvo_scene_exectl_get_temporaryctl_strategy(info); },
    };
    using Getter = char** (*)(int*, AddonInfo);
    // The three list getters return an array and report through a count pointer, so they are
    // checked apart from the int exports.
    const Getter getters[] = {tarvo_scene_exectl_get_policy_for_file_permissive,
                              tarvo_scene_exectl_get_policy_for_package_permissive,
                              tarvo_scene_exectl_get_exclude_file_policy_from_permissive};

    // Listening starts before the first call so that no warning line is missed.
    tarvo_test::SyslogListener listener;
    for (std::size_t i = 0; i < codes.size(); ++i) EXPECT_EQ(codes[i](), -4) << "export #" << i;
    for (Getter get : getters) {
        // This sentinel shows whether a refused getter wrote the count, which it must not do.
        int count = -7;
        EXPECT_EQ(get(&count, info), nullptr);
        EXPECT_EQ(count, -7);
    }

    // Twenty int exports plus three getters give 23 expected lines, one per call.
    const std::size_t exports = codes.size() + std::size(getters);
    auto lines = listener.wait_for(exports);
    ASSERT_EQ(lines.size(), exports);
    for (const auto& line : lines) {
        // The warning names the calling program, which here is this test binary.
        EXPECT_EQ(log_texts({line})[0], "caller auth failed: " + own_program());
        EXPECT_EQ(log_priority(line), 44) << "warning level";
    }
    EXPECT_EQ(read_file(scene_json), before);
    EXPECT_FALSE(std::filesystem::exists(policy_text));
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

}  // namespace
}  // namespace exectl_test
