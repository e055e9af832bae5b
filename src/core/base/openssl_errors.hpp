#pragma once

#include <string>
#include <string_view>

namespace quorvane::base {

// The texts OpenSSL queued on this thread for the call that failed, oldest first, joined by
// "; "; `fallback` when it queued none. The queue is left empty.
std::string openssl_errors(std::string_view fallback = {});

}  // namespace quorvane::base
