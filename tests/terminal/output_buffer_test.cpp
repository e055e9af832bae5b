/*
 * Checks that the terminal output buffer keeps only the newest output while its cursors go on
 * counting from the first byte ever written. The helper writes a repeating alphabet, so a byte's
 * offset tells which letter it must be.
 */
#include "core/terminal/output_buffer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvane::terminal {
namespace {

TerminalOutputBuffer filled(std::size_t bytes) {
    TerminalOutputBuffer buffer;
    std::string chunk(8192, '\0');
    for (std::size_t done = 0; done < bytes;) {
        const std::size_t n = std::min(chunk.size(), bytes - done);
        // Uses the overall offset, so the pattern runs on unbroken across chunks.
        for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<char>('a' + (done + i) % 26);
        buffer.append(chunk.data(), n);
        done += n;
    }
    return buffer;
}

TEST(OutputBuffer, CursorsAreClampedIntoTheKeptWindow) {
    auto buffer = filled(600'000);
    // 600'000 - 75'712 = 524'288, so the newest 512 KiB are kept.
    EXPECT_EQ(buffer.base(), 75'712U);
    EXPECT_EQ(buffer.end(), 600'000U);
    const struct {
        const char* name;
        std::uint64_t cursor;
        std::uint64_t want_cursor;
        std::size_t want_bytes;
    } cases[] = {
        {"lost output starts at base", 0, 75'712, kMaxReadBytes},
        {"inside the window", 590'000, 590'000, 10'000},
        {"at the end", 600'000, 600'000, 0},
        {"beyond the end", 900'000, 600'000, 0},
        {"far beyond", UINT64_MAX, 600'000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto slice = buffer.read(c.cursor);
        EXPECT_EQ(slice.cursor, c.want_cursor);
        EXPECT_EQ(slice.next_cursor, c.want_cursor + c.want_bytes);
        ASSERT_EQ(slice.bytes.size(), c.want_bytes);
        if (c.want_bytes > 0) {
            // Offset 590'000 leaves 8 when divided by 26, so the slice must start with 'i'.
            EXPECT_EQ(slice.bytes[0], static_cast<char>('a' + c.want_cursor % 26));
        }
    }
}

TEST(OutputBuffer, ExitedIsKeptWithTheRemainingOutput) {
    auto buffer = filled(10);
    buffer.mark_exited();
    const auto slice = buffer.read(4);
    EXPECT_TRUE(slice.exited);
    EXPECT_EQ(slice.bytes, "efghij");
}

TEST(OutputBuffer, OffsetsSaturate) {
    // Plain unsigned addition would wrap round to 3.
    EXPECT_EQ(saturating_add(UINT64_MAX - 1, 5), UINT64_MAX);
    EXPECT_EQ(saturating_add(1, 2), 3U);
}

}  // namespace
}  // namespace quorvane::terminal
