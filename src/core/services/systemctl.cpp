#include "core/services/systemctl.hpp"

#include "core/base/unicode.hpp"

namespace quorvane::services {

std::string property_argument() {
    return "--property=" + std::string(kPropertyList);
}

Result<std::string> run_systemctl(command::Runner& runner, std::vector<std::string> args,
                                  std::chrono::milliseconds timeout) {
    std::vector<std::string> argv{"--no-ask-password"};
    argv.insert(argv.end(), std::make_move_iterator(args.begin()),
                std::make_move_iterator(args.end()));
    // One byte past the limit is kept, so an overlong output is told apart from one that is
    // exactly at it; the rest is read and dropped.
    auto out = runner.run({.tool = command::Tool::Systemctl,
                           .args = std::move(argv),
                           .timeout = timeout,
                           .output_cap = kMaxSystemctlOutput + 1,
                           .lookup = command::Lookup::FixedPath,
                           .environment = command::Environment::Controlled});
    if (!out) {
        using enum command::CommandErrorKind;
        switch (out.error().kind()) {
        case Failed:
        case TimedOut: return ServiceErrorKind::OperationFailed;
        case OutputLimit: return ServiceErrorKind::TooMuchData;
        case InvalidArgument:
        case NotFound:
        case Spawn:
        case Io: return ServiceError{ServiceErrorKind::Io, Cause::of(out.error())};
        }
        return ServiceError{ServiceErrorKind::Io, Cause::of(out.error())};
    }
    if (out->out.size() > kMaxSystemctlOutput) return ServiceErrorKind::TooMuchData;
    if (!base::is_valid_utf8(out->out)) return ServiceErrorKind::InvalidData;
    return std::move(out->out);
}

}  // namespace quorvane::services
