// The tool's frame (see cmd.h).
//
// Usage errors and help belong to the parser and come before the root check, so
// any user may ask for help. CLI11 ends with exit codes of its own; the tool
// answers 0 for help and 2 for every usage error instead.
#include "cmd.h"

#include "log.h"
#include "merge.h"
#include "scene_sync.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <exception>
#include <iostream>

namespace tool {
namespace {

constexpr const char* initialized_help = "设置策略是否初始化过";
constexpr const char* sync_tarvo_utils_help = "是否需要在下次开机时同步tarvo-utils的默认策略";
constexpr const char* box_enabled_help = "记录box状态是否已开启";

// What the parser fills; turned into a Commands value once parsing succeeded.
struct ParseTargets {
    bool get_initialized = false;
    bool get_sync_tarvo_utils = false;
    bool get_box_enabled = false;
    std::string set_initialized;
    std::string set_sync_tarvo_utils;
    std::string set_box_enabled;
    MergeArgs merge;
    PathArgs path;
};

struct CommandTree {
    CLI::App app{"", "tarvo2-exectl-module-tool"};
    CLI::App* config = nullptr;
    CLI::App* config_get = nullptr;
    CLI::App* config_set = nullptr;
    CLI::App* merge = nullptr;
    CLI::App* sync = nullptr;
    CLI::App* sync_all = nullptr;
    CLI::App* sync_path = nullptr;
    CLI::Option* set_initialized = nullptr;
    CLI::Option* set_sync_tarvo_utils = nullptr;
    CLI::Option* set_box_enabled = nullptr;
};

void build_tree(CommandTree& tree, ParseTargets& targets) {
    // One command per run: a second top-level command is left over as an unexpected
    // argument, a usage error, instead of the parser running only the last one.
    tree.app.require_subcommand(0, 1);

    tree.config = tree.app.add_subcommand("config", "获取或更改设置项");
    tree.config->require_subcommand(1);

    tree.config_get = tree.config->add_subcommand("get", "获取设置");
    auto* get_group = tree.config_get->add_option_group("ConfigGetArgs");
    get_group->add_flag("--initialized", targets.get_initialized, initialized_help)->disable_flag_override();
    get_group->add_flag("--sync-tarvo-utils", targets.get_sync_tarvo_utils, sync_tarvo_utils_help)
        ->disable_flag_override();
    get_group->add_flag("--box-enabled", targets.get_box_enabled, box_enabled_help)->disable_flag_override();
    get_group->require_option(1);

    tree.config_set = tree.config->add_subcommand("set", "更改设置");
    auto* set_group = tree.config_set->add_option_group("ConfigSetArgs");
    auto boolean_value = CLI::IsMember({"true", "false"});
    tree.set_initialized = set_group->add_option("--initialized", targets.set_initialized, initialized_help)
                               ->type_name("<INITIALIZED>")
                               ->check(boolean_value);
    tree.set_sync_tarvo_utils =
        set_group->add_option("--sync-tarvo-utils", targets.set_sync_tarvo_utils, sync_tarvo_utils_help)
            ->type_name("<SYNC_TARVO_UTILS>")
            ->check(boolean_value);
    tree.set_box_enabled = set_group->add_option("--box-enabled", targets.set_box_enabled, box_enabled_help)
                               ->type_name("<BOX_ENABLED>")
                               ->check(boolean_value);

    tree.merge = tree.app.add_subcommand("merge", "合并json策略");
    auto* merge_group = tree.merge->add_option_group("MergeArgs");
    merge_group->add_option("-b,--base-on", targets.merge.base_on, "基于哪个策略")
        ->type_name("<BASE_ON>")
        ->required();
    // One value per occurrence: "-a x y" leaves y as an unexpected argument.
    merge_group->add_option("-a,--add", targets.merge.to_add, "需要叠加的策略")
        ->type_name("<TO_ADD>")
        ->allow_extra_args(false);
    merge_group->add_option("-o,--output", targets.merge.output, "合并后保存到哪里")
        ->type_name("<OUTPUT>")
        ->required();

    tree.sync = tree.app.add_subcommand("sync", "同步策略");
    tree.sync->require_subcommand(1);
    tree.sync_all = tree.sync->add_subcommand("all", "同步所有策略")->alias("-a");
    tree.sync_path = tree.sync->add_subcommand("path", "同步指定策略")->alias("-p");
    tree.sync_path->add_option("FILE_PATH", targets.path.file_path, "策略文件路径")
        ->type_name("<FILE_PATH>")
        ->required();
}

std::optional<bool> boolean_of(const CLI::Option* option, const std::string& value) {
    if (option->count() == 0) return std::nullopt;
    return value == "true";
}

std::optional<Commands> command_of(const CommandTree& tree, ParseTargets& targets) {
    if (tree.config_get->parsed()) {
        ConfigFlag flag = targets.get_initialized        ? ConfigFlag::Initialized
                          : targets.get_sync_tarvo_utils ? ConfigFlag::SyncTarvoUtils
                                                         : ConfigFlag::BoxEnabled;
        return ConfigGetArgs{flag};
    }
    if (tree.config_set->parsed()) {
        return ConfigSetArgs{ConfigChanges{boolean_of(tree.set_initialized, targets.set_initialized),
                                           boolean_of(tree.set_sync_tarvo_utils, targets.set_sync_tarvo_utils),
                                           boolean_of(tree.set_box_enabled, targets.set_box_enabled)}};
    }
    if (tree.merge->parsed()) return std::move(targets.merge);
    if (tree.sync_all->parsed()) return SyncAllArgs{};
    if (tree.sync_path->parsed()) return std::move(targets.path);
    return std::nullopt;
}

// The innermost command the parser had entered when it stopped.
const CLI::App* innermost(const CLI::App& app) {
    const CLI::App* current = &app;
    for (;;) {
        auto chosen = current->get_subcommands();
        if (chosen.empty()) return current;
        current = chosen.front();
    }
}

int usage_error(const CommandTree& tree, const CLI::ParseError& error) {
    std::cerr << "error: " << error.what() << "\n";
    const CLI::App* where = innermost(tree.app);
    // `config` and `sync` alone: show what they offer, as a usage error.
    if ((where == tree.config || where == tree.sync) && where->get_subcommands().empty())
        std::cerr << "\n" << tree.app.help();  // follows the chosen subcommands down to `where`
    else
        std::cerr << "For more information, try --help.\n";
    return 2;
}

}  // namespace

ParsedCommandLine parse_command_line(int argc, char** argv) {
    CommandTree tree;
    ParseTargets targets;
    build_tree(tree, targets);
    try {
        tree.app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // help() follows the chosen subcommands, so "config get -h" shows that command.
        std::cout << tree.app.help();
        return {std::nullopt, 0};
    } catch (const CLI::ParseError& error) {
        return {std::nullopt, usage_error(tree, error)};
    }
    return {command_of(tree, targets), std::nullopt};
}

scene::Result<void> run_command(const Commands& command) {
    return std::visit(
        [](const auto& args) -> scene::Result<void> {
            using Args = std::decay_t<decltype(args)>;
            if constexpr (std::is_same_v<Args, ConfigGetArgs>) {
                return config_get(args.flag);
            } else if constexpr (std::is_same_v<Args, ConfigSetArgs>) {
                return config_set(args.changes);
            } else if constexpr (std::is_same_v<Args, MergeArgs>) {
                scene::log_message(scene::LogLevel::Info,
                                   merge_command_line(args.base_on, args.to_add, args.output));
                return merge_scene_policy(args.base_on, args.to_add, args.output);
            } else if constexpr (std::is_same_v<Args, SyncAllArgs>) {
                return sync_all_scenes();
            } else {
                return sync_scene_file(args.file_path);
            }
        },
        command);
}

int run_tool(int argc, char** argv) {
    try {
        ParsedCommandLine parsed = parse_command_line(argc, argv);
        if (parsed.exit_status) return *parsed.exit_status;
        // Without a command, or for anyone but root, the tool does nothing at all.
        if (!parsed.command || ::geteuid() != 0) return 0;

        auto result = run_command(*parsed.command);
        std::cout.flush();
        if (result) return 0;
        scene::log_message(scene::LogLevel::Error, "failed to run command: " + result.error().text());
        std::cerr << result.error().chain_text() << "\n";
        return 1;
    } catch (const std::exception& failure) {
        std::cerr << failure.what() << "\n";
        return 1;
    }
}

}  // namespace tool
