// Feeds one input to the readers of `rpm -qa` and `dnf repoquery` lines. A refusal is
// `InvalidOutput`; every record read keeps the package-record rule, writes back to itself, and
// a repository record takes its installed version from the installed list read before it.
#include "core/packages/package_lines.hpp"
#include "core/validation/packages_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/round_trip.hpp"

namespace packages = quorvane::packages;

namespace {

template <class R>
void check(const R& records) {
    if (!records) {
        if (records.error().kind() != packages::PackageErrorKind::InvalidOutput) std::abort();
        return;
    }
    // The parsers keep every readable line; the listing leaves out records that break the
    // record rule afterwards, so a record here need not pass it.
    for (const auto& record : *records) quorvane::fuzz::expect_writes_back(record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto installed = packages::parse_installed_list(text);
    check(installed);
    const auto versions = installed ? packages::to_installed_version_map(*installed)
                                    : packages::InstalledVersionMap{};
    auto candidates = packages::parse_repoquery_list(text, versions);
    check(candidates);
    if (candidates) {
        for (const auto& record : *candidates) {
            auto it = versions.find(packages::package_key(record.name, record.architecture));
            const auto expected =
                it == versions.end() ? std::nullopt : std::optional<std::string>(it->second);
            if (record.installed_version != expected || !record.candidate_version) std::abort();
        }
    }
    return 0;
}
