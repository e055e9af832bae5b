#include "core/base/random.hpp"

#include <openssl/crypto.h>

#include <pthread.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace quorvane::base {

void fill_random(std::span<std::uint8_t> out) {
    std::size_t filled = 0;
    while (filled < out.size()) {
        const ssize_t got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // Without the kernel's random source every id and key would be guessable; there is
            // no safe way on.
            std::fputs("the kernel's random source is unavailable\n", stderr);
            std::abort();
        }
    }
}

namespace {

struct RandomPool {
    std::array<std::uint8_t, 512> bytes{};
    std::size_t next = bytes.size();  // the first byte not yet handed out
};

RandomPool& thread_pool() {
    thread_local RandomPool pool;
    return pool;
}

// Runs in a forked child, on the one thread it has: what the parent's thread had left must not
// be handed out a second time.
void empty_after_fork() {
    RandomPool& pool = thread_pool();
    OPENSSL_cleanse(pool.bytes.data(), pool.bytes.size());
    pool.next = pool.bytes.size();
}

}  // namespace

void fill_random_pooled(std::span<std::uint8_t> out) {
    static std::once_flag registered;
    std::call_once(registered, [] { ::pthread_atfork(nullptr, nullptr, &empty_after_fork); });
    RandomPool& pool = thread_pool();
    if (out.size() > pool.bytes.size()) {
        fill_random(out);
        return;
    }
    if (pool.bytes.size() - pool.next < out.size()) {
        fill_random(pool.bytes);
        pool.next = 0;
    }
    std::uint8_t* from = pool.bytes.data() + pool.next;
    std::memcpy(out.data(), from, out.size());
    OPENSSL_cleanse(from, out.size());
    pool.next += out.size();
}

}  // namespace quorvane::base
