/*
 * Declares the process listing and the process control exchange, each a request struct paired with
 * its answer struct, and gives all four a JSON record. The listing request carries nothing but its
 * tag, while the control request spells out its three arguments. Both answers wrap a payload and
 * take their field list from the shared payload record.
 */
#pragma once

// The process messages: the listing and the signal to one named process.

#include "core/base/json/codec.hpp"
#include "core/payloads/control_enums.hpp"
#include "core/payloads/processes_records.hpp"
#include "core/root_helper/messages/shared.hpp"

#include <cstdint>

namespace quorvane::root_helper {

namespace response {

struct ProcessesListing {
    payloads::ProcessesListingPayload payload;
};
struct ProcessControlled {
    payloads::ProcessControlledPayload payload;
};

}  // namespace response

// Each request names the answer it is paired with.
namespace request {

struct ProcessesList {
    using Answer = response::ProcessesListing;
};
struct ProcessControl {
    using Answer = response::ProcessControlled;
    std::uint32_t pid = 0;
    // Sent beside the pid because the kernel may give a pid to a new process once the old one has
    // exited; the start time tells the two apart.
    std::uint64_t start_time_ticks = 0;
    payloads::ProcessAction action{};
};

}  // namespace request

}  // namespace quorvane::root_helper

// The wire forms, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::ProcessesList> {
    static constexpr std::string_view name = "ProcessesList";
    static constexpr std::string_view tag = "processes_list";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<root_helper::request::ProcessControl> {
    using T = root_helper::request::ProcessControl;
    static constexpr std::string_view name = "ProcessControl";
    static constexpr std::string_view tag = "process_control";
    // The keys are these string literals, so renaming a member leaves the wire form alone, while
    // editing a literal changes it for both reader and writer.
    static constexpr auto fields =
        std::make_tuple(field("pid", &T::pid), field("start_time_ticks", &T::start_time_ticks),
                        field("action", &T::action));
};
template <>
struct Record<root_helper::response::ProcessesListing>
    : RootHelperPayloadRecord<root_helper::response::ProcessesListing> {
    static constexpr std::string_view name = "ProcessesListing";
    static constexpr std::string_view tag = "processes_listing";
};
template <>
struct Record<root_helper::response::ProcessControlled>
    : RootHelperPayloadRecord<root_helper::response::ProcessControlled> {
    static constexpr std::string_view name = "ProcessControlled";
    static constexpr std::string_view tag = "process_controlled";
};

}  // namespace quorvane::json
