#pragma once

#include "core/payloads/packages_records.hpp"
#include "core/validation/validation_error.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quorvane::validation {

inline constexpr std::size_t kMaxPackageNameBytes = 128;
inline constexpr std::size_t kMaxPackageOutputBytes = 16'384;
inline constexpr std::uint64_t kMaxPackageRecords = 200;

// The package-name rule: 1 to 128 bytes of ASCII letters, digits, "+", ".", "_" and "-", not
// beginning with "-" or ".". Always reports "packages.package.name".
Result<> check_package_name(std::string_view name);

// The captured output of a package action: at most 16,384 bytes and no NUL byte. Reports
// "packages.execution.output".
Result<> check_package_output(std::string_view output);

// `update_all` takes no package; every other action takes one valid package name.
Result<> validate_package_action(const payloads::PackageActionPayload& action);
Result<> validate_package_action_request(const payloads::PackageActionPreparedPayload& prepared);

Result<> validate_package_job(const payloads::PackageJobPayload& job);

Result<> validate_packages_query(const payloads::PackagesQueryPayload& query);

Result<> validate_package_record(const payloads::PackageRecordPayload& record);

Result<> validate_packages_listing(const payloads::PackagesListingPayload& listing);

}  // namespace quorvane::validation
