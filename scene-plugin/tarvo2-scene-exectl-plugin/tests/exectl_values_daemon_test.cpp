// Values that must not reach the scene: those that would change the structure of
// the policy text, and those that are not UTF-8 (stored repaired, they would name
// something else than the caller meant). Run as the daemon.
#include "exectl_fixture.h"

#include <functional>

namespace exectl_test {
namespace {

namespace fs = std::filesystem;

using ExectlLibValues = SceneTest;

// Each call adds `value` through one export; the file exports get a real file of that name.
struct Adder {
    const char* name;
    std::function<int(const std::string&)> add;
    // Records whether a comma in the value is accepted; only the exclude export refuses it.
    bool comma_allowed;
};

// Builds one adder per add export. File-based adders write a file under /opt/values named after
// the value, so the path exists when it is added.
std::vector<Adder> adders() {
    auto as_file = [](const std::string& value) {
        std::string path = "/opt/values/" + value;
        write_file(path, "x");
        return path;
    };
    // Wraps a single pointer in a vector. The many-packages adder then puts a valid entry in front
    // of it.
    auto one = [](char* value) { return std::vector<char*>{value}; };
    return {
        {"file", [=](const std::string& v) { return tarvo_scene_exectl_add_file_in_permissive(as_file(v).c_str(), addon()); },
         true},
        {"exclude",
         [=](const std::string& v) { return tarvo_scene_exectl_add_exclude_file_for_permissive(as_file(v).c_str(), addon()); },
         false},
        {"package", [](const std::string& v) { return tarvo_scene_exectl_add_package_in_permissive(v.c_str(), addon()); },
         true},
        {"many files",
         [=](const std::string& v) {
             std::string path = as_file(v);
             // The value under test comes second, after a plain directory, so a later entry in the
             // array is still checked.
             std::vector<char*> paths{const_cast<char*>("/opt/values"), path.data()};
             return tarvo_scene_exectl_multi_add_file_in_permissive(paths.data(), paths.size(), addon());
         },
         true},
        {"many packages",
         [=](const std::string& v) {
             // The value is copied because the export takes non-const char pointers and v is
             // const.
             std::string copy = v;
             auto packages = one(copy.data());
             packages.insert(packages.begin(), const_cast<char*>("fine"));
             // The count is 2: the valid package first, then the value under test.
             return tarvo_scene_exectl_multi_add_package_in_permissive(packages.data(), 2, addon());
         },
         true},
    };
}

// Each quote or control character, sent through every add export, must give -1, log one error line
// and leave the scene bytes unchanged. No synchronisation call is made at all.
TEST_F(ExectlLibValues, ValuesThatWouldAlterThePolicyTextAreRefused) {
    const std::vector<std::string> unsafe = {"quo\"te", "line\nbreak", "carriage\rreturn", "tab\there",
                                             "bell\x07",  "esc\x1b[0m", "del\x7f"};
    tarvo_test::SyslogListener listener;
    for (const Adder& adder : adders()) {
        for (const std::string& value : unsafe) {
            SCOPED_TRACE(std::string(adder.name) + " " + value);
            write_scene();
            const auto before = read_file(scene_json);
            listener.clear();
            EXPECT_EQ(adder.add(value), -1);
            auto lines = listener.wait_for(1);
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(log_texts(lines)[0], "invalid character in value");
            EXPECT_EQ(log_priority(lines[0]), 43);
            EXPECT_EQ(read_file(scene_json), before);
        }
    }
    EXPECT_TRUE(tarvo_test::standin_calls().empty());
}

TEST_F(ExectlLibValues, CommaIsRefusedOnlyInsideTheExcludeFunctionTerm) {
    for (const Adder& adder : adders()) {
        SCOPED_TRACE(adder.name);
        write_scene();
        // Only the exclude export refuses a comma; every other export stores it.
        EXPECT_EQ(adder.add("a,b"), adder.comma_allowed ? 0 : -1);
    }
    // Ordinary names with blanks, quotes of other kinds and non-ASCII pass.
    write_scene();
    for (const Adder& adder : adders()) {
        SCOPED_TRACE(adder.name);
        EXPECT_EQ(adder.add(std::string("my app's \xc3\xa9t\xc3\xa9 (1)+") + adder.name), 0);
    }
}

// The check applies to the resolved path. A clean link name whose target holds a quote is refused,
// while a link inside the quoted directory that resolves to a clean target is accepted and stored
// as that target.
TEST_F(ExectlLibValues, DirectoryNameIsCheckedAsStored) {
    fs::create_directories("/opt/we\"ird");
    write_file("/opt/plain-target", "x");
    fs::create_symlink("/opt/we\"ird", "/opt/innocent");
    EXPECT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/innocent", addon()), -1)
        << "the link's target is what would be stored";
    fs::create_symlink("/opt/plain-target", "/opt/we\"ird/link");
    EXPECT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/we\"ird/link", addon()), 0)
        << "the resolved value is clean";
    EXPECT_EQ(stored_list(file_list), std::vector<std::string>{"/opt/plain-target"});
}

// Removal does not apply the character check, so a value already in the scene can still be taken
// out.
TEST_F(ExectlLibValues, RemovesTakeAnyListedValue) {
    // A value that a hand-edited file brought in can still be taken out.
    write_scene({.packages = R"(["bad\"pkg", "ok"])"});
    EXPECT_EQ(tarvo_scene_exectl_remove_package_from_permissive("bad\"pkg", addon()), 0);
    EXPECT_EQ(stored_list(package_list), std::vector<std::string>{"ok"});
}

// Each export given a byte string that is not valid UTF-8 returns 1 and logs a line starting with
// the invalid utf-8 prefix. The scene is not changed.
TEST_F(ExectlLibValues, NonUtf8ArgumentsFailWithOne) {
    tarvo_test::SyslogListener listener;
    char bad_package[] = "pkg\xff";
    char bad_path[] = "/opt/\xc3(";
    char good[] = "fine";
    // In each array the invalid value is second, behind a valid one.
    char* packages[] = {good, bad_package};
    char* paths[] = {good, bad_path};
    struct Case {
        const char* what;
        std::function<int()> call;
    };
    const Case cases[] = {
        {"add package", [&] { return tarvo_scene_exectl_add_package_in_permissive(bad_package, addon()); }},
        {"remove package", [&] { return tarvo_scene_exectl_remove_package_from_permissive(bad_package, addon()); }},
        {"add file", [&] { return tarvo_scene_exectl_add_file_in_permissive(bad_path, addon()); }},
        {"add exclude", [&] { return tarvo_scene_exectl_add_exclude_file_for_permissive(bad_path, addon()); }},
        {"many packages", [&] { return tarvo_scene_exectl_multi_add_package_in_permissive(packages, 2, addon()); }},
        {"many package removes",
         [&] { return tarvo_scene_exectl_multi_remove_package_from_permissive(packages, 2, addon()); }},
        {"many files", [&] { return tarvo_scene_exectl_multi_add_file_in_permissive(paths, 2, addon()); }},
    };
    // One snapshot serves all cases, because none of them may write the scene.
    const auto before = read_file(scene_json);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listener.clear();
        EXPECT_EQ(c.call(), 1);
        auto lines = listener.wait_for(1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(log_texts(lines)[0].starts_with("invalid utf-8 cstr: ")) << lines[0];
    }
    EXPECT_EQ(read_file(scene_json), before) << "no repaired name was stored";
}

// A link with an ASCII name whose target is not UTF-8 fails with 1 for both file adds, since the
// resolved name is what would be stored. Excluding the ASCII directory still works.
TEST_F(ExectlLibValues, ResolvedPathThatIsNotUtf8FailsWithOne) {
    fs::create_directories("/opt/latin1");
    write_file("/opt/latin1/caf\xe9", "x");
    fs::create_symlink("/opt/latin1/caf\xe9", "/opt/latin1/cafe");
    const auto before = read_file(scene_json);
    EXPECT_EQ(tarvo_scene_exectl_add_file_in_permissive("/opt/latin1/cafe", addon()), 1);
    char* paths[] = {const_cast<char*>("/opt/latin1/cafe")};
    EXPECT_EQ(tarvo_scene_exectl_multi_add_file_in_permissive(paths, 1, addon()), 1);
    EXPECT_EQ(tarvo_scene_exectl_add_exclude_file_for_permissive("/opt/latin1", addon()), 0)
        << "the directory itself is plain ASCII";
    EXPECT_EQ(stored_list(exclude_list), std::vector<std::string>{"/opt/latin1/*"});
    EXPECT_EQ(stored_list(file_list), std::vector<std::string>{});
    // The exclude changed the scene, unlike the two failed adds.
    EXPECT_NE(read_file(scene_json), before);
}

}  // namespace
}  // namespace exectl_test
