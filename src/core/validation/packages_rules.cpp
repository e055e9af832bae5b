#include "core/validation/packages_rules.hpp"

#include "core/validation/character_classes.hpp"

#include <algorithm>
#include <optional>
#include <string>

namespace quorvane::validation {
namespace {

constexpr std::size_t kMinSearchQueryBytes = 2;
constexpr std::size_t kMaxSearchQueryBytes = 80;
constexpr std::size_t kMaxArchitectureBytes = 64;
constexpr std::size_t kMaxVersionBytes = 256;
constexpr std::size_t kMaxRepositoryBytes = 256;
constexpr std::size_t kMaxSummaryBytes = 512;
constexpr std::size_t kMaxManagerBytes = 32;

constexpr bool is_package_name_byte(char b) noexcept {
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '+' ||
           b == '.' || b == '_' || b == '-';
}

// The package-name alphabet with its first-byte restriction; the length is the caller's bound.
bool is_package_word(std::string_view text) {
    return !text.empty() && text.front() != '-' && text.front() != '.' &&
           std::all_of(text.begin(), text.end(), is_package_name_byte);
}

// 1 to `max_bytes` bytes, no control character. No trimming: a text of spaces passes.
bool is_plain_text(std::string_view text, std::size_t max_bytes) {
    if (text.empty() || text.size() > max_bytes) return false;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto scalar = next_scalar(text, pos);
        if (!scalar || is_control(*scalar)) return false;
    }
    return true;
}

// The check shared by the action request, the prepared answer and the job.
Result<> check_action_and_package(payloads::PackageActionKind action,
                                  const std::optional<std::string>& package) {
    constexpr FieldPath kField = "packages.action.package";
    if (action == payloads::PackageActionKind::UpdateAll) {
        if (package) return ValidationError::invalid_field(kField);
        return {};
    }
    if (!package) return ValidationError::invalid_field(kField);
    return check_package_name(*package);
}

}  // namespace

Result<> check_package_name(std::string_view name) {
    if (name.size() > kMaxPackageNameBytes || !is_package_word(name)) {
        return ValidationError::invalid_field("packages.package.name");
    }
    return {};
}

Result<> check_package_output(std::string_view output) {
    if (output.size() > kMaxPackageOutputBytes || output.find('\0') != std::string_view::npos) {
        return ValidationError::invalid_field("packages.execution.output");
    }
    return {};
}

Result<> validate_package_action(const payloads::PackageActionPayload& action) {
    return check_action_and_package(action.action, action.package);
}

Result<> validate_package_action_request(const payloads::PackageActionPreparedPayload& prepared) {
    return check_action_and_package(prepared.action, prepared.package);
}

Result<> validate_package_job(const payloads::PackageJobPayload& job) {
    using payloads::PackageJobStatus;
    if (auto r = check_action_and_package(job.action, job.package); !r) return r;
    if (job.output && (job.output->size() > kMaxPackageOutputBytes ||
                       job.output->find('\0') != std::string::npos)) {
        return ValidationError::invalid_field("packages.job.output");
    }
    const bool finished =
        job.status == PackageJobStatus::Succeeded || job.status == PackageJobStatus::Failed;
    if (finished != job.finished_at.has_value()) {
        return ValidationError::invalid_field("packages.job.finished_at");
    }
    return {};
}

Result<> validate_packages_query(const payloads::PackagesQueryPayload& query) {
    if (query.limit < 1 || query.limit > kMaxPackageRecords) {
        return ValidationError::invalid_field("packages.query.limit");
    }
    constexpr FieldPath kQuery = "packages.query.query";
    if (query.kind == payloads::PackagesQueryKind::Search) {
        if (!query.query || query.query->size() < kMinSearchQueryBytes ||
            query.query->size() > kMaxSearchQueryBytes || !is_package_word(*query.query)) {
            return ValidationError::invalid_field(kQuery);
        }
    } else if (query.query) {
        return ValidationError::invalid_field(kQuery);
    }
    return {};
}

Result<> validate_package_record(const payloads::PackageRecordPayload& record) {
    if (auto r = check_package_name(record.name); !r) return r;
    if (!is_plain_text(record.architecture, kMaxArchitectureBytes)) {
        return ValidationError::invalid_field("packages.record.architecture");
    }
    const struct {
        const std::optional<std::string>& text;
        std::size_t max_bytes;
        FieldPath field;
    } optional_texts[] = {
        {record.installed_version, kMaxVersionBytes, "packages.record.installed_version"},
        {record.candidate_version, kMaxVersionBytes, "packages.record.candidate_version"},
        {record.repository, kMaxRepositoryBytes, "packages.record.repository"},
        {record.summary, kMaxSummaryBytes, "packages.record.summary"},
    };
    for (const auto& member : optional_texts) {
        if (member.text && !is_plain_text(*member.text, member.max_bytes)) {
            return ValidationError::invalid_field(member.field);
        }
    }
    if (!record.installed_version && !record.candidate_version) {
        return ValidationError::invalid_field("packages.record.version");
    }
    return {};
}

Result<> validate_packages_listing(const payloads::PackagesListingPayload& listing) {
    if (!is_plain_text(listing.manager, kMaxManagerBytes)) {
        return ValidationError::invalid_field("packages.listing.manager");
    }
    if (listing.packages.size() > kMaxPackageRecords) {
        return ValidationError::too_many_values("packages.listing.packages");
    }
    // Duplicate names are allowed: one package may be offered for several architectures.
    for (const auto& record : listing.packages) {
        if (auto r = validate_package_record(record); !r) return r;
    }
    return {};
}

}  // namespace quorvane::validation
