#pragma once

#include "core/files/file_error.hpp"
#include "core/files/protection.hpp"
#include "core/payloads/files_records.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace quorvane::files {

// The five stateless file operations. Each takes the caller's path texts unchanged, applies the
// path rule, and works through descriptors: the parent of the entry is opened once and the entry
// is reached with the *at calls, so no link or rename can swap what was checked for something
// else. `protection` names the directory that stays out of reach.

inline constexpr std::size_t kMaxListingEntries = 512;
inline constexpr std::size_t kMaxChunkBytes = 32768;

// One directory, links followed for the path itself but never for its entries.
Result<payloads::FilesListingPayload> list_directory(std::string_view path,
                                                     const Protection& protection);

// At most 32,768 bytes of a regular file from `offset`, with one read. Links are refused.
Result<payloads::FilesChunkPayload> read_chunk(std::string_view path, std::uint64_t offset,
                                               const Protection& protection);

// A directory with bits 0777 less the umask; with `create_parents` its missing ancestors too.
Result<std::string> create_directory(std::string_view path, bool create_parents,
                                     const Protection& protection);

// One rename that never replaces an existing destination.
Result<std::string> move_entry(std::string_view source, std::string_view destination,
                               const Protection& protection);

// Unlinks an entry; a directory with `recursive` goes with its whole tree, links inside it
// removed as links.
Result<std::string> delete_entry(std::string_view path, bool recursive,
                                 const Protection& protection);

}  // namespace quorvane::files
