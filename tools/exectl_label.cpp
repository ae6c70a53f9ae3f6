// exectl-label: the administrator's front to the security.exectl labels. For paths, or
// for every file of an installed package, it sets, reads or clears labels, with the
// whitelist entries (add, delete) or alone, and it restores every label from the
// whitelist database. It never reports what the library calls returned: their own
// messages on standard error are the only trace of a failure, and a mode that ran
// always ends with status 0.
//
// The package name comes from the command line of a root process, so it never meets a
// shell: the package manager is started with an argument vector, the name after "--".
#include <fcntl.h>
#include <getopt.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "exectl_path_util.h"
#include "exectl_restore.h"
#include "exectl_wlist.h"
#include "exectl_xattr.h"
#include "ownership.h"
#include "scoped_fd.h"

extern char **environ;

namespace {

// The tree below a directory as get_file_list_from_dir lists it; no listing (an empty
// tree or a failure) counts as empty.
struct tree_listing {
    std::int32_t count = 0;
    exectl::string_array entries;

    explicit tree_listing(const char *dir) : entries(get_file_list_from_dir(dir, &count)) {
        entries.get_deleter().count = entries ? static_cast<std::size_t>(count) : 0;
    }
    std::size_t size() const { return entries.get_deleter().count; }
    char **begin() const { return entries.get(); }
    char **end() const { return entries.get() + size(); }
};

int only_set = 0;
int clear = 0;
int recursive = 0;

enum class label_mode { none = 0, set = 1, get = 2, all = 3 };

[[noreturn]] void usage(const char *program) {
    std::printf("Usage: %s < -s | -g > [ -r ] [ -x ] [ -o ] PATH1 PATH1 ...\n", program);
    std::printf("       %s < -s | -g > --package PACKAGE_NAME\n", program);
    std::printf("\t -s, --set set exectl label\n");
    std::printf("\t -g, --get get exectl label\n");
    std::printf("\t -r, --recursive set exectl label recursively, work for directories only\n");
    std::printf("\t -x, --remove clear exectl label\n");
    std::printf("\t -o, --xattr-only: set/clear exectl label only, otherwise add the whitelist at the same time\n");
    std::printf("\t -p, --package: set all the files' exectl labels for a installed package\n");
    std::printf("\t -h, --help: show help information.\n");
    std::exit(1);
}

void get_label_for_file(const char *path) {
    char *label = nullptr;
    int length = exectl_xattr_get(path, &label);
    exectl::heap_string owned(label);
    if (length > 0)
        std::printf("%s: %s\n", path, label);
}

void report_package_not_installed(const char *name) {
    std::fprintf(stderr, "'%s': package not installed!\n", name);
}

// A name the package manager could take for an option, or one that would have been a
// shell's command separator, is refused as a package that is not installed.
bool package_name_refused(std::string_view name) {
    return name.empty() || name.front() == '-' || name.find_first_of(";|&") != std::string_view::npos;
}

// Runs "rpm -ql -- NAME" (standard error to /dev/null) and hands every listed path that
// exists and is not a directory to `each`, in output order, while the output is read.
// Lines may be of any length; only a final line feed is removed. False, after the
// "not installed" line, when the name is refused or the command cannot be started.
bool for_each_package_file(const char *name, const std::function<void(const char *)> &each) {
    if (package_name_refused(name)) {
        report_package_not_installed(name);
        return false;
    }
    // Destroyed in reverse: the listing is closed before rpm is waited for, so an rpm
    // still writing gets EPIPE instead of waiting for a reader forever.
    exectl::reaped_child rpm;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        report_package_not_installed(name);
        return false;
    }
    exectl::scoped_fd output(ends[0]);
    exectl::scoped_fd rpm_output(ends[1]);
    pid_t child = -1;
    {
        exectl::spawn_file_actions actions;
        char *const argv[] = {const_cast<char *>("rpm"), const_cast<char *>("-ql"), const_cast<char *>("--"),
                              const_cast<char *>(name), nullptr};
        if (!actions || posix_spawn_file_actions_adddup2(actions.get(), rpm_output.get(), STDOUT_FILENO) != 0 ||
            posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0) != 0 ||
            posix_spawnp(&child, "rpm", actions.get(), nullptr, argv, environ) != 0) {
            report_package_not_installed(name);
            return false;
        }
    }
    rpm.adopt(child);
    // Only rpm holds the writing end now: the listing ends when rpm closes it.
    rpm_output.reset();

    exectl::file_ptr listing(fdopen(output.get(), "r"));
    if (!listing)
        return true;
    output.release();
    exectl::line_buffer line;
    for (ssize_t length; (length = line.read_from(listing.get())) > 0;) {
        if (line.data[length - 1] == '\n')
            line.data[length - 1] = '\0';
        if (path_is_exist(line.data) && !path_is_dir(line.data))
            each(line.data);
    }
    return true;
}

void get_label_for_package(const char *name) {
    for_each_package_file(name, get_label_for_file);
}

void set_label_for_package(const char *name) {
    std::vector<std::string> kept;
    if (!for_each_package_file(name, [&](const char *path) { kept.emplace_back(path); }))
        return;
    std::vector<char *> paths;
    paths.reserve(kept.size());
    for (std::string &path : kept)
        paths.push_back(path.data());
    // Made also for an empty package: the library refuses it on its own.
    if (only_set && clear)
        exectl_xattr_multi_clear(paths.data(), paths.size());
    else if (only_set)
        exectl_xattr_multi_set(paths.data(), paths.size());
    else if (clear)
        exectl_wlist_multi_delete(paths.data(), paths.size());
    else
        exectl_wlist_multi_add(paths.data(), paths.size());
}

void set_directory(const char *dir) {
    if (only_set && clear) {
        exectl_xattr_clear_for_dir(dir);
    } else if (only_set) {
        exectl_xattr_set_for_dir(dir);
    } else {
        tree_listing tree(dir);
        if (clear)
            exectl_wlist_multi_delete(tree.begin(), tree.size());
        else
            exectl_wlist_multi_add(tree.begin(), tree.size());
    }
}

void set_file(const char *path) {
    if (only_set && clear)
        exectl_xattr_clear(path);
    else if (only_set)
        exectl_xattr_set(path);
    else if (clear)
        exectl_wlist_delete(path);
    else
        exectl_wlist_add(path);
}

// A link to a directory is handled as a file: path_is_dir does not follow it.
void handle_path(label_mode mode, const char *path) {
    if (!path_is_dir(path)) {
        if (mode == label_mode::set)
            set_file(path);
        else
            get_label_for_file(path);
        return;
    }
    if (!recursive) {
        errno = EISDIR;
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(EISDIR));
        return;
    }
    if (mode == label_mode::set) {
        set_directory(path);
        return;
    }
    for (const char *entry : tree_listing(path))
        get_label_for_file(entry);
}

}  // namespace

int main(int argc, char **argv) {
    std::setlocale(LC_ALL, "");
    const char *program = argc > 0 && argv[0] != nullptr ? argv[0] : "exectl-label";

    static const struct option long_options[] = {
        {"set", no_argument, nullptr, 's'},        {"get", no_argument, nullptr, 'g'},
        {"recursive", no_argument, nullptr, 'r'},  {"remove", no_argument, nullptr, 'x'},
        {"xattr-only", no_argument, nullptr, 'o'}, {"package", required_argument, nullptr, 'p'},
        {"all", no_argument, nullptr, 'a'},        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    only_set = clear = recursive = 0;
    label_mode mode = label_mode::none;
    const char *package = nullptr;
    for (int option; (option = getopt_long(argc, argv, "sgrxop:ah", long_options, nullptr)) != -1;) {
        switch (option) {
        case 's':
            mode = label_mode::set;
            break;
        case 'g':
            mode = label_mode::get;
            break;
        case 'a':
            mode = label_mode::all;
            break;
        case 'r':
            recursive = 1;
            break;
        case 'x':
            clear = 1;
            break;
        case 'o':
            only_set = 1;
            break;
        case 'p':
            package = optarg;
            break;
        default:
            usage(program);
        }
    }

    if (mode == label_mode::none)
        usage(program);
    if (package != nullptr) {
        if (mode == label_mode::all)
            usage(program);
        if (mode == label_mode::set)
            set_label_for_package(package);
        else
            get_label_for_package(package);
        return 0;
    }
    if (mode == label_mode::all) {
        exectl_xattr_set_by_database();
        return 0;
    }
    if (optind >= argc)
        usage(program);
    for (int i = optind; i < argc; ++i)
        handle_path(mode, argv[i]);
    return 0;
}
