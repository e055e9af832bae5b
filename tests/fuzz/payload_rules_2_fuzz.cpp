// Arbitrary JSON into every reader of the service, log, package, process and schedule payloads,
// then into the payload's rule. Whatever is read must be written back to text that reads the
// same again, and no reader or rule may crash on any input.
#include "core/payloads/logs_records.hpp"
#include "core/payloads/packages_records.hpp"
#include "core/payloads/processes_records.hpp"
#include "core/payloads/schedules_records.hpp"
#include "core/payloads/services_records.hpp"
#include "core/validation/logs_rules.hpp"
#include "core/validation/packages_rules.hpp"
#include "core/validation/processes_rules.hpp"
#include "core/validation/schedules_rules.hpp"
#include "core/validation/services_rules.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "round_trip.hpp"

namespace {

using namespace quorvane;

using fuzz::exercise;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    namespace v = validation;
    using namespace payloads;

    // Requests.
    exercise<ServicesListPayload>(text);
    exercise<ServiceControlPayload>(
        text, [](const ServiceControlPayload& p) { return v::check_service_name(p.name); });
    exercise<LogsQueryPayload>(text, v::validate_logs_query);
    exercise<PackagesQueryPayload>(text, v::validate_packages_query);
    exercise<PackageActionPayload>(text, v::validate_package_action);
    exercise<PackageActionConfirmPayload>(text);
    exercise<PackageJobQueryPayload>(text);
    exercise<ProcessesListPayload>(text);
    exercise<ProcessControlPayload>(text);
    exercise<SchedulesListPayload>(text);
    exercise<ScheduleControlPayload>(text, v::validate_schedule_control);

    // Answers the daemon reads back from the root helper.
    exercise<ServicesListingPayload>(text, [](const ServicesListingPayload& p) {
        return v::validate_services_listing(p.services);
    });
    exercise<ServiceControlledPayload>(text, [](const ServiceControlledPayload& p) {
        return v::validate_service_unit(p.service);
    });
    exercise<LogsListingPayload>(
        text, [](const LogsListingPayload& p) { return v::validate_logs_listing(p.entries); });
    exercise<PackagesListingPayload>(text, v::validate_packages_listing);
    exercise<PackageExecutionPayload>(
        text, [](const PackageExecutionPayload& p) { return v::check_package_output(p.output); });
    exercise<PackageJobPayload>(text, v::validate_package_job);
    exercise<PackageActionPreparedPayload>(text, v::validate_package_action_request);
    exercise<ProcessesListingPayload>(text, [](const ProcessesListingPayload& p) {
        return v::validate_processes_listing(p.processes);
    });
    exercise<ProcessControlledPayload>(text);
    exercise<SchedulesListingPayload>(text, [](const SchedulesListingPayload& p) {
        return v::validate_schedules_listing(p.tasks);
    });
    exercise<ScheduleControlledPayload>(text, [](const ScheduleControlledPayload& p) {
        return v::validate_schedules_listing(p.listing.tasks);
    });
    return 0;
}
