#pragma once

#include <cstdint>
#include <span>

namespace quorvane::base {

// Fills the buffer from the kernel's random source (getrandom). The kernels this agent supports
// always provide it; should it ever fail, the process stops rather than hand out guessable ids.
void fill_random(std::span<std::uint8_t> out);

// The same bytes, drawn from a per-thread store that one getrandom fills for many calls: for the
// ids that every request draws. Bytes leave the store as they are handed out, and a forked child
// starts with an empty store, so no two calls and no parent and child ever see the same bytes.
void fill_random_pooled(std::span<std::uint8_t> out);

}  // namespace quorvane::base
