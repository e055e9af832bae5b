#pragma once

#include "core/local_https/http_message.hpp"
#include "core/local_https/router.hpp"

#include <boost/asio/awaitable.hpp>

// The file routes: under /v1/files/ the daemon works as its own account (or, with an execution
// user, hands the work to the root helper); under /v1/root-files/ the root helper works as root.
namespace quorvane::local_https {

boost::asio::awaitable<HttpResponse> handle_files_list(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_files_read(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_files_write_start(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_files_write_chunk(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_files_write_finish(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_files_directory(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_files_move(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_files_delete(RouteRequest request);

boost::asio::awaitable<HttpResponse> handle_root_files_list(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_files_read(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_files_write_start(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_files_write_chunk(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_files_write_finish(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_files_directory(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_files_move(RouteRequest request);
boost::asio::awaitable<HttpResponse> handle_root_files_delete(RouteRequest request);

}  // namespace quorvane::local_https
