#pragma once

// The pure readers of the package tools' listings: `rpm -qa --qf` with the installed-list format
// and `dnf repoquery --qf` with the repository-query format. Each reads the whole output; one
// line that cannot be read fails the whole listing. The records are not checked by the record
// rule here: the query leaves out those that break it.

#include "core/packages/package_error.hpp"
#include "core/payloads/packages_records.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvane::packages {

// "%{NAME}\t%{EVR}\t%{ARCH}\t%{SUMMARY}\n": name, version, architecture, summary.
inline constexpr std::string_view kInstalledFormat = "%{NAME}\t%{EVR}\t%{ARCH}\t%{SUMMARY}\n";
// "%{name}\t%{evr}\t%{arch}\t%{repoid}\t%{summary}\n". dnf5 prints the format as it stands, so the
// line feed ends each record; dnf4 adds one of its own after each record, and the empty lines
// that gives are skipped.
inline constexpr std::string_view kRepoqueryFormat =
    "%{name}\t%{evr}\t%{arch}\t%{repoid}\t%{summary}\n";

// Each column is cleaned and cut to this many bytes before it is checked.
inline constexpr std::size_t kMaxColumnBytes = 512;

// The installed version of each (name, architecture) pair, keyed by `package_key`.
using InstalledVersionMap = std::unordered_map<std::string, std::string>;

// The key of a pair: name and architecture joined by a tab, which neither column can hold.
std::string package_key(std::string_view name, std::string_view architecture);

// Records of `rpm -qa`: `installed_version` set, no candidate or repository, not a security
// update. Output that is not UTF-8 and a line without its name, version or architecture are
// `InvalidOutput`.
Result<std::vector<payloads::PackageRecordPayload>> parse_installed_list(std::string_view output);

// The installed list as a map; when a pair occurs twice the later line wins.
InstalledVersionMap to_installed_version_map(
    const std::vector<payloads::PackageRecordPayload>& installed);

// Records of `dnf repoquery`: `candidate_version` and `repository` from the line,
// `installed_version` from `installed` when the pair is installed. Errors as above.
Result<std::vector<payloads::PackageRecordPayload>> parse_repoquery_list(
    std::string_view output, const InstalledVersionMap& installed);

}  // namespace quorvane::packages
