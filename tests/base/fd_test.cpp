#include "core/base/fd.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cerrno>

namespace quorvane::base {
namespace {

// A writer that closes its file itself learns whether the close failed; the owner holds nothing
// afterwards either way, so its destructor closes no number a second time.
TEST(Fd, CloseSaysWhetherTheDescriptorClosed) {
    Fd open_file(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(open_file);
    const int number = open_file.get();
    EXPECT_TRUE(open_file.close());
    EXPECT_FALSE(open_file);
    EXPECT_EQ(::fcntl(number, F_GETFD), -1);

    Fd empty;
    EXPECT_TRUE(empty.close());

    // A number nothing holds any more: the close fails and errno says why.
    Fd stale(number);
    errno = 0;
    EXPECT_FALSE(stale.close());
    EXPECT_EQ(errno, EBADF);
    EXPECT_FALSE(stale);
}

}  // namespace
}  // namespace quorvane::base
