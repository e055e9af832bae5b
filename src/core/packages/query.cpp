#include "core/packages/query.hpp"

#include "core/base/unicode.hpp"
#include "core/packages/listing.hpp"
#include "core/validation/listing_filter.hpp"
#include "core/validation/packages_rules.hpp"

namespace quorvane::packages {
namespace {

using payloads::PackageRecordPayload;
using Records = std::vector<PackageRecordPayload>;

std::vector<std::string> repoquery_args(std::string_view selection) {
    return {"-q", "repoquery", std::string(selection),       "--latest-limit",
            "1",  "--qf",      std::string(kRepoqueryFormat)};
}

PackageError from_command(command::CommandError error) {
    using enum command::CommandErrorKind;
    switch (error.kind()) {  // no default: a new runner error must choose its kind here
    case Failed:
    case TimedOut: return PackageError{PackageErrorKind::CommandFailed, Cause::of(error)};
    case OutputLimit: return PackageErrorKind::OutputTooLarge;
    case InvalidArgument:
    case NotFound:
    case Spawn:
    case Io: return PackageError{PackageErrorKind::Io, Cause::of(error)};
    }
    return PackageError{PackageErrorKind::Io, Cause::of(error)};
}

Result<Records> search(command::Runner& runner, const std::string& text,
                       const QueryBounds& bounds) {
    auto args = repoquery_args("--available");
    args.push_back("*" + text + "*");
    // The repository query runs before the installed map is built.
    auto output = run_package_tool(runner, command::Tool::Dnf, std::move(args), bounds);
    if (!output) return output.error();
    auto installed = installed_version_map(runner, bounds);
    if (!installed) return installed.error();
    return build_repoquery_records(*output, *installed);
}

}  // namespace

bool package_tools_present(const command::Runner& runner) {
    return runner.has_program(command::Tool::Dnf) && runner.has_program(command::Tool::Rpm);
}

Result<std::string> run_package_tool(command::Runner& runner, command::Tool tool,
                                     std::vector<std::string> args, const QueryBounds& bounds) {
    auto ran = runner.run({.tool = tool,
                           .args = std::move(args),
                           .timeout = bounds.tool_time,
                           .output_cap = bounds.output_cap,
                           .stop_at_cap = true});
    if (!ran) return from_command(std::move(ran).error());
    if (!base::is_valid_utf8(ran->out)) return PackageErrorKind::InvalidOutput;
    return std::move(ran->out);
}

Result<Records> list_installed(command::Runner& runner, const QueryBounds& bounds) {
    auto output = run_package_tool(runner, command::Tool::Rpm,
                                   {"-qa", "--qf", std::string(kInstalledFormat)}, bounds);
    if (!output) return output.error();
    return parse_installed_list(*output);
}

Result<InstalledVersionMap> installed_version_map(command::Runner& runner,
                                                  const QueryBounds& bounds) {
    auto installed = list_installed(runner, bounds);
    if (!installed) return installed.error();
    return to_installed_version_map(*installed);
}

Result<Records> build_repoquery_records(std::string_view output,
                                        const InstalledVersionMap& installed) {
    return parse_repoquery_list(output, installed);
}

Result<Records> list_updates(command::Runner& runner, bool security_only,
                             const QueryBounds& bounds) {
    auto installed = installed_version_map(runner, bounds);
    if (!installed) return installed.error();
    auto args = repoquery_args("--upgrades");
    if (security_only) args.emplace_back("--security");
    auto output = run_package_tool(runner, command::Tool::Dnf, std::move(args), bounds);
    if (!output) return output.error();
    auto records = build_repoquery_records(*output, *installed);
    if (!records) return records.error();
    if (security_only) {
        for (auto& record : *records) record.security_update = true;
        return records;
    }
    // Marked by pair only: the security query's version may be older than the latest.
    auto security = list_updates(runner, true, bounds);
    if (!security) return records;
    InstalledVersionMap security_pairs;
    for (const auto& record : *security) {
        security_pairs.emplace(package_key(record.name, record.architecture), std::string{});
    }
    for (auto& record : *records) {
        record.security_update =
            security_pairs.contains(package_key(record.name, record.architecture));
    }
    return records;
}

Result<payloads::PackagesListingPayload> query_packages(command::Runner& runner,
                                                        const payloads::PackagesQueryPayload& query,
                                                        const QueryBounds& bounds) {
    if (!validation::validate_packages_query(query)) return PackageErrorKind::InvalidRequest;
    if (!package_tools_present(runner)) return PackageErrorKind::NotSupported;
    auto records = [&]() -> Result<Records> {
        switch (query.kind) {  // no default: a new kind must choose its listing
        case payloads::PackagesQueryKind::Installed: return list_installed(runner, bounds);
        case payloads::PackagesQueryKind::Updates: return list_updates(runner, false, bounds);
        case payloads::PackagesQueryKind::Search: return search(runner, *query.query, bounds);
        }
        return PackageErrorKind::InvalidRequest;
    }();
    if (!records) return records.error();
    // Left out before the listing is sorted and limited, so the limit counts listed records.
    const auto left_out =
        validation::leave_out_invalid(*records, validation::validate_package_record);
    auto listing = make_listing(std::move(*records), query.kind, query.limit);
    listing.truncated = listing.truncated || left_out.any();
    if (!validation::validate_packages_listing(listing)) return PackageErrorKind::InvalidOutput;
    return listing;
}

}  // namespace quorvane::packages
