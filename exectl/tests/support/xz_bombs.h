// xz files that unpack to far more than they weigh, or ask for far more memory, made at
// run time with liblzma. Most come from one stream of 64 MiB of zeros that liblzma
// encodes once per process (about 10 KiB); each of those kinds passes the classifier's
// unpacking limit of 256 MiB in another way: by the size its indexes state, with
// indexes that cannot be read, with an index that states less than the blocks hold.
// One more kind stays within the limit and asks the decoder for a dictionary far larger
// than any real file uses; and one whose indexes take more memory to read than the file
// is long.
#pragma once

#include <lzma.h>

#include <algorithm>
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

// One complete stream of `size` zeros, one block, CRC64, encoded from a small buffer:
// a test whose programs' peak memory is measured must not itself hold the zeros.
inline std::string encode_zeros(std::uint64_t size)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_easy_encoder(&stream, 0, LZMA_CHECK_CRC64) != LZMA_OK)
        throw std::runtime_error("xz encoder");
    const std::vector<std::uint8_t> zeros(std::size_t{1} << 20);
    std::vector<std::uint8_t> out(std::size_t{1} << 16);
    std::string encoded;
    std::uint64_t left = size;
    for (lzma_ret result = LZMA_OK; result != LZMA_STREAM_END;) {
        if (stream.avail_in == 0 && left > 0) {
            stream.next_in = zeros.data();
            stream.avail_in = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            left -= stream.avail_in;
        }
        stream.next_out = out.data();
        stream.avail_out = out.size();
        result = lzma_code(&stream, left == 0 ? LZMA_FINISH : LZMA_RUN);
        encoded.append(reinterpret_cast<const char *>(out.data()), out.size() - stream.avail_out);
        if (result != LZMA_OK && result != LZMA_STREAM_END) {
            lzma_end(&stream);
            throw std::runtime_error("xz encoding failed");
        }
    }
    lzma_end(&stream);
    return encoded;
}

inline const std::string &zeros_stream()
{
    static const std::string stream = encode_zeros(zeros_per_stream);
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

// The stream `xz` (one stream, its first block header right after the stream header)
// with the dictionary size that header asks for replaced by the LZMA2 code
// `dictionary_code` (size (2 | code & 1) << (code / 2 + 11); 40 asks for 4 GiB less
// one byte). A decoder allocates what the header asks for; data that a smaller
// dictionary encoded decodes the same with a larger one.
inline std::string with_dictionary(std::string xz, std::uint8_t dictionary_code)
{
    const std::size_t block = LZMA_STREAM_HEADER_SIZE;
    const std::size_t header_size = (static_cast<unsigned char>(xz.at(block)) + 1) * 4;
    for (std::size_t i = block + 2; i + 2 < block + header_size - 4; ++i) {
        if (xz[i] == 0x21 && xz[i + 1] == 0x01) {  // the LZMA2 filter and its one byte of properties
            xz[i + 2] = static_cast<char>(dictionary_code);
            const std::uint32_t crc =
                lzma_crc32(reinterpret_cast<const std::uint8_t *>(xz.data() + block), header_size - 4, 0);
            for (int b = 0; b < 4; ++b)
                xz[block + header_size - 4 + b] = static_cast<char>((crc >> (8 * b)) & 0xff);
            return xz;
        }
    }
    throw std::runtime_error("no LZMA2 filter in the block header");
}

inline constexpr std::uint64_t large_dictionary_zeros_size = std::uint64_t{250} << 20;
inline constexpr std::uint8_t dictionary_192_mib = 31;
inline constexpr std::uint8_t dictionary_64_mib = 28;  // xz -9

// 250 MiB of zeros in one stream (about 38 KB) whose index states that size truly and
// whose block header asks for a 192 MiB dictionary: within the unpacking limit, but a
// decoder that grants the dictionary fills it, so unpacking one costs 192 MiB of memory
// besides its output. Encoded once per process.
inline const std::string &large_dictionary_zeros()
{
    static const std::string file = with_dictionary(encode_zeros(large_dictionary_zeros_size), dictionary_192_mib);
    return file;
}

// `streams` streams whose indexes list `blocks` blocks each, of 1 KiB unpacked, and
// whose blocks are 8 bytes of zeros each: about 11 bytes of file for each block listed,
// which reading the indexes turns into about 16 bytes of memory. No decoder takes the
// zeros for a block (a zero byte starts an index), so only the indexes can tell the size.
inline std::string indexes_of_many_blocks(int streams, std::uint64_t blocks)
{
    constexpr std::uint64_t smallest_block = 5;  // as an index counts it, padded to 8 bytes
    lzma_index *listed = lzma_index_init(nullptr);
    for (std::uint64_t i = 0; i < blocks; ++i)
        if (lzma_index_append(listed, nullptr, smallest_block, 1024) != LZMA_OK) {
            lzma_index_end(listed, nullptr);
            throw std::runtime_error("index append");
        }
    std::string index(lzma_index_size(listed), '\0');
    std::size_t index_size = 0;
    lzma_stream_flags flags{};
    flags.check = LZMA_CHECK_NONE;
    flags.backward_size = lzma_index_size(listed);
    const lzma_ret encoded =
        lzma_index_buffer_encode(listed, reinterpret_cast<std::uint8_t *>(index.data()), &index_size, index.size());
    lzma_index_end(listed, nullptr);
    std::string header(LZMA_STREAM_HEADER_SIZE, '\0');
    std::string footer(LZMA_STREAM_HEADER_SIZE, '\0');
    if (encoded != LZMA_OK ||
        lzma_stream_header_encode(&flags, reinterpret_cast<std::uint8_t *>(header.data())) != LZMA_OK ||
        lzma_stream_footer_encode(&flags, reinterpret_cast<std::uint8_t *>(footer.data())) != LZMA_OK)
        throw std::runtime_error("stream of many blocks");
    return repeated(header + std::string(blocks * 8, '\0') + index + footer, streams);
}

}  // namespace xz_bombs
