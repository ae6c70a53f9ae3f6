// What unpacking many xz files at once may cost a process, set up for the boot scan's
// and the many-file add's tests alike: eight crafted files of each kind that the
// workers would otherwise unpack side by side (250 MiB of zeros asking for a 192 MiB
// dictionary; cut bombs, whose decoding runs up to the unpacking limit; files whose
// indexes take about 11 MiB to read and state more than the limit), mixed into
// genuine files that must all still get their rows: kernel modules packed as the
// kernel packs them, two more in two streams whose second asks for an xz -9
// dictionary, a program and a script. /tmp is a tmpfs of fixed room in the test's
// own sandbox.
#pragma once

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "exectl_file_type.h"
#include "exectl_test_files.h"
#include "packed_modules.h"
#include "small_tmp.h"
#include "xz_bombs.h"

namespace unpack_budget_scenario {

namespace fs = std::filesystem;

// A process that unpacks many files at once stays well under this, whatever it is
// given; every worker granting a crafted file its dictionary would not.
inline constexpr std::uint64_t peak_memory_bound = 600'000'000;

enum class crafted { large_dictionary, cut_bomb, large_indexes };

struct scenario {
    const char *name;
    std::vector<crafted> kinds;  // eight files of each
    std::uint64_t tmp_room;      // the size of the tmpfs on /tmp
};

inline std::ostream &operator<<(std::ostream &os, const scenario &s) { return os << s.name; }

// With /tmp little more than one file's unpacking limit, unpacking more than that at
// once runs out of room (ENOSPC). With room in /tmp for every large dictionary's zeros
// at once, only the memory the dictionaries took together can show what they cost.
// Beside cut bombs, which hold all the unpacked room the budget has, the readers of
// large indexes share what room is left.
inline const scenario scenarios[] = {
    {"both_kinds_with_320_MiB_in_tmp", {crafted::large_dictionary, crafted::cut_bomb}, std::uint64_t{320} << 20},
    {"large_dictionaries_with_room_in_tmp", {crafted::large_dictionary}, std::uint64_t{3} << 30},
    {"large_indexes_beside_cut_bombs", {crafted::large_indexes, crafted::cut_bomb}, std::uint64_t{320} << 20},
};

inline const char *name_of(crafted kind)
{
    switch (kind) {
    case crafted::large_dictionary:
        return "dict";
    case crafted::cut_bomb:
        return "cut";
    case crafted::large_indexes:
        return "index";
    }
    throw std::logic_error("no such crafted kind");
}

inline std::string content_of(crafted kind)
{
    switch (kind) {
    case crafted::large_dictionary:
        return xz_bombs::large_dictionary_zeros();
    case crafted::cut_bomb:
        return xz_bombs::index_unreadable();
    case crafted::large_indexes:
        return xz_bombs::indexes_of_many_blocks(1, 700'000);
    }
    throw std::logic_error("no such crafted kind");
}

struct genuine_file {
    fs::path path;
    int ftype;
};

struct file_set {
    std::vector<fs::path> all;  // crafted and genuine interleaved, in the order made
    std::vector<genuine_file> genuine;
};

// Makes the scenario's files in `dir` from the relocatable object `object` and the
// program `program`.
inline file_set make_files(const fs::path &dir, const scenario &s, const fs::path &object, const fs::path &program)
{
    constexpr int crafted_per_kind = 8;
    constexpr int packed_modules_count = 16;
    constexpr std::size_t module_size = 48 << 10;
    const std::string object_bytes = exectl_test::read_file(object);

    std::vector<fs::path> crafted_files;
    for (int i = 0; i < crafted_per_kind; ++i)
        for (crafted kind : s.kinds) {
            const fs::path path = dir / (name_of(kind) + std::to_string(i) + ".ko.xz");
            exectl_test::write_file(path, content_of(kind));
            crafted_files.push_back(path);
        }

    file_set files;
    for (int i = 0; i < packed_modules_count; ++i) {
        const fs::path path = dir / ("mod" + std::to_string(i) + ".ko.xz");
        exectl_test::write_file(path, packed_modules::pack_like_kernel(
                                          packed_modules::distinct_module(object_bytes, i, module_size)));
        files.genuine.push_back({path, EXECTL_FTYPE_KO});
    }
    for (int i = 0; i < 2; ++i) {
        const std::string module = packed_modules::distinct_module(object_bytes, packed_modules_count + i, module_size);
        const std::size_t half = module.size() / 2;
        const fs::path path = dir / ("split" + std::to_string(i) + ".ko.xz");
        exectl_test::write_file(path, packed_modules::pack_like_kernel(module.substr(0, half)) +
                                          xz_bombs::with_dictionary(packed_modules::pack_like_kernel(module.substr(half)),
                                                                    xz_bombs::dictionary_64_mib));
        files.genuine.push_back({path, EXECTL_FTYPE_KO});
    }
    fs::copy_file(program, dir / "tool", fs::copy_options::overwrite_existing);
    files.genuine.push_back({dir / "tool", EXECTL_FTYPE_EXEC});
    exectl_test::write_file(dir / "run.sh", "echo genuine\n");
    files.genuine.push_back({dir / "run.sh", EXECTL_FTYPE_SCRIPT});

    for (std::size_t i = 0; i < std::max(crafted_files.size(), files.genuine.size()); ++i) {
        if (i < crafted_files.size())
            files.all.push_back(crafted_files[i]);
        if (i < files.genuine.size())
            files.all.push_back(files.genuine[i].path);
    }
    return files;
}

// A tmpfs of `room` bytes on /tmp while the owner lives.
inline exectl_test::small_tmp tmp_of(std::uint64_t room)
{
    return exectl_test::small_tmp("size=" + std::to_string(room));
}

// The system-log messages that tell of /tmp running out of room.
inline std::vector<std::string> out_of_room(const std::vector<std::string> &messages)
{
    std::vector<std::string> found;
    for (const std::string &message : messages)
        if (message.find(std::strerror(ENOSPC)) != std::string::npos)
            found.push_back(message);
    return found;
}

}  // namespace unpack_budget_scenario
