#include "core/services/listing.hpp"

#include "core/base/log.hpp"
#include "core/services/show_parser.hpp"
#include "core/services/systemctl.hpp"
#include "core/services/unit_names_parser.hpp"
#include "core/validation/services_rules.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <vector>

namespace quorvane::services {
namespace {

using Clock = std::chrono::steady_clock;

const log::Target& target() {
    static const log::Target t{log::core_target("services")};
    return t;
}

// Runs systemctl within the run bound and what is left of the overall one.
class BoundedRuns {
public:
    BoundedRuns(command::Runner& runner, const ListingBounds& bounds)
        : runner_(runner), per_run_(bounds.per_run), deadline_(Clock::now() + bounds.overall) {}

    Result<std::string> run(std::vector<std::string> args) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - Clock::now());
        if (left.count() <= 0) return ServiceErrorKind::OperationFailed;
        return run_systemctl(runner_, std::move(args), std::min(per_run_, left));
    }

private:
    command::Runner& runner_;
    std::chrono::milliseconds per_run_;
    Clock::time_point deadline_;
};

}  // namespace

Result<payloads::ServicesListingPayload> list_services(command::Runner& runner,
                                                       const ListingBounds& bounds) {
    BoundedRuns runs(runner, bounds);
    auto loaded =
        runs.run({"list-units", "--type=service", "--all", "--plain", "--no-legend", "--full"});
    if (!loaded) return loaded.error();
    auto loaded_names = parse_listed_units(*loaded);
    if (!loaded_names) return loaded_names.error();
    auto files = runs.run({"list-unit-files", "--type=service", "--no-legend"});
    if (!files) return files.error();
    auto file_names = parse_unit_files(*files);
    if (!file_names) return file_names.error();

    std::vector<std::string> names;
    std::unordered_set<std::string> named;
    for (auto* list : {&*loaded_names, &*file_names}) {
        for (auto& name : *list) {
            if (named.insert(name).second) names.push_back(std::move(name));
        }
    }

    std::vector<payloads::ServiceUnitPayload> units;
    validation::LeftOut left_out;
    std::unordered_set<std::string> shown;
    for (std::size_t first = 0; first < names.size(); first += kShowBatch) {
        std::vector<std::string> args{"show", "--no-pager", property_argument(), "--"};
        const auto last = std::min(names.size(), first + kShowBatch);
        args.insert(args.end(), names.begin() + static_cast<std::ptrdiff_t>(first),
                    names.begin() + static_cast<std::ptrdiff_t>(last));
        auto output = runs.run(std::move(args));
        if (!output) return output.error();
        auto batch = parse_service_units(*output);
        if (!batch) return batch.error();
        left_out += batch->left_out;
        for (auto& unit : batch->units) {
            if (shown.insert(unit.name).second) units.push_back(std::move(unit));
        }
    }

    std::ranges::stable_sort(units, {}, &payloads::ServiceUnitPayload::name);
    payloads::ServicesListingPayload listing;
    listing.truncated = left_out.any() || units.size() > validation::kMaxServiceUnits;
    if (units.size() > validation::kMaxServiceUnits) units.resize(validation::kMaxServiceUnits);
    listing.services = std::move(units);
    if (!validation::validate_services_listing(listing.services)) {
        return ServiceErrorKind::InvalidData;
    }
    // The one listing the daemon builds itself: it may say what it left out (no value, only
    // the rule's field).
    if (left_out.any()) {
        target().warn("listing records left out", log::field("area", "services"),
                      log::field("field", left_out.field), log::field("count", left_out.count));
    }
    return listing;
}

}  // namespace quorvane::services
