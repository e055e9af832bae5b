#pragma once

#include "core/base/error.hpp"

namespace quorvane::system_facts {

// Only the os-release file can fail the collection; every other source has a default.
enum class SystemFactsErrorKind { InspectOsRelease, OsReleaseNotBounded, ReadOsRelease };

constexpr ErrorInfo describe(SystemFactsErrorKind kind) noexcept {
    using enum SystemFactsErrorKind;
    switch (kind) {  // no default: a kind without a text does not build
    case InspectOsRelease: return {"InspectOsRelease", "failed to inspect /etc/os-release", true};
    case OsReleaseNotBounded:
        return {"OsReleaseNotBounded", "/etc/os-release is not a bounded regular file"};
    case ReadOsRelease: return {"ReadOsRelease", "failed to read /etc/os-release", true};
    }
    return {"Unknown", "unknown system facts error"};
}

using SystemFactsError = Error<SystemFactsErrorKind>;
template <class T>
using Result = boost::system::result<T, SystemFactsError>;

}  // namespace quorvane::system_facts
