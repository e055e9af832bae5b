#include "core/services/control.hpp"

#include "core/services/show_parser.hpp"
#include "core/services/systemctl.hpp"
#include "core/validation/services_rules.hpp"

#include <algorithm>
#include <string>

namespace quorvane::services {

std::string_view verb(payloads::ServiceAction action) noexcept {
    for (const auto& entry : json::Enum<payloads::ServiceAction>::values) {
        if (entry.value == action) return entry.name;
    }
    return {};  // unreachable: the table names every action
}

Result<payloads::ServiceControlledPayload> control_service(command::Runner& runner,
                                                           std::string_view name,
                                                           payloads::ServiceAction action,
                                                           const ControlBounds& bounds) {
    if (!validation::check_service_name(name)) return ServiceErrorKind::InvalidName;
    // The verb's output is not used; only its success counts.
    if (auto done = run_systemctl(runner, {std::string(verb(action)), "--", std::string(name)},
                                  bounds.action);
        !done) {
        return done.error();
    }
    auto shown = run_systemctl(
        runner, {"show", "--no-pager", property_argument(), "--", std::string(name)}, bounds.show);
    if (!shown) return shown.error();
    auto units = parse_service_units(*shown);
    if (!units) return units.error();
    const auto unit = std::ranges::find(*units, name, &payloads::ServiceUnitPayload::name);
    if (unit == units->end()) return ServiceErrorKind::NotFound;
    // The parser has checked the unit by the unit rule already.
    return payloads::ServiceControlledPayload{std::move(*unit), action};
}

}  // namespace quorvane::services
