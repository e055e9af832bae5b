#pragma once

#include "core/base/json/codec.hpp"
#include "core/schedules/schedule_system.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quorvane::schedules {

// What the agent keeps of a managed timer beside its units: the values its user gave it.
struct ManagedScheduleDefinition {
    std::string name;
    std::optional<std::string> description;
    std::string schedule;
    std::string command;
    std::string user;
};

inline constexpr std::size_t kMaxDefinitionBytes = 65'536;

// One line of compact JSON, members in order, an absent description as null.
std::string encode_definition(const ManagedScheduleDefinition& definition);

// The definition of the 32 hex digits, when its file is a regular file (not a link) of at most
// kMaxDefinitionBytes that reads as one; nothing otherwise.
std::optional<ManagedScheduleDefinition> read_definition(const FileRoot& root,
                                                         std::string_view hex);

// The fixed paths of a managed schedule's files.
std::string definition_path(std::string_view hex);
std::string script_path(std::string_view hex);
std::string unit_path(std::string_view hex, std::string_view suffix);

}  // namespace quorvane::schedules

namespace quorvane::json {

template <>
struct Record<schedules::ManagedScheduleDefinition> {
    using T = schedules::ManagedScheduleDefinition;
    static constexpr std::string_view name = "ManagedScheduleDefinition";
    static constexpr auto fields = std::make_tuple(
        field("name", &T::name), field("description", &T::description),
        field("schedule", &T::schedule), field("command", &T::command), field("user", &T::user));
};

}  // namespace quorvane::json
