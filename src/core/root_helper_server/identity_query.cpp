/*
 * Asks the id program for one number and sorts everything that can go wrong into two error kinds.
 * The query runs the tool through the caller's runner, refuses cut or undecodable output, and
 * hands the rest to the parser, whose empty result becomes a lookup error. No state is kept
 * between calls.
 */
#include "core/root_helper_server/identity_query.hpp"

#include "core/base/unicode.hpp"

#include <charconv>

namespace quorvane::root_helper_server {
using root_helper::Result;
using root_helper::RootHelperError;
using root_helper::RootHelperErrorKind;

namespace {

// id prints a short number; anything longer is not an answer.
constexpr std::size_t kOutputCap = 4096;

}  // namespace

std::optional<std::uint32_t> parse_id_output(std::string_view output) {
    output = base::trim_unicode_whitespace(output);
    // One plus sign is dropped at most: "+12" gives 12, while "+" alone and "++12" give nothing.
    if (!output.empty() && output.front() == '+') output.remove_prefix(1);
    if (output.empty()) return std::nullopt;
    for (char c : output) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(output.data(), output.data() + output.size(), value);
    // 4294967295 is accepted; 4294967296 passes the digit check above but overflows here and gives
    // nothing.
    if (ec != std::errc{} || end != output.data() + output.size()) return std::nullopt;
    return value;
}

Result<std::uint32_t> query_id_u32(command::Runner& runner, std::vector<std::string> args) {
    // The inherited environment, as id's answer must not depend on anything we set; the runner
    // gives it an empty standard input and captures both outputs.
    auto out = runner.run({.tool = command::Tool::Id,
                           .args = std::move(args),
                           .output_cap = kOutputCap,
                           .environment = command::Environment::Inherit});
    if (!out) {
        using enum command::CommandErrorKind;
        switch (out.error().kind()) {
        case Failed:
        case TimedOut:
        case OutputLimit: return RootHelperErrorKind::IdentityLookup;
        case InvalidArgument:
        case NotFound:
        case Spawn:
        case Io:
            // The system's error number is the preferred cause; without one, the command error
            // itself is kept.
            if (auto os = out.error().os_error()) {
                return RootHelperError{RootHelperErrorKind::Io, Cause::os(*os)};
            }
            return RootHelperError{RootHelperErrorKind::Io, Cause::of(out.error())};
        }
        return RootHelperErrorKind::IdentityLookup;
    }
    // Cut output could still be all digits and parse as a shorter, wrong number, so it is refused
    // before parsing.
    if (out->truncated || !base::is_valid_utf8(out->out)) {
        return RootHelperErrorKind::IdentityLookup;
    }
    auto value = parse_id_output(out->out);
    if (!value) return RootHelperErrorKind::IdentityLookup;
    return *value;
}

}  // namespace quorvane::root_helper_server
