#include "core/pairing/control_files.hpp"
#include "core/protocol/capabilities.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <string>

#include "daemon/pairing_console.hpp"
#include "daemon/subcommand.hpp"

namespace quorvane::daemon {
namespace {

ProcessResult<> print(const std::string& text) {
    if (std::fputs(text.c_str(), stdout) < 0) return ProcessError(Cause::os_errno(errno).message());
    return {};
}

}  // namespace

boost::asio::awaitable<ProcessResult<>> pair_interactively(SubcommandContext& context) {
    const std::filesystem::path state_directory = context.config.state_directory;
    if (auto owner = check_state_directory_owner(state_directory); !owner) co_return owner;
    const auto clock = pairing::system_pairing_clock();

    if (auto opened = pairing::open_window(state_directory, *clock); !opened) {
        co_return ProcessError::from(opened.error());
    }
    if (auto r = print("Kopplungsfenster für fünf Minuten geöffnet.\n"
                       "Wähle diesen Linux-Agent jetzt in QUORVANE aus …\n");
        !r) {
        co_return r;
    }
    std::fflush(stdout);

    auto prompt = co_await pairing::wait_for_prompt(state_directory, kPromptWait, clock);
    if (!prompt) co_return ProcessError::from(prompt.error());

    // The code alone does not unmask a stranger who answers the app as the agent: it can search
    // its own challenge until the codes agree. The fingerprint that the app pins is the second
    // fact the operator can compare.
    std::string text =
        "\nClient: " + console_client_name(prompt->client_name) +
        "\nVergleichscode: " + prompt->comparison_code +
        "\nZertifikat des Agenten (SHA-256): " + console_certificate_fingerprint(state_directory) +
        "\nBerechtigungen: ";
    bool root_terminal = false;
    for (std::size_t i = 0; i < prompt->accepted_capabilities.size(); ++i) {
        if (i > 0) text += ", ";
        text += prompt->accepted_capabilities[i];
        root_terminal = root_terminal ||
                        prompt->accepted_capabilities[i] == protocol::capabilities::kTerminalRoot;
    }
    text += "\n";
    if (root_terminal) {
        text += "ACHTUNG: Dieser Client darf nach lokaler Gerätefreigabe Root-Terminals öffnen.\n";
    }
    text += "Stimmt derselbe Code auf dem iPad? [j/N] ";
    if (auto r = print(text); !r) co_return r;
    if (std::fflush(stdout) != 0) co_return ProcessError(Cause::os_errno(errno).message());

    auto answer = co_await read_pairing_answer(context.runtime.blocking_pool());
    if (!answer) co_return answer.error();

    if (auto written = pairing::write_decision(state_directory, prompt->pairing_id, *answer);
        !written) {
        co_return ProcessError::from(written.error());
    }
    // The daemon completes a rejection on its own; its result is not awaited.
    if (!*answer) co_return ProcessError("Kopplung wurde lokal abgelehnt");

    auto result =
        co_await pairing::wait_for_result(state_directory, prompt->pairing_id, kResultWait, clock);
    if (!result) co_return ProcessError::from(result.error());
    if (!result->paired) co_return ProcessError(result->message);
    if (auto r = print(result->message + "\n"); !r) co_return r;
    std::fflush(stdout);
    co_return ProcessResult<>{};
}

}  // namespace quorvane::daemon
