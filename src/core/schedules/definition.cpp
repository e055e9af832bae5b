/*
 * Turns a managed schedule's values to and from JSON and builds the paths of its files from its
 * hex digits; read_definition resolves the fixed path through the FileRoot before opening it.
 */
#include "core/schedules/definition.hpp"

#include "core/schedules/files.hpp"

namespace quorvane::schedules {

std::string encode_definition(const ManagedScheduleDefinition& definition) {
    return json::write(definition);
}

std::optional<ManagedScheduleDefinition> read_definition(const FileRoot& root,
                                                         std::string_view hex) {
    auto text = read_regular_file(root.at(definition_path(hex)), kMaxDefinitionBytes);
    // A missing file, a link, an oversized file and a failed read all end as nothing, so callers
    // cannot tell them apart.
    if (!text) return std::nullopt;
    auto definition = json::read<ManagedScheduleDefinition>(*text);
    if (!definition) return std::nullopt;
    return std::move(*definition);
}

std::string definition_path(std::string_view hex) {
    return std::string(kDefinitionDirectory) + "/" + std::string(hex) + ".json";
}

std::string script_path(std::string_view hex) {
    return std::string(kDefinitionDirectory) + "/" + std::string(hex) + ".sh";
}

std::string unit_path(std::string_view hex, std::string_view suffix) {
    // The suffix brings its own dot: "ab" and ".timer" give quorvane-schedule-ab.timer.
    return std::string(kUnitDirectory) + "/quorvane-schedule-" + std::string(hex) +
           std::string(suffix);
}

}  // namespace quorvane::schedules
