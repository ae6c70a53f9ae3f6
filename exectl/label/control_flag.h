// The execution-control on/off flag that gates scan lists and initial labels.
#pragma once

namespace exectl_detail {

// Flag values; kNameTooLong means the root is too long to form the flag's path.
inline constexpr int kFlagOff = 0;
inline constexpr int kFlagOn = 1;
inline constexpr int kFlagUnreadable = -1;
inline constexpr int kFlagNameTooLong = -2;

// Reads "/etc/zrexectl/.control" under root_dir (may be NULL); 0 or 1 is kept for
// the rest of the process.
int check_control_status(const char *root_dir);

// What a gated write answers: the result of `write` while the flag under root_dir
// reads 1; -1 when the root is too long to form the flag's path; else 0, nothing
// written (the flag reads 0, is missing or cannot be read).
template <class Write>
int when_enabled(const char *root_dir, Write write)
{
    switch (check_control_status(root_dir)) {
    case kFlagOn:
        return write();
    case kFlagNameTooLong:
        return -1;
    default:
        return 0;
    }
}

} // namespace exectl_detail
