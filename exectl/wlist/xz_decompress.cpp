// Unpacking of xz-compressed files (one or more concatenated streams).
#include <fcntl.h>
#include <lzma.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "exectl_file_type.h"
#include "ownership.h"
#include "scoped_fd.h"
#include "unpack_budget.h"
#include "xz_decompress_internal.h"

const char *const lzma_msgs[13] = {
    "Operation completed successfully",
    "End of stream was reached",
    "Input stream has no integrity check",
    "Cannot calculate the integrity check",
    "Integrity check type is now available",
    "Cannot allocate memory",
    "Memory usage limit was reached",
    "File format not recognized",
    "Invalid or unsupported options",
    "Data is corrupt",
    "No progress is possible",
    "Programming error",
    "Request to change the input file position",
};

namespace {

using exectl_xz::classify_decoder_memory_limit;
using exectl_xz::classify_unpack_limit;

// The exported form's decoder limit: a crafted header must not make a root process
// allocate gigabytes, and no preset of xz needs more than about 65 MiB to decode.
constexpr std::uint64_t exported_decoder_memory_limit = 256ull << 20;
// Reading the indexes of every stream needs memory for their records, held in the
// process's budget while they are read; a file whose records need more is simply
// decoded, under the same bound on its output.
constexpr std::uint64_t index_memory_limit = 16ull << 20;
constexpr std::size_t buffer_size = 8192;

// Logs at error level and leaves errno as it was: callers tell content from resource
// failures by it, and syslog may set it on its way.
[[gnu::format(printf, 1, 2)]] void log_error(const char *format, ...)
{
    const int saved = errno;
    va_list arguments;
    va_start(arguments, format);
    vsyslog(LOG_ERR, format, arguments);
    va_end(arguments);
    errno = saved;
}

// The errno of a failed stdio call; one that set none still failed.
int failed_call_errno()
{
    return errno != 0 ? errno : EIO;
}

void log_over_limit(const char *in_name, std::uint64_t limit)
{
    log_error("tarvo2-exectl: %s: %s: Unpacked size exceeds the limit of %llu bytes", "decompress", in_name,
              static_cast<unsigned long long>(limit));
}

const char *lzma_text(lzma_ret code)
{
    auto index = static_cast<unsigned>(code);
    if (index >= 1 && index <= 12)
        return lzma_msgs[index];
    return "Unknown error, possibly a bug";
}

struct lzma_stream_end {
    void operator()(lzma_stream *stream) const { lzma_end(stream); }
};
using stream_guard = std::unique_ptr<lzma_stream, lzma_stream_end>;

// A decoder that cannot be set up says nothing about the file: ENOMEM, or ENOTSUP
// when liblzma refuses the set-up itself. It allocates no block's decoder whose memory
// would pass `memory_limit`: it stops and asks instead.
bool init_decoder(lzma_stream *stream, std::uint64_t memory_limit)
{
    lzma_ret result = lzma_stream_decoder(stream, memory_limit, LZMA_CONCATENATED);
    if (result == LZMA_OK)
        return true;
    errno = result == LZMA_MEM_ERROR ? ENOMEM : ENOTSUP;
    log_error("tarvo2-exectl: %s: Error initializing the decoder: %s (error code %u)", "init_decoder",
              lzma_text(result), static_cast<unsigned>(result));
    return false;
}

struct lzma_index_free {
    void operator()(lzma_index *index) const { lzma_index_end(index, nullptr); }
};
using index_guard = std::unique_ptr<lzma_index, lzma_index_free>;

// What one reading of a file's indexes came to: the unpacked size they state, nothing
// when they cannot be read (a truncated or corrupt file, more records than one file's
// indexes may take), or the index memory to start over with, for which there was no
// free room.
struct index_reading {
    std::optional<std::uint64_t> stated;
    std::uint64_t start_over_with = 0;
};

// Reads the indexes from the end of the file backwards, as xz's own listing reads them,
// within the index memory `room` holds. liblzma asks before it allocates records past
// its limit, and the limit grows only into room the budget grants at once.
index_reading read_indexes(int fd, std::uint64_t file_size, exectl::unpack_budget::reservation &room)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    lzma_index *decoded = nullptr;
    if (lzma_file_info_decoder(&stream, &decoded, room.held().decoder, file_size) != LZMA_OK) {
        lzma_end(&stream);
        return {};
    }
    stream_guard guard(&stream);
    uint8_t buffer[buffer_size];
    std::uint64_t position = 0;
    for (;;) {
        if (stream.avail_in == 0) {
            const ssize_t got = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(position));
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return {};
            }
            stream.next_in = buffer;
            stream.avail_in = static_cast<std::size_t>(got);
            position += static_cast<std::uint64_t>(got);
        }
        const lzma_ret result = lzma_code(&stream, LZMA_RUN);
        if (result == LZMA_SEEK_NEEDED) {
            position = stream.seek_pos;
            stream.avail_in = 0;
        } else if (result == LZMA_STREAM_END) {
            break;
        } else if (result == LZMA_MEMLIMIT_ERROR) {
            const std::uint64_t memory = lzma_memusage(&stream);
            if (memory > index_memory_limit)
                return {};
            // Waiting while holding could deadlock with another holder waiting too.
            if (!room.try_grow({0, memory}))
                return {std::nullopt, memory};
            if (lzma_memlimit_set(&stream, memory) != LZMA_OK)
                return {};
        } else if (result != LZMA_OK) {
            return {};
        }
    }
    const index_guard index(decoded);
    return {lzma_index_uncompressed_size(index.get())};
}

// The unpacked size that the indexes of the file's streams state together; nothing when
// they cannot be read. What an index states is checked against the blocks only once
// they are decoded, so this only refuses early: decoding stays bounded on its own.
// Called holding no reservation of the budget, and returns holding none: the index
// memory is freed before its room is given back.
std::optional<std::uint64_t> stated_unpacked_size(int fd, std::uint64_t file_size)
{
    // One stream of up to 512 blocks asks no more: a kernel module is one of one block.
    std::uint64_t memory = lzma_index_memusage(1, 1);
    for (;;) {
        exectl::unpack_budget::reservation room = exectl_xz::process_budget().reserve({0, memory});
        const index_reading reading = read_indexes(fd, file_size, room);
        if (reading.start_over_with == 0)
            return reading.stated;
        memory = reading.start_over_with;
    }
}

enum class verdict { go_on, refuse, start_over };

// One classifier decoding's share of the process's unpacking budget: what it is known
// to need, what it holds, and whether it may go on when it learns it needs more.
class budgeted_unpacking {
public:
    budgeted_unpacking(const char *in_name, exectl::unpack_need need, exectl::unpack_budget::reservation &held)
        : in_name_(in_name), need_(need), held_(held)
    {
    }

    // The decoder needs `memory` for the next block, which it has not allocated yet.
    verdict room_for_decoder(std::uint64_t memory)
    {
        if (memory > classify_decoder_memory_limit)
            return verdict::refuse;
        need_.decoder = std::max(need_.decoder, memory);
        return room_for_need();
    }

    // The output is about to grow to `unpacked` bytes.
    verdict room_for_output(std::uint64_t unpacked)
    {
        if (unpacked <= held_.held().unpacked)
            return verdict::go_on;
        if (unpacked > classify_unpack_limit) {
            log_over_limit(in_name_, classify_unpack_limit);
            return verdict::refuse;
        }
        // The indexes stated less than the blocks hold: they are believed no longer.
        need_.unpacked = classify_unpack_limit;
        return room_for_need();
    }

    const exectl::unpack_need &need() const { return need_; }

private:
    verdict room_for_need()
    {
        // Output comes only from a block whose decoder was granted: holding nothing, this
        // decoding has written nothing that waiting would leave uncounted.
        if (!held_) {
            held_ = exectl_xz::process_budget().reserve(need_);
            return verdict::go_on;
        }
        // Waiting while holding could deadlock with another holder waiting too.
        return held_.try_grow(need_) ? verdict::go_on : verdict::start_over;
    }

    const char *in_name_;
    exectl::unpack_need need_;
    exectl::unpack_budget::reservation &held_;
};

enum class decode_end { done, failed, start_over };

// The decoding loop. `budgeted` bounds the classifier's decodings; the exported form
// passes none and is bounded by its decoder's memory limit alone.
decode_end decompress(lzma_stream *stream, const char *in_name, std::FILE *input, std::FILE *output,
                      budgeted_unpacking *budgeted)
{
    uint8_t in_buffer[buffer_size];
    uint8_t out_buffer[buffer_size];
    lzma_action action = LZMA_RUN;
    std::uint64_t unpacked = 0;

    stream->next_in = nullptr;
    stream->avail_in = 0;
    stream->next_out = out_buffer;
    stream->avail_out = sizeof out_buffer;

    for (;;) {
        if (stream->avail_in == 0 && !std::feof(input)) {
            stream->next_in = in_buffer;
            stream->avail_in = std::fread(in_buffer, 1, sizeof in_buffer, input);
            if (std::ferror(input)) {
                errno = failed_call_errno();
                log_error("tarvo2-exectl: %s: %s: Read error: %s", "decompress", in_name, std::strerror(errno));
                return decode_end::failed;
            }
            // The decoder may only report the end of a concatenated file once it
            // knows no further stream follows.
            if (std::feof(input))
                action = LZMA_FINISH;
        }

        lzma_ret result = lzma_code(stream, action);

        if (stream->avail_out == 0 || result == LZMA_STREAM_END) {
            std::size_t filled = sizeof out_buffer - stream->avail_out;
            if (budgeted != nullptr) {
                switch (budgeted->room_for_output(unpacked + filled)) {
                case verdict::go_on:
                    break;
                case verdict::refuse:
                    errno = EINVAL;
                    return decode_end::failed;
                case verdict::start_over:
                    return decode_end::start_over;
                }
            }
            unpacked += filled;
            if (std::fwrite(out_buffer, 1, filled, output) != filled) {
                errno = failed_call_errno();
                log_error("tarvo2-exectl: %s: Write error: %s", "decompress", std::strerror(errno));
                return decode_end::failed;
            }
            stream->next_out = out_buffer;
            stream->avail_out = sizeof out_buffer;
        }

        if (result == LZMA_OK)
            continue;
        if (result == LZMA_STREAM_END)
            return decode_end::done;
        if (result == LZMA_MEMLIMIT_ERROR && budgeted != nullptr) {
            const std::uint64_t memory = lzma_memusage(stream);
            const verdict answer = budgeted->room_for_decoder(memory);
            if (answer == verdict::start_over)
                return decode_end::start_over;
            if (answer == verdict::go_on && lzma_memlimit_set(stream, memory) == LZMA_OK)
                continue;
        }
        // Only memory running out is no fault of the content.
        errno = result == LZMA_MEM_ERROR ? ENOMEM : EINVAL;
        log_error("tarvo2-exectl: %s: %s: Decoder error: %s (error code %u)", "decompress", in_name,
                  lzma_text(result), static_cast<unsigned>(result));
        return decode_end::failed;
    }
}

// Buffered output can still fail when it reaches the file (a full disk): without
// this flush a truncated copy would be reported as decoded completely.
int flush_output(std::FILE *output)
{
    if (std::fflush(output) == 0)
        return 0;
    errno = failed_call_errno();
    log_error("tarvo2-exectl: %s: Write error: %s", "decompress", std::strerror(errno));
    return -1;
}

// Empties the output of a decoding that starts over.
int drop_output(std::FILE *output)
{
    if (std::fflush(output) == 0 && ::ftruncate(::fileno(output), 0) == 0 && std::fseek(output, 0, SEEK_SET) == 0)
        return 0;
    errno = failed_call_errno();
    log_error("tarvo2-exectl: %s: Write error: %s", "decompress", std::strerror(errno));
    return -1;
}

// Only a regular file is read: anything else (a FIFO would block the reader forever,
// a device could have no end) answers as content that is not xz.
int refuse_irregular(int fd, const char *in_name, struct stat &status)
{
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        return 0;
    errno = EINVAL;
    log_error("tarvo2-exectl: %s: %s: Decoder error: %s (error code %u)", "decompress", in_name,
              lzma_text(LZMA_FORMAT_ERROR), static_cast<unsigned>(LZMA_FORMAT_ERROR));
    return -1;
}

// The input as a stdio stream from its first byte, through a descriptor of its own so
// that closing the stream leaves `fd` open. NULL (errno set) on failure.
exectl::file_ptr input_stream(int fd)
{
    exectl::scoped_fd own(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!own || ::lseek(own.get(), 0, SEEK_SET) != 0)
        return nullptr;
    exectl::file_ptr input(::fdopen(own.get(), "rb"));
    if (input)
        own.release();
    return input;
}

}  // namespace

namespace exectl_xz {

// One per process (per copy of this unit in it): unpacked bytes up to what one file may
// unpack, and beside them decoder and index memory up to what one file's decoder may
// take, which is more than one file's indexes may.
exectl::unpack_budget &process_budget()
{
    static exectl::unpack_budget budget(classify_unpack_limit, classify_unpack_limit + classify_decoder_memory_limit);
    return budget;
}

int decompress_into(int in_fd, const char *in_name, std::FILE *output, exectl::unpack_budget::reservation &held)
{
    struct stat status;
    if (refuse_irregular(in_fd, in_name, status) != 0)
        return -1;
    const auto stated = stated_unpacked_size(in_fd, static_cast<std::uint64_t>(status.st_size));
    if (stated && *stated > classify_unpack_limit) {
        log_over_limit(in_name, classify_unpack_limit);
        errno = EINVAL;
        return -1;
    }

    exectl::unpack_need need{stated.value_or(classify_unpack_limit), 0};
    for (;;) {
        lzma_stream stream = LZMA_STREAM_INIT;
        // Until a block header tells what its decoder needs, none is allocated: the
        // decoder stops and asks, and the budget answers.
        if (!init_decoder(&stream, std::max<std::uint64_t>(need.decoder, 1)))
            return -1;
        stream_guard guard(&stream);
        // Started over, the decoding knows its need and waits for it holding nothing.
        if (need.decoder != 0)
            held = exectl_xz::process_budget().reserve(need);
        exectl::file_ptr input = input_stream(in_fd);
        if (!input) {
            errno = failed_call_errno();
            log_error("tarvo2-exectl: %s: %s: Error opening the input file: %s", "xz_decompress", in_name,
                      std::strerror(errno));
            return -1;
        }
        budgeted_unpacking budgeted(in_name, need, held);
        switch (decompress(&stream, in_name, input.get(), output, &budgeted)) {
        case decode_end::done:
            return flush_output(output);
        case decode_end::failed:
            return -1;
        case decode_end::start_over:
            break;
        }
        need = budgeted.need();
        // The decoder's memory and the output go before their room does: the budget
        // never counts less than is held.
        guard.reset();
        if (drop_output(output) != 0)
            return -1;
        held.reset();
    }
}

}  // namespace exectl_xz

int xz_decompress(const char *in_path, const char *out_path) noexcept
{
    if (in_path == nullptr || out_path == nullptr)
        return -1;

    lzma_stream stream = LZMA_STREAM_INIT;
    if (!init_decoder(&stream, exported_decoder_memory_limit))
        return -1;
    stream_guard guard(&stream);

    // Both are opened before either failure is reported, so the output is created or
    // emptied even when the input is missing. The input never blocks on opening.
    exectl::scoped_fd in_fd(::open(in_path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    int input_error = errno;
    exectl::file_ptr output(std::fopen(out_path, "w+e"));
    int output_error = errno;
    if (!in_fd) {
        syslog(LOG_ERR, "tarvo2-exectl: %s: %s: Error opening the input file: %s", "xz_decompress", in_path,
               std::strerror(input_error));
        return -1;
    }
    if (!output) {
        syslog(LOG_ERR, "tarvo2-exectl: %s: %s: Error opening the output file: %s", "xz_decompress", out_path,
               std::strerror(output_error));
        return -1;
    }
    struct stat status;
    if (refuse_irregular(in_fd.get(), in_path, status) != 0)
        return -1;
    exectl::file_ptr input = input_stream(in_fd.get());
    if (!input) {
        syslog(LOG_ERR, "tarvo2-exectl: %s: %s: Error opening the input file: %s", "xz_decompress", in_path,
               std::strerror(errno));
        return -1;
    }
    // The exported form decodes completely, whatever the size: its caller chose to.
    if (decompress(&stream, in_path, input.get(), output.get(), nullptr) != decode_end::done)
        return -1;
    int result = flush_output(output.get());
    if (std::fclose(output.release()) != 0 && result == 0) {
        syslog(LOG_ERR, "tarvo2-exectl: %s: Write error: %s", "decompress", std::strerror(errno));
        result = -1;
    }
    return result;
}
