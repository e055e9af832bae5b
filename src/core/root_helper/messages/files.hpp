#pragma once

// The file messages: root's files in the helper, or a login user's through a per-user worker when
// an `execution_user` is named. An absent one means root.

#include "core/base/json/codec.hpp"
#include "core/base/uuid.hpp"
#include "core/payloads/files_records.hpp"
#include "core/root_helper/messages/shared.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quorvane::root_helper {

namespace response {

struct FileListing {
    payloads::FilesListingPayload listing;
};
struct FileChunk {
    payloads::FilesChunkPayload chunk;
};
struct FileWriteStarted {
    base::Uuid upload_id;
};
struct FileWriteAccepted {
    std::uint64_t next_offset = 0;
};
struct FileWriteFinished {
    payloads::FilesWriteFinishedPayload file;
};
struct FilePath {
    std::string path;
};

}  // namespace response

// Each request names the answer it is paired with.
namespace request {

struct FileList {
    using Answer = response::FileListing;
    std::string path;
    std::optional<std::string> execution_user;
};
struct FileRead {
    using Answer = response::FileChunk;
    std::string path;
    std::uint64_t offset = 0;
    std::optional<std::string> execution_user;
};
struct FileWriteStart {
    using Answer = response::FileWriteStarted;
    base::Uuid owner;
    std::string path;
    std::uint64_t expected_size = 0;
    bool overwrite = false;
    std::optional<std::string> execution_user;
};
struct FileWriteChunk {
    using Answer = response::FileWriteAccepted;
    base::Uuid owner;
    base::Uuid upload_id;
    std::uint64_t offset = 0;
    Bytes data;
    std::optional<std::string> execution_user;
};
struct FileWriteFinish {
    using Answer = response::FileWriteFinished;
    base::Uuid owner;
    base::Uuid upload_id;
    std::optional<std::string> execution_user;
};
struct FileCreateDirectory {
    using Answer = response::FilePath;
    std::string path;
    bool create_parents = false;
    std::optional<std::string> execution_user;
};
struct FileMove {
    using Answer = response::FilePath;
    std::string source_path;
    std::string destination_path;
    std::optional<std::string> execution_user;
};
struct FileDelete {
    using Answer = response::FilePath;
    std::string path;
    bool recursive = false;
    std::optional<std::string> execution_user;
};

}  // namespace request

}  // namespace quorvane::root_helper

// The wire forms, used by the reader and the writer.
namespace quorvane::json {

template <>
struct Record<root_helper::request::FileList> {
    using T = root_helper::request::FileList;
    static constexpr std::string_view name = "FileList";
    static constexpr std::string_view tag = "file_list";
    static constexpr auto fields = std::make_tuple(
        field("path", &T::path), optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileRead> {
    using T = root_helper::request::FileRead;
    static constexpr std::string_view name = "FileRead";
    static constexpr std::string_view tag = "file_read";
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path), field("offset", &T::offset),
                        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileWriteStart> {
    using T = root_helper::request::FileWriteStart;
    static constexpr std::string_view name = "FileWriteStart";
    static constexpr std::string_view tag = "file_write_start";
    static constexpr auto fields = std::make_tuple(
        field("owner", &T::owner), field("path", &T::path),
        field("expected_size", &T::expected_size), field("overwrite", &T::overwrite),
        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileWriteChunk> {
    using T = root_helper::request::FileWriteChunk;
    static constexpr std::string_view name = "FileWriteChunk";
    static constexpr std::string_view tag = "file_write_chunk";
    static constexpr auto fields = std::make_tuple(
        field("owner", &T::owner), field("upload_id", &T::upload_id), field("offset", &T::offset),
        field("data", &T::data), optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileWriteFinish> {
    using T = root_helper::request::FileWriteFinish;
    static constexpr std::string_view name = "FileWriteFinish";
    static constexpr std::string_view tag = "file_write_finish";
    static constexpr auto fields =
        std::make_tuple(field("owner", &T::owner), field("upload_id", &T::upload_id),
                        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileCreateDirectory> {
    using T = root_helper::request::FileCreateDirectory;
    static constexpr std::string_view name = "FileCreateDirectory";
    static constexpr std::string_view tag = "file_create_directory";
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path), field("create_parents", &T::create_parents),
                        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileMove> {
    using T = root_helper::request::FileMove;
    static constexpr std::string_view name = "FileMove";
    static constexpr std::string_view tag = "file_move";
    static constexpr auto fields = std::make_tuple(
        field("source_path", &T::source_path), field("destination_path", &T::destination_path),
        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::request::FileDelete> {
    using T = root_helper::request::FileDelete;
    static constexpr std::string_view name = "FileDelete";
    static constexpr std::string_view tag = "file_delete";
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path), field("recursive", &T::recursive),
                        optional_field("execution_user", &T::execution_user));
};
template <>
struct Record<root_helper::response::FileListing> {
    using T = root_helper::response::FileListing;
    static constexpr std::string_view name = "FileListing";
    static constexpr std::string_view tag = "file_listing";
    static constexpr auto fields = std::make_tuple(field("listing", &T::listing));
};
template <>
struct Record<root_helper::response::FileChunk> {
    using T = root_helper::response::FileChunk;
    static constexpr std::string_view name = "FileChunk";
    static constexpr std::string_view tag = "file_chunk";
    static constexpr auto fields = std::make_tuple(field("chunk", &T::chunk));
};
template <>
struct Record<root_helper::response::FileWriteStarted> {
    using T = root_helper::response::FileWriteStarted;
    static constexpr std::string_view name = "FileWriteStarted";
    static constexpr std::string_view tag = "file_write_started";
    static constexpr auto fields = std::make_tuple(field("upload_id", &T::upload_id));
};
template <>
struct Record<root_helper::response::FileWriteAccepted> {
    using T = root_helper::response::FileWriteAccepted;
    static constexpr std::string_view name = "FileWriteAccepted";
    static constexpr std::string_view tag = "file_write_accepted";
    static constexpr auto fields = std::make_tuple(field("next_offset", &T::next_offset));
};
template <>
struct Record<root_helper::response::FileWriteFinished> {
    using T = root_helper::response::FileWriteFinished;
    static constexpr std::string_view name = "FileWriteFinished";
    static constexpr std::string_view tag = "file_write_finished";
    static constexpr auto fields = std::make_tuple(field("file", &T::file));
};
template <>
struct Record<root_helper::response::FilePath> {
    using T = root_helper::response::FilePath;
    static constexpr std::string_view name = "FilePath";
    static constexpr std::string_view tag = "file_path";
    static constexpr auto fields = std::make_tuple(field("path", &T::path));
};

}  // namespace quorvane::json
