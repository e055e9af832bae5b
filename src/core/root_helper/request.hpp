#pragma once

// The one message the daemon sends on a helper connection: one of 33 operations with its
// arguments, a JSON object tagged by "operation". Each area's requests, with the answers they
// are paired with and their wire forms, are in messages/<area>.hpp. The alternatives are in
// operation index order, and each one's fields in the order the daemon writes them.

#include "core/base/json/codec.hpp"
#include "core/root_helper/messages/accounts.hpp"
#include "core/root_helper/messages/containers.hpp"
#include "core/root_helper/messages/desktop.hpp"
#include "core/root_helper/messages/files.hpp"
#include "core/root_helper/messages/logs.hpp"
#include "core/root_helper/messages/network.hpp"
#include "core/root_helper/messages/packages.hpp"
#include "core/root_helper/messages/processes.hpp"
#include "core/root_helper/messages/schedules.hpp"
#include "core/root_helper/messages/services.hpp"
#include "core/root_helper/messages/storage.hpp"
#include "core/root_helper/messages/terminal.hpp"
#include "core/root_helper/messages/users.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

namespace quorvane::root_helper {

using RootHelperRequest = std::variant<
    request::ResolveUser, request::Open, request::Write, request::Read, request::Resize,
    request::Close, request::FileList, request::FileRead, request::FileWriteStart,
    request::FileWriteChunk, request::FileWriteFinish, request::FileCreateDirectory,
    request::FileMove, request::FileDelete, request::ServiceControl, request::LogsQuery,
    request::PackagesQuery, request::PackageAction, request::ProcessesList, request::StorageList,
    request::NetworkList, request::NetworkControl, request::AccountsList, request::AuthorizedKeys,
    request::AccountControl, request::SchedulesList, request::ScheduleControl,
    request::ContainersList, request::RootContainersList, request::ProcessControl,
    request::DesktopStart, request::DesktopStatus, request::DesktopStop>;

inline constexpr std::size_t kOperationCount = std::variant_size_v<RootHelperRequest>;

// The index of an alternative in its variant: for requests, the operation index.
template <class T, class V>
struct AlternativeIndex;
template <class T, class... Ts>
struct AlternativeIndex<T, std::variant<Ts...>> {
    static constexpr std::size_t value = [] {
        constexpr bool same[] = {std::is_same_v<T, Ts>...};
        for (std::size_t i = 0; i < sizeof...(Ts); ++i) {
            if (same[i]) return i;
        }
        return sizeof...(Ts);
    }();
    static_assert(value < sizeof...(Ts), "not an alternative of this variant");
};

// The request's wire tag, e.g. "file_write_chunk".
std::string_view operation_tag(const RootHelperRequest& request) noexcept;

// The compact frame body. It cannot fail: texts that are not UTF-8 are written with U+FFFD.
std::string encode_request(const RootHelperRequest& request);

// The request of one received frame body, or nothing when the body is undecodable; why is kept
// nowhere, since the helper only ever answers such a body with `failure` "failed".
std::optional<RootHelperRequest> decode_request(std::string_view body);

}  // namespace quorvane::root_helper

namespace quorvane::json {

template <>
struct Variant<root_helper::RootHelperRequest> {
    static constexpr std::string_view name = "RootHelperRequest";
    static constexpr std::string_view tag = "operation";
};

}  // namespace quorvane::json
