// The tool's frame: the command tree given to the argument parser, the dispatch of
// a parsed command, the root check and how a failure is reported.
#pragma once

#include "config.h"
#include "error.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace tool {

struct ConfigGetArgs {
    ConfigFlag flag;
};
struct ConfigSetArgs {
    ConfigChanges changes;
};
struct MergeArgs {
    std::string base_on;
    std::vector<std::string> to_add;
    std::string output;
};
struct SyncAllArgs {};
struct PathArgs {
    // Taken literally: `sync path` compares it with the scene table as given.
    std::string file_path;
};

using Commands = std::variant<ConfigGetArgs, ConfigSetArgs, MergeArgs, SyncAllArgs, PathArgs>;

// Either a command (absent when none was given) or the exit status of help (0)
// or of a usage error (2), whose text the parser has already printed.
struct ParsedCommandLine {
    std::optional<Commands> command;
    std::optional<int> exit_status;
};

[[nodiscard]] ParsedCommandLine parse_command_line(int argc, char** argv);

[[nodiscard]] scene::Result<void> run_command(const Commands& command);

// The whole program: parse, check for root, run, report. Returns the exit status.
[[nodiscard]] int run_tool(int argc, char** argv);

}  // namespace tool
