// Whole-file reading as text (see file_text.h).
#include "file_text.h"

#include "utf8.h"
#include "whole_file.h"

namespace tool {

// Reads the whole file, then refuses it when its bytes are not valid UTF-8, so a successful result
// is always UTF-8 text.
scene::Result<std::string> read_text_file(const std::string& path) {
    auto content = scene::read_whole_file(path);
    if (!content) return std::unexpected(scene::Error::io(content.error().value()));
    if (scene::utf8_fault(*content)) return std::unexpected(scene::Error::message("stream did not contain valid UTF-8"));
    return std::move(*content);
}

}  // namespace tool
