#include "core/base/json/writer.hpp"
#include "core/base/rfc3339.hpp"
#include "core/base/uuid.hpp"
#include "core/command/process_runner.hpp"
#include "core/identity/device_identity.hpp"
#include "core/system_facts/collect.hpp"
#include "core/system_facts/identity_rules.hpp"
#include "core/system_facts/payload_json.hpp"
#include "core/validation/validation_error.hpp"

#include <cstdio>
#include <string>
#include <string_view>

#include "daemon/subcommand.hpp"

namespace quorvane::daemon {
namespace {

constexpr std::string_view kIdentityKind = "identity";
constexpr std::uint64_t kProtocolVersion = 1;

// The envelope's head check and the identity rules, in that order.
validation::Result<> check_envelope(std::string_view kind, const system_facts::SystemFacts& facts) {
    if (kind != kIdentityKind) {
        return validation::ValidationError::unexpected_message_kind(kIdentityKind,
                                                                    std::string(kind));
    }
    return system_facts::check_identity(facts);
}

}  // namespace

boost::asio::awaitable<ProcessResult<>> print_identity_envelope(SubcommandContext& context) {
    auto device_id = identity::load_or_create_device_id(context.config.state_directory);
    if (!device_id) {
        co_return ProcessError::with_context("stable identity check failed", device_id.error());
    }
    command::ProcessRunner runner;
    auto facts = system_facts::collect({runner}, *device_id);
    if (!facts) co_return ProcessError::from(facts.error());

    const auto message_id = base::Uuid::new_v4();
    const auto sent_at = base::DateTime::now();
    const std::string_view kind = kIdentityKind;
    if (auto checked = check_envelope(kind, *facts); !checked) {
        co_return ProcessError("generated identity is invalid", {checked.error().message()});
    }

    std::string text;
    json::Writer out(text, json::Style::Pretty);
    out.begin_object();
    out.key("protocol_version");
    out.unsigned_integer(kProtocolVersion);
    out.key("message_id");
    out.string(message_id.to_string());
    out.key("sent_at");
    out.string(base::format_rfc3339(sent_at));
    out.key("kind");
    out.string(kind);
    out.key("payload");
    system_facts::write_json(out, *facts);
    out.end_object();
    text += '\n';
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        co_return ProcessError("failed to write to standard output");
    }
    co_return ProcessResult<>{};
}

}  // namespace quorvane::daemon
