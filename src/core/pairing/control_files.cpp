#include "core/pairing/control_files.hpp"

#include "core/base/log.hpp"
#include "core/credentials/credential_store_error.hpp"
#include "core/identity/state_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace quorvane::pairing {
namespace {

using credentials::CredentialStoreError;
using credentials::CredentialStoreErrorKind;

const log::Target& target() {
    static const log::Target t{log::core_target("pairing")};
    return t;
}

PairingError store_error(CredentialStoreError error) {
    return PairingError{PairingErrorKind::Store, Cause::of(error)};
}

PairingError store_os_error(CredentialStoreErrorKind kind, int error_number) {
    return store_error(CredentialStoreError{kind, Cause::os_errno(error_number)});
}

// The bytes of a control file by the reading rule: status without following a final link,
// regular and small enough before anything is read; then read through a descriptor that refuses
// a link put there in the meantime, and checked again on that descriptor.
Result<std::string> read_control_bytes(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return PairingErrorKind::ControlFileMissing;
        return store_os_error(CredentialStoreErrorKind::ReadMetadata, errno);
    }
    if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxControlFileBytes) {
        return store_error(CredentialStoreErrorKind::UnsafePath);
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ELOOP) return store_error(CredentialStoreErrorKind::UnsafePath);
        if (errno == ENOENT) return PairingErrorKind::ControlFileMissing;
        return store_os_error(CredentialStoreErrorKind::Read, errno);
    }
    struct stat fst {};
    if (::fstat(fd, &fst) != 0) {
        const int e = errno;
        ::close(fd);
        return store_os_error(CredentialStoreErrorKind::Read, e);
    }
    if (!S_ISREG(fst.st_mode) || static_cast<std::uintmax_t>(fst.st_size) > kMaxControlFileBytes) {
        ::close(fd);
        return store_error(CredentialStoreErrorKind::UnsafePath);
    }
    std::string bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            return store_os_error(CredentialStoreErrorKind::Read, e);
        }
        if (n == 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        // A file that grew after its status was taken is refused like an oversized one.
        if (bytes.size() > kMaxControlFileBytes) {
            ::close(fd);
            return store_error(CredentialStoreErrorKind::UnsafePath);
        }
    }
    ::close(fd);
    return bytes;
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

void clear_control_files(const std::filesystem::path& state_directory, bool include_result) {
    const std::string_view names[] = {kWindowFileName, kPromptFileName, kDecisionFileName,
                                      kResultFileName};
    for (std::size_t i = 0; i < (include_result ? 4u : 3u); ++i) {
        const auto path = state_directory / names[i];
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            const auto error = std::error_code(errno, std::system_category());
            target().warn("failed to clear pairing control file",
                          log::field("error", Cause::os(error).message()));
        }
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
