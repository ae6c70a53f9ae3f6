// libFuzzer entry for the scene file reader: any bytes must give a tree or one located
// message; an accepted tree must survive writing and reading back unchanged, and
// render without fault.
#include "change_marks.h"
#include "policy_json.h"
#include "render.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    const auto policy = scene::parse_policy(document);
    if (!policy) {
        const auto& error = policy.error();
        const std::string suffix =
            " at line " + std::to_string(error.line) + " column " + std::to_string(error.column);
        if (error.line == 0 || !error.message.ends_with(suffix) || error.message.size() == suffix.size()) {
            std::abort();
        }
        return 0;
    }
    const std::string written = scene::serialize_policy(*policy);
    const auto again = scene::parse_policy(written);
    // The change marks are never written, so the tree read back lacks them.
    scene::Policy unmarked = *policy;
    records_test::clear_change_marks(unmarked.modules);
    if (!again || *again != unmarked || scene::serialize_policy(*again) != written) {
        std::abort();
    }
    (void)scene::render_policy(*policy);
    return 0;
}
