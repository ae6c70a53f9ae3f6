// Kernel modules packed as the kernel packs them (xz with CRC32 and a 1 MiB dictionary),
// each made distinct, for the tests and benchmarks that scan real module sets.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace packed_modules {

// One xz stream of `content` as the kernel's build writes a .ko.xz.
inline std::string pack_like_kernel(const std::string &content)
{
    lzma_options_lzma options;
    if (lzma_lzma_preset(&options, 6) != 0)
        throw std::runtime_error("lzma preset");
    options.dict_size = std::uint32_t{1} << 20;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA2, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<std::uint8_t> out(lzma_stream_buffer_bound(content.size()));
    std::size_t out_pos = 0;
    if (lzma_stream_buffer_encode(filters, LZMA_CHECK_CRC32, nullptr,
                                  reinterpret_cast<const std::uint8_t *>(content.data()), content.size(), out.data(),
                                  &out_pos, out.size()) != LZMA_OK)
        throw std::runtime_error("xz encoding failed");
    return {reinterpret_cast<const char *>(out.data()), out_pos};
}

// The relocatable object `object` followed by `extra` bytes of section-like filler that
// compresses about as module code does, seeded by `seed` so every module has its own
// digest. Still an ELF relocatable object: the header decides.
inline std::string distinct_module(const std::string &object, std::uint64_t seed, std::size_t extra)
{
    static const char *const words[] = {"mov", "rax", "call", "ret", "push", "rbp", "lea", "rdi", "jmp", "cmp",
                                        "xor", "eax", "test", "jne", "add", "rsp", ".text", "__ksymtab",
                                        "module_init", "kfree", "kmalloc", "printk", "mutex_lock", "spin_unlock"};
    std::string content = object;
    std::uint64_t state = seed * 0x9e3779b97f4a7c15ull + 1;
    while (content.size() < object.size() + extra) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        content += words[state % std::size(words)];
        content += static_cast<char>(state >> 56);
    }
    content.resize(object.size() + extra);
    return content;
}

}  // namespace packed_modules
