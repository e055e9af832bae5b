#pragma once

#include "core/validation/validation_error.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvane::validation {

inline constexpr std::size_t kMaxPathBytes = 4096;
inline constexpr std::size_t kMaxUsernameBytes = 32;
inline constexpr std::size_t kMaxListedAccountNameBytes = 256;
inline constexpr std::size_t kMaxCapabilities = 64;
inline constexpr std::size_t kMaxCapabilityIdBytes = 80;
// Members a client reads as JSON numbers stay below 2^53, where doubles are still exact.
inline constexpr std::uint64_t kSafeIntegerLimit = std::uint64_t{1} << 53;

// An absolute path of 1 to 4096 bytes without NUL and without a ".." piece; nothing is resolved.
// Always reports "files.path", whichever member was checked.
Result<> check_absolute_path(std::string_view path);

// One line of text: not only white space, at most `max_chars` Unicode scalar values (counted over
// the untrimmed text) and no control character anywhere.
Result<> check_bounded_text(std::string_view text, FieldPath field, std::size_t max_chars);

// A login name: 1 to 32 bytes, a-z or "_" first, then a-z, 0-9, "_" or "-". Always reports
// "user.username".
Result<> check_username(std::string_view name);

// A user or group name as it already stands in the account databases, in a listing: 1 to 256
// bytes of UTF-8 without control characters, ":" or "/", and neither "." nor "..". Such an
// entry exists (`host$`, `First.Last`, names from a directory service), so the listing shows it;
// the names that requests carry keep the user-name rule above.
Result<> check_listed_account_name(std::string_view name, FieldPath field);

// An optional execution user passes when absent and must otherwise be a valid user name.
Result<> check_execution_user(const std::optional<std::string>& user);

// Canonical padded standard base64 of exactly 32 bytes.
Result<> check_base64_key32(std::string_view text, FieldPath field);

// Canonical padded standard base64 of at most `max_decoded` bytes; an empty value passes only
// when `allow_empty` is set.
Result<> check_base64_data(std::string_view text, FieldPath field, std::size_t max_decoded,
                           bool allow_empty);

// At most 64 capability ids, each 1 to 80 bytes of a-z, 0-9, ".", "_", "-", none repeated. The
// count is checked before any entry; the first failing entry decides.
Result<> check_capability_list(std::span<const std::string> capabilities, FieldPath field);

// An unsigned member that clients read as a JSON number must be below 2^53.
Result<> check_safe_integer(std::uint64_t value, FieldPath field);

}  // namespace quorvane::validation
