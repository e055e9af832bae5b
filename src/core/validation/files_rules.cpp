#include "core/validation/files_rules.hpp"

#include "core/validation/shared_rules.hpp"

namespace quorvane::validation {
namespace {

// Chunks carry 1 to 32,768 bytes, the size of one read or write of the file services.
constexpr std::size_t kMaxChunkBytes = 32768;

Result<> check_path_and_user(const std::string& path, const std::optional<std::string>& user) {
    if (auto r = check_absolute_path(path); !r) return r;
    return check_execution_user(user);
}

}  // namespace

Result<> validate_files_list(const payloads::FilesListPayload& payload) {
    return check_path_and_user(payload.path, payload.execution_user);
}

Result<> validate_files_read(const payloads::FilesReadPayload& payload) {
    if (auto r = check_absolute_path(payload.path); !r) return r;
    if (auto r = check_safe_integer(payload.offset, "files.read.offset"); !r) return r;
    return check_execution_user(payload.execution_user);
}

Result<> validate_files_write_start(const payloads::FilesWriteStartPayload& payload) {
    if (auto r = check_absolute_path(payload.path); !r) return r;
    if (auto r = check_safe_integer(payload.expected_size, "files.write_start.expected_size"); !r) {
        return r;
    }
    return check_execution_user(payload.execution_user);
}

Result<> validate_files_write_chunk(const payloads::FilesWriteChunkPayload& payload) {
    if (auto r = check_base64_data(payload.data, "files.write_chunk.data", kMaxChunkBytes, false);
        !r) {
        return r;
    }
    return check_execution_user(payload.execution_user);
}

Result<> check_optional_username(const payloads::FilesWriteFinishPayload& payload) {
    return check_execution_user(payload.execution_user);
}

Result<> validate_path_payload(const payloads::FilesDeletePayload& payload) {
    return check_path_and_user(payload.path, payload.execution_user);
}

Result<> validate_path_payload(const payloads::FilesCreateDirectoryPayload& payload) {
    return check_path_and_user(payload.path, payload.execution_user);
}

Result<> validate_files_move(const payloads::FilesMovePayload& payload) {
    if (auto r = check_absolute_path(payload.source_path); !r) return r;
    if (auto r = check_absolute_path(payload.destination_path); !r) return r;
    return check_execution_user(payload.execution_user);
}

}  // namespace quorvane::validation
