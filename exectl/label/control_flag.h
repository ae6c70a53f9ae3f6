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

} // namespace exectl_detail
