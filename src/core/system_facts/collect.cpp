#include "core/system_facts/collect.hpp"

#include "core/base/ascii.hpp"
#include "core/base/fd.hpp"
#include "core/base/version.hpp"
#include "core/system_facts/boot_id.hpp"
#include "core/system_facts/bounded_command.hpp"
#include "core/system_facts/capability_catalogue.hpp"
#include "core/system_facts/text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace quorvane::system_facts {
namespace {

std::string lookup(const OsReleaseTable& table, std::string_view key, std::string_view fallback) {
    const auto found = table.find(key);
    return found == table.end() ? std::string(fallback) : found->second;
}

}  // namespace

Result<OsReleaseTable> read_os_release(const SystemRoot& root) {
    const auto path = root.resolve(kOsReleasePath);
    struct stat st {};
    // A file that cannot even be looked at means no key is known: every default applies.
    if (::stat(path.c_str(), &st) != 0) return OsReleaseTable{};

    // Opened without blocking and judged by fstat, so what is checked is what is read.
    const base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) return os_error(SystemFactsErrorKind::ReadOsRelease);
    if (::fstat(fd.get(), &st) != 0) return os_error(SystemFactsErrorKind::InspectOsRelease);
    if (!S_ISREG(st.st_mode) || st.st_size > static_cast<off_t>(kMaxOsReleaseBytes)) {
        return SystemFactsErrorKind::OsReleaseNotBounded;
    }
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error(SystemFactsErrorKind::ReadOsRelease);
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        // The file grew after the check.
        if (text.size() > kMaxOsReleaseBytes) return SystemFactsErrorKind::OsReleaseNotBounded;
    }
    if (!is_valid_utf8(text)) {
        return SystemFactsError{SystemFactsErrorKind::ReadOsRelease,
                                Cause::text("stream did not contain valid UTF-8")};
    }
    return parse_os_release(text);
}

payloads::OperatingSystemPayload operating_system_from(const OsReleaseTable& table,
                                                       std::string kernel_release) {
    payloads::OperatingSystemPayload os;
    os.id = base::to_ascii_lower(lookup(table, "ID", "unknown"));
    os.version_id = lookup(table, "VERSION_ID", "unknown");
    os.pretty_name = lookup(table, "PRETTY_NAME", "Unknown Linux");
    os.kernel_release = std::move(kernel_release);
    return os;
}

Result<SystemFacts> collect(const FactSources& sources, const base::Uuid& device_id) {
    auto table = read_os_release(sources.root);
    if (!table) return table.error();
    auto kernel = run_bounded_command(sources.runner, command::Tool::Uname, {"-r"});
    const auto boot_id = read_boot_id(sources.root);
    auto hostname = run_bounded_command(sources.runner, command::Tool::Hostname, {});

    SystemFacts facts;
    facts.device_id = device_id;
    facts.boot_id = boot_id;
    facts.agent_version = std::string(base::kAgentVersion);
    facts.agent_build = kAgentBuild;
    facts.hostname = hostname.value_or(std::string(kUnknownHost));
    facts.architecture = std::string(kArchitecture);
    facts.operating_system = operating_system_from(*table, kernel.value_or("unknown"));
    facts.capabilities = capability_catalogue();
    return facts;
}

}  // namespace quorvane::system_facts
