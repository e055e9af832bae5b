#include "core/packages/package_lines.hpp"

#include "core/base/text_cleaning.hpp"
#include "core/base/unicode.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace quorvane::packages {
namespace {

// The lines of the output: split at line feeds, one carriage return before each removed, empty
// lines skipped. A line of blanks is kept, so its record breaks the name rule.
template <class F>
Result<void> for_each_line(std::string_view output, F&& on_line) {
    std::size_t start = 0;
    while (start < output.size()) {
        std::size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        std::string_view line = output.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        start = end + 1;
        if (line.empty()) continue;
        if (auto r = on_line(line); !r) return r;
    }
    return {};
}

// At most N columns: the last one keeps any further tabs. Missing columns are nothing.
template <std::size_t N>
std::array<std::optional<std::string_view>, N> split_columns(std::string_view line) {
    std::array<std::optional<std::string_view>, N> columns{};
    for (std::size_t i = 0; i < N; ++i) {
        if (i + 1 == N) {
            columns[i] = line;
            break;
        }
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            columns[i] = line;
            break;
        }
        columns[i] = line.substr(0, tab);
        line.remove_prefix(tab + 1);
    }
    return columns;
}

// A column cleaned and cut. Printable ASCII, nearly every column of the tools, is kept as it
// is: cleaning changes nothing there and any byte is a character boundary.
std::string cleaned(std::string_view column) {
    const bool printable_ascii = std::ranges::all_of(column, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 0x20 && byte < 0x7F;
    });
    if (printable_ascii) return std::string(column.substr(0, kMaxColumnBytes));
    return base::sanitize_and_truncate(column, kMaxColumnBytes);
}

Result<std::string> required(const std::optional<std::string_view>& column) {
    if (!column) return PackageErrorKind::InvalidOutput;
    std::string text = cleaned(*column);
    if (text.empty()) return PackageErrorKind::InvalidOutput;
    return text;
}

// Missing, empty and the tools' "(none)" are all absent.
std::optional<std::string> optional(const std::optional<std::string_view>& column) {
    if (!column) return std::nullopt;
    std::string text = cleaned(*column);
    if (text.empty() || text == "(none)") return std::nullopt;
    return text;
}

}  // namespace

std::string package_key(std::string_view name, std::string_view architecture) {
    std::string key;
    key.reserve(name.size() + 1 + architecture.size());
    key.append(name).append(1, '\t').append(architecture);
    return key;
}

Result<std::vector<payloads::PackageRecordPayload>> parse_installed_list(std::string_view output) {
    if (!base::is_valid_utf8(output)) return PackageErrorKind::InvalidOutput;
    std::vector<payloads::PackageRecordPayload> records;
    auto read = for_each_line(output, [&](std::string_view line) -> Result<void> {
        const auto columns = split_columns<4>(line);
        auto name = required(columns[0]);
        if (!name) return name.error();
        auto version = required(columns[1]);
        if (!version) return version.error();
        auto architecture = required(columns[2]);
        if (!architecture) return architecture.error();
        payloads::PackageRecordPayload record;
        record.name = std::move(*name);
        record.architecture = std::move(*architecture);
        record.installed_version = std::move(*version);
        record.summary = optional(columns[3]);
        records.push_back(std::move(record));
        return {};
    });
    if (!read) return read.error();
    return records;
}

InstalledVersionMap to_installed_version_map(
    const std::vector<payloads::PackageRecordPayload>& installed) {
    InstalledVersionMap map;
    map.reserve(installed.size());
    for (const auto& record : installed) {
        map.insert_or_assign(package_key(record.name, record.architecture),
                             record.installed_version.value_or(std::string{}));
    }
    return map;
}

Result<std::vector<payloads::PackageRecordPayload>> parse_repoquery_list(
    std::string_view output, const InstalledVersionMap& installed) {
    if (!base::is_valid_utf8(output)) return PackageErrorKind::InvalidOutput;
    std::vector<payloads::PackageRecordPayload> records;
    auto read = for_each_line(output, [&](std::string_view line) -> Result<void> {
        const auto columns = split_columns<5>(line);
        auto name = required(columns[0]);
        if (!name) return name.error();
        auto version = required(columns[1]);
        if (!version) return version.error();
        auto architecture = required(columns[2]);
        if (!architecture) return architecture.error();
        payloads::PackageRecordPayload record;
        record.name = std::move(*name);
        record.architecture = std::move(*architecture);
        record.candidate_version = std::move(*version);
        record.repository = optional(columns[3]);
        record.summary = optional(columns[4]);
        if (auto found = installed.find(package_key(record.name, record.architecture));
            found != installed.end()) {
            record.installed_version = found->second;
        }
        records.push_back(std::move(record));
        return {};
    });
    if (!read) return read.error();
    return records;
}

}  // namespace quorvane::packages
