// The execution-control kernel module's parameter file: which PCR it extends and
// which hash algorithm it measures with.
#include "exectl_kmod_params.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "atomic_write.h"
#include "c_guard.h"
#include "exectl_path_util.h"
#include "ownership.h"

EXECTL_EXPORT const char *const hash_algo_name[EXECTL_HASH_ALGO_COUNT] = {
    "md4",    "md5",    "sha1",   "rmd160", "sha256", "sha384",      "sha512",
    "sha224", "rmd128", "rmd256", "rmd320", "wp256",  "wp384",       "wp512",
    "tgr128", "tgr160", "tgr192", "sm3",    "streebog256", "streebog512",
};

namespace {

constexpr const char *kParamsPath = "/etc/vext/mod_conf/tarvo_exectl.conf";
constexpr const char *kPcrKey = "tarvo_exectl_pcr";
constexpr const char *kHashKey = "tarvo_exectl_hash";
constexpr long kPcrMin = 8;
constexpr long kPcrMax = 15;

bool pcr_in_range(long value)
{
    return value >= kPcrMin && value <= kPcrMax;
}

void report_invalid_pcr(const char *text)
{
    std::fprintf(stderr, "invalid pcr value \"%s\", must 8-15\n", text);
    errno = EINVAL;
}

int check_algo_param(const char *algo_name)
{
    for (const char *known : hash_algo_name) {
        if (std::strcmp(algo_name, known) == 0)
            return 1;
    }
    std::fprintf(stderr, "invalid hash algorithm \"%s\"\n", algo_name);
    errno = EINVAL;
    return 0;
}

// A whole decimal number and nothing else: anything after the digits could carry a
// further parameter into the file.
bool parse_pcr(const char *text, long &value)
{
    if (!(*text >= '0' && *text <= '9'))
        return false;
    errno = 0;
    char *end = nullptr;
    value = std::strtol(text, &end, 10);
    return errno == 0 && *end == '\0';
}

void copy_cut(char *dest, size_t dest_size, std::string_view value)
{
    const size_t n = value.size() < dest_size - 1 ? value.size() : dest_size - 1;
    std::memcpy(dest, value.data(), n);
    dest[n] = '\0';
}

bool all_digits(std::string_view token)
{
    for (char c : token) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

} // namespace

EXECTL_EXPORT int exectl_set_kmod_params(const char *pcr, size_t pcr_len, const char *algo,
                                         size_t algo_len) noexcept
{
    if (pcr == nullptr || algo == nullptr || pcr_len == 0 || algo_len == 0) {
        errno = EINVAL;
        return -1;
    }
    long value = 0;
    if (!parse_pcr(pcr, value) || !pcr_in_range(value)) {
        report_invalid_pcr(pcr);
        return -1;
    }
    if (check_algo_param(algo) != 1)
        return -1;

    return exectl::c_guard(
        [&] {
            // The number is written back in its plain form, so the line always fits.
            const std::string line = std::string(kPcrKey) + "=" + std::to_string(value) + " " + kHashKey + "=" +
                                     algo + "\n";
            exectl_detail::PendingFile file;
            if (!file.create(kParamsPath) || !file.write(line) || !file.finish() || !file.commit())
                return -1;
            return 0;
        },
        -1);
}

EXECTL_EXPORT int exectl_parse_kmod_params(char *pcr, size_t pcr_size, char *algo,
                                           size_t algo_size) noexcept
{
    if (pcr == nullptr || algo == nullptr || pcr_size == 0 || algo_size == 0) {
        errno = EINVAL;
        return -1;
    }
    exectl::file_ptr file(std::fopen(kParamsPath, "re"));
    if (!file)
        return -1;

    exectl::line_buffer buffer;
    ssize_t length;
    errno = 0;
    while ((length = buffer.read_from(file.get())) >= 0) {
        char *raw_line = buffer.data;
        if (raw_line[0] == '\n' || raw_line[0] == '#')
            continue;
        if (length > 0 && raw_line[length - 1] == '\n')
            raw_line[--length] = '\0';

        // Each '=' or ' ' ends a token, so neighbouring separators give an empty token.
        // The kind of a value follows from its form, not from the key before it.
        bool accepted = false;
        char *rest = raw_line;
        while (rest != nullptr) {
            const char *token = strsep(&rest, "= ");
            if (std::strcmp(token, kPcrKey) == 0 || std::strcmp(token, kHashKey) == 0)
                continue;
            if (all_digits(token)) {
                long value = 0;
                if (parse_pcr(token, value) && pcr_in_range(value)) {
                    copy_cut(pcr, pcr_size, token);
                    accepted = true;
                } else {
                    report_invalid_pcr(token);
                }
            } else if (check_algo_param(token) == 1) {
                copy_cut(algo, algo_size, token);
                accepted = true;
            }
        }
        if (accepted)
            return 1;
    }
    // getline fails both at the end and on a read error or lack of memory.
    if (std::ferror(file.get()) || errno == ENOMEM)
        return -1;
    return 0;
}
