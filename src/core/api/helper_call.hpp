#pragma once

#include "core/api/router.hpp"
#include "core/root_helper/client.hpp"
#include "core/root_helper/request.hpp"

#include <boost/asio/awaitable.hpp>

#include <utility>

namespace quorvane::api {

// A route's exchange with the root helper: `operation`, one of root_helper::request, goes to the
// context's helper socket, and the answer must be the one the request is paired with, whose
// type is the result's:
//
//   auto call = call_helper(request, root_helper::request::StorageList{});
//   auto answer = co_await std::move(call);  // root_helper::Result<response::StorageListing>
//
// The call is made and named before it is awaited, by the rule of
// base/coroutine_definitions.hpp. The socket path and the request are taken when it is made.
template <class Operation>
boost::asio::awaitable<root_helper::Result<root_helper::AnswerOf<Operation>>> call_helper(
    const RouteRequest& request, Operation operation) {
    return root_helper::exchange<root_helper::AnswerOf<Operation>>(
        request.context.tools.root_helper_socket_path,
        root_helper::RootHelperRequest{std::move(operation)});
}

}  // namespace quorvane::api
