#pragma once

// What the worker's branch of one request gives: the answer the request is paired with, or the
// refusal that is answered instead.

#include "core/user_worker/protocol.hpp"

#include <boost/system/result.hpp>

namespace quorvane::user_worker_server {

template <class Request>
using Served =
    boost::system::result<user_worker::AnswerOf<Request>, user_worker::response::Failure>;

}  // namespace quorvane::user_worker_server
