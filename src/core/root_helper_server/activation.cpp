#include "core/root_helper_server/activation.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace quorvane::root_helper_server {
using root_helper::Result;
using root_helper::RootHelperError;
using root_helper::RootHelperErrorKind;

namespace {

RootHelperError descriptor_error(std::string text) {
    return RootHelperError{RootHelperErrorKind::Io, Cause::text(std::move(text))};
}

// Reads the environment once; setenv and unsetenv happen only here, during start-up.
const char* variable(const char* name) {
    return std::getenv(name);  // NOLINT(concurrency-mt-unsafe): start-up, before any other reader
}

}  // namespace

std::optional<std::int32_t> parse_activation_number(const char* text) noexcept {
    if (text == nullptr) return std::nullopt;
    std::string_view digits(text);
    bool negative = false;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::int64_t magnitude = 0;
    for (char c : digits) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > std::int64_t{1} << 31) return std::nullopt;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX || value < INT32_MIN) return std::nullopt;
    return static_cast<std::int32_t>(value);
}

Result<int> activated_descriptor() {
    const auto count = parse_activation_number(variable("LISTEN_FDS"));
    const char* pid_text = variable("LISTEN_PID");
    bool ours = true;
    if (pid_text != nullptr && *pid_text != '\0') {
        const auto pid = parse_activation_number(pid_text);
        ours = pid && *pid == ::getpid();
    }
    const auto first = parse_activation_number(variable("LISTEN_FDS_FIRST_FD")).value_or(3);
    // NOLINTNEXTLINE(concurrency-mt-unsafe): start-up, before any other reader
    ::unsetenv("LISTEN_PID");
    // NOLINTNEXTLINE(concurrency-mt-unsafe): start-up, before any other reader
    ::unsetenv("LISTEN_FDS");
    if (!count || !ours || *count <= 0) return RootHelperErrorKind::MissingActivatedSocket;
    return first;
}

Result<Listener> take_activated_listener(const boost::asio::any_io_executor& executor) {
    auto descriptor = activated_descriptor();
    if (!descriptor) return descriptor.error();
    const int fd = *descriptor;

    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) {
        return descriptor_error(fmt::format("fd {} is not a socket", fd));
    }
    sockaddr_storage address{};
    socklen_t address_size = sizeof address;
    int type = 0;
    socklen_t type_size = sizeof type;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &address_size) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_size) != 0 || type != SOCK_STREAM ||
        address.ss_family != AF_UNIX) {
        return descriptor_error(fmt::format("fd {} is not a valid unix stream socket", fd));
    }
    const int descriptor_flags = ::fcntl(fd, F_GETFD);
    if (descriptor_flags < 0 || ::fcntl(fd, F_SETFD, descriptor_flags | FD_CLOEXEC) != 0) {
        const std::error_code system(errno, std::system_category());
        return descriptor_error(
            fmt::format("fd {} cannot be marked as FD_CLOEXEC ({})", fd, system.message()));
    }
    const int status_flags = ::fcntl(fd, F_GETFL);
    if (status_flags < 0 || ::fcntl(fd, F_SETFL, status_flags | O_NONBLOCK) != 0) {
        auto error = os_error(RootHelperErrorKind::Io);
        ::close(fd);
        return error;
    }
    Listener listener(executor);
    boost::system::error_code ec;
    listener.assign(boost::asio::local::stream_protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return RootHelperError{RootHelperErrorKind::Io, Cause::os(ec)};
    }
    return listener;
}

}  // namespace quorvane::root_helper_server
