#include "core/root_helper_server/executor.hpp"

#include "core/root_helper_server/operations/accounts_rows.hpp"
#include "core/root_helper_server/operations/containers_rows.hpp"
#include "core/root_helper_server/operations/desktop_rows.hpp"
#include "core/root_helper_server/operations/files_rows.hpp"
#include "core/root_helper_server/operations/network_rows.hpp"
#include "core/root_helper_server/operations/packages_rows.hpp"
#include "core/root_helper_server/operations/processes_rows.hpp"
#include "core/root_helper_server/operations/schedules_rows.hpp"
#include "core/root_helper_server/operations/services_rows.hpp"
#include "core/root_helper_server/operations/storage_rows.hpp"
#include "core/root_helper_server/operations/terminal_rows.hpp"
#include "core/root_helper_server/operations/users_rows.hpp"

#include <algorithm>
#include <array>

namespace quorvane::root_helper_server {
namespace request = root_helper::request;
using root_helper::RootHelperFailureCode;
using root_helper::RootHelperRequest;
using root_helper::RootHelperResponse;

namespace {

// Every operation the helper carries out, one rule each, bound to the area's row in
// operations/; anything else is refused.
constexpr std::array kRules{
    rule<request::FileList, &list_files>(),
    rule<request::FileRead, &read_file_chunk>(),
    rule<request::FileWriteStart, &start_file_upload>(),
    rule<request::FileWriteChunk, &write_file_chunk>(),
    rule<request::FileWriteFinish, &finish_file_upload>(),
    rule<request::FileCreateDirectory, &create_file_directory>(),
    rule<request::FileMove, &move_file_entry>(),
    rule<request::FileDelete, &delete_file_entry>(),
    rule<request::ProcessesList, &list_processes>(),
    rule<request::ProcessControl, &control_process>(),
    rule<request::StorageList, &list_storage>(),
    rule<request::SchedulesList, &list_schedules>(),
    rule<request::ScheduleControl, &control_schedule>(),
    rule<request::ServiceControl, &control_service>(),
    rule<request::LogsQuery, &query_logs>(),
    rule<request::AccountsList, &list_accounts>(),
    rule<request::AuthorizedKeys, &read_authorized_keys>(),
    rule<request::AccountControl, &control_account>(),
    rule<request::ResolveUser, &resolve_user>(),
    rule<request::Open, &open_terminal_session>(),
    rule<request::Write, &write_terminal_input>(),
    rule<request::Read, &read_terminal_output>(),
    rule<request::Resize, &resize_terminal_session>(),
    rule<request::Close, &close_terminal_session>(),
    rule<request::PackagesQuery, &query_packages>(),
    rule<request::PackageAction, &run_package_action>(),
    rule<request::NetworkList, &list_network>(),
    rule<request::NetworkControl, &control_network>(),
    rule<request::ContainersList, &list_user_containers>(),
    rule<request::RootContainersList, &list_root_containers>(),
    rule<request::DesktopStatus, &query_desktop_status>(),
    rule<request::DesktopStart, &start_desktop_session>(),
    rule<request::DesktopStop, &stop_desktop_session>(),
};

}  // namespace

RootHelperResponse dispatch(RootHelperRequest request, RootHelperState& state,
                            std::span<const Rule> rules) noexcept {
    const auto rule = std::ranges::find(rules, request.index(), &Rule::operation);
    if (rule == rules.end()) return failure(RootHelperFailureCode::Failed);
    try {
        auto outcome = rule->run(request, state);
        if (!outcome) return failure(outcome.error().code());
        return std::move(*outcome);
    } catch (...) {
        // A branch that throws (memory exhausted, a library's exception) has failed; what it
        // says stays here.
        return failure(RootHelperFailureCode::Failed);
    }
}

std::span<const Rule> executor_rules() noexcept {
    return kRules;
}

RootHelperResponse execute_request(RootHelperRequest request, RootHelperState& state) noexcept {
    return dispatch(std::move(request), state, kRules);
}

}  // namespace quorvane::root_helper_server
