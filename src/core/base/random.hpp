#pragma once

#include <cstdint>
#include <span>

namespace quorvane::base {

// Fills the buffer from the kernel's random source (getrandom). The kernels this agent supports
// always provide it; should it ever fail, the process stops rather than hand out guessable ids.
void fill_random(std::span<std::uint8_t> out);

}  // namespace quorvane::base
