#include "core/user_worker/protocol.hpp"

#include <unistd.h>

#include <cerrno>

namespace quorvane::user_worker {
namespace {

// Worker messages are read as helper-socket messages, with one more level of nesting.
constexpr json::ReadOptions kWorkerMessage{
    .mode = json::Mode::Tree, .enum_object_form = true, .max_depth = 128};

template <class V>
std::string encode(const V& value) {
    std::string out;
    out.reserve(128);
    json::write_to(out, value);
    return out;
}

}  // namespace

json::ReadResult<UserWorkerRequest> decode_request(std::string_view text) {
    return json::read<UserWorkerRequest>(text, kWorkerMessage);
}

json::ReadResult<UserWorkerResponse> decode_response(std::string_view text) {
    return json::read<UserWorkerResponse>(text, kWorkerMessage);
}

std::string encode_request(const UserWorkerRequest& request) {
    return encode(request);
}

std::string encode_response(const UserWorkerResponse& response) {
    return encode(response);
}

Result<void> write_response(const UserWorkerResponse& response, int fd) {
    const std::string text = encode_response(response);
    std::string_view left = text;
    while (!left.empty()) {
        const ssize_t n = ::write(fd, left.data(), left.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int error = n < 0 ? errno : EIO;
            return UserWorkerError{UserWorkerErrorKind::Json, Cause::os_errno(error)};
        }
        left.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace quorvane::user_worker
