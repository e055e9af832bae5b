#include "core/base/log.hpp"
#include "core/credentials/credential_store.hpp"
#include "core/pairing/control_files.hpp"

#include <chrono>

#include "daemon/pairing_console.hpp"
#include "daemon/subcommand.hpp"

namespace quorvane::daemon {
namespace {

const log::Target& agent_target() {
    static const log::Target t{std::string(log::kAgentTarget)};
    return t;
}

}  // namespace

boost::asio::awaitable<ProcessResult<>> pair_on_install(SubcommandContext& context) {
    const std::filesystem::path state_directory = context.config.state_directory;
    if (auto owner = check_state_directory_owner(state_directory); !owner) co_return owner;

    auto stored = credentials::load_locked(credentials::CredentialStore(state_directory));
    if (!stored) co_return ProcessError::from(stored.error());
    if (!stored->empty()) {
        agent_target().info("first-install pairing skipped because a credential already exists");
        co_return ProcessResult<>{};
    }

    const auto clock = pairing::system_pairing_clock();
    if (auto opened = pairing::open_window(state_directory, *clock); !opened) {
        co_return ProcessError::from(opened.error());
    }
    agent_target().info("first-install pairing window opened for five minutes");

    auto prompt = co_await pairing::wait_for_prompt(state_directory, kPromptWait, clock);
    if (!prompt) {
        // Only a window that closed without a client is a normal end of an unattended install;
        // an unreadable or unsafe prompt file is a failure and is reported as one.
        if (prompt.error().kind() == pairing::PairingErrorKind::Expired) {
            agent_target().info("first-install pairing window closed without a request",
                                log::field("error", prompt.error().message()));
            co_return ProcessResult<>{};
        }
        co_return ProcessError::from(prompt.error());
    }

    if (auto written = pairing::write_decision(state_directory, prompt->pairing_id, true);
        !written) {
        co_return ProcessError::from(written.error());
    }
    auto result =
        co_await pairing::wait_for_result(state_directory, prompt->pairing_id, kResultWait, clock);
    if (!result) co_return ProcessError::from(result.error());
    if (!result->paired) co_return ProcessError(result->message);
    agent_target().info("first-install pairing completed");
    co_return ProcessResult<>{};
}

}  // namespace quorvane::daemon
