#pragma once

#include "core/base/json/codec.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorvane::payloads {

// Paths are absolute UTF-8 texts used unchanged; results echo the caller's text. A present
// `execution_user` sends the work to a worker running as that login user.

struct FilesListPayload {
    std::string path;
    std::optional<std::string> execution_user;
};

struct FilesReadPayload {
    std::string path;
    std::uint64_t offset = 0;
    std::optional<std::string> execution_user;
};

struct FilesCreateDirectoryPayload {
    std::string path;
    bool create_parents = false;
    std::optional<std::string> execution_user;
};

struct FilesMovePayload {
    std::string source_path;
    std::string destination_path;
    std::optional<std::string> execution_user;
};

struct FilesDeletePayload {
    std::string path;
    bool recursive = false;
    std::optional<std::string> execution_user;
};

struct FilesWriteStartPayload {
    std::string path;
    std::uint64_t expected_size = 0;
    bool overwrite = false;
    std::optional<std::string> execution_user;
};

struct FilesWriteChunkPayload {
    base::Uuid upload_id;
    std::uint64_t offset = 0;
    std::string data;  // standard padded base64 of the chunk's bytes
    std::optional<std::string> execution_user;
};

struct FilesWriteFinishPayload {
    base::Uuid upload_id;
    std::optional<std::string> execution_user;
};

enum class FileEntryKind { File, Directory, Symlink, Other };

struct FileEntry {
    std::string name;
    std::string path;
    FileEntryKind kind = FileEntryKind::Other;
    std::uint64_t size = 0;
    std::optional<base::DateTime> modified_at;  // none when the time has no valid value
};

struct FilesListingPayload {
    std::string path;
    std::optional<std::string> parent_path;  // none for the root
    std::vector<FileEntry> entries;
    bool truncated = false;
};

struct FilesChunkPayload {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t next_offset = 0;
    std::uint64_t total_size = 0;
    std::string data;  // standard padded base64, at most 32,768 bytes before encoding
    bool eof = false;
    std::optional<base::DateTime> modified_at;
};

// The created directory, the move's destination or the deleted path.
struct FilesPathPayload {
    std::string path;
};

struct FilesWriteStartedPayload {
    base::Uuid upload_id;
};

struct FilesWriteAcceptedPayload {
    base::Uuid upload_id;
    std::uint64_t next_offset = 0;
};

struct FilesWriteFinishedPayload {
    std::string path;
    std::uint64_t size = 0;
};

}  // namespace quorvane::payloads

// The wire forms, one declaration per record for reader and writer. Absent optionals are written
// as null; a request's trailing `execution_user` may be left out of its array form.
namespace quorvane::json {

template <>
struct Enum<payloads::FileEntryKind> {
    static constexpr auto values = std::to_array<EnumName<payloads::FileEntryKind>>(
        {{payloads::FileEntryKind::File, "file"},
         {payloads::FileEntryKind::Directory, "directory"},
         {payloads::FileEntryKind::Symlink, "symlink"},
         {payloads::FileEntryKind::Other, "other"}});
};

template <>
struct Record<payloads::FilesListPayload> {
    using T = payloads::FilesListPayload;
    static constexpr std::string_view name = "FilesListPayload";
    static constexpr auto fields = std::make_tuple(
        field("path", &T::path),
        optional_field("execution_user", &T::execution_user, Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<payloads::FilesReadPayload> {
    using T = payloads::FilesReadPayload;
    static constexpr std::string_view name = "FilesReadPayload";
    static constexpr auto fields = std::make_tuple(
        field("path", &T::path), field("offset", &T::offset),
        optional_field("execution_user", &T::execution_user, Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<payloads::FilesCreateDirectoryPayload> {
    using T = payloads::FilesCreateDirectoryPayload;
    static constexpr std::string_view name = "FilesCreateDirectoryPayload";
    static constexpr auto fields = std::make_tuple(
        field("path", &T::path), field("create_parents", &T::create_parents),
        optional_field("execution_user", &T::execution_user, Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<payloads::FilesMovePayload> {
    using T = payloads::FilesMovePayload;
    static constexpr std::string_view name = "FilesMovePayload";
    static constexpr auto fields = std::make_tuple(
        field("source_path", &T::source_path), field("destination_path", &T::destination_path),
        optional_field("execution_user", &T::execution_user, Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<payloads::FilesDeletePayload> {
    using T = payloads::FilesDeletePayload;
    static constexpr std::string_view name = "FilesDeletePayload";
    static constexpr auto fields = std::make_tuple(
        field("path", &T::path), field("recursive", &T::recursive),
        optional_field("execution_user", &T::execution_user, Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<payloads::FilesWriteStartPayload> {
    using T = payloads::FilesWriteStartPayload;
    static constexpr std::string_view name = "FilesWriteStartPayload";
    static constexpr auto fields = std::make_tuple(
        field("path", &T::path), field("expected_size", &T::expected_size),
        field("overwrite", &T::overwrite),
        optional_field("execution_user", &T::execution_user, Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<payloads::FilesWriteChunkPayload> {
    using T = payloads::FilesWriteChunkPayload;
    static constexpr std::string_view name = "FilesWriteChunkPayload";
    static constexpr auto fields = std::make_tuple(
        field("upload_id", &T::upload_id), field("offset", &T::offset), field("data", &T::data),
        optional_field("execution_user", &T::execution_user, Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<payloads::FilesWriteFinishPayload> {
    using T = payloads::FilesWriteFinishPayload;
    static constexpr std::string_view name = "FilesWriteFinishPayload";
    static constexpr auto fields = std::make_tuple(
        field("upload_id", &T::upload_id),
        optional_field("execution_user", &T::execution_user, Absent::Null, ArrayTail::MayOmit));
};

template <>
struct Record<payloads::FileEntry> {
    using T = payloads::FileEntry;
    static constexpr std::string_view name = "FileEntry";
    static constexpr auto fields =
        std::make_tuple(field("name", &T::name), field("path", &T::path), field("kind", &T::kind),
                        field("size", &T::size), optional_field("modified_at", &T::modified_at));
};

template <>
struct Record<payloads::FilesListingPayload> {
    using T = payloads::FilesListingPayload;
    static constexpr std::string_view name = "FilesListingPayload";
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path), optional_field("parent_path", &T::parent_path),
                        field("entries", &T::entries), field("truncated", &T::truncated));
};

template <>
struct Record<payloads::FilesChunkPayload> {
    using T = payloads::FilesChunkPayload;
    static constexpr std::string_view name = "FilesChunkPayload";
    static constexpr auto fields = std::make_tuple(
        field("path", &T::path), field("offset", &T::offset), field("next_offset", &T::next_offset),
        field("total_size", &T::total_size), field("data", &T::data), field("eof", &T::eof),
        optional_field("modified_at", &T::modified_at));
};

template <>
struct Record<payloads::FilesPathPayload> {
    using T = payloads::FilesPathPayload;
    static constexpr std::string_view name = "FilesPathPayload";
    static constexpr auto fields = std::make_tuple(field("path", &T::path));
};

template <>
struct Record<payloads::FilesWriteStartedPayload> {
    using T = payloads::FilesWriteStartedPayload;
    static constexpr std::string_view name = "FilesWriteStartedPayload";
    static constexpr auto fields = std::make_tuple(field("upload_id", &T::upload_id));
};

template <>
struct Record<payloads::FilesWriteAcceptedPayload> {
    using T = payloads::FilesWriteAcceptedPayload;
    static constexpr std::string_view name = "FilesWriteAcceptedPayload";
    static constexpr auto fields =
        std::make_tuple(field("upload_id", &T::upload_id), field("next_offset", &T::next_offset));
};

template <>
struct Record<payloads::FilesWriteFinishedPayload> {
    using T = payloads::FilesWriteFinishedPayload;
    static constexpr std::string_view name = "FilesWriteFinishedPayload";
    static constexpr auto fields =
        std::make_tuple(field("path", &T::path), field("size", &T::size));
};

}  // namespace quorvane::json
