#include "core/storage/storage.hpp"

#include "core/storage/list_storage.hpp"

#include <string>
#include <utility>

namespace quorvane::storage {
namespace {

// The tool's standard output, or its error: a tool killed at its time limit failed like one
// that ended by any other signal.
Result<std::string> run_tool(command::Runner& runner, command::Tool tool,
                             std::vector<std::string> args, std::chrono::milliseconds limit,
                             StorageErrorKind failed, StorageErrorKind too_large) {
    command::Invocation invocation{.tool = tool,
                                   .args = std::move(args),
                                   .timeout = limit,
                                   .output_cap = kMaxToolOutputBytes,
                                   .stop_at_cap = true};
    auto output = runner.run(invocation);
    if (!output) {
        switch (output.error().kind()) {
        case command::CommandErrorKind::Failed:
        case command::CommandErrorKind::TimedOut: return failed;
        case command::CommandErrorKind::OutputLimit: return too_large;
        case command::CommandErrorKind::InvalidArgument:
        case command::CommandErrorKind::NotFound:
        case command::CommandErrorKind::Spawn:
        case command::CommandErrorKind::Io: break;
        }
        return StorageError{StorageErrorKind::Io, Cause::of(output.error())};
    }
    if (output->out.size() > kMaxToolOutputBytes) return too_large;
    return std::move(output->out);
}

}  // namespace

Result<payloads::StorageListingPayload> storage_list(command::Runner& runner,
                                                     const StorageBounds& bounds) {
    auto mounts = run_tool(runner, command::Tool::Findmnt,
                           {"--json", "--list", "--bytes", "--real", "--output",
                            "SOURCE,TARGET,FSTYPE,UUID,SIZE,USED,AVAIL,OPTIONS"},
                           bounds.findmnt_time_limit, StorageErrorKind::FindmntFailed,
                           StorageErrorKind::FindmntOutputTooLarge);
    if (!mounts) return mounts.error();
    auto devices = run_tool(runner, command::Tool::Lsblk,
                            {"--json", "--list", "--bytes", "--output",
                             "PATH,PKNAME,TYPE,FSTYPE,UUID,SIZE,MOUNTPOINTS,RO,RM,MODEL,TRAN"},
                            bounds.lsblk_time_limit, StorageErrorKind::LsblkFailed,
                            StorageErrorKind::LsblkOutputTooLarge);
    if (!devices) return devices.error();
    return list_storage(*mounts, *devices);
}

}  // namespace quorvane::storage
