#pragma once

#include "core/base/uuid.hpp"
#include "core/command/runner.hpp"
#include "core/payloads/identity_records.hpp"
#include "core/system_facts/os_release_parser.hpp"
#include "core/system_facts/system_facts_error.hpp"
#include "core/system_facts/system_root.hpp"

#include <string_view>

namespace quorvane::system_facts {

// The facts that identify the machine and the agent, collected once at start. Their JSON form is
// the identity payload, so they are the same record.
using SystemFacts = payloads::IdentityPayload;

inline constexpr std::uint32_t kAgentBuild = 1;
// The processor family this build runs on, as the identity payload names it.
#if defined(__x86_64__)
inline constexpr std::string_view kArchitecture = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchitecture = "aarch64";
#elif defined(__powerpc64__) && defined(__LITTLE_ENDIAN__)
inline constexpr std::string_view kArchitecture = "ppc64le";
#elif defined(__s390x__)
inline constexpr std::string_view kArchitecture = "s390x";
#elif defined(__riscv) && __riscv_xlen == 64
inline constexpr std::string_view kArchitecture = "riscv64";
#else
#error "name this processor family for the identity payload"
#endif
inline constexpr std::string_view kOsReleasePath = "/etc/os-release";
inline constexpr std::size_t kMaxOsReleaseBytes = 65536;
inline constexpr std::string_view kUnknownHost = "unknown-host";

// Where the facts come from: the daemon passes its runner and the real root.
struct FactSources {
    command::Runner& runner;  // runs `uname -r` and `hostname`
    SystemRoot root{};
};

// The key-value table of /etc/os-release below the root; an empty table when the file cannot
// even be inspected.
Result<OsReleaseTable> read_os_release(const SystemRoot& root);

// The operating-system record from an os-release table and the kernel release.
payloads::OperatingSystemPayload operating_system_from(const OsReleaseTable& table,
                                                       std::string kernel_release);

// Blocking: reads two files and runs two short programs.
Result<SystemFacts> collect(const FactSources& sources, const base::Uuid& device_id);

}  // namespace quorvane::system_facts
