// Feeds one input to the readers of `systemctl show` and of the unit-name listings. A refusal is
// `InvalidData`; every unit read keeps the unit rule and writes back to itself, and every name
// read keeps the unit-name rule.
#include "core/services/show_parser.hpp"
#include "core/services/unit_names_parser.hpp"
#include "core/validation/services_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/round_trip.hpp"

namespace services = quorvane::services;
namespace validation = quorvane::validation;

namespace {

template <class R>
void expect_invalid_data(const R& result) {
    if (!result && result.error().kind() != services::ServiceErrorKind::InvalidData) std::abort();
}

void check_names(const services::Result<std::vector<std::string>>& names) {
    expect_invalid_data(names);
    if (!names) return;
    for (const auto& name : *names) {
        if (name.empty() || !validation::check_service_name(name)) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto units = services::parse_service_units(text);
    expect_invalid_data(units);
    if (units) {
        for (const auto& unit : units->units) {
            if (!validation::validate_service_unit(unit)) std::abort();
            quorvane::fuzz::expect_writes_back(unit);
        }
    }
    check_names(services::parse_listed_units(text));
    check_names(services::parse_unit_files(text));
    return 0;
}
