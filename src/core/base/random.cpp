#include "core/base/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>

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

}  // namespace quorvane::base
