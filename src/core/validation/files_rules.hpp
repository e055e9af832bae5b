#pragma once

#include "core/payloads/files_records.hpp"
#include "core/validation/validation_error.hpp"

namespace quorvane::validation {

// Rules of the file request payloads. Paths always report "files.path" and execution users
// "user.username"; `upload_id`, the chunk's `offset` and the boolean flags are not checked.

Result<> validate_files_list(const payloads::FilesListPayload& payload);
Result<> validate_files_read(const payloads::FilesReadPayload& payload);
Result<> validate_files_write_start(const payloads::FilesWriteStartPayload& payload);
Result<> validate_files_write_chunk(const payloads::FilesWriteChunkPayload& payload);
Result<> check_optional_username(const payloads::FilesWriteFinishPayload& payload);
Result<> validate_path_payload(const payloads::FilesDeletePayload& payload);
Result<> validate_path_payload(const payloads::FilesCreateDirectoryPayload& payload);
Result<> validate_files_move(const payloads::FilesMovePayload& payload);

}  // namespace quorvane::validation
