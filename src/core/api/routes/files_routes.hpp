#pragma once

#include "core/api/route_spec.hpp"
#include "core/api/router.hpp"
#include "core/local_https/http_message.hpp"

#include <boost/asio/awaitable.hpp>

#include <string_view>

// The file routes: under /v1/files/ the daemon works as its own account (or, with an execution
// user, hands the work to the root helper); under /v1/root-files/ the root helper works as root.
namespace quorvane::api {

// The daemon's and the root helper's form of a file route share the capability and the kinds;
// the root form re-checks kTerminalRoot before the body is read.
struct FileRoutePair {
    RouteSpec daemon;
    RouteSpec root;
};
constexpr FileRoutePair file_route_pair(std::string_view daemon_path, std::string_view root_path,
                                        std::string_view capability,
                                        protocol::MessageKinds message_kinds) {
    return {{Method::Post, daemon_path, capability, false, message_kinds},
            {Method::Post, root_path, capability, true, message_kinds}};
}

inline constexpr FileRoutePair kFilesListRoutes =
    file_route_pair("/v1/files/list", "/v1/root-files/list", protocol::capabilities::kFilesRead,
                    protocol::kinds::kFilesList);
inline constexpr FileRoutePair kFilesReadRoutes =
    file_route_pair("/v1/files/read", "/v1/root-files/read", protocol::capabilities::kFilesRead,
                    protocol::kinds::kFilesRead);
inline constexpr FileRoutePair kFilesWriteStartRoutes =
    file_route_pair("/v1/files/write/start", "/v1/root-files/write/start",
                    protocol::capabilities::kFilesWrite, protocol::kinds::kFilesWriteStart);
inline constexpr FileRoutePair kFilesWriteChunkRoutes =
    file_route_pair("/v1/files/write/chunk", "/v1/root-files/write/chunk",
                    protocol::capabilities::kFilesWrite, protocol::kinds::kFilesWriteChunk);
inline constexpr FileRoutePair kFilesWriteFinishRoutes =
    file_route_pair("/v1/files/write/finish", "/v1/root-files/write/finish",
                    protocol::capabilities::kFilesWrite, protocol::kinds::kFilesWriteFinish);
inline constexpr FileRoutePair kFilesDirectoryRoutes =
    file_route_pair("/v1/files/directory", "/v1/root-files/directory",
                    protocol::capabilities::kFilesWrite, protocol::kinds::kFilesDirectoryCreate);
inline constexpr FileRoutePair kFilesMoveRoutes =
    file_route_pair("/v1/files/move", "/v1/root-files/move", protocol::capabilities::kFilesWrite,
                    protocol::kinds::kFilesMove);
inline constexpr FileRoutePair kFilesDeleteRoutes =
    file_route_pair("/v1/files/delete", "/v1/root-files/delete",
                    protocol::capabilities::kFilesWrite, protocol::kinds::kFilesDelete);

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

}  // namespace quorvane::api
