#pragma once

#include <cstdint>
#include <string>

namespace quorvane::payloads {

// The request of a user resolution: the login user to resolve.
struct UserResolvePayload {
    std::string username;
};

// A resolved login account on whose behalf a file, terminal, desktop or container operation runs.
struct UserResolvedPayload {
    std::string username;
    std::uint32_t uid = 0;
    std::uint32_t gid = 0;
    std::string home_directory;
    std::string shell;
};

}  // namespace quorvane::payloads
