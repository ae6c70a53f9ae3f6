// xz files that unpack to far more than they weigh, made at run time from one stream
// of 64 MiB of zeros that liblzma encodes once per process (about 10 KiB). Each kind
// passes the classifier's unpacking limit of 256 MiB in another way: by the size its
// indexes state, with indexes that cannot be read, with an index that states less
// than the blocks hold.
#pragma once

#include <lzma.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace xz_bombs {

inline constexpr std::uint64_t unpack_limit = std::uint64_t{256} << 20;
inline constexpr std::uint64_t zeros_per_stream = std::uint64_t{64} << 20;
// Five streams of zeros unpack to 320 MiB, a fifth more than the limit.
inline constexpr int streams_over_limit = 5;

// One complete stream of `content`, one block, CRC64.
inline std::string encode(const std::string &content, std::uint32_t preset = 0)
{
    std::vector<std::uint8_t> out(lzma_stream_buffer_bound(content.size()));
    std::size_t out_pos = 0;
    if (lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr,
                                reinterpret_cast<const std::uint8_t *>(content.data()), content.size(), out.data(),
                                &out_pos, out.size()) != LZMA_OK)
        throw std::runtime_error("xz encoding failed");
    return {reinterpret_cast<const char *>(out.data()), out_pos};
}

inline const std::string &zeros_stream()
{
    static const std::string stream = encode(std::string(zeros_per_stream, '\0'));
    return stream;
}

inline std::string repeated(const std::string &text, int times)
{
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

// Concatenated whole streams: their indexes state 320 MiB together.
inline std::string stated_over_limit()
{
    return repeated(zeros_stream(), streams_over_limit);
}

// Whole streams followed by the first half of one more: read from the end, the file
// has no footer, so no index can be found; decoded from the start, the whole streams
// alone pass the limit.
inline std::string index_unreadable()
{
    const std::string &stream = zeros_stream();
    return stated_over_limit() + stream.substr(0, stream.size() / 2);
}

// One stream holding the zeros block five times over, whose index states 1 MiB for
// each block: the index reads well and lies; only decoding finds the truth, at the end
// of the stream.
inline std::string index_understated()
{
    const std::string &stream = zeros_stream();
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(stream.data());
    lzma_stream_flags footer;
    if (lzma_stream_footer_decode(&footer, bytes + stream.size() - LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
        throw std::runtime_error("stream footer");
    const std::size_t index_start = stream.size() - LZMA_STREAM_HEADER_SIZE - footer.backward_size;
    const std::string block = stream.substr(LZMA_STREAM_HEADER_SIZE, index_start - LZMA_STREAM_HEADER_SIZE);

    lzma_index *original = nullptr;
    std::uint64_t memory_limit = UINT64_MAX;
    std::size_t position = index_start;
    if (lzma_index_buffer_decode(&original, &memory_limit, nullptr, bytes, &position,
                                 stream.size() - LZMA_STREAM_HEADER_SIZE) != LZMA_OK)
        throw std::runtime_error("stream index");
    lzma_index_iter iter;
    lzma_index_iter_init(&iter, original);
    if (lzma_index_iter_next(&iter, LZMA_INDEX_ITER_BLOCK))
        throw std::runtime_error("no block in the stream");
    const lzma_vli unpadded_size = iter.block.unpadded_size;
    lzma_index_end(original, nullptr);

    lzma_index *stated = lzma_index_init(nullptr);
    for (int i = 0; i < streams_over_limit; ++i)
        if (lzma_index_append(stated, nullptr, unpadded_size, std::uint64_t{1} << 20) != LZMA_OK)
            throw std::runtime_error("index append");
    std::string index(lzma_index_size(stated), '\0');
    std::size_t index_size = 0;
    lzma_index_buffer_encode(stated, reinterpret_cast<std::uint8_t *>(index.data()), &index_size, index.size());
    footer.backward_size = lzma_index_size(stated);
    lzma_index_end(stated, nullptr);
    std::string tail(LZMA_STREAM_HEADER_SIZE, '\0');
    if (lzma_stream_footer_encode(&footer, reinterpret_cast<std::uint8_t *>(tail.data())) != LZMA_OK)
        throw std::runtime_error("stream footer");
    return stream.substr(0, LZMA_STREAM_HEADER_SIZE) + repeated(block, streams_over_limit) + index + tail;
}

}  // namespace xz_bombs
