#include "core/services/show_parser.hpp"

#include "core/validation/listing_filter.hpp"
#include "core/validation/services_rules.hpp"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::services {
namespace {

// The values of one block that make a unit; every other key is read and ignored.
struct Block {
    bool any_key = false;
    std::optional<std::string_view> id, description, load_state, active_state, sub_state,
        unit_file_state, main_pid, status_text, active_since;

    void set(std::string_view key, std::string_view value) {
        any_key = true;
        const struct {
            std::string_view key;
            std::optional<std::string_view> Block::*member;
        } properties[] = {
            {"Id", &Block::id},
            {"Description", &Block::description},
            {"LoadState", &Block::load_state},
            {"ActiveState", &Block::active_state},
            {"SubState", &Block::sub_state},
            {"UnitFileState", &Block::unit_file_state},
            {"MainPID", &Block::main_pid},
            {"StatusText", &Block::status_text},
            {"ActiveEnterTimestamp", &Block::active_since},
        };
        for (const auto& p : properties) {
            if (p.key == key) this->*p.member = value;
        }
    }
};

// An unsigned 32-bit decimal number with an optional leading "+".
std::optional<std::uint32_t> read_pid(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> present(const std::optional<std::string_view>& value) {
    if (!value || value->empty()) return std::nullopt;
    return std::string(*value);
}

// The unit of a finished block, not yet checked by the unit rule: nothing for a block that names
// no unit, or the parse failure. Missing states stay empty, so the rule refuses them.
Result<std::optional<payloads::ServiceUnitPayload>> unit_of(const Block& block) {
    if (!block.any_key || !block.id || block.id->empty()) {
        return std::optional<payloads::ServiceUnitPayload>{};
    }
    payloads::ServiceUnitPayload unit;
    unit.name = std::string(*block.id);
    unit.description = present(block.description).value_or(unit.name);
    const auto pid = read_pid(block.main_pid.value_or("0"));
    if (!pid) return ServiceErrorKind::InvalidData;
    if (*pid != 0) unit.main_pid = *pid;
    unit.load_state = std::string(block.load_state.value_or(""));
    unit.active_state = std::string(block.active_state.value_or(""));
    unit.sub_state = std::string(block.sub_state.value_or(""));
    unit.unit_file_state = present(block.unit_file_state);
    unit.status_text = present(block.status_text);
    unit.active_since = present(block.active_since);
    return std::optional{std::move(unit)};
}

}  // namespace

Result<ServiceUnits> parse_service_units(std::string_view output) {
    ServiceUnits parsed;
    auto& units = parsed.units;
    Block block;
    // One empty line more after the last, so that a final block without a blank line after it
    // is still taken.
    bool last = false;
    while (!last) {
        std::string_view line;
        if (const auto end = output.find('\n'); end != std::string_view::npos) {
            line = output.substr(0, end);
            output.remove_prefix(end + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
        } else if (!output.empty()) {
            line = output;
            output = {};
        } else {
            last = true;
        }
        if (line.empty()) {
            auto unit = unit_of(block);
            if (!unit) return unit.error();
            if (*unit) units.push_back(std::move(**unit));
            block = Block{};
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return ServiceErrorKind::InvalidData;
        block.set(line.substr(0, equals), line.substr(equals + 1));
    }
    parsed.left_out = validation::leave_out_invalid(units, validation::validate_service_unit);
    return parsed;
}

}  // namespace quorvane::services
