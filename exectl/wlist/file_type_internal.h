// Classification of a file that is already open, for the measuring unit and the
// exported classification, which both look at a file through one descriptor.
#pragma once

#include <sys/types.h>

namespace exectl {

// Where the unpacked copy of an xz-packed file goes: the exported classification
// leaves it at "/tmp/<name less three characters>"; measuring needs no copy and uses
// an unnamed file, so two same-named files measured at once never meet in /tmp.
enum class unpacked_copy { kept_in_tmp, unnamed };

struct classification {
    // The file-type code (1 to 5, or -1 when a step failed), as the exported
    // classification answers it.
    int ftype = -1;
    // 0, or the errno of a failure that says nothing about the file: a read that
    // failed, or memory, descriptors or room for an xz file's unpacked copy that ran
    // out. The code then comes from what could be looked at, which may be too little;
    // a measurement must not take it as the file's type.
    int error = 0;
};

// Classifies the regular file open for reading at `fd`, `size` bytes long. `path` names
// it for the rules that look at the name; only its last component can matter (an
// extension holding '/' matches nothing), so it need not be canonical. Reads with
// pread only: the offset of `fd` is kept. An xz file whose content cannot be unpacked
// (corrupt, unsupported, more than the unpacking limit, or a decoder larger than the
// decoder memory limit) is -1 with no error.
classification classify_regular_fd(int fd, off_t size, const char *path, unpacked_copy copy);

}  // namespace exectl
