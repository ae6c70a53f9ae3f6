// Reading a whole file as text, the way every command of the tool takes in a file.
#pragma once

#include "error.h"

#include <string>

namespace tool {

// The file's bytes. An operating-system failure gives its "text (os error N)"
// entry; bytes that are not UTF-8 give "stream did not contain valid UTF-8".
[[nodiscard]] scene::Result<std::string> read_text_file(const std::string& path);

}  // namespace tool
