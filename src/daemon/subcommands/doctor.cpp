#include "core/identity/device_identity.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

#include "daemon/subcommand.hpp"

namespace quorvane::daemon {
namespace {

// The transports a mode would use, as the report names them.
enum class TransportKind { LocalHttps, P2p, Relay };

constexpr std::string_view transport_kind_name(TransportKind kind) noexcept {
    switch (kind) {
    case TransportKind::LocalHttps: return "LocalHttps";
    case TransportKind::P2p: return "P2p";
    case TransportKind::Relay: return "Relay";
    }
    return "LocalHttps";
}

std::span<const TransportKind> transport_candidates(config::TransportMode mode) noexcept {
    static constexpr std::array kAll{TransportKind::LocalHttps, TransportKind::P2p,
                                     TransportKind::Relay};
    switch (mode) {
    case config::TransportMode::Disabled: return {};
    case config::TransportMode::Auto: return kAll;
    case config::TransportMode::LocalOnly: return std::span(kAll).first(1);
    }
    return {};
}

}  // namespace

boost::asio::awaitable<ProcessResult<>> print_doctor_report(SubcommandContext& context) {
    const auto& config = context.config;
    auto device_id = identity::load_or_create_device_id(config.state_directory);
    if (!device_id) {
        co_return ProcessError::with_context("stable identity check failed", device_id.error());
    }

    std::string candidates;
    for (auto kind : transport_candidates(config.transport_mode)) {
        if (!candidates.empty()) candidates += ", ";
        candidates += transport_kind_name(kind);
    }
    const std::string report = fmt::format(
        "QUORVANE Linux Agent doctor\n"
        "device_id={}\n"
        "state_directory={}\n"
        "transport_mode={}\n"
        "transport_candidates=[{}]\n"
        "listen_address={}:{}\n"
        "release_ready=false\n",
        device_id->to_string(), display_path(config.state_directory),
        config::display_name(config.transport_mode), candidates, config.bind_address.to_string(),
        config.port);
    // A report that could not be written is not a success.
    if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size() ||
        std::fflush(stdout) != 0) {
        co_return ProcessError("failed to write to standard output");
    }
    co_return ProcessResult<>{};
}

}  // namespace quorvane::daemon
