// Whole-file replacement for the files the labelling library writes (scan lists, the
// kernel-module parameter file): readers see the old file or the complete new one.
#pragma once

#include <string>
#include <string_view>

#include "scoped_fd.h"

namespace exectl_detail {

// A new file written under a hidden temporary name beside its final name and moved
// into place by commit(). The temporary is created exclusively (never through a
// planted link) and removed again unless committed.
class PendingFile {
public:
    // False with errno set when the name does not fit or the file cannot be made.
    bool create(const std::string &final_path);
    // Buffered; false with errno set on the first failed write.
    bool write(std::string_view text);
    // Writes out the buffer, syncs the data and closes; false with errno set on failure.
    bool finish();
    // Renames the finished file over its final name.
    bool commit();
    const std::string &final_path() const { return final_path_; }

    PendingFile() = default;
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;
    ~PendingFile();

private:
    bool flush();

    exectl::scoped_fd fd_;
    std::string final_path_;
    std::string temp_path_;
    std::string buffer_;
    bool committed_ = false;
};

} // namespace exectl_detail
