// SM3 file digests through OpenSSL's EVP interface: the measurement every whitelist
// row and every label rests on.
#include "sm3.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "c_guard.h"
#include "exectl_path_util.h"
#include "exectl_wlist.h"
#include "scoped_fd.h"

namespace exectl {
namespace {

struct md_ctx_deleter {
    void operator()(EVP_MD_CTX *ctx) const { EVP_MD_CTX_free(ctx); }
};
using md_ctx_ptr = std::unique_ptr<EVP_MD_CTX, md_ctx_deleter>;

// Large reads keep the syscall count negligible next to SM3's ~250 MB/s; small
// files get a buffer of their own size so many tiny files cost no big allocations.
constexpr std::size_t max_read_block = std::size_t{1} << 20;
constexpr std::size_t min_read_block = 4096;

std::size_t read_block_for(off_t size) {
    if (size <= 0)
        return min_read_block;
    // One byte more than the size lets the end of file show up without a second block.
    auto wanted = static_cast<std::size_t>(size) + 1;
    return std::clamp(wanted, min_read_block, max_read_block);
}

}  // namespace

bool sm3_digest_fd(int fd, off_t size, char (&hex)[sm3_hex_size + 1]) {
    const EVP_MD *md = EVP_sm3();
    md_ctx_ptr ctx(EVP_MD_CTX_new());
    if (md == nullptr || !ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        std::fputs("Failed to get sm3 algo\n", stderr);
        errno = ENOTSUP;
        return false;
    }

    const std::size_t block = read_block_for(size);
    // A file read in one block gains nothing from read-ahead advice.
    if (size > 0 && static_cast<std::size_t>(size) >= block)
        (void)posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    auto buffer = std::make_unique_for_overwrite<unsigned char[]>(block);
    for (off_t offset = 0;;) {
        ssize_t got = pread(fd, buffer.get(), block, offset);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // A digest of the bytes read so far would be a wrong measurement.
            return false;
        }
        if (got == 0)
            break;
        offset += got;
        if (EVP_DigestUpdate(ctx.get(), buffer.get(), static_cast<std::size_t>(got)) != 1) {
            errno = ENOTSUP;
            return false;
        }
    }

    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) != 1 || digest_len * 2 != sm3_hex_size) {
        errno = ENOTSUP;
        return false;
    }
    static constexpr char digits[] = "0123456789abcdef";
    for (unsigned int i = 0; i < digest_len; ++i) {
        hex[2 * i] = digits[digest[i] >> 4];
        hex[2 * i + 1] = digits[digest[i] & 0x0f];
    }
    hex[sm3_hex_size] = '\0';
    return true;
}

bool sm3_usable() {
    md_ctx_ptr ctx(EVP_MD_CTX_new());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    return ctx && EVP_DigestInit_ex(ctx.get(), EVP_sm3(), nullptr) == 1 &&
           EVP_DigestFinal_ex(ctx.get(), digest, &digest_len) == 1 && digest_len * 2 == sm3_hex_size;
}

}  // namespace exectl

char *get_hash_value_for_sm3(const char *file_path) noexcept {
    // The lstat test keeps device nodes and fifos from ever being opened; O_NOFOLLOW
    // and the fstat below close the gap in which the path could be swapped.
    if (path_is_reg(file_path) != 1)
        return nullptr;
    exectl::scoped_fd fd(open(file_path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd)
        return nullptr;
    struct stat st {};
    char hex[exectl::sm3_hex_size + 1];
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        !exectl::c_guard([&] { return exectl::sm3_digest_fd(fd.get(), st.st_size, hex); }, false))
        return nullptr;
    return strdup(hex);
}
