#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace quorvane::terminal {

// The newest output a session keeps.
inline constexpr std::size_t kOutputWindow = 524'288;
// The most bytes one read returns (their base64 text is 65,536 characters).
inline constexpr std::size_t kMaxReadBytes = 49'152;

// What one read takes from the buffer: the bytes from `cursor` (the requested cursor clamped
// into the kept window) and the cursor after them.
struct OutputSlice {
    std::uint64_t cursor = 0;
    std::uint64_t next_cursor = 0;
    std::string bytes;
    bool exited = false;  // the output stream has ended
};

// The output of one session, in absolute offsets counted from 0 at its start. It keeps the
// offsets from `base` up to `end`; older bytes are dropped once more than kOutputWindow are held.
// Not locked: the session's buffer lock guards it.
class TerminalOutputBuffer {
public:
    // Appends, then drops the oldest bytes beyond the window.
    void append(const char* data, std::size_t size);
    void mark_exited() noexcept { exited_ = true; }

    // At most kMaxReadBytes from `cursor` on; a cursor below `base` starts at `base`, one at or
    // past the end returns nothing at the end.
    OutputSlice read(std::uint64_t cursor) const;

    std::uint64_t base() const noexcept { return base_; }
    std::uint64_t end() const noexcept;
    bool exited() const noexcept { return exited_; }

private:
    std::string bytes_;
    std::uint64_t base_ = 0;
    bool exited_ = false;
};

// Offsets saturate instead of wrapping.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
    return b > UINT64_MAX - a ? UINT64_MAX : a + b;
}

}  // namespace quorvane::terminal
