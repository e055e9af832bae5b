#include "core/services/unit_names_parser.hpp"

#include "core/validation/services_rules.hpp"

namespace quorvane::services {
namespace {

constexpr std::string_view kBlanks = " \t\r";

// The columns of one line, split at runs of blanks.
std::vector<std::string_view> columns(std::string_view line) {
    std::vector<std::string_view> out;
    for (;;) {
        const auto start = line.find_first_not_of(kBlanks);
        if (start == std::string_view::npos) return out;
        line.remove_prefix(start);
        const auto end = line.find_first_of(kBlanks);
        out.push_back(line.substr(0, end));
        if (end == std::string_view::npos) return out;
        line.remove_prefix(end);
    }
}

// Calls `take(columns)` for every line that is not blank; stops at the first error.
template <class Take>
Result<std::vector<std::string>> each_line(std::string_view output, Take take) {
    std::vector<std::string> names;
    while (!output.empty()) {
        const auto end = output.find('\n');
        const auto line = output.substr(0, end);
        output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
        const auto cols = columns(line);
        if (cols.empty()) continue;
        if (auto r = take(cols, names); !r) return r.error();
    }
    return names;
}

Result<void> add_name(std::string_view name, std::vector<std::string>& names) {
    if (!validation::check_service_name(name)) return ServiceErrorKind::InvalidData;
    names.emplace_back(name);
    return {};
}

}  // namespace

Result<std::vector<std::string>> parse_listed_units(std::string_view output) {
    return each_line(output,
                     [](const std::vector<std::string_view>& cols, std::vector<std::string>& names)
                         -> Result<void> { return add_name(cols.front(), names); });
}

Result<std::vector<std::string>> parse_unit_files(std::string_view output) {
    return each_line(output,
                     [](const std::vector<std::string_view>& cols,
                        std::vector<std::string>& names) -> Result<void> {
                         if (cols.size() < 2) return ServiceErrorKind::InvalidData;
                         if (cols[1] == "alias" || cols.front().ends_with("@.service")) return {};
                         return add_name(cols.front(), names);
                     });
}

}  // namespace quorvane::services
