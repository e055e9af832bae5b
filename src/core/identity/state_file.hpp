#pragma once

#include "core/base/error.hpp"
#include "core/identity/credential_store_error.hpp"

#include <boost/system/result.hpp>

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quorvane::identity {

// The temporary file beside `target` that a write goes through: ".<name>.<uuid>.tmp", where
// <name> is the target's last component, or "state" when that is not valid UTF-8.
std::filesystem::path temporary_path_for(const std::filesystem::path& target);

// Atomically replaces (or creates) `target` with exactly `bytes`, mode 0600: a temporary file
// beside it, written and synced, renamed over it. The parent is prepared as a state directory.
// Readers see the old or the new complete file; on failure the target keeps its content and the
// temporary file is gone.
Result<void, CredentialStoreError> write_state_file(const std::filesystem::path& target,
                                                    std::string_view bytes);

// write_state_file, then the parent directory synced too, so that the new file survives a
// power loss once this returns.
Result<void, CredentialStoreError> write_state_file_synced(const std::filesystem::path& target,
                                                           std::string_view bytes);

// write_state_file_synced for a file that is later written in place (overwrite_state_file):
// every byte of it written, so that it holds all its blocks, and copy-on-write turned off while
// it is still empty where the file system has it (btrfs), so that a write in place needs no new
// space there either.
Result<void, CredentialStoreError> write_state_file_for_overwrites(
    const std::filesystem::path& target, std::string_view bytes);

// Writes `bytes` at `offset` of the state file `target`, which must be a regular file (never a
// symbolic link) of `size` bytes, and syncs its data. Its size stays, so where the file holds
// its blocks (above) this needs no new space. False, with nothing written, when `target` is
// absent or of another size; UnsafePath when it is not a regular file or `bytes` would not fit.
Result<bool, CredentialStoreError> overwrite_state_file(const std::filesystem::path& target,
                                                        std::uintmax_t size, std::uintmax_t offset,
                                                        std::string_view bytes);

// What a checked read demands of the file beyond being a regular file, never a symbolic link.
struct ReadRules {
    std::uintmax_t max_bytes = 0;
    // Owned by the effective user, with no permission bit for group or others.
    bool owner_only = false;
};

// How read_checked_file failed; `error` is the system's error for Inspect, Open and Read.
struct ReadFailure {
    enum class Reason {
        Inspect,
        Open,
        Read,
        SymbolicLink,
        NotRegular,
        OtherOwner,
        OthersMayAccess,
        TooLarge
    };
    Reason reason;
    std::error_code error;
};

// Reads a whole file held to `rules`: opened without following links and without blocking,
// checked on the opened descriptor and read with the bound. When the open or a check fails, the
// name's own status says why (a link, a directory, a missing file), as a look before the open
// would have.
boost::system::result<std::string, ReadFailure> read_checked_file(const std::filesystem::path& path,
                                                                  const ReadRules& rules);
// The same into `bytes`, which keeps its storage from one read to the next: a caller that reads
// one file on every request reuses one buffer. `bytes` holds the file on success.
boost::system::result<void, ReadFailure> read_checked_file(const std::filesystem::path& path,
                                                           const ReadRules& rules,
                                                           std::string& bytes);

// Reads a whole state file: a regular file, never a symbolic link, of at most `max_bytes`
// (anything else is UnsafePath), by read_checked_file.
Result<std::string, CredentialStoreError> read_state_file(const std::filesystem::path& path,
                                                          std::uintmax_t max_bytes);
// The same into a reused buffer.
Result<void, CredentialStoreError> read_state_file(const std::filesystem::path& path,
                                                   std::uintmax_t max_bytes, std::string& bytes);

// How create_file_once failed; `step` says where, `error` is the system's error.
struct CreateOnceFailure {
    enum class Step { CreateTemporary, Write, Link };
    Step step;
    std::error_code error;

    // The target existed already (another writer won, or an earlier run created it).
    bool target_exists() const noexcept {
        return step == Step::Link && error == std::errc::file_exists;
    }
};

// Creates `target` with exactly `bytes` and `mode`, only if nothing has that name: a temporary
// file beside it is written and synced, then hard-linked to the name (which fails if the name
// exists) and removed. A crash at any point leaves either no target or the complete one, never
// a partly written file. The parent directory must exist (callers prepare it).
boost::system::result<void, CreateOnceFailure> create_file_once(const std::filesystem::path& target,
                                                                std::string_view bytes,
                                                                mode_t mode = 0600);

// Lets result<void, CreateOnceFailure>::value() throw; code checks results before using them.
[[noreturn]] void throw_exception_from_error(const CreateOnceFailure& failure,
                                             const boost::source_location& location);
[[noreturn]] void throw_exception_from_error(const ReadFailure& failure,
                                             const boost::source_location& location);

}  // namespace quorvane::identity
