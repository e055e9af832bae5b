#pragma once

// The two messages between the root helper and a per-user worker: one request on the worker's
// standard input, one answer on its standard output, each a compact JSON object without a line
// end, tagged by "operation" and "result". No framing: each is the whole stream.

#include "core/base/distinct_variant.hpp"
#include "core/base/json/codec.hpp"
#include "core/payloads/containers_records.hpp"
#include "core/payloads/files_records.hpp"
#include "core/user_worker_error/user_worker_error.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quorvane::user_worker {

// The largest request and answer, in bytes; an empty request is refused too.
inline constexpr std::size_t kMaxMessageBytes = 3'145'728;

// How a worker refuses. It never limits capacity, so it has no such code.
enum class UserWorkerFailureCode : std::uint8_t {
    NotFound,
    Forbidden,
    AlreadyExists,
    Invalid,
    Failed
};

namespace response {
struct FileListing {
    payloads::FilesListingPayload listing;
};
struct FileChunk {
    payloads::FilesChunkPayload chunk;
};
struct FilePath {
    std::string path;
};
// The directory the temporary file was made in, by its device and inode: the helper holds the
// target's parent only when it is this one, and a worker removes the file only in this one.
struct WriteReady {
    std::uint64_t directory_device = 0;
    std::uint64_t directory_inode = 0;
};
struct WriteAccepted {
    std::uint64_t next_offset = 0;
};
struct WriteFinished {};
struct WriteDiscarded {};
struct ContainersListing {
    payloads::ContainersListingPayload listing;
};
// The worker's refusal, the answer of any request it does not carry out.
struct Failure {
    UserWorkerFailureCode code = UserWorkerFailureCode::Failed;
};
}  // namespace response

// Each request names the answer it is paired with: the worker's branch of the request returns
// it and the helper's call expects it, so a wrong pairing does not build.
namespace request {
struct List {
    using Answer = response::FileListing;
    std::string path;
};
struct Read {
    using Answer = response::FileChunk;
    std::string path;
    std::uint64_t offset = 0;
};
struct WriteStart {
    using Answer = response::WriteReady;
    std::string target_path;
    std::string temporary_path;
    bool overwrite = false;
};
struct WriteChunk {
    using Answer = response::WriteAccepted;
    std::string temporary_path;
    std::uint64_t offset = 0;
    std::string data;  // standard padded base64 of the chunk's bytes
};
struct WriteFinish {
    using Answer = response::WriteFinished;
    std::string target_path;
    std::string temporary_path;
    std::uint64_t expected_size = 0;
    bool overwrite = false;
};
// Removes the temporary file of an upload the helper drops where it could not hold the
// directory itself: only a regular file at the name, and only in the directory the start's
// `write_ready` named.
struct WriteDiscard {
    using Answer = response::WriteDiscarded;
    std::string temporary_path;
    std::uint64_t directory_device = 0;
    std::uint64_t directory_inode = 0;
};
struct CreateDirectory {
    using Answer = response::FilePath;
    std::string path;
    bool create_parents = false;
};
struct Move {
    using Answer = response::FilePath;
    std::string source_path;
    std::string destination_path;
};
struct Delete {
    using Answer = response::FilePath;
    std::string path;
    bool recursive = false;
};
struct ContainersList {
    using Answer = response::ContainersListing;
};
}  // namespace request

// The answer of a request. Several requests may share one.
template <class Request>
using AnswerOf = typename Request::Answer;

using UserWorkerRequest =
    std::variant<request::List, request::Read, request::WriteStart, request::WriteChunk,
                 request::WriteFinish, request::WriteDiscard, request::CreateDirectory,
                 request::Move, request::Delete, request::ContainersList>;

// Every request's answer once, in the order of the requests, then `failure`. The order is not on
// the wire (the tag is), but the decoder's message for an unknown tag lists the tags in it.
using UserWorkerResponse = base::AnswersOf<UserWorkerRequest, response::Failure>;

// Both read with the rules of the helper socket (tag anywhere, array form, a repeated key
// refused, strings UTF-8), nesting at most 128 levels; only white space may follow the value.
json::ReadResult<UserWorkerRequest> decode_request(std::string_view text);
json::ReadResult<UserWorkerResponse> decode_response(std::string_view text);

// Compact, tag first, fields in declaration order.
std::string encode_request(const UserWorkerRequest& request);
std::string encode_response(const UserWorkerResponse& response);

// Writes the encoded answer to `fd` in full, repeating interrupted writes; `Json` when it cannot.
Result<void> write_response(const UserWorkerResponse& response, int fd);

}  // namespace quorvane::user_worker

namespace quorvane::json {

template <>
struct Enum<user_worker::UserWorkerFailureCode> {
    using C = user_worker::UserWorkerFailureCode;
    static constexpr auto values = std::to_array<EnumName<C>>({
        {C::NotFound, "not_found"},
        {C::Forbidden, "forbidden"},
        {C::AlreadyExists, "already_exists"},
        {C::Invalid, "invalid"},
        {C::Failed, "failed"},
    });
};

template <>
struct Record<user_worker::request::List> {
    using T = user_worker::request::List;
    static constexpr std::string_view name = "List";
    static constexpr std::string_view tag = "list";
    static constexpr auto fields = std::make_tuple(field("path", &T::path));
};
template <>
struct Record<user_worker::request::Read> {
    using T = user_worker::request::Read;
    static constexpr std::string_view name = "Read";
    static constexpr std::string_view tag = "read";
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path), field("offset", &T::offset));
};
template <>
struct Record<user_worker::request::WriteStart> {
    using T = user_worker::request::WriteStart;
    static constexpr std::string_view name = "WriteStart";
    static constexpr std::string_view tag = "write_start";
    static constexpr auto fields = std::make_tuple(field("target_path", &T::target_path),
                                                   field("temporary_path", &T::temporary_path),
                                                   field("overwrite", &T::overwrite));
};
template <>
struct Record<user_worker::request::WriteChunk> {
    using T = user_worker::request::WriteChunk;
    static constexpr std::string_view name = "WriteChunk";
    static constexpr std::string_view tag = "write_chunk";
    static constexpr auto fields =
        std::make_tuple(field("temporary_path", &T::temporary_path), field("offset", &T::offset),
                        field("data", &T::data));
};
template <>
struct Record<user_worker::request::WriteFinish> {
    using T = user_worker::request::WriteFinish;
    static constexpr std::string_view name = "WriteFinish";
    static constexpr std::string_view tag = "write_finish";
    static constexpr auto fields = std::make_tuple(
        field("target_path", &T::target_path), field("temporary_path", &T::temporary_path),
        field("expected_size", &T::expected_size), field("overwrite", &T::overwrite));
};
template <>
struct Record<user_worker::request::WriteDiscard> {
    using T = user_worker::request::WriteDiscard;
    static constexpr std::string_view name = "WriteDiscard";
    static constexpr std::string_view tag = "write_discard";
    static constexpr auto fields = std::make_tuple(field("temporary_path", &T::temporary_path),
                                                   field("directory_device", &T::directory_device),
                                                   field("directory_inode", &T::directory_inode));
};
template <>
struct Record<user_worker::request::CreateDirectory> {
    using T = user_worker::request::CreateDirectory;
    static constexpr std::string_view name = "CreateDirectory";
    static constexpr std::string_view tag = "create_directory";
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path), field("create_parents", &T::create_parents));
};
template <>
struct Record<user_worker::request::Move> {
    using T = user_worker::request::Move;
    static constexpr std::string_view name = "Move";
    static constexpr std::string_view tag = "move";
    static constexpr auto fields = std::make_tuple(field("source_path", &T::source_path),
                                                   field("destination_path", &T::destination_path));
};
template <>
struct Record<user_worker::request::Delete> {
    using T = user_worker::request::Delete;
    static constexpr std::string_view name = "Delete";
    static constexpr std::string_view tag = "delete";
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path), field("recursive", &T::recursive));
};
template <>
struct Record<user_worker::request::ContainersList> {
    static constexpr std::string_view name = "ContainersList";
    static constexpr std::string_view tag = "containers_list";
    static constexpr auto fields = std::make_tuple();
};

template <>
struct Variant<user_worker::UserWorkerRequest> {
    static constexpr std::string_view name = "UserWorkerRequest";
    static constexpr std::string_view tag = "operation";
};

template <>
struct Record<user_worker::response::FileListing> {
    using T = user_worker::response::FileListing;
    static constexpr std::string_view name = "FileListing";
    static constexpr std::string_view tag = "file_listing";
    static constexpr auto fields = std::make_tuple(field("listing", &T::listing));
};
template <>
struct Record<user_worker::response::FileChunk> {
    using T = user_worker::response::FileChunk;
    static constexpr std::string_view name = "FileChunk";
    static constexpr std::string_view tag = "file_chunk";
    static constexpr auto fields = std::make_tuple(field("chunk", &T::chunk));
};
template <>
struct Record<user_worker::response::FilePath> {
    using T = user_worker::response::FilePath;
    static constexpr std::string_view name = "FilePath";
    static constexpr std::string_view tag = "file_path";
    static constexpr auto fields = std::make_tuple(field("path", &T::path));
};
template <>
struct Record<user_worker::response::WriteReady> {
    using T = user_worker::response::WriteReady;
    static constexpr std::string_view name = "WriteReady";
    static constexpr std::string_view tag = "write_ready";
    static constexpr auto fields = std::make_tuple(field("directory_device", &T::directory_device),
                                                   field("directory_inode", &T::directory_inode));
};
template <>
struct Record<user_worker::response::WriteAccepted> {
    using T = user_worker::response::WriteAccepted;
    static constexpr std::string_view name = "WriteAccepted";
    static constexpr std::string_view tag = "write_accepted";
    static constexpr auto fields = std::make_tuple(field("next_offset", &T::next_offset));
};
template <>
struct Record<user_worker::response::WriteFinished> {
    static constexpr std::string_view name = "WriteFinished";
    static constexpr std::string_view tag = "write_finished";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<user_worker::response::WriteDiscarded> {
    static constexpr std::string_view name = "WriteDiscarded";
    static constexpr std::string_view tag = "write_discarded";
    static constexpr auto fields = std::make_tuple();
};
template <>
struct Record<user_worker::response::ContainersListing> {
    using T = user_worker::response::ContainersListing;
    static constexpr std::string_view name = "ContainersListing";
    static constexpr std::string_view tag = "containers_listing";
    static constexpr auto fields = std::make_tuple(field("listing", &T::listing));
};
template <>
struct Record<user_worker::response::Failure> {
    using T = user_worker::response::Failure;
    static constexpr std::string_view name = "Failure";
    static constexpr std::string_view tag = "failure";
    static constexpr auto fields = std::make_tuple(field("code", &T::code));
};

template <>
struct Variant<user_worker::UserWorkerResponse> {
    static constexpr std::string_view name = "UserWorkerResponse";
    static constexpr std::string_view tag = "result";
};

}  // namespace quorvane::json
