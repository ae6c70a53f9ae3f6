// Replays the reader's fuzzing corpus (including inputs that once crashed it): every
// file gives a tree or one located message, and every accepted tree is written and
// read back unchanged and renders.
#include "policy_json.h"
#include "render.h"

#include <change_marks.h>
#include <records_test_data.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(PolicyJsonCorpus, EveryFileParsesOrFailsWithALocatedMessage) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(records_test::data_dir() / "json-corpus")) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    ASSERT_FALSE(files.empty());

    for (const auto& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string document = records_test::read_bytes(file);
        const auto policy = scene::parse_policy(document);
        if (!policy) {
            const auto& error = policy.error();
            EXPECT_GE(error.line, 1u);
            EXPECT_TRUE(error.message.ends_with(" at line " + std::to_string(error.line) + " column " +
                                                std::to_string(error.column)))
                << error.message;
            continue;
        }
        const std::string written = scene::serialize_policy(*policy);
        const auto again = scene::parse_policy(written);
        ASSERT_TRUE(again) << again.error().message;
        scene::Policy unmarked = *policy;
        records_test::clear_change_marks(unmarked.modules);
        EXPECT_EQ(*again, unmarked);
        EXPECT_EQ(scene::serialize_policy(*again), written);
        EXPECT_FALSE(scene::render_policy(*policy).text.empty());
    }
}

}  // namespace
