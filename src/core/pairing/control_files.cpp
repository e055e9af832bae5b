#include "core/pairing/control_files.hpp"

#include "core/base/log.hpp"
#include "core/identity/credential_store_error.hpp"
#include "core/identity/state_file.hpp"

#include <boost/asio/this_coro.hpp>

#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorvane::pairing {
namespace {

using identity::CredentialStoreError;
using identity::CredentialStoreErrorKind;

const log::Target& control_files_target() {
    static const log::Target t{log::core_target("pairing")};
    return t;
}

PairingError store_error(CredentialStoreError error) {
    return PairingError{PairingErrorKind::Store, Cause::of(error)};
}

// The bytes of a control file by the reading rule of state files: a regular file, never a
// symbolic link, of at most kMaxControlFileBytes. An absent file is ControlFileMissing.
Result<std::string> read_control_bytes(const std::filesystem::path& path) {
    auto bytes = identity::read_state_file(path, kMaxControlFileBytes);
    if (bytes) return std::move(*bytes);
    if (bytes.error().os_error() == std::errc::no_such_file_or_directory) {
        return PairingErrorKind::ControlFileMissing;
    }
    return store_error(bytes.error());
}

template <class T>
Result<void> write_control_file(const std::filesystem::path& state_directory,
                                std::string_view file_name, const T& record) {
    const std::string bytes = json::write(record);
    auto written = identity::write_state_file(state_directory / file_name, bytes);
    if (!written) return store_error(written.error());
    return {};
}

// The polling pattern of the waits: an attempt at once; a usable record ends the wait; "nothing
// yet" pauses and retries until the deadline; any other error ends the wait at once.
template <class T, class Usable>
boost::asio::awaitable<Result<T>> poll(std::filesystem::path state_directory,
                                       std::string_view file_name,
                                       std::chrono::milliseconds timeout,
                                       std::shared_ptr<const PairingClock> clock, Usable usable) {
    const auto deadline = clock->steady_now() + timeout;
    for (;;) {
        auto record = read_control_file<T>(state_directory, file_name);
        if (record) {
            if (usable(*record)) co_return std::move(*record);
        } else if (record.error().kind() != PairingErrorKind::ControlFileMissing) {
            co_return record.error();
        }
        if (clock->steady_now() >= deadline) co_return PairingError{PairingErrorKind::Expired};
        co_await clock->pause(kPollInterval);
        const auto cancellation = co_await boost::asio::this_coro::cancellation_state;
        if (cancellation.cancelled() != boost::asio::cancellation_type::none) {
            co_return PairingError{PairingErrorKind::ClientGone};
        }
    }
}

}  // namespace

template <class T>
Result<T> read_control_file(const std::filesystem::path& state_directory,
                            std::string_view file_name) {
    auto bytes = read_control_bytes(state_directory / file_name);
    if (!bytes) return bytes.error();
    auto record = json::read<T>(*bytes);
    if (!record) {
        return PairingError{PairingErrorKind::DecodeControl, Cause::of(record.error())};
    }
    return std::move(*record);
}

template Result<PairingWindow> read_control_file<PairingWindow>(const std::filesystem::path&,
                                                                std::string_view);
template Result<PairingPrompt> read_control_file<PairingPrompt>(const std::filesystem::path&,
                                                                std::string_view);
template Result<PairingDecision> read_control_file<PairingDecision>(const std::filesystem::path&,
                                                                    std::string_view);
template Result<PairingResult> read_control_file<PairingResult>(const std::filesystem::path&,
                                                                std::string_view);

Result<void> open_window(const std::filesystem::path& state_directory, const PairingClock& clock) {
    clear_control_files(state_directory, true);
    const PairingWindow window{add_seconds(clock.utc_now(), kWindowSeconds)};
    return write_control_file(state_directory, kWindowFileName, window);
}

Result<void> write_prompt(const std::filesystem::path& state_directory,
                          const PairingPrompt& prompt) {
    return write_control_file(state_directory, kPromptFileName, prompt);
}

Result<void> write_decision(const std::filesystem::path& state_directory,
                            const base::Uuid& pairing_id, bool approved) {
    return write_control_file(state_directory, kDecisionFileName,
                              PairingDecision{pairing_id, approved});
}

Result<void> write_result(const std::filesystem::path& state_directory,
                          const base::Uuid& pairing_id, bool paired, std::string_view message) {
    return write_control_file(state_directory, kResultFileName,
                              PairingResult{pairing_id, paired, std::string(message)});
}

void remove_control_file(const std::filesystem::path& state_directory, std::string_view file_name) {
    const auto path = state_directory / file_name;
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        control_files_target().warn("failed to clear pairing control file",
                                    log::field("error", Cause::os_errno(errno).message()));
    }
}

void clear_control_files(const std::filesystem::path& state_directory, bool include_result) {
    const std::string_view names[] = {kWindowFileName, kPromptFileName, kDecisionFileName,
                                      kResultFileName};
    for (std::size_t i = 0; i < (include_result ? 4u : 3u); ++i) {
        remove_control_file(state_directory, names[i]);
    }
}

boost::asio::awaitable<Result<PairingPrompt>> wait_for_prompt(
    std::filesystem::path state_directory, std::chrono::milliseconds timeout,
    std::shared_ptr<const PairingClock> clock) {
    co_return co_await poll<PairingPrompt>(std::move(state_directory), kPromptFileName, timeout,
                                           std::move(clock),
                                           [](const PairingPrompt&) { return true; });
}

boost::asio::awaitable<Result<PairingResult>> wait_for_result(
    std::filesystem::path state_directory, base::Uuid pairing_id, std::chrono::milliseconds timeout,
    std::shared_ptr<const PairingClock> clock) {
    co_return co_await poll<PairingResult>(
        std::move(state_directory), kResultFileName, timeout, std::move(clock),
        [pairing_id](const PairingResult& r) { return r.pairing_id == pairing_id; });
}

boost::asio::awaitable<Result<bool>> wait_for_decision(std::filesystem::path state_directory,
                                                       base::Uuid pairing_id,
                                                       std::chrono::milliseconds timeout,
                                                       std::shared_ptr<const PairingClock> clock) {
    auto decision = co_await poll<PairingDecision>(
        std::move(state_directory), kDecisionFileName, timeout, std::move(clock),
        [pairing_id](const PairingDecision& d) { return d.pairing_id == pairing_id; });
    if (!decision) co_return decision.error();
    co_return decision->approved;
}

}  // namespace quorvane::pairing
