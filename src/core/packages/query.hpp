#pragma once

#include "core/command/runner.hpp"
#include "core/packages/package_error.hpp"
#include "core/packages/package_lines.hpp"
#include "core/payloads/packages_records.hpp"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quorvane::packages {

inline constexpr std::size_t kMaxToolOutputBytes = 4'194'304;

// The bounds of each query tool run. A repository query can wait on another dnf's lock; past
// `tool_time` its process group is killed and the query fails.
struct QueryBounds {
    std::chrono::milliseconds tool_time{std::chrono::seconds(600)};
    std::size_t output_cap = kMaxToolOutputBytes;
};

// Both "/usr/bin/dnf" and "/usr/bin/rpm" are regular files (links followed), as the runner
// finds them.
bool package_tools_present(const command::Runner& runner);

// One run of rpm or dnf: its standard output, which must be UTF-8. A status other than 0 and
// a run past its time are `CommandFailed`, output past the cap `OutputTooLarge` (the tool is
// killed at once), a start or wait failure `Io`.
Result<std::string> run_package_tool(command::Runner& runner, command::Tool tool,
                                     std::vector<std::string> args, const QueryBounds& bounds);

Result<std::vector<payloads::PackageRecordPayload>> list_installed(command::Runner& runner,
                                                                   const QueryBounds& bounds);

Result<InstalledVersionMap> installed_version_map(command::Runner& runner,
                                                  const QueryBounds& bounds);

Result<std::vector<payloads::PackageRecordPayload>> build_repoquery_records(
    std::string_view output, const InstalledVersionMap& installed);

// The installed packages that have updates. Without `security_only` each record whose pair is
// also offered by the security-only query is marked; a failing security query marks nothing.
Result<std::vector<payloads::PackageRecordPayload>> list_updates(command::Runner& runner,
                                                                 bool security_only,
                                                                 const QueryBounds& bounds);

// The `packages_query` operation of the root helper. A record that breaks the record rule is
// left out and sets `truncated`.
Result<payloads::PackagesListingPayload> query_packages(command::Runner& runner,
                                                        const payloads::PackagesQueryPayload& query,
                                                        const QueryBounds& bounds = {});

}  // namespace quorvane::packages
