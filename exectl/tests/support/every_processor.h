// The benchmarks' work on every processor the process may use, counted as the whitelist
// half's own parallel measuring counts them (exectl/common/processors.h), so under
// taskset or a cpuset a reference runs no more threads than the code it is held against;
// and their reference for the whitelist's hashing run that way: SM3 of whole files
// through OpenSSL, nothing else.
#pragma once

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "processors.h"

namespace exectl_test {

// Runs job(i) for every i in [0, count), one thread per usable processor, each taking
// the next i. `make_job()` runs once in each thread, so the job it returns can keep
// what one thread reuses from file to file (a buffer, a digest context).
template <class MakeJob>
void on_every_processor(std::size_t count, MakeJob make_job)
{
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0, threads = exectl::usable_processors(); t < threads; ++t)
        pool.emplace_back([&] {
            auto job = make_job();
            for (std::size_t i; (i = next++) < count;)
                job(i);
        });
    for (auto &thread : pool)
        thread.join();
}

// One thread's SM3 of whole files; its buffer and digest context serve every file it
// reads, so the reference pays for reading and hashing alone.
class sm3_file_reader {
public:
    // False when the file cannot be read or digested.
    bool operator()(const std::string &path)
    {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return false;
        EVP_DigestInit_ex(context_.get(), EVP_sm3(), nullptr);
        ssize_t got;
        while ((got = read(fd, buffer_.data(), buffer_.size())) > 0)
            EVP_DigestUpdate(context_.get(), buffer_.data(), static_cast<std::size_t>(got));
        close(fd);
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        return got == 0 && EVP_DigestFinal_ex(context_.get(), digest, &length) == 1;
    }

private:
    std::vector<unsigned char> buffer_ = std::vector<unsigned char>(std::size_t{1} << 20);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_{EVP_MD_CTX_new(), EVP_MD_CTX_free};
};

// SM3 of every file in `paths` on every usable processor; false when one could not be
// read or digested.
inline bool sm3_on_every_processor(const std::vector<std::string> &paths)
{
    std::atomic<bool> failed{false};
    on_every_processor(paths.size(), [&] {
        return [&, sm3 = sm3_file_reader()](std::size_t i) mutable {
            if (!sm3(paths[i]))
                failed = true;
        };
    });
    return !failed;
}

}  // namespace exectl_test
