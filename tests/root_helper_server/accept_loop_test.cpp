// The accept loop in this process, where the test can take every descriptor away from it.

#include "core/root_helper_server/server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/root_helper_process.hpp"

namespace quorvane::root_helper_server {
using root_helper::Result;

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(AcceptFailures, TransientOnesAreRetriedOthersEndTheHelper) {
    for (int error : {EINTR, ECONNABORTED, EMFILE, ENFILE, ENOBUFS, ENOMEM, EPROTO}) {
        SCOPED_TRACE(error);
        EXPECT_TRUE(transient_accept_failure(error));
    }
    for (int error : {EBADF, EINVAL, ENOTSOCK, EOPNOTSUPP, EFAULT}) {
        SCOPED_TRACE(error);
        EXPECT_FALSE(transient_accept_failure(error));
    }
}

int highest_open_descriptor() {
    int highest = 2;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    }
    return highest;
}

TEST(AcceptLoop, OutOfDescriptorsItWaitsAndServesOnceSomeAreFree) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers open descriptors of their own to check memory accesses; with none left
    // they report errors that are not there.
    GTEST_SKIP() << "needs a build without sanitizers";
#endif
    test_support::TempDir dir;
    const auto path = dir / "helper.sock";
    asio::io_context io;
    Listener listener(io);
    {
        const int fd = test_support::listening_socket(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::fcntl(fd, F_SETFL, O_NONBLOCK), 0);
        listener.assign(asio::local::stream_protocol(), fd);
    }
    const int client = test_support::connect_to(path);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(
        test_support::send_all(client, test_support::frame(R"({"operation":"storage_list"})")));

    asio::thread_pool work(1);
    ConnectionLimit limit(32);
    ServerSettings settings;
    settings.idle_period = 200ms;
    settings.accept_retry_pause = 1ms;

    // The loop runs only from the poll below.
    auto state = std::make_shared<RootHelperState>();
    std::optional<Result<void>> result;
    asio::co_spawn(
        io, accept_connections(listener, ::getuid(), state, limit, work.get_executor(), settings),
        [&](std::exception_ptr e, Result<void> r) {
            if (e) std::rethrow_exception(e);
            result = std::move(r);
        });

    // No descriptor is left for the accepted connection.
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    rlimit low = old;
    low.rlim_cur = static_cast<rlim_t>(highest_open_descriptor() + 8);
    ASSERT_LE(low.rlim_cur, old.rlim_cur);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> fillers;
    for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) fillers.push_back(fd);
    ASSERT_EQ(errno, EMFILE);

    io.poll();  // runs the loop until it pauses after accepting failed
    EXPECT_FALSE(result) << "the loop ended: " << result->error().message();

    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &old), 0);
    io.run();  // serves the waiting connection, then ends idle
    ASSERT_TRUE(result);
    EXPECT_TRUE(*result) << result->error().message();
    EXPECT_EQ(test_support::frame_body(test_support::read_until_closed(client)),
              std::string(test_support::kFailedAnswer));
    ::close(client);
}

}  // namespace
}  // namespace quorvane::root_helper_server
