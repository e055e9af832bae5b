#pragma once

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
