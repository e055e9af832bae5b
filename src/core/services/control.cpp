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
    auto parsed = parse_service_units(*shown);
    if (!parsed) return parsed.error();
    auto& units = parsed->units;
    const auto unit = std::ranges::find(units, name, &payloads::ServiceUnitPayload::name);
    if (unit == units.end()) {
        // The one unit shown broke the unit rule: the answer cannot carry it.
        if (parsed->left_out.any()) return ServiceErrorKind::InvalidData;
        return ServiceErrorKind::NotFound;
    }
    return payloads::ServiceControlledPayload{std::move(*unit), action};
}

}  // namespace quorvane::services
