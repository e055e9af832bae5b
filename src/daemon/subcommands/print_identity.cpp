#include "core/base/json/writer.hpp"
#include "core/command/process_runner.hpp"
#include "core/identity/device_identity.hpp"
#include "core/protocol/envelope.hpp"
#include "core/protocol/message_kinds.hpp"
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

constexpr std::string_view kIdentityKind = protocol::kinds::kIdentity.response;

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

    const std::string_view kind = kIdentityKind;
    if (auto checked = check_envelope(kind, *facts); !checked) {
        co_return ProcessError("generated identity is invalid", {checked.error().message()});
    }

    std::string text;
    json::Writer out(text, json::Style::Pretty);
    protocol::write_reply_envelope(out, kind,
                                   [&](json::Writer& w) { system_facts::write_json(w, *facts); });
    text += '\n';
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
        std::fflush(stdout) != 0) {
        co_return ProcessError("failed to write to standard output");
    }
    co_return ProcessResult<>{};
}

}  // namespace quorvane::daemon
