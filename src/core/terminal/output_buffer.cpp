#include "core/terminal/output_buffer.hpp"

#include <algorithm>

namespace quorvane::terminal {

void TerminalOutputBuffer::append(const char* data, std::size_t size) {
    bytes_.append(data, size);
    if (bytes_.size() > kOutputWindow) {
        const std::size_t dropped = bytes_.size() - kOutputWindow;
        bytes_.erase(0, dropped);
        base_ = saturating_add(base_, dropped);
    }
}

std::uint64_t TerminalOutputBuffer::end() const noexcept {
    return saturating_add(base_, bytes_.size());
}

OutputSlice TerminalOutputBuffer::read(std::uint64_t cursor) const {
    const std::uint64_t last = end();
    const std::uint64_t start = std::clamp(cursor, base_, last);
    const auto from = static_cast<std::size_t>(start - base_);
    const std::size_t count = std::min(kMaxReadBytes, bytes_.size() - from);
    return OutputSlice{
        .cursor = start,
        .next_cursor = saturating_add(start, count),
        .bytes = bytes_.substr(from, count),
        .exited = exited_,
    };
}

}  // namespace quorvane::terminal
